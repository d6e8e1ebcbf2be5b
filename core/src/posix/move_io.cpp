#include "quenlith/file_system.h"

#include "fd.h"
#include "file_attributes.h"
#include "openers.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

namespace quenlith::platform {

namespace {

// Temporaries stay open until they have their names; a batch holds at most this many, well
// within the usual limit of 1,024 open files.
constexpr std::size_t kMaxOpenTemporaries = 256;

// Data is copied in chunks so that a lease broken by a writer is noticed, and released, soon.
constexpr std::size_t kChunk = std::size_t{8} << 20;

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The same file with the same contents as far as its metadata can tell: a write or a
// truncation changes size, modification time or change time.
bool Unchanged(const struct stat& a, const struct stat& b) {
    return SameFile(a, b) && a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) &&
           SameTime(a.st_ctim, b.st_ctim);
}

// A lease break is announced with SIGIO, whose default action ends the process. The pass does
// not need the signal (it asks F_GETLEASE instead), so it is ignored unless someone else
// already handles it.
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

bool IsTemporaryName(std::string_view name) {
    const std::string_view prefix = kMoveTempPrefix;
    const std::string_view suffix = kMoveTempSuffix;
    return name.size() > prefix.size() + suffix.size() && name.substr(0, prefix.size()) == prefix &&
           name.substr(name.size() - suffix.size()) == suffix;
}

// Folders whose stale temporaries (left by a crash) have been removed in this run, so that a
// large mp3 folder is read once per run and not on every pass. Keyed by text and identity.
using FolderKey = std::tuple<std::string, dev_t, ino_t>;
std::set<FolderKey> g_cleaned;

void CleanStaleTemporaries(int dir_fd, const FolderKey& key) {
    if (g_cleaned.count(key) != 0) {
        return;
    }
    bool clean = true;
    const bool read = ForEachEntry(dir_fd, [&](const dirent& entry) {
        if (!IsTemporaryName(entry.d_name)) {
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
    if (!read) {
        return;
    }
    if (clean) {
        g_cleaned.insert(key);
    }
}

void ForgetCleaned(const FolderKey& key) {
    g_cleaned.erase(key);
}

constexpr std::size_t kUniqueDigits = 16;

std::string UniquePart() {
    static std::mt19937_64 random{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    static const char digits[] = "0123456789abcdef";
    std::uint64_t value = random();
    std::string part;
    for (std::size_t i = 0; i < kUniqueDigits; ++i) {
        part += digits[value & 0xF];
        value >>= 4;
    }
    return part;
}

std::string TemporaryName() {
    return kMoveTempPrefix + UniquePart() + kMoveTempSuffix;
}

// A source being deleted, or renamed over a taken name, is first renamed to a name of this kind
// in its own folder: the prefix, a unique part, "-" and its own name, so that should the pass
// end between the steps the file can be put back. Hidden from every listing. A name too long
// to fit whole keeps its start and its last four bytes (".mp3"), cut at a character's start.
std::string AsideName(const std::string& name) {
    std::string aside = kAsidePrefix + UniquePart() + "-";
    const std::size_t room = NAME_MAX - aside.size();
    if (name.size() <= room) {
        return aside + name;
    }
    const std::string tail = name.substr(name.size() - 4);
    std::size_t keep = room - tail.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) {
        --keep;
    }
    return aside + name.substr(0, keep) + tail;
}

// The name that an aside file of a pass stands for: its own name after the unique part, or,
// for the names of earlier versions (unique part + ".part", which kept no name), a name made
// of the unique part. Empty when `entry` is no aside name.
std::string NameOfAside(std::string_view entry) {
    const std::string_view prefix = kAsidePrefix;
    if (entry.size() <= prefix.size() + kUniqueDigits || !entry.starts_with(prefix)) {
        return {};
    }
    const std::string_view unique = entry.substr(prefix.size(), kUniqueDigits);
    const std::string_view rest = entry.substr(prefix.size() + kUniqueDigits);
    if (rest == kMoveTempSuffix) {
        return "recovered " + std::string(unique) + ".mp3";
    }
    if (rest.size() < 2 || rest[0] != '-' || rest[1] == '.') {
        return {};
    }
    return std::string(rest.substr(1));
}

std::chrono::nanoseconds g_settle_time = kDefaultSettleTime;
std::chrono::nanoseconds g_quiet_time = kDefaultQuietTime;

// True when the file's status changed within `span`. A change time far in the future (a clock
// set back) cannot say anything, and does not hold the file back.
bool ChangedWithin(const struct stat& st, std::chrono::nanoseconds span) {
    timespec now{};
    if (span <= std::chrono::nanoseconds::zero() || ::clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return false;
    }
    const auto age = std::chrono::seconds(now.tv_sec - st.st_ctim.tv_sec) +
                     std::chrono::nanoseconds(now.tv_nsec - st.st_ctim.tv_nsec);
    return age < span && age > -span;
}

// Room that a copy leaves free on the destination's file system, so that a pass never fills a
// disk that other programs need: 1 % of it, at most 64 MiB.
bool HasRoomFor(int dir_fd, const struct stat& source) {
    struct statvfs vfs {};
    if (::fstatvfs(dir_fd, &vfs) != 0) {
        return true; // nothing to judge by; a full disk still fails the copy cleanly
    }
    const std::uintmax_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    const std::uintmax_t total = std::uintmax_t{vfs.f_blocks} * unit;
    const std::uintmax_t free = std::uintmax_t{vfs.f_bavail} * unit;
    const std::uintmax_t reserve = std::min<std::uintmax_t>(total / 100, std::uintmax_t{64} << 20);
    // Holes are copied as holes, so the copy needs what the source has allocated.
    const std::uintmax_t needed =
        std::min(std::uintmax_t(source.st_blocks) * 512, static_cast<std::uintmax_t>(source.st_size));
    return free >= needed + reserve;
}

enum class Method { kCopyRange, kSendfile, kReadWrite };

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

enum class CopyResult { kCopied, kChanged, kFailed };

// Copies the first `size` bytes of `in` into the empty file `out`, data regions only, so that
// holes stay holes. A writer seen meanwhile (a broken lease, or without a lease any change of
// the source's metadata) stops the copy at once.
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

// Opens a file in a folder as itself: a symbolic link there is refused (ELOOP), never followed.
// O_NONBLOCK: a fifo put in the file's place must not hang the pass.
Fd OpenInFolder(int dir_fd, const std::string& name) {
    return Fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
}

// Renames, never replacing what is at the new name. Where the file system cannot promise that,
// the names used here are unique enough that a check and a plain rename serve.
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

// A name for a file that had to be put back while a new file had taken its name meanwhile:
// "song (2).mp3", "song (3).mp3", ...
std::string AlternativeName(const std::string& name, int n) {
    const std::size_t dot = name.rfind('.');
    const std::size_t split = dot == std::string::npos || dot == 0 ? name.size() : dot;
    return name.substr(0, split) + " (" + std::to_string(n) + ")" + name.substr(split);
}

bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != "..";
}

// Opens a listed source for reading and checks that it may be moved now.
StageResult OpenSource(int dir_fd, const std::string& name, Fd& in, struct stat& st) {
    in = OpenInFolder(dir_fd, name);
    if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return StageResult::kFailed;
    }
    return ChangedWithin(st, g_settle_time) ? StageResult::kInProgress : StageResult::kStaged;
}

// True when `name` is there, or may be: only "no such file" says that it is not.
bool Exists(int dir_fd, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// False when the destination's name may not be replaced by `source`: the same file under that
// name (one folder spelt twice, a hard link), whose delete after the move would destroy the
// only copy, or a folder.
bool DestinationTakes(int dir_fd, const std::string& name, const struct stat& source) {
    struct stat existing {};
    return ::fstatat(dir_fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 ||
           (!SameFile(existing, source) && !S_ISDIR(existing.st_mode));
}

// A new, empty temporary of the move's kind in the folder, locked for as long as it is open so
// that no other program's clean-up takes it for a crash's leftover.
Fd CreateTemporary(int dir_fd, std::string& name) {
    Fd out = CreateExclusive(
        dir_fd, [] { return TemporaryName(); }, 0600, name, 8);
    if (out.valid() && ::flock(out.get(), LOCK_EX | LOCK_NB) != 0) {
        ::unlinkat(dir_fd, name.c_str(), 0);
        return Fd();
    }
    return out;
}

// Gives a finished copy the source's owner (where the process may: as root, so that a file
// the user alone may read stays readable by that user), permission bits and times. It stays
// open, and locked, until it has its name.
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

// Back under its name in its folder; should a new file have taken that name meanwhile, under a
// free one beside it, so that neither is lost.
void PutBack(int from_dir, const std::string& from, int dir_fd, const std::string& name) {
    for (int n = 1; n < 100; ++n) {
        if (RenameNoReplace(from_dir, from, dir_fd, n == 1 ? name : AlternativeName(name, n)) ||
            errno != EEXIST) {
            return;
        }
    }
}

// True when the name now holds `held`, unchanged since `staged`, with no writer since.
bool HoldsTheStagedFile(int dir_fd, const std::string& name, const ReadLease& lease, const struct stat& held,
                        const struct stat& staged) {
    struct stat now {};
    return ::fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, held) &&
           now.st_size == staged.st_size && SameTime(now.st_mtim, staged.st_mtim) && lease.Intact();
}

// Takes `name` out of the way under a private name, while `held` (open as `held_fd`, under
// `lease`) is the file that was checked: what the rename took must be that file, unchanged
// since `staged`, and no writer may have opened it. A new file renamed over the name meanwhile
// is what the rename takes, and is put back. The file is locked through `held_fd` before it is
// taken, so that while it lies aside the lock tells that its pass is still running; the lock
// goes when `held_fd` closes. Returns the private name, or "" when nothing is taken. (The
// rename changes the file's change time, so the check after it compares the rest.)
std::string TakeAside(int dir_fd, const std::string& name, int held_fd, const ReadLease& lease,
                      const struct stat& held, const struct stat& staged) {
    const std::string aside = AsideName(name);
    if (::flock(held_fd, LOCK_SH | LOCK_NB) != 0 || !RenameNoReplace(dir_fd, name, dir_fd, aside)) {
        return {};
    }
    if (HoldsTheStagedFile(dir_fd, aside, lease, held, staged)) {
        return aside;
    }
    PutBack(dir_fd, aside, dir_fd, name);
    return {};
}

} // namespace

void SetSettleTime(std::chrono::nanoseconds age) {
    g_settle_time = age;
}

void SetQuietTime(std::chrono::nanoseconds age) {
    g_quiet_time = age;
}

void WatchOpeners(const std::filesystem::path& folder) {
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (dir.valid() && ::fstat(dir.get(), &st) == 0) {
        OpenersWatch::For(dir.get(), st);
    }
}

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

struct MoveBatch::Impl {
    struct Folder {
        std::string text;
        Fd fd;
        struct stat st {};
        FolderKey key;
        std::uint64_t mount = 0;  // mount id, 0 when the kernel does not tell
        bool destination = false; // receives files: its stale temporaries have been looked for
    };
    struct Item {
        std::size_t source_folder = 0;
        std::string source_name; // the source's name in its folder
        std::size_t folder = 0;
        std::string name;       // the destination's name in its folder
        std::string temporary;  // a copy's temporary in the destination folder; empty once renamed
        Fd out;                 // the temporary, open and locked until renamed
        bool by_rename = false; // moved by renaming it
        bool moved = false;     // renamed already while staged
        struct stat source {};  // the source as it was staged
    };

    std::vector<Folder> folders;
    std::vector<Item> items;
    std::size_t committed = 0;
    std::uintmax_t bytes = 0;
    Method method = Method::kCopyRange; // stepped down once per batch where the kernel refuses it
    std::optional<ProcWriters> proc;    // looked at once per batch, when needed

    // Whether a process other than this one may have the source `name` in `folder` open for
    // writing while this one holds one open description of it, where no lease can say: the
    // folder's open events, then every process's open files where this process may see them.
    // An open counts whatever it is for, as the events cannot tell.
    OpenFiles::Openers Writers(const Folder& folder, const std::string& name, const struct stat& st) {
        OpenersWatch* watch = OpenersWatch::For(folder.fd.get(), folder.st);
        if (watch != nullptr) {
            const OpenFiles::Openers openers = watch->Others(name, 1);
            if (openers != OpenFiles::Openers::kUnknown) {
                return openers;
            }
        }
        if (!proc) {
            proc = ScanProcForWriters(folder.st.st_dev);
        }
        if (proc->writing.count(st.st_ino) != 0) {
            return OpenFiles::Openers::kSome;
        }
        if (!proc->complete) {
            return OpenFiles::Openers::kUnknown;
        }
        if (watch != nullptr) {
            watch->Vouch(name, 1); // the events tell the rest from here on
        }
        return OpenFiles::Openers::kNone;
    }

    // True when, without a lease, something shows that another process may be writing `name`.
    bool WriterSeen(const Folder& folder, const std::string& name, const ReadLease& lease,
                    const struct stat& st) {
        return lease.result() != LeaseResult::kHeld && Writers(folder, name, st) == OpenFiles::Openers::kSome;
    }

    // A folder of the batch, opened once. A destination folder is opened before any data is
    // written, so that its flush reports every write-back error since.
    Folder* OpenFolder(const std::string& text, bool destination, std::size_t& index) {
        std::size_t i = 0;
        while (i < folders.size() && folders[i].text != text) {
            ++i;
        }
        if (i == folders.size()) {
            Folder folder;
            folder.text = text;
            folder.fd = Fd(::open(text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!folder.fd.valid() || ::fstat(folder.fd.get(), &folder.st) != 0) {
                return nullptr;
            }
            struct statx stx {};
            if (::statx(folder.fd.get(), "", AT_EMPTY_PATH, STATX_MNT_ID, &stx) == 0 &&
                (stx.stx_mask & STATX_MNT_ID) != 0) {
                folder.mount = stx.stx_mnt_id;
            }
            folder.key = {folder.text, folder.st.st_dev, folder.st.st_ino};
            folders.push_back(std::move(folder));
        }
        if (destination && !folders[i].destination) {
            CleanStaleTemporaries(folders[i].fd.get(), folders[i].key);
            folders[i].destination = true;
        }
        index = i;
        return &folders[i];
    }

    // Both on one mount: a rename moves the file without reading it.
    bool OneMount(const Folder& a, const Folder& b) const {
        return a.mount != 0 && a.mount == b.mount && a.st.st_dev == b.st.st_dev;
    }

    void RemoveTemporary(const Folder& folder, const std::string& name) {
        if (::unlinkat(folder.fd.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
            ForgetCleaned(folder.key); // the next pass that uses this folder removes it
        }
    }

    void Discard(Item& item) {
        item.out = Fd();
        if (!item.temporary.empty()) {
            RemoveTemporary(folders[item.folder], item.temporary);
            item.temporary.clear();
        }
    }

    // Copies the open source into a new temporary beside the destination. The temporary is a
    // file that only this pass knows, so a link or file of the destination's name is never
    // written through; it replaces the destination as a name once its data is durable.
    StageResult Copy(const Fd& in, const struct stat& before, ReadLease& lease, Item& item) {
        const Folder& folder = folders[item.folder];
        if (!HasRoomFor(folder.fd.get(), before)) {
            return StageResult::kFailed;
        }
        std::string temporary;
        Fd out = CreateTemporary(folder.fd.get(), temporary);
        if (!out.valid()) {
            return StageResult::kFailed;
        }
        CopyResult copy = CopyData(in.get(), out.get(), before, lease, method);
        // Without a lease the metadata must show no write during the copy; with it, it must agree too.
        struct stat after {};
        if (copy == CopyResult::kCopied &&
            (!lease.Intact() || ::fstat(in.get(), &after) != 0 || !Unchanged(before, after))) {
            copy = CopyResult::kChanged;
        }
        lease.Release();
        if (copy == CopyResult::kCopied && !FinishCopy(in, out, before)) {
            copy = CopyResult::kFailed;
        }
        if (copy != CopyResult::kCopied) {
            out.Close();
            RemoveTemporary(folder, temporary);
            return copy == CopyResult::kChanged ? StageResult::kInProgress : StageResult::kFailed;
        }
        item.temporary = std::move(temporary);
        item.out = std::move(out);
        bytes += static_cast<std::uintmax_t>(before.st_size);
        return StageResult::kStaged;
    }

    // Renames a staged source over its destination while `in` (under `lease`, stat `now`) is
    // still the file that was staged and no writer has it. Where the name is free in the mp3
    // folder one rename moves the file, and what it moved is checked after it: should that not
    // be the staged file, it goes back, and nothing was replaced. Otherwise the source is taken
    // aside and checked first, as the delete does, so that only the staged file ever replaces
    // the old one.
    bool Rename(const Item& item, int in, const ReadLease& lease, const struct stat& now) {
        const int from = folders[item.source_folder].fd.get();
        const int to = folders[item.folder].fd.get();
        if (::renameat2(from, item.source_name.c_str(), to, item.name.c_str(), RENAME_NOREPLACE) == 0) {
            if (HoldsTheStagedFile(to, item.name, lease, now, item.source)) {
                return true;
            }
            PutBack(to, item.name, from, item.source_name);
            return false;
        }
        // The name is taken (or the rename could not promise not to replace): what holds it must
        // be one that the staged file may replace.
        if (!DestinationTakes(to, item.name, item.source)) {
            return false;
        }
        const std::string aside = TakeAside(from, item.source_name, in, lease, now, item.source);
        if (aside.empty()) {
            return false;
        }
        if (!WriterSeen(folders[item.source_folder], aside, lease, now) &&
            ::renameat(from, aside.c_str(), to, item.name.c_str()) == 0 && !Exists(from, aside)) {
            return true;
        }
        // Refused, or done nothing: a rename onto another name of the same file (the name in the
        // mp3 folder became a hard link of it meanwhile) leaves both names as they were.
        PutBack(from, aside, from, item.source_name);
        return false;
    }

    // The same for a source staged earlier, opened again to prove it unchanged.
    bool RenameStaged(const Item& item) {
        Fd in;
        struct stat now {};
        std::optional<ReadLease> lease;
        return OpenStaged(item, in, now, lease) && Rename(item, in.get(), *lease, now);
    }

    // Opens a staged source again and proves it is still the file that was staged, unchanged,
    // with no writer now; `lease` then holds it, where a lease can be had, until the caller ends.
    bool OpenStaged(const Item& item, Fd& in, struct stat& now, std::optional<ReadLease>& lease) {
        const Folder& folder = folders[item.source_folder];
        in = OpenInFolder(folder.fd.get(), item.source_name);
        if (!in.valid() || ::fstat(in.get(), &now) != 0 || !Unchanged(item.source, now)) {
            return false;
        }
        lease.emplace(in.get());
        return lease->result() != LeaseResult::kWriterOpen &&
               !WriterSeen(folder, item.source_name, *lease, now);
    }

    // Nothing staged in this batch waits for Commit: a file renamed now keeps the order.
    bool AllMoved() const { return items.empty() || items.back().moved; }
};

MoveBatch::MoveBatch() : impl_(std::make_unique<Impl>()) {}

MoveBatch::~MoveBatch() {
    for (auto& item : impl_->items) {
        impl_->Discard(item);
    }
}

std::uintmax_t MoveBatch::Bytes() const {
    return impl_->bytes;
}

bool MoveBatch::Full() const {
    const auto open = std::count_if(impl_->items.begin(), impl_->items.end(),
                                    [](const Impl::Item& item) { return item.out.valid(); });
    return static_cast<std::size_t>(open) >= kMaxOpenTemporaries;
}

StageResult MoveBatch::Stage(const std::filesystem::path& source, const std::filesystem::path& destination) {
    Impl::Item item;
    item.name = destination.filename().native();
    item.source_name = source.filename().native();
    if (!IsPlainName(item.name) || !IsPlainName(item.source_name) ||
        impl_->OpenFolder(FolderOf(destination), true, item.folder) == nullptr ||
        impl_->OpenFolder(FolderOf(source), false, item.source_folder) == nullptr) {
        return StageResult::kFailed;
    }
    const Impl::Folder& folder = impl_->folders[item.folder];
    const Impl::Folder& source_folder = impl_->folders[item.source_folder];

    Fd in;
    const StageResult opened = OpenSource(source_folder.fd.get(), item.source_name, in, item.source);
    if (opened != StageResult::kStaged) {
        return opened;
    }
    ReadLease lease(in.get());
    if (lease.result() == LeaseResult::kWriterOpen) {
        return StageResult::kInProgress;
    }
    const bool one_mount = impl_->OneMount(source_folder, folder);
    if (lease.result() != LeaseResult::kHeld) {
        // No lease (another user's file, a file system without leases): the folder's open
        // events and /proc tell where they can. Where nothing can tell, a rename within a
        // watched folder still loses nothing (an unseen writer's later data stays with the
        // file), but a copy, or a folder whose writers may be other machines, waits until the
        // file has been quiet long enough.
        const OpenFiles::Openers writers = impl_->Writers(source_folder, item.source_name, item.source);
        if (writers == OpenFiles::Openers::kSome) {
            return StageResult::kInProgress;
        }
        const bool watched = OpenersWatch::For(source_folder.fd.get(), source_folder.st) != nullptr;
        if (writers == OpenFiles::Openers::kUnknown && !(one_mount && watched) &&
            ChangedWithin(item.source, g_quiet_time)) {
            return StageResult::kInProgress;
        }
    }
    // Within one mount a rename moves the file at no cost, under the lease (held across it)
    // or what the open events showed. When nothing staged before it is still waiting, the
    // file is renamed at once; otherwise in Commit, in its turn.
    if (one_mount) {
        item.by_rename = true;
        if (impl_->AllMoved()) {
            if (!impl_->Rename(item, in.get(), lease, item.source)) {
                return lease.Intact() ? StageResult::kFailed : StageResult::kInProgress;
            }
            item.moved = true;
        }
    } else if (!DestinationTakes(folder.fd.get(), item.name, item.source)) {
        return StageResult::kFailed;
    } else if (const StageResult copied = impl_->Copy(in, item.source, lease, item);
               copied != StageResult::kStaged) {
        return copied;
    }
    impl_->items.push_back(std::move(item));
    return StageResult::kStaged;
}

bool MoveBatch::Flush() {
    // One syncfs per file system writes every temporary of the batch (and the data of each file
    // to be renamed, which lies on the same file system), far cheaper than a flush per file. It
    // also flushes other data on that file system; an error from it fails the batch, which is
    // safe whatever its cause.
    std::vector<dev_t> done;
    for (const auto& folder : impl_->folders) {
        if (!folder.destination || std::find(done.begin(), done.end(), folder.st.st_dev) != done.end()) {
            continue;
        }
        if (::syncfs(folder.fd.get()) != 0) {
            return false;
        }
        done.push_back(folder.st.st_dev);
    }
    return true;
}

std::size_t MoveBatch::Commit() {
    auto& items = impl_->items;
    std::size_t i = impl_->committed;
    for (; i < items.size(); ++i) {
        Impl::Item& item = items[i];
        if (item.by_rename) {
            if (!item.moved && !impl_->RenameStaged(item)) {
                break;
            }
            item.moved = true;
            continue;
        }
        // The copy replaces the destination only while its source is still the file that was
        // copied: another program may have moved that one meanwhile, and a newer download of
        // the same name have arrived and moved too, which an old copy must not replace.
        Fd in;
        struct stat now {};
        std::optional<ReadLease> lease;
        if (!impl_->OpenStaged(item, in, now, lease)) {
            break;
        }
        const int dir = impl_->folders[item.folder].fd.get();
        if (::renameat(dir, item.temporary.c_str(), dir, item.name.c_str()) != 0) {
            break;
        }
        if (Exists(dir, item.temporary)) {
            break; // done nothing: the destination had become another name of the temporary
        }
        item.temporary.clear();
        item.out.Close(); // its data was flushed, and checked, by the flush; the lock goes
    }
    for (std::size_t j = i; j < items.size(); ++j) {
        impl_->Discard(items[j]);
    }
    items.resize(i);
    impl_->committed = i;
    return i;
}

bool MoveBatch::FlushFolders() {
    // The destination folders hold the new names; a folder that a file was renamed out of
    // holds its removal.
    std::vector<bool> used(impl_->folders.size(), false);
    for (std::size_t i = 0; i < impl_->committed; ++i) {
        used[impl_->items[i].folder] = true;
        if (impl_->items[i].by_rename) {
            used[impl_->items[i].source_folder] = true;
        }
    }
    for (std::size_t f = 0; f < used.size(); ++f) {
        if (used[f] && ::fsync(impl_->folders[f].fd.get()) != 0) {
            return false;
        }
    }
    return true;
}

bool MoveBatch::DeleteSource(std::size_t index) {
    if (index >= impl_->committed) {
        return false;
    }
    const auto& item = impl_->items[index];
    if (item.by_rename) {
        return true; // the rename took it out of its folder
    }
    const int dir = impl_->folders[item.source_folder].fd.get();
    // Opened again to prove it is still the file that was copied: a new download of the same
    // name, or one that grew since, must stay.
    Fd in = OpenInFolder(dir, item.source_name);
    struct stat now {};
    if (!in.valid() || ::fstat(in.get(), &now) != 0 || !Unchanged(item.source, now)) {
        return false;
    }
    // Held to the end: a writer that opens the file now waits, and breaks it; one that has it
    // open refuses it. Without a lease, the open events must show no other opener, both
    // before the file is taken aside and once it is: then nobody can open it by its name.
    ReadLease lease(in.get());
    const Impl::Folder& folder = impl_->folders[item.source_folder];
    if (lease.result() == LeaseResult::kWriterOpen ||
        impl_->WriterSeen(folder, item.source_name, lease, now)) {
        return false;
    }
    const std::string aside = TakeAside(dir, item.source_name, in.get(), lease, now, item.source);
    if (aside.empty()) {
        return false;
    }
    if (!impl_->WriterSeen(folder, aside, lease, now) && ::unlinkat(dir, aside.c_str(), 0) == 0) {
        return true;
    }
    PutBack(dir, aside, dir, item.source_name);
    return false;
}

} // namespace quenlith::platform
