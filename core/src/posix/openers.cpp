#include "openers.h"

#include "quenlith/move_batch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <sys/inotify.h>
#include <sys/stat.h>

namespace quenlith::platform {

namespace {

// Every event that changes who holds a file open or under which name. Not each write: a running
// download would send one for every block, and what they could tell (that the file was written
// a moment ago) its modification time tells, and a writer's close. IN_EXCL_UNLINK: a file
// removed while open is no file of the folder any more.
constexpr std::uint32_t kOpenersMask = IN_CREATE | IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_DELETE |
                                       IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR |
                                       IN_EXCL_UNLINK;

// What each bit of an event says, in the order in which the kinds happen when one event carries
// several (an open that truncates). The cookie pairs a rename's two halves; the rest ignore it.
constexpr std::pair<std::uint32_t, OpenFiles::Event> kEventKinds[] = {
    {IN_CREATE, OpenFiles::Event::kCreated},
    {IN_MOVED_TO, OpenFiles::Event::kMovedTo},
    {IN_OPEN, OpenFiles::Event::kOpened},
    {IN_CLOSE_WRITE, OpenFiles::Event::kClosedWrite},
    {IN_CLOSE_NOWRITE, OpenFiles::Event::kClosedNoWrite},
    {IN_MOVED_FROM, OpenFiles::Event::kMovedFrom},
    {IN_DELETE, OpenFiles::Event::kRemoved},
};

std::unique_ptr<OpenersWatch> g_watch;

} // namespace

OpenersWatch* OpenersWatch::Watching(const struct stat& st) {
    if (g_watch && g_watch->alive_ && g_watch->dev_ == st.st_dev && g_watch->ino_ == st.st_ino) {
        return g_watch.get();
    }
    return nullptr;
}

OpenersWatch* OpenersWatch::For(int dir_fd, const struct stat& st) {
    if (OpenersWatch* watch = Watching(st)) {
        return watch;
    }
    g_watch.reset(new OpenersWatch());
    if (!g_watch->Start(dir_fd, st)) {
        g_watch.reset();
    }
    return g_watch.get();
}

bool OpenersWatch::Start(int dir_fd, const struct stat& st) {
    struct statfs sfs {};
    if (::fstatfs(dir_fd, &sfs) != 0 || !ChangesAreAllSeen(sfs)) {
        return false;
    }
    inotify_ = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_.valid()) {
        return false;
    }
    // Through the descriptor's /proc name: the very folder that is open, whatever its text
    // names by now.
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", dir_fd);
    if (::inotify_add_watch(inotify_.get(), self, kOpenersMask) < 0) {
        return false;
    }
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    alive_ = true;
    return true;
}

void OpenersWatch::Drain(bool toEagain) {
    alignas(inotify_event) char buffer[64 * 1024];
    while (alive_) {
        const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno == EAGAIN) {
            return;
        }
        if (got <= 0) {
            files_.Forget();
            alive_ = false;
            return;
        }
        const bool emptied = sizeof buffer - static_cast<std::size_t>(got) >= kLargestInotifyEvent;
        const auto now = OpenFiles::Clock::now();
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const std::uint32_t mask = event->mask;
            if ((mask & IN_Q_OVERFLOW) != 0) {
                files_.Forget();
                continue;
            }
            if ((mask & (IN_IGNORED | IN_DELETE_SELF)) != 0) {
                files_.Forget();
                alive_ = false; // the folder is gone; the next pass watches what is there then
                return;
            }
            if (event->len == 0 || (mask & IN_ISDIR) != 0) {
                continue; // the folder itself, or a folder in it
            }
            const std::string_view name(event->name, ::strnlen(event->name, event->len));
            for (const auto& [bit, kind] : kEventKinds) {
                if ((mask & bit) != 0) {
                    files_.Apply(kind, name, event->cookie, now);
                }
            }
        }
        if (emptied && !toEagain) {
            return; // the next event would have fitted: the queue was empty, no read needed to say so
        }
    }
}

OpenFiles::Seen OpenersWatch::Of(std::string_view name, unsigned own) {
    // The events of this process's own opens are queued by the time its open returns. Read
    // until the system says there are none, whatever the reads before found.
    Drain(true);
    if (!alive_) {
        return {};
    }
    return files_.Of(name, own, OpenFiles::Clock::now(), QuietTime());
}

namespace {

bool IsNumber(const char* text) {
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
    }
    return true;
}

// The access mode of a process's descriptor, from the "flags:" line of its fdinfo.
bool OpenForWriting(int fdinfo_dir, const char* fd) {
    Fd info(::openat(fdinfo_dir, fd, O_RDONLY | O_CLOEXEC));
    char text[512];
    const ssize_t got = info.valid() ? ::read(info.get(), text, sizeof text - 1) : -1;
    if (got <= 0) {
        return true; // it went away, or cannot be read: taken to write, which only waits
    }
    text[got] = '\0';
    const char* flags = std::strstr(text, "flags:");
    if (flags == nullptr) {
        return true;
    }
    const unsigned long value = std::strtoul(flags + 6, nullptr, 8);
    return (value & O_ACCMODE) != O_RDONLY;
}

} // namespace

bool ProcShowsEveryProcess() {
    // The machine's first pid namespace has this fixed inode number (the kernel's
    // PROC_PID_INIT_INO); a container's or a sandbox's has another.
    constexpr ino_t kInitialPidNamespace = 0xEFFFFFFC;
    struct stat ns {};
    if (::stat("/proc/self/ns/pid", &ns) != 0 || ns.st_ino != kInitialPidNamespace) {
        return false;
    }
    // /proc/self names this very process only where /proc is the proc of its namespace.
    char self[32] = {};
    const ssize_t got = ::readlink("/proc/self", self, sizeof self - 1);
    if (got <= 0 || std::string(self, static_cast<std::size_t>(got)) != std::to_string(::getpid())) {
        return false;
    }
    // The options of the mount at /proc (the last one there is the one seen): hidepid=1, 2,
    // invisible, noaccess or ptraceable hide or close other users' processes.
    std::FILE* mounts = std::fopen("/proc/self/mountinfo", "re");
    if (mounts == nullptr) {
        return false;
    }
    bool found = false;
    bool hides = false;
    char line[4096];
    while (std::fgets(line, sizeof line, mounts) != nullptr) {
        // "id parent major:minor root mount-point options [tags] - type source super-options"
        char point[1024] = {};
        if (std::sscanf(line, "%*s %*s %*s %*s %1023s", point) != 1 || std::strcmp(point, "/proc") != 0) {
            continue;
        }
        const char* tail = std::strstr(line, " - ");
        if (tail == nullptr) {
            continue;
        }
        found = true;
        const char* hidepid = std::strstr(tail, "hidepid=");
        hides = hidepid != nullptr && std::strncmp(hidepid + 8, "0", 1) != 0 &&
                std::strncmp(hidepid + 8, "off", 3) != 0;
    }
    std::fclose(mounts);
    return found && !hides;
}

ProcWriters ScanProcForWriters(dev_t dev) {
    ProcWriters result;
    // A writer that can be seen counts even where not every process can be.
    result.complete = ProcShowsEveryProcess();
    const Fd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc.valid()) {
        result.complete = false;
        return result;
    }
    const std::string self = std::to_string(::getpid());
    const bool read = ForEachEntry(proc.get(), [&](const dirent& process) {
        if (!IsNumber(process.d_name) || self == process.d_name) {
            return;
        }
        const std::string fd_path = std::string(process.d_name) + "/fd";
        const Fd fds(::openat(proc.get(), fd_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const Fd infos(::openat(proc.get(), (std::string(process.d_name) + "/fdinfo").c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fds.valid() || !infos.valid()) {
            if (errno != ENOENT) {
                result.complete = false; // not ours to look at
            }
            return;
        }
        const bool whole = ForEachEntry(fds.get(), [&](const dirent& fd) {
            struct stat st {};
            if (fd.d_name[0] == '.' || ::fstatat(fds.get(), fd.d_name, &st, 0) != 0 || st.st_dev != dev ||
                !S_ISREG(st.st_mode)) {
                return;
            }
            if (OpenForWriting(infos.get(), fd.d_name)) {
                result.writing.insert(st.st_ino);
            }
        });
        if (!whole) {
            result.complete = false;
        }
    });
    if (!read) {
        result.complete = false;
    }
    return result;
}

} // namespace quenlith::platform
