// What the waiting program costs, against baselines measured in the same run: a bare Qt window,
// and the same window drawing one label (any window with text pays for its fonts):
//   - time to first paint: from the start of the process until its window's pixels show on the
//     screen; the three started in turn, ratios of each program start to the baseline starts
//     beside it, min and median;
//   - CPU time as a share of one core over rounds of idling with "Move files" on, every program
//     side by side: the shared folder empty; holding 100,000 other files; and holding them while
//     three download writers append 64 KiB every 100 ms to .part files (one closing its file
//     after each chunk, one holding it open, one closing it and moving on to a new name every
//     5 s); ratios of each round, min and median;
//   - proportional memory (PSS) of each;
//   - the system calls of each waiting program over a few ticks (strace -f attached after the
//     rounds): how many a tick, and how many full reads of a folder (a getdents64 that returns
//     0 ends one), as reads a minute.
// Runs on the X display in DISPLAY (tests/x11/with_x11.sh gives a private one).
// Usage: idle_bench PROGRAM BARE_WINDOW [round seconds = 30] [rounds = 5] [starts = 9]
//                   [traced ticks = 8] [files of a memory-only folder = 0, e.g. 1000000]
#include "process_probe.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace quenlith::bench;

namespace {

// A point near the right end of the panel's shared-folder label (blue, past its text), and
// inside the bare window.
constexpr int kProbeX = 146 + 64 + 230;
constexpr int kProbeY = 167 + 24 + 8;
constexpr std::uint32_t kBlue = 0x0000ff;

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
                  const fs::path& folder, const char* argument = nullptr) {
    // Wait until the previous window has gone from the screen.
    while (ProbePixel(connection, root) == kBlue) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto start = Clock::now();
    const pid_t pid = Spawn(program, folder, argument);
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

struct Idle {
    double cpuPercent;
    double pssMiB;
};

// Events queued and not yet taken on the process's inotify descriptors, from fdinfo: a watch
// that is drained only when it is asked holds them in the kernel meanwhile.
std::string InotifyQueues(pid_t pid) {
    std::string text;
    for (const int fd : InotifyFds(pid)) {
        // The queue's size is not shown; the watch's mask says what it asks for.
        std::ifstream in("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
        std::string line;
        while (std::getline(in, line)) {
            const auto mask = line.find("mask:");
            if (line.rfind("inotify", 0) == 0 && mask != std::string::npos) {
                text += " fd " + std::to_string(fd) + " mask " +
                        line.substr(mask + 5, line.find(' ', mask) - mask - 5);
            }
        }
    }
    return text;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s PROGRAM BARE_WINDOW [round seconds] [rounds] [starts] [traced ticks] "
                     "[memory files]\n",
                     argv[0]);
        return 2;
    }
    const std::string program = fs::absolute(argv[1]);
    const std::string bare = fs::absolute(argv[2]);
    const int roundSeconds = argc > 3 ? std::atoi(argv[3]) : 30;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    const int starts = argc > 5 ? std::atoi(argv[5]) : 9;
    const int tracedTicks = argc > 6 ? std::atoi(argv[6]) : 8;
    const int memoryFiles = argc > 7 ? std::atoi(argv[7]) : 0;

    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "idle_bench: no X display (run it through tests/x11/with_x11.sh)\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;

    const Setup empty = MakeSetup(0);
    const Setup full = MakeSetup(kOtherFiles);
    const Setup busy = MakeSetup(kOtherFiles);

    // Starts in turn: bare, program, labelled, so that each program start has a baseline start
    // on either side of it in time.
    std::vector<double> programPaint, barePaint, labelPaint, toBare, toLabel;
    for (int i = 0; i < starts; ++i) {
        barePaint.push_back(FirstPaint(connection, root, bare, empty.folder));
        programPaint.push_back(FirstPaint(connection, root, program, empty.folder));
        labelPaint.push_back(FirstPaint(connection, root, bare, empty.folder, "label"));
        toBare.push_back(programPaint.back() / barePaint.back());
        toLabel.push_back(programPaint.back() / labelPaint.back());
    }

    // Every program idles side by side, through rounds of the same stretch, after settling.
    const pid_t writers = StartWriters(busy.folder / "shared");
    struct Idler {
        const char* name;
        pid_t pid;
        std::vector<double> cpu; // % of one core, each round
        double pss = 0.0;
    };
    Idler idlers[] = {
        {"program, empty", Spawn(program, empty.folder), {}},
        {"program, 100,000", Spawn(program, full.folder), {}},
        {"program, writers", Spawn(program, busy.folder), {}},
        {"bare Qt", Spawn(bare, empty.folder), {}},
        {"bare Qt + label", Spawn(bare, empty.folder, "label"), {}},
    };
    Idler& emptyIdle = idlers[0];
    Idler& fullIdle = idlers[1];
    Idler& busyIdle = idlers[2];
    Idler& bareIdle = idlers[3];
    Idler& labelIdle = idlers[4];
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (int round = 0; round < rounds; ++round) {
        double before[5];
        for (int i = 0; i < 5; ++i) {
            before[i] = CpuSeconds(idlers[i].pid);
        }
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(roundSeconds));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        for (int i = 0; i < 5; ++i) {
            idlers[i].cpu.push_back(100.0 * (CpuSeconds(idlers[i].pid) - before[i]) / seconds);
        }
    }
    for (Idler& idler : idlers) {
        idler.pss = static_cast<double>(PssKiB(idler.pid)) / 1024.0;
    }
    const std::string busyQueues = InotifyQueues(busyIdle.pid);

    // Then the system calls of a few ticks, the programs traced over the same stretch.
    const std::vector<int> busyInotify = InotifyFds(busyIdle.pid);
    const std::vector<int> fullInotify = InotifyFds(fullIdle.pid);
    const std::vector<int> emptyInotify = InotifyFds(emptyIdle.pid);
    const Trace emptyTrace = StartTrace(emptyIdle.pid, empty.folder / "strace.txt");
    const Trace fullTrace = StartTrace(fullIdle.pid, full.folder / "strace.txt");
    const Trace busyTrace = StartTrace(busyIdle.pid, busy.folder / "strace.txt");
    const auto traceStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(tracedTicks * kTickSeconds));
    const Calls emptyCalls = CountCalls(EndTrace(emptyTrace), emptyInotify);
    const Calls fullCalls = CountCalls(EndTrace(fullTrace), fullInotify);
    const Calls busyCalls = CountCalls(EndTrace(busyTrace), busyInotify);
    const double tracedMinutes = std::chrono::duration<double>(Clock::now() - traceStart).count() / 60.0;

    ::kill(writers, SIGKILL);
    ::waitpid(writers, nullptr, 0);
    for (const Idler& idler : idlers) {
        Stop(idler.pid);
    }

    // The memory of a program over a folder of many more files, when asked for.
    // Beside a program over the empty folder, started with it: PSS shares the libraries' pages
    // among the processes that map them, so a program alone would count them all.
    double bigPss = -1.0;
    double bigEmptyPss = -1.0;
    if (memoryFiles > 0) {
        const Setup big = MakeSetup(memoryFiles);
        const pid_t pid = Spawn(program, big.folder);
        const pid_t emptyPid = Spawn(program, empty.folder);
        std::this_thread::sleep_for(std::chrono::duration<double>(2 * kTickSeconds));
        bigPss = static_cast<double>(PssKiB(pid)) / 1024.0;
        bigEmptyPss = static_cast<double>(PssKiB(emptyPid)) / 1024.0;
        Stop(pid);
        Stop(emptyPid);
        fs::remove_all(big.folder);
    }
    xcb_disconnect(connection);
    fs::remove_all(empty.folder);
    fs::remove_all(full.folder);
    fs::remove_all(busy.folder);

    std::printf(
        "\"Move files\" on; folders: empty; %d other files (names of %.1f bytes on average); the "
        "same with three writers. %d rounds of %d s; baselines: a bare Qt window, and one with a label\n",
        kOtherFiles, full.nameBytes, rounds, roundSeconds);
    std::printf("\n%-30s %10s %10s %10s\n", "first paint, ms (median)", "program", "bare", "label");
    std::printf("%-30s %10.1f %10.1f %10.1f\n", "", Median(programPaint), Median(barePaint),
                Median(labelPaint));
    std::printf("%-30s %10s %10s  goal\n", "ratio of each start", "min", "median");
    std::printf("%-30s %10.2f %10.2f  <= 1.3\n", "  program / bare Qt", Min(toBare), Median(toBare));
    std::printf("%-30s %10.2f %10.2f\n", "  program / bare Qt + label", Min(toLabel), Median(toLabel));

    std::printf("\n%-30s %10s %10s %10s\n", "CPU, % of one core", "min", "median", "PSS MiB");
    for (const Idler& idler : idlers) {
        std::printf("%-30s %10.4f %10.4f %10.2f\n", idler.name, Min(idler.cpu), Median(idler.cpu), idler.pss);
    }
    const auto ratios = [rounds](const Idler& a, const Idler& b) {
        std::vector<double> r;
        for (int i = 0; i < rounds; ++i) {
            r.push_back(b.cpu[static_cast<std::size_t>(i)] > 0.0
                            ? a.cpu[static_cast<std::size_t>(i)] / b.cpu[static_cast<std::size_t>(i)]
                            : -1.0);
        }
        return r;
    };
    std::printf("%-30s %10s %10s  goal\n", "ratio of each round", "min", "median");
    const auto printRatio = [&](const char* name, const Idler& a, const Idler& b, const char* goal) {
        const std::vector<double> r = ratios(a, b);
        std::printf("%-30s %10.2f %10.2f  %s\n", name, Min(r), Median(r), goal);
    };
    printRatio("  writers / empty", busyIdle, emptyIdle, "");
    printRatio("  writers / 100,000 quiet", busyIdle, fullIdle, "");
    printRatio("  writers / bare Qt", busyIdle, bareIdle, "");
    printRatio("  writers / bare Qt + label", busyIdle, labelIdle, "");
    printRatio("  100,000 quiet / empty", fullIdle, emptyIdle, "");
    std::printf("%-30s %10.4f  goal <= 0.005 %% of a core\n", "writers, median CPU %", Median(busyIdle.cpu));
    std::printf("%-30s %+10.2f %+10.2f  goal <= +0.2 MiB at 100,000\n", "PSS over empty, MiB: quiet, writers",
                fullIdle.pss - emptyIdle.pss, busyIdle.pss - emptyIdle.pss);
    if (bigPss >= 0.0) {
        std::printf("%-30s %+10.2f  goal <= +0.5 MiB (%d files)\n", "PSS over empty, MiB",
                    bigPss - bigEmptyPss, memoryFiles);
    }

    std::printf("\nstrace -f over %d ticks (%.1f min)%12s %10s %10s\n", tracedTicks, tracedMinutes, "empty",
                "100,000", "writers");
    const auto perTick = [tracedTicks](long calls) { return static_cast<double>(calls) / tracedTicks; };
    std::printf("%-30s %10.1f %10.1f %10.1f\n", "syscalls a tick", perTick(emptyCalls.total),
                perTick(fullCalls.total), perTick(busyCalls.total));
    std::printf("%-30s %10.1f %10.1f %10.1f\n", "getdents64 a tick", perTick(emptyCalls.getdents),
                perTick(fullCalls.getdents), perTick(busyCalls.getdents));
    std::printf("%-30s %10.1f %10.1f %10.1f  goal 0 with writers\n", "folder reads a minute",
                static_cast<double>(emptyCalls.folderReads) / tracedMinutes,
                static_cast<double>(fullCalls.folderReads) / tracedMinutes,
                static_cast<double>(busyCalls.folderReads) / tracedMinutes);
    std::printf("%-30s %10ld %10ld %10ld  (reads that took events)\n", "inotify reads",
                emptyCalls.inotifyReads, fullCalls.inotifyReads, busyCalls.inotifyReads);
    std::printf("inotify watches of the program with writers:%s\n", busyQueues.c_str());
    return 0;
}
