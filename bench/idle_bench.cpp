// What the waiting program costs, against baselines measured in the same run: a bare Qt window
// whose only work is a timer of the program's tick (bench/bare_window.cpp), the same window
// drawing one label (any window with text pays for its fonts), and the bare window whose tick
// makes the least look at the folders that sees what a move must know (a status of each, the
// events of the shared folder's names and of every open and close taken), in the empty folder
// and in the one with writers that close (what their events cost any reader):
//   - time to first paint: from the start of the process until its window's pixels show on the
//     screen; the programs started in turn, ratios of each program start to the baseline starts
//     beside it, min and median; the goal against the labelled window, the program's own kind;
//   - CPU time as a share of one core over rounds of idling with "Move files" on, every program
//     side by side, in the states users live in: the shared folder empty; holding 100,000 other
//     files; holding them while download writers close their file after each 64 KiB chunk
//     every 100 ms (one moving on to a new name every 5 s); holding them while a writer keeps
//     its file open, appending as often; and holding 1,000,000 files. Ratios of each round to
//     the bare window's (goal <= 1.2), min and median;
//   - proportional memory (PSS) of each;
//   - the system calls of each waiting program over a few ticks (strace -f attached after the
//     rounds): how many a tick, and how many full reads of a folder (a getdents64 that returns
//     0 ends one), as reads a minute.
// Runs on the X display in DISPLAY (tests/x11/with_x11.sh gives a private one).
// Usage: idle_bench PROGRAM BARE_WINDOW [round seconds = 40] [rounds = 5] [starts = 9]
//                   [traced ticks = 8] [files of the big folder = 1000000]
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
                     "[files of the big folder]\n",
                     argv[0]);
        return 2;
    }
    const std::string program = fs::absolute(argv[1]);
    const std::string bare = fs::absolute(argv[2]);
    const int roundSeconds = argc > 3 ? std::atoi(argv[3]) : 40;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    const int starts = argc > 5 ? std::atoi(argv[5]) : 9;
    const int tracedTicks = argc > 6 ? std::atoi(argv[6]) : 8;
    const int bigFiles = argc > 7 ? std::atoi(argv[7]) : 1'000'000;

    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "idle_bench: no X display (run it through tests/x11/with_x11.sh)\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;

    const Setup empty = MakeSetup(0);
    const Setup quiet = MakeSetup(kOtherFiles);
    const Setup closing = MakeSetup(kOtherFiles);
    const Setup holding = MakeSetup(kOtherFiles);
    const Setup big = MakeSetup(bigFiles);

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
    const pid_t closers = StartWriters(closing.folder / "shared", Writers::kClosing);
    const pid_t holder = StartWriters(holding.folder / "shared", Writers::kHolding);
    struct Idler {
        const char* name;
        pid_t pid;
        std::vector<double> cpu; // % of one core, each round
        double pss = 0.0;
    };
    std::vector<Idler> idlers = {
        {"program, empty", Spawn(program, empty.folder), {}},
        {"program, 100,000 quiet", Spawn(program, quiet.folder), {}},
        {"program, writers that close", Spawn(program, closing.folder), {}},
        {"program, writer keeping open", Spawn(program, holding.folder), {}},
        {"program, big folder", Spawn(program, big.folder), {}},
        {"bare Qt (baseline)", Spawn(bare, empty.folder), {}},
        {"bare Qt + label", Spawn(bare, empty.folder, "label"), {}},
        {"bare Qt + the least look", Spawn(bare, empty.folder, "look"), {}},
        {"the same, writers that close", Spawn(bare, closing.folder, "look"), {}},
    };
    constexpr std::size_t kPrograms = 5;
    constexpr std::size_t kBare = 5;
    constexpr std::size_t kLabel = 6;
    constexpr std::size_t kLook = 7;
    constexpr std::size_t kLookClosing = 8;
    std::this_thread::sleep_for(std::chrono::duration<double>(2 * kTickSeconds));
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> before;
        for (const Idler& idler : idlers) {
            before.push_back(CpuSeconds(idler.pid));
        }
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(roundSeconds));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        for (std::size_t i = 0; i < idlers.size(); ++i) {
            idlers[i].cpu.push_back(100.0 * (CpuSeconds(idlers[i].pid) - before[i]) / seconds);
        }
    }
    for (Idler& idler : idlers) {
        idler.pss = static_cast<double>(PssKiB(idler.pid)) / 1024.0;
    }
    const std::string closingQueues = InotifyQueues(idlers[2].pid);

    // Then the system calls of a few ticks, the programs traced over the same stretch.
    const Setup* setups[kPrograms] = {&empty, &quiet, &closing, &holding, &big};
    std::vector<std::vector<int>> inotify;
    std::vector<Trace> traces;
    for (std::size_t i = 0; i < kPrograms; ++i) {
        inotify.push_back(InotifyFds(idlers[i].pid));
        traces.push_back(StartTrace(idlers[i].pid, setups[i]->folder / "strace.txt"));
    }
    const auto traceStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(tracedTicks * kTickSeconds));
    std::vector<Calls> calls;
    for (std::size_t i = 0; i < kPrograms; ++i) {
        calls.push_back(CountCalls(EndTrace(traces[i]), inotify[i]));
    }
    const double tracedMinutes = std::chrono::duration<double>(Clock::now() - traceStart).count() / 60.0;

    for (const pid_t writers : {closers, holder}) {
        ::kill(writers, SIGKILL);
        ::waitpid(writers, nullptr, 0);
    }
    for (const Idler& idler : idlers) {
        Stop(idler.pid);
    }
    xcb_disconnect(connection);
    for (const Setup* setup : setups) {
        fs::remove_all(setup->folder);
    }

    std::printf(
        "\"Move files\" on; folders: empty; %d other files (names of %.1f bytes on average), quiet, with "
        "writers that close their file, with a writer that keeps it open; %d files. %d rounds of %d s, "
        "all side by side\n",
        kOtherFiles, quiet.nameBytes, bigFiles, rounds, roundSeconds);
    std::printf("\n%-34s %10s %10s %10s\n", "first paint, ms (median)", "program", "bare", "label");
    std::printf("%-34s %10.1f %10.1f %10.1f\n", "", Median(programPaint), Median(barePaint),
                Median(labelPaint));
    std::printf("%-34s %10s %10s  goal\n", "ratio of each start", "min", "median");
    std::printf("%-34s %10.2f %10.2f  <= 1.3\n", "  program / bare Qt + label", Min(toLabel),
                Median(toLabel));
    std::printf("%-34s %10.2f %10.2f  (baseline)\n", "  program / bare Qt", Min(toBare), Median(toBare));

    std::printf("\n%-34s %10s %10s %10s %12s\n", "CPU, % of one core", "min", "median", "PSS MiB",
                "us a tick");
    for (const Idler& idler : idlers) {
        std::printf("%-34s %10.5f %10.5f %10.2f %12.1f\n", idler.name, Min(idler.cpu), Median(idler.cpu),
                    idler.pss, Median(idler.cpu) / 100.0 * kTickSeconds * 1e6);
    }
    const auto ratios = [rounds](const Idler& a, const Idler& b) {
        std::vector<double> r;
        for (int i = 0; i < rounds; ++i) {
            const auto k = static_cast<std::size_t>(i);
            r.push_back(b.cpu[k] > 0.0 ? a.cpu[k] / b.cpu[k] : -1.0);
        }
        return r;
    };
    std::printf("%-34s %10s %10s  goal\n", "ratio of each round", "min", "median");
    const auto printRatio = [&](const std::string& name, const Idler& a, const Idler& b, const char* goal) {
        const std::vector<double> r = ratios(a, b);
        std::printf("%-34s %10.2f %10.2f  %s\n", name.c_str(), Min(r), Median(r), goal);
    };
    for (std::size_t i = 0; i < kPrograms; ++i) {
        printRatio("  " + std::string(idlers[i].name + 9) + " / bare Qt", idlers[i], idlers[kBare], "<= 1.2");
    }
    std::printf("%-34s %10s %10s  (against the least look of the same folder)\n", "", "", "");
    for (std::size_t i = 0; i < kPrograms; ++i) {
        printRatio("  " + std::string(idlers[i].name + 9) + " / least look", idlers[i],
                   idlers[i == 2 ? kLookClosing : kLook], "");
    }
    printRatio("  bare Qt + label / bare Qt", idlers[kLabel], idlers[kBare], "(baseline)");
    printRatio("  least look / bare Qt", idlers[kLook], idlers[kBare], "(baseline)");
    printRatio("  least look, writers that close / bare Qt", idlers[kLookClosing], idlers[kBare],
               "(baseline)");
    std::printf("%-34s %+10.2f %+10.2f  goal <= +0.2 MiB at 100,000\n", "PSS over empty, MiB: quiet, closing",
                idlers[1].pss - idlers[0].pss, idlers[2].pss - idlers[0].pss);
    std::printf("%-34s %+10.2f  goal <= +0.5 MiB (%d files)\n", "PSS over empty, MiB: big folder",
                idlers[4].pss - idlers[0].pss, bigFiles);

    std::printf("\nstrace -f over %d ticks (%.1f min)", tracedTicks, tracedMinutes);
    for (std::size_t i = 0; i < kPrograms; ++i) {
        std::printf(" %12.12s", idlers[i].name + 9);
    }
    const auto row = [&](const char* what, auto value, const char* goal) {
        std::printf("\n%-34s", what);
        for (std::size_t i = 0; i < kPrograms; ++i) {
            std::printf(" %12.1f", value(calls[i]));
        }
        std::printf("  %s", goal);
    };
    const auto perTick = [tracedTicks](long n) { return static_cast<double>(n) / tracedTicks; };
    row(
        "syscalls a tick", [&](const Calls& c) { return perTick(c.total); }, "");
    row(
        "getdents64 a tick", [&](const Calls& c) { return perTick(c.getdents); }, "");
    row(
        "folder reads a minute",
        [&](const Calls& c) { return static_cast<double>(c.folderReads) / tracedMinutes; }, "goal 0");
    row(
        "inotify reads that took events", [&](const Calls& c) { return static_cast<double>(c.inotifyReads); },
        "");
    std::printf("\ninotify watches of the program with writers that close:%s\n", closingQueues.c_str());
    return 0;
}
