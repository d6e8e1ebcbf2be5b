// The system's reason for a failure on POSIX: errno's text.
#include "quenlith/failure.h"
#include "quenlith/file_system.h"

#include "fd.h"

#include <cerrno>
#include <mutex>
#include <system_error>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace quenlith::platform {

std::string LastErrorText() {
    return std::generic_category().message(errno);
}

std::string WriteRefusal(const std::filesystem::path& folder) {
    // Asked as the process's real user, which is the one it runs as.
    if (::access(folder.c_str(), W_OK | X_OK) == 0 || (errno != EACCES && errno != EROFS && errno != EPERM)) {
        return {};
    }
    return LastErrorText();
}

namespace {

// What the last look at a target folder asked: the refusal, with the status it was asked under.
// The answer of access() changes only with the folder's owner, mode or access list (each of
// which changes its ctime), or with the folder itself; a remount read-only changes none of them,
// and is told by the move that meets it.
struct AskedRefusal {
    bool asked = false;
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    timespec ctime{};
    std::string refusal;
    bool local = false; // of the device dev
};

bool SameStatus(const AskedRefusal& asked, const struct stat& st) {
    return asked.asked && asked.dev == st.st_dev && asked.ino == st.st_ino && asked.mode == st.st_mode &&
           asked.uid == st.st_uid && asked.gid == st.st_gid && asked.ctime.tv_sec == st.st_ctim.tv_sec &&
           asked.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

} // namespace

FolderLook LookAtTargetFolder(const std::filesystem::path& folder) {
    constexpr const char* kStep = "move files into the mp3 folder";
    FolderLook look;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        look.fault = LastError(kStep, folder);
        return look;
    }
    if (!S_ISDIR(st.st_mode)) {
        look.fault = {kStep, folder, "it is not a folder"};
        return look;
    }
    look.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
    // Looked at by the pass's thread and, between passes, by the window's: one at a time.
    static std::mutex mutex;
    static AskedRefusal last;
    const std::lock_guard<std::mutex> lock(mutex);
    if (!SameStatus(last, st)) {
        struct statfs sfs {};
        const bool local = last.asked && last.dev == st.st_dev
                               ? last.local
                               : ::statfs(folder.c_str(), &sfs) == 0 && ChangesAreAllSeen(sfs);
        last = {true,      st.st_dev, st.st_ino,  st.st_mode,
                st.st_uid, st.st_gid, st.st_ctim, WriteRefusal(folder),
                local};
    }
    if (!last.refusal.empty()) {
        look.fault = {kStep, folder, last.refusal};
    }
    look.local = last.local && FolderWatchesTrusted();
    return look;
}

} // namespace quenlith::platform
