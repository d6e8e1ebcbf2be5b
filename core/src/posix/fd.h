// The POSIX implementation's file descriptor, its write loop, its exclusive temporaries and its
// one way of reading a folder.
#pragma once

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

namespace quenlith::platform {

// Owns a file descriptor and closes it on every path out of a function.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { Reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports the result: on some file systems a write error shows only here.
    bool Close() { return ::close(std::exchange(fd_, -1)) == 0; }

  private:
    void Reset() {
        if (fd_ >= 0) {
            ::close(std::exchange(fd_, -1));
        }
    }
    int fd_ = -1;
};

// Writes all of `data` at `offset`, going on after short writes and interruptions.
inline bool WriteAll(int fd, std::string_view data, off_t offset) {
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

// Creates a new file in the folder under a name that `next_name` makes up, never opening
// anything that is already there (a link of that name included); tries further names while
// one is taken. Leaves the name used in `name`.
inline Fd CreateExclusive(int dir_fd, const std::function<std::string()>& next_name, mode_t mode,
                          std::string& name, int attempts = 100) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        name = next_name();
        Fd out(::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (out.valid() || errno != EEXIST) {
            return out;
        }
    }
    return Fd();
}

// The folder that holds `path`, as text to open ("." for a bare name).
inline std::string FolderOf(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::string(".") : parent.native();
}

// Reads the folder open as `dir_fd` from its start, calling `visit` with each entry ("." and
// ".." included); the descriptor stays the caller's. False when the folder cannot be read to
// its end: a cut-short read must not pass for the whole folder.
inline bool ForEachEntry(int dir_fd, const std::function<void(const dirent&)>& visit) {
    const int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return false;
    }
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return false;
    }
    ::rewinddir(dir); // the copy shares the original's position
    bool whole = true;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            whole = errno == 0;
            break;
        }
        visit(*entry);
    }
    ::closedir(dir);
    return whole;
}

// The largest inotify event, a name of NAME_MAX bytes with its end. A read that leaves at least
// this much of its buffer unused took every event queued then: the next one would have fitted.
inline constexpr std::size_t kLargestInotifyEvent = sizeof(inotify_event) + NAME_MAX + 1;

// File systems whose every change passes through this kernel, so that inotify sees it. Any
// other (NFS, SMB, FUSE, 9p, cluster file systems, and whatever is not known here) may be
// changed by another machine or a daemon behind the kernel's back, and is read every time.
// Overlay counts as local: its layers must not be changed behind its back while it is mounted.
inline bool ChangesAreAllSeen(const struct statfs& sfs) {
    switch (static_cast<std::uint32_t>(sfs.f_type)) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case 0x7366746e: // ntfs3
    case 0x5346544e: // ntfs
    case 0x3153464a: // jfs
    case REISERFS_SUPER_MAGIC:
    case 0x2fc12fc1: // zfs
    case 0xca451a4e: // bcachefs
    case NILFS_SUPER_MAGIC:
    case 0x482b: // hfsplus
    case UDF_SUPER_MAGIC:
    case ISOFS_SUPER_MAGIC:
    case SQUASHFS_MAGIC:
    case EROFS_SUPER_MAGIC_V1:
    case OVERLAYFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

} // namespace quenlith::platform
