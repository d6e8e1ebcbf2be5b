// The steps of a move on POSIX that the batch (move_io.cpp), the copy (move_copy.cpp) and the
// aside files (move_aside.cpp) share.
#pragma once

#include "quenlith/file_system.h"

#include "fd.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace quenlith::platform {

inline bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

inline bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The same file with the same contents as far as its metadata can tell: a write or a
// truncation changes size, modification time or change time.
inline bool Unchanged(const struct stat& a, const struct stat& b) {
    return SameFile(a, b) && a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) &&
           SameTime(a.st_ctim, b.st_ctim);
}

// A lease break is announced with SIGIO, whose default action ends the process; this ignores it
// once, unless someone else already handles it (move_copy.cpp).
void IgnoreLeaseBreakSignal();

enum class LeaseResult { kHeld, kWriterOpen, kUnavailable };

// A read lease is refused while any process has the file open for writing, and is broken
// when one opens it for writing while it is held: exactly "a download still in progress".
// Where the lease is unavailable (not the owner without CAP_LEASE, or a file system without
// leases) the callers fall back to comparing the file's metadata before and after.
class ReadLease {
  public:
    explicit ReadLease(int fd) : fd_(fd) {
        IgnoreLeaseBreakSignal();
        if (::fcntl(fd_, F_SETLEASE, F_RDLCK) == 0) {
            result_ = LeaseResult::kHeld;
        } else {
            result_ = errno == EAGAIN ? LeaseResult::kWriterOpen : LeaseResult::kUnavailable;
        }
    }
    ~ReadLease() { Release(); }
    ReadLease(const ReadLease&) = delete;
    ReadLease& operator=(const ReadLease&) = delete;

    LeaseResult result() const { return result_; }
    // False once a writer has opened the file: the lease is then being broken.
    bool Intact() const { return result_ != LeaseResult::kHeld || ::fcntl(fd_, F_GETLEASE) == F_RDLCK; }
    // Ends the lease by closing `fd`, the file it was taken on: a close ends it as a release
    // would, and spares that system call where the file is done with anyway.
    void EndByClosing(Fd& fd) {
        fd.Close();
        result_ = LeaseResult::kUnavailable;
    }
    // Released at once so that a blocked writer goes on.
    void Release() {
        if (result_ == LeaseResult::kHeld) {
            ::fcntl(fd_, F_SETLEASE, F_UNLCK);
            result_ = LeaseResult::kUnavailable;
        }
    }

  private:
    int fd_;
    LeaseResult result_;
};

// Opens a file in a folder as itself: a symbolic link there is refused (ELOOP), never followed.
// O_NONBLOCK: a fifo put in the file's place must not hang the pass.
inline Fd OpenInFolder(int dir_fd, const std::string& name) {
    return Fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
}

// True when `name` is there, or may be: only "no such file" says that it is not.
inline bool Exists(int dir_fd, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// False when the destination's name may not be replaced by `source`: the same file under that
// name (one folder spelt twice, a hard link), whose delete after the move would destroy the
// only copy, or a folder.
inline bool DestinationTakes(int dir_fd, const std::string& name, const struct stat& source) {
    struct stat existing {};
    return ::fstatat(dir_fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 ||
           (!SameFile(existing, source) && !S_ISDIR(existing.st_mode));
}

// ---- The copy (move_copy.cpp) ----

// Whether the destination's file system, open as `dir_fd`, has room for a copy of `source` and
// the reserve beside it.
bool HasRoomFor(int dir_fd, const struct stat& source);

enum class Method { kCopyRange, kSendfile, kReadWrite };

enum class CopyResult { kCopied, kChanged, kFailed };

// Copies the first `size` bytes of `in` into the empty file `out`, data regions only, so that
// holes stay holes. A writer seen meanwhile (a broken lease, or without a lease any change of
// the source's metadata) stops the copy at once.
CopyResult CopyData(int in, int out, const struct stat& before, const ReadLease& lease, Method& method);

// A new, empty temporary of the move's kind in the folder, locked for as long as it is open so
// that no other program's clean-up takes it for a crash's leftover.
Fd CreateTemporary(int dir_fd, std::string& name);

// Gives a finished copy the source's owner (where the process may: as root, so that a file
// the user alone may read stays readable by that user), permission bits and times. It stays
// open, and locked, until it has its name.
bool FinishCopy(const Fd& in, Fd& out, const struct stat& source);

// Removes the temporaries that a crash left in the folder open as `dir_fd`; true when the folder
// was read to its end and all of them went.
bool RemoveStaleTemporaries(int dir_fd);

// ---- The aside files (move_aside.cpp) ----

// Renames, never replacing what is at the new name. Where the file system cannot promise that,
// the names used here are unique enough that a check and a plain rename serve.
bool RenameNoReplace(int from_dir, const std::string& from, int to_dir, const std::string& to);

// Back under its name in its folder; should a new file have taken that name meanwhile, under a
// free one beside it, so that neither is lost.
void PutBack(int from_dir, const std::string& from, int dir_fd, const std::string& name);

// True when the name now holds `held`, unchanged since `staged`, with no writer since.
bool HoldsTheStagedFile(int dir_fd, const std::string& name, const ReadLease& lease, const struct stat& held,
                        const struct stat& staged);

// A source taken out of the way under a private name: in its own folder under AsideName, or,
// where its name is too long for that, under its own name in an aside folder of its own beside
// it, which goes once the file has left it (when this ends).
class AsideFile {
  public:
    AsideFile() = default;
    AsideFile(AsideFile&&) = default;
    AsideFile& operator=(AsideFile&&) = default;
    ~AsideFile() { Drop(); }

    bool empty() const { return name_.empty(); }
    // The folder it lies in, and its name there.
    int dir() const { return folder_.valid() ? folder_.get() : parent_; }
    const std::string& name() const { return name_; }

  private:
    friend AsideFile TakeAside(int, const std::string&, int, const ReadLease&, const struct stat&,
                               const struct stat&);
    void Drop();

    int parent_ = -1;
    std::string folder_name_; // the aside folder's name in `parent_`, if any
    Fd folder_;
    std::string name_;
};

// Takes `name` out of the way, while `held` (open as `held_fd`, under `lease`) is the file that
// was checked: what the rename took must be that file, unchanged since `staged`, and no writer
// may have opened it. A new file renamed over the name meanwhile is what the rename takes, and
// is put back. The file is locked through `held_fd` before it is taken, so that while it lies
// aside the lock tells that its pass is still running; the lock goes when `held_fd` closes.
// Empty when nothing is taken. (The rename changes the file's change time, so the check after
// it compares the rest.)
AsideFile TakeAside(int dir_fd, const std::string& name, int held_fd, const ReadLease& lease,
                    const struct stat& held, const struct stat& staged);

} // namespace quenlith::platform
