// The copy of a file into a temporary beside its destination, under a read lease where one can
// be had: its data, holes kept, then its owner, permission bits, attributes and times.
#include "move_steps.h"

#include "file_attributes.h"

#include "quenlith/move_batch.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <signal.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quenlith::platform {

namespace {

// Data is copied in chunks so that a lease broken by a writer is noticed, and released, soon.
constexpr std::size_t kChunk = std::size_t{8} << 20;

// Copies up to `length` bytes from `in` at `offset` to the same offset of `out`, with the
// cheapest method that works here, stepping down when the kernel refuses one for this pair of
// files. Returns the bytes copied, 0 at the end of `in`, or -1.
ssize_t Transfer(int in, int out, off_t offset, std::size_t length, Method& method,
                 std::vector<char>& buffer) {
    for (;;) {
        if (method == Method::kCopyRange) {
            loff_t from = offset;
            loff_t to = offset;
            const ssize_t n = ::copy_file_range(in, &from, out, &to, length, 0);
            if (n >= 0) {
                return n;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS &&
                errno != EPERM) {
                return -1;
            }
            method = Method::kSendfile;
        } else if (method == Method::kSendfile) {
            off_t from = offset;
            if (::lseek(out, offset, SEEK_SET) != offset) {
                return -1;
            }
            const ssize_t n = ::sendfile(out, in, &from, length);
            if (n >= 0) {
                return n;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EINVAL && errno != ENOSYS) {
                return -1;
            }
            method = Method::kReadWrite;
        } else {
            buffer.resize(std::size_t{1} << 20);
            const ssize_t n = ::pread(in, buffer.data(), std::min(buffer.size(), length), offset);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return n;
            }
            return WriteAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)), offset) ? n
                                                                                                       : -1;
        }
    }
}

} // namespace

void IgnoreLeaseBreakSignal() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    struct sigaction current {};
    if (::sigaction(SIGIO, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGIO, &ignore, nullptr);
    }
}

bool HasRoomFor(int dir_fd, const struct stat& source) {
    struct statvfs vfs {};
    if (::fstatvfs(dir_fd, &vfs) != 0) {
        return true; // nothing to judge by; a full disk still fails the copy cleanly
    }
    const std::uintmax_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    // Holes are copied as holes, so the copy needs what the source has allocated.
    const std::uintmax_t needed =
        std::min(std::uintmax_t(source.st_blocks) * 512, static_cast<std::uintmax_t>(source.st_size));
    return LeavesReserve(std::uintmax_t{vfs.f_blocks} * unit, std::uintmax_t{vfs.f_bavail} * unit, needed);
}

CopyResult CopyData(int in, int out, const struct stat& before, const ReadLease& lease, Method& method) {
    const off_t size = before.st_size;
    std::vector<char> buffer;
    off_t position = 0;
    while (position < size) {
        off_t data = ::lseek(in, position, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) {
                break; // only a hole is left
            }
            data = position; // no hole support here: all of it is data
        }
        if (data >= size) {
            break;
        }
        off_t end = ::lseek(in, data, SEEK_HOLE);
        if (end < 0 || end > size) {
            end = size;
        }
        while (data < end) {
            const ssize_t n = Transfer(in, out, data, std::min<std::size_t>(kChunk, std::size_t(end - data)),
                                       method, buffer);
            if (n < 0) {
                return CopyResult::kFailed;
            }
            struct stat now {};
            if (!lease.Intact() || n == 0 ||
                (lease.result() != LeaseResult::kHeld &&
                 (::fstat(in, &now) != 0 || !Unchanged(before, now)))) {
                return CopyResult::kChanged; // cut short, or written meanwhile
            }
            data += n;
        }
        position = end;
    }
    return ::ftruncate(out, size) == 0 ? CopyResult::kCopied : CopyResult::kFailed;
}

Fd CreateTemporary(int dir_fd, std::string& name) {
    Fd out = CreateExclusive(
        dir_fd, [] { return MoveTemporaryName(); }, 0600, name, 8);
    if (out.valid() && ::flock(out.get(), LOCK_EX | LOCK_NB) != 0) {
        ::unlinkat(dir_fd, name.c_str(), 0);
        return Fd();
    }
    return out;
}

bool FinishCopy(const Fd& in, Fd& out, const struct stat& source) {
    struct stat written {};
    if (::fstat(out.get(), &written) != 0 || written.st_size != source.st_size) {
        return false;
    }
    if (written.st_uid != source.st_uid || written.st_gid != source.st_gid) {
        if (::fchown(out.get(), source.st_uid, source.st_gid) != 0) {
            // not allowed here: the copy stays the process's own
        }
    }
    const timespec times[2] = {source.st_atim, source.st_mtim};
    return CopyAttributes(in.get(), out.get(), source) && ::futimens(out.get(), times) == 0;
}

bool RemoveStaleTemporaries(int dir_fd) {
    bool clean = true;
    const bool read = ForEachEntry(dir_fd, [&](const dirent& entry) {
        if (!IsMoveTemporaryName(std::string_view(entry.d_name))) {
            return;
        }
        // A pass of another running program (started in another folder, sharing this mp3 folder)
        // holds its temporaries locked until they have their names: those are not stale.
        Fd temporary(
            ::openat(dir_fd, entry.d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (temporary.valid() && ::flock(temporary.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            return;
        }
        if (::unlinkat(dir_fd, entry.d_name, 0) != 0 && errno != ENOENT) {
            clean = false;
        }
    });
    return read && clean;
}

} // namespace quenlith::platform
