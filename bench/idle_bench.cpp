// What the waiting program costs, against a bare Qt window measured in the same run:
//   - time to first paint: from the start of the process until its window's pixels show on the
//     screen (median of several starts);
//   - CPU time as a share of one core, and proportional memory (PSS), over a stretch of idling
//     with "Move files" on, once with an empty shared folder and once with 100,000 other files
//     in it, all three programs side by side;
//   - the system calls of each waiting program over a few ticks (strace -c -f attached to it
//     after the stretch): how many a tick, and how many of them read a folder (getdents64).
// Runs on the X display in DISPLAY (tests/x11/with_x11.sh gives a private one).
// Usage: idle_bench PROGRAM BARE_WINDOW [idle seconds = 60] [starts = 9] [traced ticks = 4]
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A point near the right end of the panel's shared-folder label (blue, past its text), and
// inside the bare window.
constexpr int kProbeX = 146 + 64 + 230;
constexpr int kProbeY = 167 + 24 + 8;
constexpr std::uint32_t kBlue = 0x0000ff;

pid_t Spawn(const std::string& program, const fs::path& folder) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        std::freopen("/dev/null", "w", stderr);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

void Stop(pid_t pid) {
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

std::uint32_t ProbePixel(xcb_connection_t* connection, xcb_window_t root) {
    auto* reply = xcb_get_image_reply(
        connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, kProbeX, kProbeY, 1, 1, ~0U),
        nullptr);
    if (reply == nullptr) {
        return 0;
    }
    std::uint32_t pixel = 0;
    const int length = xcb_get_image_data_length(reply);
    if (length >= 4) {
        const std::uint8_t* data = xcb_get_image_data(reply);
        pixel = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                static_cast<std::uint32_t>(data[2]) << 16;
    }
    std::free(reply);
    return pixel;
}

// Milliseconds from the start of `program` until the probe point turns blue; -1 on timeout.
double FirstPaint(xcb_connection_t* connection, xcb_window_t root, const std::string& program,
                  const fs::path& folder) {
    // Wait until the previous window has gone from the screen.
    while (ProbePixel(connection, root) == kBlue) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto start = Clock::now();
    const pid_t pid = Spawn(program, folder);
    double elapsed = -1.0;
    while (Clock::now() - start < std::chrono::seconds(10)) {
        if (ProbePixel(connection, root) == kBlue) {
            elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    Stop(pid);
    return elapsed;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1.0 : values[values.size() / 2];
}

// CPU time of all the process's threads so far, in seconds, from the scheduler's nanosecond
// counts: /proc/PID/stat counts 10-ms ticks, too coarse for an idle program.
double CpuSeconds(pid_t pid) {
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
long PssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Pss:", 0) == 0) {
            return std::stol(line.substr(4));
        }
    }
    return -1;
}

struct Idle {
    double cpuPercent;
    double pssMiB;
};

// The timer of the move pass.
constexpr double kTickSeconds = 7.5;
constexpr int kOtherFiles = 100'000;

// A folder of the program's own: its settings ("Move files" on), a shared folder holding
// `files` other files (no mp3 file among them) and an mp3 folder.
struct Setup {
    fs::path folder;
    double nameBytes = 0; // the average length of a file's name
};

Setup MakeSetup(int files) {
    char pattern[] = "/tmp/qi-XXXXXX"; // short: the folder text must not reach the probe point
    Setup setup{::mkdtemp(pattern)};
    fs::create_directories(setup.folder / "shared");
    fs::create_directories(setup.folder / "mp3");
    {
        std::ofstream settings(setup.folder / "qnlset.dat", std::ios::binary);
        settings << '"' << (setup.folder / "shared").native() << "/\",\"" << (setup.folder / "mp3").native()
                 << "/\",1,0\r\n";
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

bool Traced(pid_t pid) {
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

// strace -c -f attached to `pid`, once every thread of it is traced.
Trace StartTrace(pid_t pid, const fs::path& output) {
    Trace trace{::fork(), output};
    if (trace.strace == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const std::string target = std::to_string(pid);
        ::execlp("strace", "strace", "-c", "-f", "-o", output.c_str(), "-p", target.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!Traced(pid)) {
        int status = 0;
        if (Clock::now() > until || ::waitpid(trace.strace, &status, WNOHANG) != 0) {
            std::fprintf(stderr, "idle_bench: strace could not attach to %d\n", pid);
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return trace;
}

struct Calls {
    long total = -1;
    long getdents = 0;
};

// Stops strace, which then writes its table: "% time seconds usecs/call calls [errors] syscall".
Calls EndTrace(const Trace& trace) {
    ::kill(trace.strace, SIGINT);
    int status = 0;
    ::waitpid(trace.strace, &status, 0);
    Calls calls;
    std::ifstream in(trace.output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) {
            words.push_back(word);
        }
        if (words.size() < 5 || words[0] == "%" || words[0][0] == '-') {
            continue;
        }
        const long count = std::stol(words[3]);
        if (words.back() == "total") {
            calls.total = count;
        } else if (words.back() == "getdents64" || words.back() == "getdents") {
            calls.getdents += count;
        }
    }
    return calls;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PROGRAM BARE_WINDOW [idle seconds] [starts] [traced ticks]\n",
                     argv[0]);
        return 2;
    }
    const std::string program = fs::absolute(argv[1]);
    const std::string bare = fs::absolute(argv[2]);
    const int idleSeconds = argc > 3 ? std::atoi(argv[3]) : 60;
    const int starts = argc > 4 ? std::atoi(argv[4]) : 9;
    const int tracedTicks = argc > 5 ? std::atoi(argv[5]) : 4;

    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "idle_bench: no X display (run it through tests/x11/with_x11.sh)\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;

    const Setup empty = MakeSetup(0);
    const Setup full = MakeSetup(kOtherFiles);

    std::vector<double> programPaint;
    std::vector<double> barePaint;
    for (int i = 0; i < starts; ++i) {
        barePaint.push_back(FirstPaint(connection, root, bare, empty.folder));
        programPaint.push_back(FirstPaint(connection, root, program, empty.folder));
    }

    // All three idle side by side for the same stretch, after settling.
    const pid_t emptyPid = Spawn(program, empty.folder);
    const pid_t fullPid = Spawn(program, full.folder);
    const pid_t barePid = Spawn(bare, empty.folder);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double emptyStart = CpuSeconds(emptyPid);
    const double fullStart = CpuSeconds(fullPid);
    const double bareStart = CpuSeconds(barePid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto idle = [seconds](pid_t pid, double cpuStart) {
        return Idle{100.0 * (CpuSeconds(pid) - cpuStart) / seconds,
                    static_cast<double>(PssKiB(pid)) / 1024.0};
    };
    const Idle emptyIdle = idle(emptyPid, emptyStart);
    const Idle fullIdle = idle(fullPid, fullStart);
    const Idle bareIdle = idle(barePid, bareStart);

    // Then the system calls of a few ticks, both programs traced over the same stretch.
    const Trace emptyTrace = StartTrace(emptyPid, empty.folder / "strace.txt");
    const Trace fullTrace = StartTrace(fullPid, full.folder / "strace.txt");
    std::this_thread::sleep_for(std::chrono::duration<double>(tracedTicks * kTickSeconds));
    const Calls emptyCalls = EndTrace(emptyTrace);
    const Calls fullCalls = EndTrace(fullTrace);

    Stop(emptyPid);
    Stop(fullPid);
    Stop(barePid);
    xcb_disconnect(connection);
    fs::remove_all(empty.folder);
    fs::remove_all(full.folder);

    const double programMedian = Median(programPaint);
    const double bareMedian = Median(barePaint);
    std::printf("idle over %.0f s, \"Move files\" on; the shared folder empty, or holding %d other files "
                "(names of %.1f bytes on average); baseline: a bare Qt window\n",
                seconds, kOtherFiles, full.nameBytes);
    std::printf("%-22s %12s %12s %8s  %s\n", "", "program", "bare Qt", "ratio", "goal");
    std::printf("%-22s %12.1f %12.1f %8.2f  <= 100 ms median\n", "first paint, ms", programMedian, bareMedian,
                programMedian / bareMedian);
    std::printf("\n%-22s %12s %12s %8s %12s  %s\n", "", "empty", "100,000", "ratio", "bare Qt", "goal");
    const auto ratio = [](double a, double b) {
        char text[16] = "-"; // nothing measurable to compare with
        if (b > 0.0) {
            std::snprintf(text, sizeof text, "%.2f", a / b);
        }
        return std::string(text);
    };
    std::printf("%-22s %12.4f %12.4f %8s %12.4f  <= 0.05 %% with 100,000\n", "CPU, % of one core",
                emptyIdle.cpuPercent, fullIdle.cpuPercent,
                ratio(fullIdle.cpuPercent, emptyIdle.cpuPercent).c_str(), bareIdle.cpuPercent);
    std::printf("%-22s %12.2f %12.2f %8s %12.2f  100,000 within 2 MiB of empty: %+.2f MiB\n", "PSS, MiB",
                emptyIdle.pssMiB, fullIdle.pssMiB, ratio(fullIdle.pssMiB, emptyIdle.pssMiB).c_str(),
                bareIdle.pssMiB, fullIdle.pssMiB - emptyIdle.pssMiB);
    const auto perTick = [tracedTicks](long calls) { return static_cast<double>(calls) / tracedTicks; };
    std::printf("%-22s %12.1f %12.1f %8s %12s  (strace -c -f, %d ticks)\n", "syscalls a tick",
                perTick(emptyCalls.total), perTick(fullCalls.total),
                ratio(perTick(fullCalls.total), perTick(emptyCalls.total)).c_str(), "", tracedTicks);
    std::printf("%-22s %12.1f %12.1f %8s %12s  0: no read of the folder\n", "getdents64 a tick",
                perTick(emptyCalls.getdents), perTick(fullCalls.getdents), "", "");
    return 0;
}
