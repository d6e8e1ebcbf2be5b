// What the benchmarks look at in a process of the program, and the state they put it in: a
// program started in a folder of its own, a command run to its end, a wait on a condition, its
// CPU time from the scheduler, its proportional memory, its system calls under strace, its
// inotify descriptors; a folder with the program's settings ("Move files" on) and a shared
// folder of many other files; three download writers.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quenlith::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The timer of the move pass.
inline constexpr double kTickSeconds = 7.5;
inline constexpr int kOtherFiles = 100'000;

[[noreturn]] inline void Fail(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    std::exit(1);
}

inline double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Bounds for a run gone wrong, not timings: each wait ends as soon as its condition holds.
inline constexpr auto kWaitLimit = std::chrono::seconds(30);

// Waits until `done()` holds, looking every 200 us; false when kWaitLimit ran out first.
template <typename Condition> bool Until(Condition done) {
    const auto deadline = Clock::now() + kWaitLimit;
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Runs `argv` to its end, its output into `out` when given (else thrown away); its status.
inline int Run(std::vector<std::string> argv, std::string* out = nullptr) {
    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        Fail("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out != nullptr) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        Fail("cannot run " + argv[0]);
    }
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        if (out != nullptr) {
            out->append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `program` started in `folder`, with one argument or none, its standard error thrown away.
inline pid_t Spawn(const std::string& program, const fs::path& folder, const char* argument = nullptr) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        std::freopen("/dev/null", "w", stderr);
        ::execl(program.c_str(), program.c_str(), argument, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// SIGTERM, then SIGKILL after 5 s.
inline void Stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1.0 : values[values.size() / 2];
}

inline double Min(const std::vector<double>& values) {
    return values.empty() ? -1.0 : *std::min_element(values.begin(), values.end());
}

// CPU time of all the process's threads so far, in seconds, from the scheduler's nanosecond
// counts: /proc/PID/stat counts 10-ms ticks, too coarse for an idle program.
inline double CpuSeconds(pid_t pid) {
    double total = 0.0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long nanoseconds = 0;
        if (in >> nanoseconds) {
            total += static_cast<double>(nanoseconds) / 1e9;
        }
    }
    return total;
}

// Proportional set size in KiB.
inline long PssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Pss:", 0) == 0) {
            return std::stol(line.substr(4));
        }
    }
    return -1;
}

// A folder of the program's own: its settings ("Move files" on, or off), a shared folder
// holding `files` other files (no mp3 file among them) and an mp3 folder.
struct Setup {
    fs::path folder;
    double nameBytes = 0; // the average length of a file's name
};

inline Setup MakeSetup(int files, bool moveFiles = true) {
    char pattern[] = "/tmp/qi-XXXXXX"; // short: the folder text must not reach the probe point
    Setup setup{::mkdtemp(pattern)};
    fs::create_directories(setup.folder / "shared");
    fs::create_directories(setup.folder / "mp3");
    {
        std::ofstream settings(setup.folder / "qnlset.dat", std::ios::binary);
        settings << '"' << (setup.folder / "shared").native() << "/\",\"" << (setup.folder / "mp3").native()
                 << "/\"," << (moveFiles ? 1 : 0) << ",0\r\n";
    }
    const char* kinds[] = {"photo %06d.jpg", "notes %06d.txt", "Document %06d.pdf", "video clip %06d.mkv"};
    std::size_t total = 0;
    for (int i = 0; i < files; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, kinds[i % 4], i);
        total += std::strlen(name);
        const int fd = ::open((setup.folder / "shared" / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror(name);
            std::exit(1);
        }
        ::close(fd);
    }
    setup.nameBytes = files > 0 ? static_cast<double>(total) / files : 0.0;
    return setup;
}

inline bool Traced(pid_t pid) {
    std::error_code ec;
    bool any = false;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("TracerPid:", 0) == 0) {
                if (std::stol(line.substr(10)) == 0) {
                    return false;
                }
                any = true;
            }
        }
    }
    return any;
}

struct Trace {
    pid_t strace = -1;
    fs::path output;
};

// strace -f attached to `pid`, once every thread of it is traced: every call, one line each,
// with `timestamps` the time of day before each (-ttt: seconds since the epoch, to the
// microsecond).
inline Trace StartTrace(pid_t pid, const fs::path& output, bool timestamps = false) {
    Trace trace{::fork(), output};
    if (trace.strace == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const std::string target = std::to_string(pid);
        if (timestamps) {
            ::execlp("strace", "strace", "-f", "-qq", "-ttt", "-o", output.c_str(), "-p", target.c_str(),
                     static_cast<char*>(nullptr));
        } else {
            ::execlp("strace", "strace", "-f", "-qq", "-o", output.c_str(), "-p", target.c_str(),
                     static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!Traced(pid)) {
        int status = 0;
        if (Clock::now() > until || ::waitpid(trace.strace, &status, WNOHANG) != 0) {
            std::fprintf(stderr, "%s: strace could not attach to %d\n", program_invocation_short_name, pid);
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return trace;
}

// Stops strace and returns its lines of calls: "PID name(arguments) = result" (with the time
// after PID when asked), a call split in two by another thread once (its "<... name resumed>"
// half is left out), signals and exits left out.
inline std::vector<std::string> EndTrace(const Trace& trace) {
    ::kill(trace.strace, SIGINT);
    int status = 0;
    ::waitpid(trace.strace, &status, 0);
    std::vector<std::string> lines;
    std::ifstream in(trace.output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(" resumed>") != std::string::npos || line.find("+++") != std::string::npos ||
            line.find("---") != std::string::npos) {
            continue;
        }
        lines.push_back(line);
    }
    return lines;
}

struct Calls {
    long total = 0;
    long getdents = 0;
    long folderReads = 0;  // getdents64 calls that returned 0: each ends one full read of a folder
    long inotifyReads = 0; // read calls on an inotify descriptor that returned events
    long inotifyBytes = 0; // what those returned
    std::map<std::string, long> byName;
};

inline Calls CountCalls(const std::vector<std::string>& lines, const std::vector<int>& inotifyFds) {
    Calls calls;
    for (const std::string& line : lines) {
        ++calls.total;
        if (const std::size_t open = line.find('('); open != std::string::npos) {
            const std::size_t space = line.rfind(' ', open);
            ++calls.byName[line.substr(space == std::string::npos ? 0 : space + 1,
                                       open - (space == std::string::npos ? 0 : space + 1))];
        }
        if (line.find("getdents64(") != std::string::npos) {
            ++calls.getdents;
            if (line.size() >= 3 && line.compare(line.size() - 3, 3, "= 0") == 0) {
                ++calls.folderReads;
            }
        }
        for (const int fd : inotifyFds) {
            const std::string call = "read(" + std::to_string(fd) + ",";
            if (line.find(call) != std::string::npos && line.find("EAGAIN") == std::string::npos) {
                ++calls.inotifyReads;
                if (const std::size_t equals = line.rfind("= "); equals != std::string::npos) {
                    calls.inotifyBytes += std::atol(line.c_str() + equals + 2);
                }
            }
        }
    }
    return calls;
}

// The descriptors of the process that are inotify instances.
inline std::vector<int> InotifyFds(pid_t pid) {
    std::vector<int> fds;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link;
        if (fs::read_symlink(fd.path(), link).native() == "anon_inode:inotify") {
            fds.push_back(std::stoi(fd.path().filename().native()));
        }
    }
    return fds;
}

// Which download clients StartWriters runs.
enum class Writers {
    kClosing, // the one that closes its file after each chunk, and the one that moves on to new names
    kHolding, // the one that holds its file open
    kAll,
};

// Download clients writing into .part files of `folder` until killed: every 100 ms each
// appends 64 KiB. One opens, appends and closes its file each time; one holds its file open;
// one closes it each time and every 50 chunks moves on to a new name, as a client does with the
// next download. Files are cut back to nothing at 16 MiB, to bound the disk.
inline pid_t StartWriters(const fs::path& folder, Writers which = Writers::kAll) {
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    const bool closing = which != Writers::kHolding;
    const bool holding = which != Writers::kClosing;
    static char chunk[64 * 1024];
    std::memset(chunk, 'x', sizeof chunk);
    const std::string closer = (folder / "closing download.mkv.part").native();
    const std::string holder = (folder / "held download.iso.part").native();
    const int held = holding ? ::open(holder.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    long round = 0;
    const auto append = [](int fd) {
        if (fd >= 0 && ::write(fd, chunk, sizeof chunk) < 0) {
            ::_exit(1);
        }
    };
    const auto appendClosing = [&append](const std::string& file, bool cut) {
        const int fd =
            ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (cut ? O_TRUNC : 0), 0644);
        append(fd);
        ::close(fd);
    };
    for (auto next = Clock::now();; ++round) {
        const bool cut = round % 256 == 255; // 16 MiB
        if (holding) {
            if (cut && ::ftruncate(held, 0) != 0) {
                ::_exit(1);
            }
            append(held);
        }
        if (closing) {
            appendClosing(closer, cut);
            const std::string rotating =
                (folder / ("download " + std::to_string(round / 50) + ".part")).native();
            if (round % 50 == 0 && round > 0) {
                ::unlink((folder / ("download " + std::to_string(round / 50 - 1) + ".part")).c_str());
            }
            appendClosing(rotating, false);
        }
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next);
    }
}

} // namespace quenlith::bench
