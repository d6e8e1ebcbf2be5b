#include "quenlith/file_system.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenlith::fs {

namespace {

// Data is copied in chunks so that a lease broken by a writer is noticed, and released, soon.
constexpr std::size_t kChunk = std::size_t{8} << 20;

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
    // Closes and reports whether the close succeeded (it can report a failed write).
    bool Close() { return ::close(std::exchange(fd_, -1)) == 0; }

  private:
    void Reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    int fd_ = -1;
};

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
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGIO, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
            current.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGIO, &ignore, nullptr);
        }
    });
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
std::mutex g_cleaned_mutex;
std::set<FolderKey> g_cleaned;

void CleanStaleTemporaries(int dir_fd, const FolderKey& key) {
    {
        std::lock_guard lock(g_cleaned_mutex);
        if (g_cleaned.count(key) != 0) {
            return;
        }
    }
    const int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return;
    }
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return;
    }
    ::rewinddir(dir);
    bool clean = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (IsTemporaryName(entry->d_name) && ::unlinkat(dir_fd, entry->d_name, 0) != 0 && errno != ENOENT) {
            clean = false;
        }
    }
    ::closedir(dir);
    if (clean) {
        std::lock_guard lock(g_cleaned_mutex);
        g_cleaned.insert(key);
    }
}

void ForgetCleaned(const FolderKey& key) {
    std::lock_guard lock(g_cleaned_mutex);
    g_cleaned.erase(key);
}

std::string TemporaryName() {
    static std::mt19937_64 random{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    static const char digits[] = "0123456789abcdef";
    std::uint64_t value = random();
    std::string name = kMoveTempPrefix;
    for (int i = 0; i < 16; ++i) {
        name += digits[value & 0xF];
        value >>= 4;
    }
    return name + kMoveTempSuffix;
}

enum class Method { kCopyRange, kSendfile, kReadWrite };

// Moves up to kChunk bytes from `in` to `out` at their file positions with the cheapest method
// that works here, stepping down when the kernel refuses one for this pair of files.
ssize_t Transfer(int in, int out, Method& method, std::vector<char>& buffer) {
    for (;;) {
        if (method == Method::kCopyRange) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
            if (n >= 0 || errno == EINTR) {
                if (n >= 0) {
                    return n;
                }
                continue;
            }
            if (errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS &&
                errno != EPERM) {
                return -1;
            }
            method = Method::kSendfile;
        } else if (method == Method::kSendfile) {
            const ssize_t n = ::sendfile(out, in, nullptr, kChunk);
            if (n >= 0 || errno == EINTR) {
                if (n >= 0) {
                    return n;
                }
                continue;
            }
            if (errno != EINVAL && errno != ENOSYS) {
                return -1;
            }
            method = Method::kReadWrite;
        } else {
            buffer.resize(std::size_t{1} << 20);
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return n;
            }
            std::size_t done = 0;
            while (done < static_cast<std::size_t>(n)) {
                const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n) - done);
                if (w < 0 && errno == EINTR) {
                    continue;
                }
                if (w <= 0) {
                    return -1;
                }
                done += static_cast<std::size_t>(w);
            }
            return n;
        }
    }
}

} // namespace

struct MoveBatch::Impl {
    struct Folder {
        std::string text;
        Fd fd;
        struct stat st {};
        FolderKey key;
    };
    struct Item {
        std::filesystem::path source;
        std::size_t folder = 0;
        std::string name;      // the destination's name in its folder
        std::string temporary; // the temporary's name in the same folder; empty once renamed
        struct stat copied {}; // the source as it was copied
    };

    std::vector<Folder> folders;
    std::vector<Item> items;
    std::size_t committed = 0;
    std::uintmax_t bytes = 0;

    // The folder that holds `destination`, opened once per batch. It is opened before any data
    // is written, so that the flush reports every write-back error since.
    Folder* OpenFolder(const std::filesystem::path& destination, std::size_t& index) {
        std::filesystem::path parent = destination.parent_path();
        if (parent.empty()) {
            parent = ".";
        }
        for (std::size_t i = 0; i < folders.size(); ++i) {
            if (folders[i].text == parent.native()) {
                index = i;
                return &folders[i];
            }
        }
        Folder folder;
        folder.text = parent.native();
        folder.fd = Fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.fd.valid() || ::fstat(folder.fd.get(), &folder.st) != 0) {
            return nullptr;
        }
        folder.key = {folder.text, folder.st.st_dev, folder.st.st_ino};
        CleanStaleTemporaries(folder.fd.get(), folder.key);
        folders.push_back(std::move(folder));
        index = folders.size() - 1;
        return &folders.back();
    }

    void RemoveTemporary(const Folder& folder, const std::string& name) {
        if (::unlinkat(folder.fd.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
            ForgetCleaned(folder.key); // the next pass that uses this folder removes it
        }
    }

    void Discard(Item& item) {
        if (!item.temporary.empty()) {
            RemoveTemporary(folders[item.folder], item.temporary);
            item.temporary.clear();
        }
    }
};

MoveBatch::MoveBatch() : impl_(std::make_unique<Impl>()) {}

MoveBatch::~MoveBatch() {
    for (auto& item : impl_->items) {
        impl_->Discard(item);
    }
}

std::size_t MoveBatch::Size() const {
    return impl_->items.size();
}

std::uintmax_t MoveBatch::Bytes() const {
    return impl_->bytes;
}

bool MoveBatch::Stage(const std::filesystem::path& source, const std::filesystem::path& destination) {
    const std::string name = destination.filename().native();
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    std::size_t folder_index = 0;
    Impl::Folder* folder = impl_->OpenFolder(destination, folder_index);
    if (folder == nullptr) {
        return false;
    }

    // O_NONBLOCK: a fifo put in the file's place must not hang the pass.
    Fd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat before {};
    if (!in.valid() || ::fstat(in.get(), &before) != 0 || !S_ISREG(before.st_mode)) {
        return false;
    }
    ReadLease lease(in.get());
    if (lease.result() == LeaseResult::kWriterOpen) {
        return false;
    }

    // The same file under the destination's name (one folder spelt twice, a hard link): the
    // delete after the copy would destroy the only copy.
    struct stat existing {};
    if (::fstatat(folder->fd.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        (SameFile(existing, before) || S_ISDIR(existing.st_mode))) {
        return false;
    }

    // A new file that only this pass knows, so a link or file of that name is never written
    // through; it replaces the destination as a name once its data is durable.
    std::string temporary;
    Fd out;
    for (int attempt = 0; attempt < 8 && !out.valid(); ++attempt) {
        temporary = TemporaryName();
        out = Fd(::openat(folder->fd.get(), temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.valid() && errno != EEXIST) {
            return false;
        }
    }
    if (!out.valid()) {
        return false;
    }

    bool ok = true;
    std::uintmax_t copied = 0;
    Method method = Method::kCopyRange;
    std::vector<char> buffer;
    for (;;) {
        const ssize_t n = Transfer(in.get(), out.get(), method, buffer);
        if (n < 0 || !lease.Intact()) {
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        copied += static_cast<std::uintmax_t>(n);
        // More than the size seen at the start: it is growing, and a fast writer must not keep
        // the pass copying.
        if (copied > static_cast<std::uintmax_t>(before.st_size)) {
            ok = false;
            break;
        }
    }

    // Without a lease the metadata must show no write during the copy; with it, it must agree too.
    struct stat after {};
    struct stat written {};
    ok = ok && lease.Intact() && ::fstat(in.get(), &after) == 0 && Unchanged(before, after) &&
         copied == static_cast<std::uintmax_t>(before.st_size) && ::fstat(out.get(), &written) == 0 &&
         written.st_size == before.st_size;
    lease.Release();

    const timespec times[2] = {before.st_atim, before.st_mtim};
    ok = ok && ::fchmod(out.get(), before.st_mode & 0777) == 0 && ::futimens(out.get(), times) == 0;
    ok = out.Close() && ok;
    if (!ok) {
        impl_->RemoveTemporary(*folder, temporary);
        return false;
    }

    impl_->items.push_back({source, folder_index, name, std::move(temporary), before});
    impl_->bytes += copied;
    return true;
}

bool MoveBatch::Flush() {
    // One syncfs per file system writes every temporary of the batch, far cheaper than a flush
    // per file. It also flushes other data on that file system; an error from it fails the
    // batch, which is safe whatever its cause.
    std::vector<dev_t> done;
    for (const auto& folder : impl_->folders) {
        bool seen = false;
        for (dev_t dev : done) {
            seen = seen || dev == folder.st.st_dev;
        }
        if (seen) {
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
        const int dir = impl_->folders[items[i].folder].fd.get();
        if (::renameat(dir, items[i].temporary.c_str(), dir, items[i].name.c_str()) != 0) {
            break;
        }
        items[i].temporary.clear();
    }
    for (std::size_t j = i; j < items.size(); ++j) {
        impl_->Discard(items[j]);
    }
    items.resize(i);
    impl_->committed = i;
    return i;
}

bool MoveBatch::FlushFolders() {
    for (std::size_t f = 0; f < impl_->folders.size(); ++f) {
        bool used = false;
        for (std::size_t i = 0; i < impl_->committed; ++i) {
            used = used || impl_->items[i].folder == f;
        }
        if (used && ::fsync(impl_->folders[f].fd.get()) != 0) {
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
    // Opened again to prove it is still the file that was copied: a new download of the same
    // name, or one that grew since, must stay.
    Fd in(::open(item.source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat now {};
    if (!in.valid() || ::fstat(in.get(), &now) != 0 || !Unchanged(item.copied, now)) {
        return false;
    }
    // Held across the delete: a writer that opens the file now waits, and one that has it open
    // refuses the lease.
    ReadLease lease(in.get());
    if (lease.result() == LeaseResult::kWriterOpen) {
        return false;
    }
    return ::unlink(item.source.c_str()) == 0;
}

} // namespace quenlith::fs
