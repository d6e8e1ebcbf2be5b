// What quenlith-helperd, the program without a display, costs against the desktop program and
// against the least a program of its kind could cost, all measured in the same run:
//   - waiting, with "Move files" on: each program over a shared folder of its own holding
//     100,000 other files while three download writers append to .part files in it (as
//     idle_bench's writers do), beside a floor that only wakes at each tick (tick_floor, the
//     program's own timer loop), the three side by side: their CPU time over rounds (a tick's
//     worth and a minute's, ratios of each round, min and median), their proportional memory
//     (PSS) at the end of each round, and their system calls under strace -f over a few ticks,
//     counted tick by tick (stretches of 7.5 s that start half a tick after the programs' own
//     ticks, so that each holds one tick of each), ratios of each tick;
//   - moving 1,000 and 40,000 files of 1 KiB within one file system, each finished an hour
//     before (no wait for a writer applies): `quenlith-helperd --once` as a whole process; the
//     same over an empty shared folder, its start and end alone, so that the whole less that,
//     round by round, is its pass; the desktop program's tick (its commands' PassTick, the
//     listings followed when the files are there, as a running program has them) done in this
//     process; and the floors move_bench uses: each file renamed as the pass makes a rename safe
//     (leased+flush) and plainly (rename+flush). Every method takes its turn to go first; the
//     ratios of each round to each floor, min and median, the headless pass against the
//     desktop tick beside.
// The desktop program needs an X display in DISPLAY (tests/x11/with_x11.sh gives a private one).
// Usage: headless_bench HEADLESS DESKTOP TICK_FLOOR [round seconds = 30] [rounds = 5]
//                       [traced ticks = 8] [move rounds = 5] [which = all | idle | moves]
#include "process_probe.h"

#include "move_floor.h"

#include "quenlith/frontend/commands.h"
#include "quenlith/frontend/settings_model.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quenlith::bench;

namespace {

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        r.push_back(b[i] > 0.0 ? a[i] / b[i] : -1.0);
    }
    return r;
}

void PrintRatio(const char* name, const std::vector<double>& ratios, const char* goal = "") {
    std::printf("%-36s %10.2f %10.2f  %s\n", name, Min(ratios), Median(ratios), goal);
}

// ---- Waiting ----

struct Waiter {
    Waiter(const char* n, pid_t p) : name(n), pid(p) {}
    const char* name;
    pid_t pid;
    std::vector<double> cpu;   // seconds, each round
    std::vector<double> pss;   // MiB, at the end of each round
    std::vector<double> calls; // system calls, each traced tick
    Calls traced;              // all of them
};

// The time of day (CLOCK_REALTIME, as strace -ttt prints it) of a steady-clock moment.
double TimeOfDay(Clock::time_point when) {
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return now + std::chrono::duration<double>(when - Clock::now()).count();
}

// Which of the stretches [first + i * tick, first + (i + 1) * tick), i < ticks, the call of a
// line "PID SECONDS.MICROSECONDS name(...) = result" was made in; -1 for none.
int TickOf(const std::string& line, double first, int ticks) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word.find('.') == std::string::npos) {
        in >> word; // the PID came first
    }
    const double tick = (std::strtod(word.c_str(), nullptr) - first) / kTickSeconds;
    return tick >= 0.0 && tick < ticks ? static_cast<int>(tick) : -1;
}

void Waiting(const std::string& headless, const std::string& desktop, const std::string& floor,
             int roundSeconds, int rounds, int tracedTicks) {
    const Setup headlessSetup = MakeSetup(kOtherFiles);
    const Setup desktopSetup = MakeSetup(kOtherFiles);
    const Setup floorSetup = MakeSetup(0);
    const pid_t headlessWriters = StartWriters(headlessSetup.folder / "shared");
    const pid_t desktopWriters = StartWriters(desktopSetup.folder / "shared");
    const auto started = Clock::now();
    Waiter waiters[] = {
        {"headless", Spawn(headless, headlessSetup.folder)},
        {"desktop", Spawn(desktop, desktopSetup.folder)},
        {"floor", Spawn(floor, floorSetup.folder)},
    };
    // Past two ticks: the first reads the shared folder whole, the second finds it known.
    std::this_thread::sleep_for(std::chrono::duration<double>(2 * kTickSeconds + 3.0));
    for (int round = 0; round < rounds; ++round) {
        double before[3];
        for (int i = 0; i < 3; ++i) {
            before[i] = CpuSeconds(waiters[i].pid);
        }
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(roundSeconds));
        const double seconds = Seconds(start);
        for (int i = 0; i < 3; ++i) {
            // As a share of the round's length, so that a round a little longer weighs the same.
            waiters[i].cpu.push_back((CpuSeconds(waiters[i].pid) - before[i]) * roundSeconds / seconds);
            waiters[i].pss.push_back(static_cast<double>(PssKiB(waiters[i].pid)) / 1024.0);
        }
    }

    // The system calls of a few ticks, all three traced over the same stretches, each of which
    // starts half a tick after the programs' ticks (they were started together).
    const Setup* setups[] = {&headlessSetup, &desktopSetup, &floorSetup};
    std::vector<std::vector<int>> inotify;
    std::vector<Trace> traces;
    for (std::size_t i = 0; i < 3; ++i) {
        inotify.push_back(InotifyFds(waiters[i].pid));
        traces.push_back(StartTrace(waiters[i].pid, setups[i]->folder / "strace.txt", true));
    }
    const auto tick =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kTickSeconds));
    auto first = started + tick / 2;
    while (first < Clock::now() + std::chrono::milliseconds(200)) {
        first += tick;
    }
    const double firstTimeOfDay = TimeOfDay(first);
    std::this_thread::sleep_until(first + tracedTicks * tick + std::chrono::milliseconds(200));
    for (std::size_t i = 0; i < 3; ++i) {
        std::vector<std::string> inStretch;
        waiters[i].calls.assign(static_cast<std::size_t>(tracedTicks), 0.0);
        for (std::string& line : EndTrace(traces[i])) {
            if (const int at = TickOf(line, firstTimeOfDay, tracedTicks); at >= 0) {
                waiters[i].calls[static_cast<std::size_t>(at)] += 1.0;
                inStretch.push_back(std::move(line));
            }
        }
        waiters[i].traced = CountCalls(inStretch, inotify[i]);
    }

    for (const pid_t writers : {headlessWriters, desktopWriters}) {
        ::kill(writers, SIGKILL);
        ::waitpid(writers, nullptr, 0);
    }
    for (const Waiter& waiter : waiters) {
        Stop(waiter.pid);
    }
    for (const Setup* setup : setups) {
        fs::remove_all(setup->folder);
    }

    const Waiter& h = waiters[0];
    const Waiter& d = waiters[1];
    const Waiter& f = waiters[2];
    std::printf("Waiting, \"Move files\" on: a shared folder of %d other files (names of %.1f bytes on "
                "average) and three writers for each program; %d rounds of %d s, side by side\n",
                kOtherFiles, headlessSetup.nameBytes, rounds, roundSeconds);
    std::printf("%-36s %10s %10s %10s\n", "", "headless", "desktop", "floor");
    const auto perTick = [roundSeconds](const Waiter& w) {
        return Median(w.cpu) * 1e6 * kTickSeconds / roundSeconds;
    };
    const auto perMinute = [roundSeconds](const Waiter& w) {
        return Median(w.cpu) * 1e3 * 60.0 / roundSeconds;
    };
    std::printf("%-36s %10.1f %10.1f %10.1f\n", "CPU a tick, us (median round)", perTick(h), perTick(d),
                perTick(f));
    std::printf("%-36s %10.3f %10.3f %10.3f\n", "CPU a minute, ms (median round)", perMinute(h), perMinute(d),
                perMinute(f));
    std::printf("%-36s %10s %10s  goal\n", "ratio of each round", "min", "median");
    PrintRatio("  headless / desktop", Ratios(h.cpu, d.cpu), "<= 1");
    PrintRatio("  headless / floor", Ratios(h.cpu, f.cpu));
    PrintRatio("  desktop / floor", Ratios(d.cpu, f.cpu));

    std::printf("\n%-36s %10s %10s %10s\n", "PSS, MiB, at each round's end", "headless", "desktop", "floor");
    std::printf("%-36s %10.2f %10.2f %10.2f\n", "  min", Min(h.pss), Min(d.pss), Min(f.pss));
    std::printf("%-36s %10.2f %10.2f %10.2f  goal headless <= 3 MiB\n", "  median", Median(h.pss),
                Median(d.pss), Median(f.pss));
    std::printf("  (each alone in mapping its libraries beyond the C and C++ ones: the desktop's Qt counts "
                "whole)\n");

    std::printf("\nstrace -f over %-21d %10s %10s %10s\n", tracedTicks, "headless", "desktop", "floor");
    std::printf("%-36s %10.1f %10.1f %10.1f\n", "syscalls a tick (median tick)", Median(h.calls),
                Median(d.calls), Median(f.calls));
    const auto each = [tracedTicks](long count) { return static_cast<double>(count) / tracedTicks; };
    std::printf("%-36s %10.1f %10.1f %10.1f\n", "getdents64 a tick", each(h.traced.getdents),
                each(d.traced.getdents), each(f.traced.getdents));
    std::printf("%-36s %10.1f %10.1f %10.1f  goal 0 with writers\n", "folder reads a tick",
                each(h.traced.folderReads), each(d.traced.folderReads), each(f.traced.folderReads));
    std::printf("%-36s %10.1f %10.1f %10.1f  (reads that took events)\n", "inotify reads a tick",
                each(h.traced.inotifyReads), each(d.traced.inotifyReads), each(f.traced.inotifyReads));
    std::printf("%-36s %10.0f %10.0f %10.0f\n", "  bytes of events a tick", each(h.traced.inotifyBytes),
                each(d.traced.inotifyBytes), each(f.traced.inotifyBytes));
    for (const Waiter* w : {&h, &d}) {
        std::printf("%s calls a tick:", w->name);
        for (const auto& [name, count] : w->traced.byName) {
            std::printf(" %s %.1f", name.c_str(), each(count));
        }
        std::printf("\n");
    }
    std::printf("%-36s %10s %10s  goal\n", "ratio of each tick", "min", "median");
    PrintRatio("  headless / desktop", Ratios(h.calls, d.calls), "<= 1");
    PrintRatio("  headless / floor", Ratios(h.calls, f.calls));
    PrintRatio("  desktop / floor", Ratios(d.calls, f.calls));
    std::fflush(stdout);
}

// ---- Moves ----

// Runs `program` with `arguments` in `folder`, its standard output thrown away and its standard
// error added to folder/stderr.txt; true when it ends with status 0.
bool Run(const std::string& program, const fs::path& folder, std::vector<std::string> arguments) {
    std::fflush(nullptr); // the child must not write what this process still holds
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const int log =
            ::open((folder / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (::chdir(folder.c_str()) != 0 || null < 0 || log < 0 || ::dup2(null, 1) < 0 ||
            ::dup2(log, 2) < 0) {
            ::_exit(126);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The desktop program's dialogs, none of which a tick with "Show alert" off opens.
class NoDialogs final : public quenlith::frontend::Toolkit {
  public:
    fs::path Ask(quenlith::frontend::FolderRole, const char*, const char*) override { return {}; }
    bool Tell(const fs::path&, quenlith::frontend::MessageIcon) override { return true; }
    void OpenAddress(const char*, std::function<void()> onFailure) override { onFailure(); }
};

// The desktop program's tick, in this process: its commands over the settings file, the
// listings followed once the files are there (a running program follows them as they arrive),
// then the timed tick.
double DesktopTick(const fs::path& settingsFile) {
    NoDialogs toolkit;
    quenlith::frontend::SettingsModel settings(
        settingsFile, [](const std::string& line) { std::fputs(line.c_str(), stderr); });
    quenlith::frontend::PanelCommands commands(settings, toolkit);
    commands.LoadSettings(settingsFile);
    commands.FollowSharedFolder();
    const auto start = Clock::now();
    commands.PassTick();
    const double seconds = Seconds(start);
    if (commands.LastFailure().Failed()) {
        Fail("the desktop tick failed");
    }
    return seconds;
}

void CheckMoved(const fs::path& shared, const fs::path& mp3, int count, const char* what) {
    long moved = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(mp3)) {
        ++moved;
    }
    if (moved != count || !fs::is_empty(shared)) {
        Fail(std::string(what) + " moved " + std::to_string(moved) + " of " + std::to_string(count) +
             " files (see its stderr.txt)");
    }
}

enum Method { kWhole, kStart, kDesktop, kLeased, kRenamed, kMethods };

void Moves(const std::string& headless, int rounds) {
    std::string pattern = (fs::temp_directory_path() / "quenlith-headless-bench-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) {
        Fail("cannot make a temporary folder");
    }
    const fs::path root = pattern;
    const fs::path shared = root / "shared";
    const fs::path mp3 = root / "mp3";
    fs::create_directories(shared);
    fs::create_directories(mp3);
    if (!Run(headless, root,
             {"--set", "shared=" + shared.native() + "/", "--set", "mp3=" + mp3.native() + "/", "--set",
              "move=1", "--set", "alert=0"})) {
        Fail("quenlith-helperd --set failed (see " + (root / "stderr.txt").native() + ")");
    }
    std::printf("\nMoves within one file system (%s), %d interleaved rounds; every file last written an "
                "hour before\n",
                root.c_str(), rounds);
    for (const int count : {1000, 40000}) {
        std::vector<double> times[kMethods];
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < kMethods; ++turn) {
                const auto method = static_cast<Method>((turn + round) % kMethods);
                Empty(shared);
                Empty(mp3);
                if (method != kStart) {
                    MakeFiles(shared, count, std::size_t{1} << 10, std::chrono::hours(1));
                }
                double seconds = 0.0;
                if (method == kDesktop) {
                    seconds = DesktopTick(root / "qnlset.dat");
                } else {
                    const auto start = Clock::now();
                    if (method == kLeased || method == kRenamed) {
                        RenameEach(method == kLeased ? Rename::kSafeRenameFlush : Rename::kRenameFlush,
                                   shared, mp3);
                    } else if (!Run(headless, root, {"--once"})) {
                        Fail("quenlith-helperd --once failed (see " + (root / "stderr.txt").native() + ")");
                    }
                    seconds = Seconds(start);
                }
                times[method].push_back(seconds);
                CheckMoved(shared, mp3, method == kStart ? 0 : count,
                           method == kWhole || method == kStart ? "quenlith-helperd --once"
                           : method == kDesktop                 ? "the desktop tick"
                                                                : "a floor");
            }
        }
        std::vector<double> pass;
        for (int round = 0; round < rounds; ++round) {
            pass.push_back(times[kWhole][static_cast<std::size_t>(round)] -
                           times[kStart][static_cast<std::size_t>(round)]);
        }
        std::printf("%d x 1 KiB, median s: --once %.4f, its start and end %.4f, its pass %.4f; desktop tick "
                    "%.4f; leased+flush %.4f, rename+flush %.4f\n",
                    count, Median(times[kWhole]), Median(times[kStart]), Median(pass),
                    Median(times[kDesktop]), Median(times[kLeased]), Median(times[kRenamed]));
        std::printf("%-36s %10s %10s  goal\n", "ratio of each round", "min", "median");
        PrintRatio("  --once, whole / leased+flush", Ratios(times[kWhole], times[kLeased]));
        PrintRatio("  --once, its pass / leased+flush", Ratios(pass, times[kLeased]), "about the desktop's");
        PrintRatio("  desktop tick / leased+flush", Ratios(times[kDesktop], times[kLeased]));
        PrintRatio("  --once, whole / rename+flush", Ratios(times[kWhole], times[kRenamed]));
        PrintRatio("  --once, its pass / rename+flush", Ratios(pass, times[kRenamed]), "about the desktop's");
        PrintRatio("  desktop tick / rename+flush", Ratios(times[kDesktop], times[kRenamed]));
        PrintRatio("  --once, its pass / desktop tick", Ratios(pass, times[kDesktop]), "about 1");
        PrintRatio("  --once, whole / desktop tick", Ratios(times[kWhole], times[kDesktop]));
        std::fflush(stdout);
    }
    fs::remove_all(root);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s HEADLESS DESKTOP TICK_FLOOR [round seconds] [rounds] [traced ticks] "
                     "[move rounds] [all|idle|moves]\n",
                     argv[0]);
        return 2;
    }
    const std::string headless = fs::absolute(argv[1]);
    const std::string desktop = fs::absolute(argv[2]);
    const std::string floor = fs::absolute(argv[3]);
    const int roundSeconds = argc > 4 ? std::atoi(argv[4]) : 30;
    const int rounds = argc > 5 ? std::atoi(argv[5]) : 5;
    const int tracedTicks = argc > 6 ? std::atoi(argv[6]) : 8;
    const int moveRounds = argc > 7 ? std::atoi(argv[7]) : 5;
    const std::string_view which = argc > 8 ? argv[8] : "all";
    if (which != "moves") {
        if (std::getenv("DISPLAY") == nullptr) {
            std::fprintf(stderr, "headless_bench: no X display for the desktop program (run it through "
                                 "tests/x11/with_x11.sh)\n");
            return 1;
        }
        Waiting(headless, desktop, floor, roundSeconds, rounds, tracedTicks);
    }
    if (which != "idle") {
        Moves(headless, moveRounds);
    }
    return 0;
}
