// The least that a move of finished files within one file system costs, as the move benchmarks
// time it in their own process beside the pass: a rename of each file, plainly or with the calls
// that make it safe as the pass makes them (its logic left out), then a flush of the folders; and
// the fixtures those are timed on.
#pragma once

#include "process_probe.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenlith::bench {

// `count` files "song N.mp3" of `size` pseudo-random bytes in `dir`, each last written `age`
// ago, written and flushed before anything is timed.
inline void MakeFiles(const std::filesystem::path& dir, int count, std::size_t size,
                      std::chrono::seconds age = std::chrono::seconds::zero()) {
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(size / sizeof(std::uint64_t));
    timespec written[2]{{0, UTIME_OMIT}, {0, UTIME_NOW}};
    if (age > std::chrono::seconds::zero()) {
        ::clock_gettime(CLOCK_REALTIME, &written[1]);
        written[1].tv_sec -= static_cast<time_t>(age.count());
    }
    for (int i = 0; i < count; ++i) {
        for (auto& word : block) {
            word = random();
        }
        const std::string file = (dir / ("song " + std::to_string(i) + ".mp3")).native();
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const auto bytes = static_cast<ssize_t>(block.size() * sizeof(std::uint64_t));
        if (fd < 0 || ::write(fd, block.data(), static_cast<std::size_t>(bytes)) != bytes ||
            (age > std::chrono::seconds::zero() && ::futimens(fd, written) != 0) || ::close(fd) != 0) {
            Fail("cannot write " + file);
        }
    }
    ::sync();
}

inline void Empty(const std::filesystem::path& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::filesystem::remove(entry.path());
    }
    ::sync();
}

inline int OpenFolder(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        Fail("cannot open " + dir.native());
    }
    return fd;
}

// The calls that make one rename safe, as the pass makes them, its logic left out: the file
// opened and looked at, a read lease taken, the rename without replacing, a look at what the new
// name holds, the question whether the lease still holds, the close.
inline void LeasedRename(int from_fd, int to_fd, const std::string& name) {
    const int fd = ::openat(from_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    struct stat held {};
    struct stat now {};
    if (fd < 0 || ::fstat(fd, &held) != 0 || ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0 ||
        ::renameat2(from_fd, name.c_str(), to_fd, name.c_str(), RENAME_NOREPLACE) != 0 ||
        ::fstatat(to_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != held.st_ino ||
        ::fcntl(fd, F_GETLEASE) != F_RDLCK || ::close(fd) != 0) {
        Fail("the leased rename failed");
    }
}

enum class Rename {
    kMoveSync,        // `mv` + `sync`: each file renamed, then a syncfs of the file system
    kRenameFlush,     // each file renamed, then one flush of each folder
    kSafeRenameFlush, // each file renamed as LeasedRename does, then one flush of each folder
};

// Renames every file of `from` into `to`, each plainly or (kSafeRenameFlush) as the pass makes a
// rename safe; then flushes both folders once or (kMoveSync), as `sync` after `mv` does for this
// file system, all of it.
inline void RenameEach(Rename kind, const std::filesystem::path& from, const std::filesystem::path& to) {
    const int from_fd = OpenFolder(from);
    const int to_fd = OpenFolder(to);
    if (kind == Rename::kSafeRenameFlush) {
        ::signal(SIGIO, SIG_IGN); // as the pass does: a lease break must not end the process
    }
    for (const auto& entry : std::filesystem::directory_iterator(from)) {
        const std::string name = entry.path().filename().native();
        if (kind == Rename::kSafeRenameFlush) {
            LeasedRename(from_fd, to_fd, name);
        } else if (::renameat(from_fd, name.c_str(), to_fd, name.c_str()) != 0) {
            Fail("rename failed");
        }
    }
    if (kind == Rename::kMoveSync ? ::syncfs(to_fd) != 0 : ::fsync(to_fd) != 0 || ::fsync(from_fd) != 0) {
        Fail("the flush failed");
    }
    ::close(from_fd);
    ::close(to_fd);
}

} // namespace quenlith::bench
