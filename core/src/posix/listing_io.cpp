#include "quenlith/failure.h"
#include "quenlith/file_system.h"

#include "fd.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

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

// Every change that a read could see: names made, removed or moved in or out, a file's status
// (judged as content, which a listing mostly has no use for), and the folder itself changed,
// moved or removed. Writes are not asked for, nor a writer's close: neither changes what a read
// finds, and a download closed after every chunk would queue an event for each.
constexpr std::uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// The folder itself, or a change that the kernel could not name: the watch cannot vouch past it.
constexpr std::uint32_t kVoids = IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT | IN_DELETE_SELF | IN_MOVE_SELF;

// What an event says of its name, as the shared judge sees it.
NameChange ChangeOf(std::uint32_t mask) {
    if ((mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
        return NameChange::kAppeared;
    }
    if ((mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        return NameChange::kVanished;
    }
    return NameChange::kContent; // IN_ATTRIB
}

bool SameFolder(const struct stat& a, dev_t dev, ino_t ino) {
    return a.st_dev == dev && a.st_ino == ino;
}

} // namespace

struct WatchedFolder::Impl {
    int inotify = -1; // -1: nothing watched
    dev_t dev = 0;    // the folder watched
    ino_t ino = 0;
    bool vouches = false;    // the last read succeeded, and no change was seen since it began
    FolderIdentity identity; // what the text named at the last read or question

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
    // /proc nothing is watched and every refresh reads. The watch lasts until the next read:
    // its events wait in the kernel (up to the queue's bound, whose overflow is itself an
    // event) and are taken at each question, never while the program waits.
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
        if (::inotify_add_watch(inotify, self, kWatchMask | IN_ONLYDIR) < 0) {
            Stop();
            return;
        }
        dev = st.st_dev;
        ino = st.st_ino;
    }

    // Takes every event queued so far; true when one of them matters to `judge`, or the watch
    // cannot tell (the folder's own events, an overflow, a failed read). The watch ends then,
    // and the next read starts a new one.
    bool Changed(const ChangeJudge& judge) {
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            const ssize_t got = ::read(inotify, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && errno == EAGAIN) {
                return false;
            }
            if (got <= 0 || Matters(buffer, static_cast<std::size_t>(got), judge)) {
                Stop();
                return true;
            }
            if (sizeof buffer - static_cast<std::size_t>(got) >= kLargestInotifyEvent) {
                return false; // the queue is empty: no second read to be told so
            }
        }
    }

    static bool Matters(const char* events, std::size_t size, const ChangeJudge& judge) {
        for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            at += sizeof(inotify_event) + event->len;
            if ((event->mask & kVoids) != 0 || event->len == 0) {
                return true; // the folder itself: moved, removed, its status changed; or events lost
            }
            const std::string_view name(event->name, ::strnlen(event->name, event->len));
            if (judge.Matters(name, ChangeOf(event->mask))) {
                return true;
            }
        }
        return false;
    }
};

WatchedFolder::WatchedFolder() : impl_(std::make_unique<Impl>()) {}
WatchedFolder::~WatchedFolder() = default;

bool WatchedFolder::Unchanged(const std::filesystem::path& folder, const ChangeJudge& judge) {
    Impl& w = *impl_;
    if (!FolderWatchesTrusted() || !w.vouches || w.inotify < 0) {
        return false;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !SameFolder(st, w.dev, w.ino)) {
        w.Stop(); // the text names another folder now, or none
        w.identity = {};
        return false;
    }
    return !w.Changed(judge);
}

FolderIdentity WatchedFolder::Identity() const {
    return impl_->identity;
}

bool WatchedFolder::Local() const {
    return FolderWatchesTrusted() && impl_->inotify >= 0;
}

Expected<void> WatchedFolder::Read(const std::filesystem::path& folder, NameSink& sink) {
    Impl& w = *impl_;
    // Opening fails on anything that is not a folder, so no separate check is needed; a link
    // to a folder is followed, as a folder text may well be one.
    w.identity = {};
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        return LastError("read the folder", folder); // the folder watched, if any, is still as it was
    }
    // A fresh watch for every read, made before it begins: whatever changes from then on is
    // seen by the read or reported by the watch.
    w.Stop();
    struct stat st {};
    if (::fstat(dir.get(), &st) == 0) {
        w.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
        w.Start(dir.get(), st);
    }

    const bool whole = ForEachEntry(dir.get(), [&](const dirent& entry) {
        if (HiddenName(entry.d_name)) {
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
        return LastError("read the folder", folder); // a cut-short listing must not pass for the whole folder
    }
    w.vouches = w.inotify >= 0;
    return {};
}

bool HiddenName(std::string_view name) {
    return name.starts_with('.');
}

bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && S_ISDIR(first.st_mode) &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

Expected<void> FolderOpens(const std::filesystem::path& folder) {
    // Opened as a read opens it, so that it fails for the same reason, told as a read's.
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        return LastError("read the folder", folder);
    }
    return {};
}

// Names are passed on as their bytes, which are the native form.
std::filesystem::path PathOfName(std::string_view bytes) {
    return std::filesystem::path(std::string(bytes));
}

bool BreaksName(std::filesystem::path::value_type c) {
    return c == '/';
}

} // namespace quenlith::platform
