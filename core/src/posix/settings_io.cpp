#include "quenlith/failure.h"
#include "quenlith/file_system.h"
#include "quenlith/save_temporaries.h"

#include "fd.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenlith::platform {

namespace {

constexpr const char* kSaveStep = "save the settings to";

// A symbolic link named like the settings file is kept as the user made it: a save goes to what
// it points at. A dangling link leads nowhere yet and stands for itself. False when the link
// cannot be followed for any other reason (a loop, a folder that cannot be searched).
bool FollowLink(const std::filesystem::path& file, std::filesystem::path& target) {
    target = file;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return true;
    }
    char* real = ::realpath(file.c_str(), nullptr);
    if (real == nullptr) {
        return errno == ENOENT;
    }
    target = real;
    std::free(real);
    return true;
}

// Whether a save may put a new file at `name` in `dir`: nothing is there, a regular file is
// (then `previous` holds its status), or a dangling link. Anything else, a device node or a fifo
// above all, must never be replaced by a file. The check is made in the folder that the rename
// goes to, so a folder on the way swapped meanwhile cannot lead the save elsewhere. Fails as the
// save of `file` does.
Expected<void> MayReplace(int dir, const char* name, struct stat& previous, bool& existed,
                          const std::filesystem::path& file) {
    existed = ::fstatat(dir, name, &previous, AT_SYMLINK_NOFOLLOW) == 0;
    if (!existed) {
        if (errno != ENOENT) {
            return LastError(kSaveStep, file);
        }
        return {};
    }
    if (S_ISLNK(previous.st_mode)) {
        struct stat pointed {};
        existed = false;
        if (::fstatat(dir, name, &pointed, 0) == 0) {
            return Failure{kSaveStep, file, "it is a link to something other than a regular file"};
        }
        if (errno != ENOENT) {
            return LastError(kSaveStep, file);
        }
        return {};
    }
    if (!S_ISREG(previous.st_mode)) {
        return Failure{kSaveStep, file, "it is not a regular file"};
    }
    return {};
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

Expected<std::string> ReadFileStart(const std::filesystem::path& file, std::size_t limit) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        return LastError("read", file);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Failure{"read", file, "it is not a regular file"};
    }
    // The size is not trusted, as the file may grow meanwhile; a large file costs no more than
    // the limit's worth.
    std::string contents(limit, '\0');
    std::size_t got = 0;
    while (got < contents.size()) {
        const ssize_t n = ::read(fd.get(), contents.data() + got, contents.size() - got);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return LastError("read", file);
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    contents.resize(got);
    return contents;
}

Expected<void> ReplaceFileDurably(const std::filesystem::path& file, std::string_view contents) {
    std::filesystem::path target;
    if (!FollowLink(file, target)) {
        return LastError(kSaveStep, file);
    }
    const std::filesystem::path folder = FolderOf(target);
    const std::string name = target.filename().native();
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        return LastError(kSaveStep, file);
    }
    struct stat previous {};
    bool existed = false;
    if (Expected<void> may = MayReplace(dir.get(), name.c_str(), previous, existed, file); !may) {
        return may;
    }

    // The temporary lies beside the file so that the rename stays inside one file system.
    std::string temp;
    Fd fd = CreateExclusive(
        dir.get(),
        [&] { return NextSaveTemporaryName(name, static_cast<std::uint64_t>(::getpid())).native(); }, 0666,
        temp);
    if (!fd.valid()) {
        return LastError(kSaveStep, file);
    }

    // The previous file's permission bits, but always readable and writable by its owner: a
    // file that the owner cannot read loads as the defaults at every start, and one kept so by
    // every save would never load again.
    bool ok = !existed || ::fchmod(fd.get(), (previous.st_mode & 07777) | S_IRUSR | S_IWUSR) == 0;
    // Flushed before the rename: otherwise a crash could leave the new name on empty data.
    ok = ok && WriteAll(fd.get(), contents, 0) && ::fsync(fd.get()) == 0;
    ok = fd.Close() && ok;
    ok = ok && ::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) == 0;
    if (!ok) {
        Failure why = LastError(kSaveStep, file);
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return why;
    }
    // The rename itself is durable only once the folder is flushed.
    if (::fsync(dir.get()) != 0) {
        return LastError(kSaveStep, file);
    }
    return {};
}

void RemoveEndedSaveTemporaries(const std::filesystem::path& file) {
    std::filesystem::path target;
    if (!FollowLink(file, target)) {
        return;
    }
    const Fd dir(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        return;
    }
    const std::filesystem::path name = target.filename();
    ForEachEntry(dir.get(), [&](const dirent& entry) {
        const std::uint64_t process = SaveTemporaryProcess(name, entry.d_name);
        struct stat st {};
        if (process == 0 || process > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max()) ||
            ::fstatat(dir.get(), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            return;
        }
        // Only "no such process" tells that it has ended; a process of another user answers EPERM.
        if (::kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH) {
            ::unlinkat(dir.get(), entry.d_name, 0);
        }
    });
}

} // namespace quenlith::platform
