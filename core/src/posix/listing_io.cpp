#include "quenlith/file_system.h"

#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace quenlith::fs {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entry's type without following a link: readdir's where the file system gives it, one
// fstatat otherwise. An entry that vanished since readdir saw it is reported as unknown.
unsigned char EntryType(DIR* dir, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) {
        return entry.d_type;
    }
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return DT_UNKNOWN;
    }
    return S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
}

} // namespace

bool IsFolder(const std::filesystem::path& folder) {
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ListFiles(const std::filesystem::path& folder, NameSink& sink) {
    // opendir fails on anything that is not a folder, so no separate check is needed; a link
    // to a folder is followed, as a folder text may well be one.
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return false; // a cut-short listing must not pass for the whole folder
            }
            break;
        }
        if (entry->d_name[0] == '.') {
            continue; // hidden, and "." and ".."
        }
        const std::string_view name(entry->d_name);
        if (!sink.Wants(name) || EntryType(dir.get(), *entry) != DT_REG) {
            continue;
        }
        sink.Add(name);
    }
    return true;
}

} // namespace quenlith::fs
