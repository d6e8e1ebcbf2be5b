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

void PutBackAsideFiles(const std::filesystem::path& folder) {
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        return;
    }
    std::vector<std::pair<std::string, std::string>> found; // aside name, own name
    ForEachEntry(dir.get(), [&](const dirent& entry) {
        std::string name = NameOfAside(entry.d_name);
        if (!name.empty()) {
            found.emplace_back(entry.d_name, std::move(name));
        }
    });
    for (const auto& [aside, name] : found) {
        // Only a regular file whose pass has ended: a running pass holds its aside file locked.
        Fd file = OpenInFolder(dir.get(), aside);
        struct stat st {};
        if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        PutBack(dir.get(), aside, dir.get(), name);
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

std::string TakeAside(int dir_fd, const std::string& name, int held_fd, const ReadLease& lease,
                      const struct stat& held, const struct stat& staged) {
    const std::string aside = AsideName(name, NAME_MAX);
    if (::flock(held_fd, LOCK_SH | LOCK_NB) != 0 || !RenameNoReplace(dir_fd, name, dir_fd, aside)) {
        return {};
    }
    if (HoldsTheStagedFile(dir_fd, aside, lease, held, staged)) {
        return aside;
    }
    PutBack(dir_fd, aside, dir_fd, name);
    return {};
}

} // namespace quenlith::platform
