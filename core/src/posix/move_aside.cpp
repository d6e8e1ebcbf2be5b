// The aside files: a source being deleted, or renamed over a taken name, is first taken aside
// under a hidden name beside it, locked while it lies there, so that should the pass end midway
// the file can be put back under its own name.
#include "move_steps.h"

#include "quenlith/move_batch.h"

#include <climits>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <sys/file.h>

namespace quenlith::platform {

namespace {

// Puts back the aside file `aside` of `from_dir` under `name` in `dir_fd`, when its pass has
// ended: only a regular file, whose lock (held by a running pass) is free.
void PutBackIfEnded(int from_dir, const std::string& aside, int dir_fd, const std::string& name) {
    Fd file = OpenInFolder(from_dir, aside);
    struct stat st {};
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        return;
    }
    PutBack(from_dir, aside, dir_fd, name);
}

} // namespace

void PutBackAsideFiles(const std::filesystem::path& folder) {
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        return;
    }
    std::vector<std::pair<std::string, std::string>> found; // aside name, own name
    std::vector<std::string> folders;                       // aside folders
    ForEachEntry(dir.get(), [&](const dirent& entry) {
        if (IsAsideFolderName(entry.d_name)) {
            folders.emplace_back(entry.d_name);
        } else if (std::string name = NameOfAside(entry.d_name); !name.empty()) {
            found.emplace_back(entry.d_name, std::move(name));
        }
    });
    for (const auto& [aside, name] : found) {
        PutBackIfEnded(dir.get(), aside, dir.get(), name);
    }
    // An aside folder holds its file under the file's own name, and goes once it is empty.
    for (const std::string& name : folders) {
        const Fd sub(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.valid()) {
            continue;
        }
        std::vector<std::string> files;
        ForEachEntry(sub.get(), [&](const dirent& entry) {
            const std::string_view file(entry.d_name);
            if (file != "." && file != "..") {
                files.emplace_back(file);
            }
        });
        for (const std::string& file : files) {
            PutBackIfEnded(sub.get(), file, dir.get(), file);
        }
        ::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR);
    }
}

bool RenameNoReplace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
    if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    struct stat st {};
    if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0;
}

void PutBack(int from_dir, const std::string& from, int dir_fd, const std::string& name) {
    for (int n = 1; n < 100; ++n) {
        if (RenameNoReplace(from_dir, from, dir_fd, n == 1 ? name : AlternativeName(name, n)) ||
            errno != EEXIST) {
            return;
        }
    }
}

bool HoldsTheStagedFile(int dir_fd, const std::string& name, const ReadLease& lease, const struct stat& held,
                        const struct stat& staged) {
    struct stat now {};
    return ::fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, held) &&
           now.st_size == staged.st_size && SameTime(now.st_mtim, staged.st_mtim) && lease.Intact();
}

void AsideFile::Drop() {
    if (folder_.valid()) {
        folder_ = Fd();
        ::unlinkat(parent_, folder_name_.c_str(), AT_REMOVEDIR); // refused while the file is still in it
    }
    name_.clear();
}

AsideFile TakeAside(int dir_fd, const std::string& name, int held_fd, const ReadLease& lease,
                    const struct stat& held, const struct stat& staged) {
    AsideFile aside;
    if (::flock(held_fd, LOCK_SH | LOCK_NB) != 0) {
        return aside;
    }
    aside.parent_ = dir_fd;
    std::string private_name = AsideName(name, NAME_MAX);
    if (private_name.empty()) {
        // Too long to hold a prefix: into a folder of its own, made here and opened as itself.
        aside.folder_name_ = AsideFolderName();
        if (::mkdirat(dir_fd, aside.folder_name_.c_str(), 0700) != 0) {
            return aside;
        }
        aside.folder_ =
            Fd(::openat(dir_fd, aside.folder_name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!aside.folder_.valid()) {
            ::unlinkat(dir_fd, aside.folder_name_.c_str(), AT_REMOVEDIR);
            return aside;
        }
        private_name = name;
    }
    if (!RenameNoReplace(dir_fd, name, aside.dir(), private_name)) {
        return aside;
    }
    if (HoldsTheStagedFile(aside.dir(), private_name, lease, held, staged)) {
        aside.name_ = std::move(private_name);
        return aside;
    }
    PutBack(aside.dir(), private_name, dir_fd, name);
    return aside;
}

} // namespace quenlith::platform
