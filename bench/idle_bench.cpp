// What the waiting program costs, against a bare Qt window measured in the same run:
//   - time to first paint: from the start of the process until its window's pixels show on the
//     screen (median of several starts);
//   - CPU time as a share of one core, and proportional memory (PSS), over a stretch of idling
//     with "Move files" on and an empty shared folder.
// Runs on the X display in DISPLAY (tests/x11/with_x11.sh gives a private one).
// Usage: idle_bench PROGRAM BARE_WINDOW [idle seconds = 60] [starts = 9]
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PROGRAM BARE_WINDOW [idle seconds] [starts]\n", argv[0]);
        return 2;
    }
    const std::string program = fs::absolute(argv[1]);
    const std::string bare = fs::absolute(argv[2]);
    const int idleSeconds = argc > 3 ? std::atoi(argv[3]) : 60;
    const int starts = argc > 4 ? std::atoi(argv[4]) : 9;

    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "idle_bench: no X display (run it through tests/x11/with_x11.sh)\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;

    // The program's folders: "Move files" on, an empty shared folder.
    char pattern[] = "/tmp/qi-XXXXXX"; // short: the folder text must not reach the probe point
    const fs::path folder = ::mkdtemp(pattern);
    fs::create_directories(folder / "shared");
    fs::create_directories(folder / "mp3");
    {
        std::ofstream settings(folder / "qnlset.dat", std::ios::binary);
        settings << '"' << (folder / "shared").native() << "/\",\"" << (folder / "mp3").native()
                 << "/\",1,0\r\n";
    }

    std::vector<double> programPaint;
    std::vector<double> barePaint;
    for (int i = 0; i < starts; ++i) {
        barePaint.push_back(FirstPaint(connection, root, bare, folder));
        programPaint.push_back(FirstPaint(connection, root, program, folder));
    }

    // Both idle side by side for the same stretch, after settling.
    const pid_t programPid = Spawn(program, folder);
    const pid_t barePid = Spawn(bare, folder);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double programStart = CpuSeconds(programPid);
    const double bareStart = CpuSeconds(barePid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const Idle programIdle{100.0 * (CpuSeconds(programPid) - programStart) / seconds,
                           static_cast<double>(PssKiB(programPid)) / 1024.0};
    const Idle bareIdle{100.0 * (CpuSeconds(barePid) - bareStart) / seconds,
                        static_cast<double>(PssKiB(barePid)) / 1024.0};
    Stop(programPid);
    Stop(barePid);
    xcb_disconnect(connection);
    fs::remove_all(folder);

    const double programMedian = Median(programPaint);
    const double bareMedian = Median(barePaint);
    std::printf("idle over %.0f s, \"Move files\" on, empty shared folder; baseline: a bare Qt window\n",
                seconds);
    std::printf("%-22s %12s %12s %8s  %s\n", "", "program", "bare Qt", "ratio", "goal");
    std::printf("%-22s %12.1f %12.1f %8.2f  <= 100 ms median\n", "first paint, ms", programMedian, bareMedian,
                programMedian / bareMedian);
    char cpuRatio[16] = "-"; // a bare window that used no measurable CPU has no ratio
    if (bareIdle.cpuPercent > 0.0) {
        std::snprintf(cpuRatio, sizeof cpuRatio, "%.2f", programIdle.cpuPercent / bareIdle.cpuPercent);
    }
    std::printf("%-22s %12.4f %12.4f %8s  <= 0.05 %%\n", "CPU, % of one core", programIdle.cpuPercent,
                bareIdle.cpuPercent, cpuRatio);
    std::printf("%-22s %12.1f %12.1f %8.2f  <= 26 MB\n", "PSS, MiB", programIdle.pssMiB, bareIdle.pssMiB,
                programIdle.pssMiB / bareIdle.pssMiB);
    return 0;
}
