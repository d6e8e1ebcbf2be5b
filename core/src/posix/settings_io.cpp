#include "quenlith/file_system.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenlith::fs {

namespace {

// Closes on every path out of a function.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports the result: on some file systems a write error shows only here.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A symbolic link named like the settings file is kept as the user made it: what it points at
// is replaced. A dangling link is replaced itself.
std::filesystem::path ResolveTarget(const std::filesystem::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(file.c_str(), nullptr); real != nullptr) {
            std::filesystem::path target(real);
            std::free(real);
            return target;
        }
    }
    return file;
}

} // namespace

// Linux keeps file names and the settings file in the same bytes (the locale's encoding), so
// the folder texts pass through unchanged, whatever they hold.
bool TextToFileBytes(const std::filesystem::path& text, std::string& bytes) {
    bytes = text.native();
    return true;
}

std::filesystem::path FileBytesToText(std::string_view bytes) {
    return std::filesystem::path(std::string(bytes));
}

bool ReadSmallFile(const std::filesystem::path& file, std::string& contents, std::size_t limit) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    // Read one byte past the limit rather than trust the size: the file may grow meanwhile.
    contents.assign(limit + 1, '\0');
    std::size_t got = 0;
    while (got < contents.size()) {
        const ssize_t n = ::read(fd.get(), contents.data() + got, contents.size() - got);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            contents.clear();
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    contents.resize(got);
    if (got > limit) {
        contents.clear();
        return false;
    }
    return true;
}

bool ReplaceFileDurably(const std::filesystem::path& file, std::string_view contents) {
    const std::filesystem::path target = ResolveTarget(file);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) {
        folder = ".";
    }

    // The temporary lies beside the file so that the rename stays inside one file system.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp;
    int raw = -1;
    for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
        temp = folder / ("." + target.filename().native() + "." + std::to_string(::getpid()) + "." +
                         std::to_string(counter++) + ".tmp");
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (raw < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (raw < 0) {
        return false;
    }
    FileDescriptor fd(raw);

    bool ok = true;
    struct stat previous {};
    if (::stat(target.c_str(), &previous) == 0) {
        ok = ::fchmod(fd.get(), previous.st_mode & 07777) == 0;
    }
    // Flushed before the rename: otherwise a crash could leave the new name on empty data.
    ok = ok && WriteAll(fd.get(), contents) && ::fsync(fd.get()) == 0;
    ok = fd.Close() && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }

    // The rename itself is durable only once the folder is flushed.
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.valid() && ::fsync(dir.get()) == 0;
}

} // namespace quenlith::fs
