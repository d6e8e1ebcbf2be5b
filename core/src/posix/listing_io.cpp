#include "quenlith/failure.h"
#include "quenlith/file_system.h"

#include "fd.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenlith::platform {

namespace {

// The entry's type without following a link: readdir's where the file system gives it, one
// fstatat otherwise. An entry that vanished since readdir saw it is reported as unknown.
unsigned char EntryType(int dir_fd, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) {
        return entry.d_type;
    }
    struct stat st {};
    if (::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return DT_UNKNOWN;
    }
    return S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
}

// Everything that can change what a read finds: names made, removed or moved in or out, the
// folder's or a file's status, a writer closing a file (a file skipped while it was being
// written is then worth another look), and the folder itself moved or removed.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                     IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

bool SameFolder(const struct stat& a, dev_t dev, ino_t ino) {
    return a.st_dev == dev && a.st_ino == ino;
}

} // namespace

struct WatchedFolder::Impl {
    int inotify = -1; // -1: nothing watched
    dev_t dev = 0;    // the folder watched
    ino_t ino = 0;
    bool vouches = false; // the last read succeeded, and no change was seen since it began

    ~Impl() { Stop(); }

    void Stop() {
        if (inotify >= 0) {
            ::close(inotify);
            inotify = -1;
        }
        vouches = false;
    }

    // Watches the folder open at `fd`. Added through the descriptor's /proc name, so that the
    // watch is on the very folder about to be read, whatever its text names by now; without
    // /proc nothing is watched and every refresh reads.
    void Start(int fd, const struct stat& st) {
        struct statfs sfs {};
        if (::fstatfs(fd, &sfs) != 0 || !ChangesAreAllSeen(sfs)) {
            return;
        }
        inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify < 0) {
            return;
        }
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        // One event is all a watch needs to say: one-shot keeps a listing that is seldom
        // refreshed from piling up the events of a busy folder in the kernel.
        if (::inotify_add_watch(inotify, self, kWatchMask | IN_ONLYDIR | IN_ONESHOT) < 0) {
            Stop();
            return;
        }
        dev = st.st_dev;
        ino = st.st_ino;
    }

    // True when an event is queued: a change, a queue overflow or the end of the watch.
    bool Changed() {
        alignas(inotify_event) char buffer[4096];
        const ssize_t got = ::read(inotify, buffer, sizeof buffer);
        if (got < 0 && errno == EAGAIN) {
            return false;
        }
        Stop(); // whatever it was, the next read starts a new watch
        return true;
    }
};

WatchedFolder::WatchedFolder() : impl_(std::make_unique<Impl>()) {}
WatchedFolder::~WatchedFolder() = default;

bool WatchedFolder::WatchVouches(const std::filesystem::path& folder) {
    Impl& w = *impl_;
    if (!w.vouches || w.inotify < 0) {
        return false;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !SameFolder(st, w.dev, w.ino)) {
        w.Stop(); // the text names another folder now, or none
        return false;
    }
    if (w.Changed()) {
        return false;
    }
    return true;
}

bool WatchedFolder::Read(const std::filesystem::path& folder, NameSink& sink) {
    Impl& w = *impl_;
    // Opening fails on anything that is not a folder, so no separate check is needed; a link
    // to a folder is followed, as a folder text may well be one.
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        return RecordFailure("read the folder", folder); // the folder watched, if any, is still as it was
    }
    // A fresh watch for every read, made before it begins: whatever changes from then on is
    // seen by the read or reported by the watch.
    w.Stop();
    struct stat st {};
    if (::fstat(dir.get(), &st) == 0) {
        w.Start(dir.get(), st);
    }

    const bool whole = ForEachEntry(dir.get(), [&](const dirent& entry) {
        if (entry.d_name[0] == '.') {
            const std::string_view hidden(entry.d_name);
            if (hidden != "." && hidden != "..") {
                sink.Hidden(hidden);
            }
            return;
        }
        const std::string_view name(entry.d_name);
        if (sink.Wants(name) && EntryType(dir.get(), entry) == DT_REG) {
            sink.Add(name);
        }
    });
    if (!whole) {
        return RecordFailure("read the folder",
                             folder); // a cut-short listing must not pass for the whole folder
    }
    w.vouches = w.inotify >= 0;
    return true;
}

// Names are passed on as their bytes, which are the native form.
std::filesystem::path PathOfName(std::string_view bytes) {
    return std::filesystem::path(std::string(bytes));
}

bool BreaksName(std::filesystem::path::value_type c) {
    return c == '/';
}

} // namespace quenlith::platform
