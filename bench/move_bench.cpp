// One move pass against the least that a user's own commands would do, both timed in this run:
//   - within one file system, where the pass renames: 1, 10, 100 and 1,000 files of 1 KiB,
//     1,000 files of 256 KiB and 8 of 64 MiB against `mv` + `sync` done in this process (a
//     rename of each file, then a syncfs of that one file system), and 40,000 files of 1 KiB
//     against a rename of each plus one flush of each folder (the least a durable move can do),
//     which the small sets are measured against too, for the record; every set also against the
//     same with the calls that make each rename safe (the read lease held across it and the
//     check of what it moved), the pass's own logic left out: the least that a move with the
//     pass's guarantees costs;
//   - onto another file system (a tmpfs at /dev/shm), where the pass copies: 1,000 x 256 KiB and
//     8 x 64 MiB against `cp` + `sync` + `rm` run by a shell in the shared folder (names without
//     their folder, so that 40,000 of them would still fit in one command); the start of those
//     processes is measured on its own and printed beside.
// Usage: move_bench [folder] [runs] [case]. The fixtures are made in a temporary folder (or in
// `folder`, which must be on the file system to measure) and removed at the end. Each figure
// comes from `runs` rounds (default 5, at least 5 are wanted) in which the methods take turns
// to go first; each round gives a ratio of the pass to each baseline, and the minimum and
// median of those ratios are printed; with `case`, only the cases whose name holds it run (to
// profile one). The pass runs with the program's own settle time: every
// fixture is left alone for that long before any method is timed.
#include "quenlith/held_settings.h"
#include "quenlith/listing.h"
#include "quenlith/move_batch.h"
#include "quenlith/move_pass.h"

#include "move_floor.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace quenlith::bench;

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

int Shell(const std::string& command) {
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        Fail("cannot run sh");
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const stdfs::path& p) {
    return "'" + p.native() + "'";
}

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

enum class Baseline { kCopySyncRemove, kMoveSync, kRenameFlush, kSafeRenameFlush };

double RunBaseline(Baseline kind, const stdfs::path& shared, const stdfs::path& mp3) {
    const auto start = Clock::now();
    switch (kind) {
    case Baseline::kCopySyncRemove:
        if (Shell("cd " + Quote(shared) + " && cp -- * " + Quote(mp3) + "/ && sync && rm -- *") != 0) {
            Fail("cp + sync + rm failed");
        }
        break;
    case Baseline::kMoveSync:
    case Baseline::kRenameFlush:
    case Baseline::kSafeRenameFlush:
        RenameEach(kind == Baseline::kMoveSync      ? Rename::kMoveSync
                   : kind == Baseline::kRenameFlush ? Rename::kRenameFlush
                                                    : Rename::kSafeRenameFlush,
                   shared, mp3);
        break;
    }
    return Seconds(start);
}

// What the shell baseline spends on starting its processes (sh, cp, sync, rm) alone.
double ShellStart(const stdfs::path& shared) {
    std::vector<double> times;
    for (int i = 0; i < 9; ++i) {
        const auto start = Clock::now();
        if (Shell("cd " + Quote(shared) + " && /bin/true && /bin/true && /bin/true") != 0) {
            Fail("cannot run /bin/true");
        }
        times.push_back(Seconds(start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double Pass(const stdfs::path& shared, const stdfs::path& mp3, std::size_t expected) {
    const quenlith::HeldSettings live(
        {shared.native() + "/", mp3.native() + "/", quenlith::kChecked, quenlith::kUnchecked});
    quenlith::Listing mp3Files(quenlith::kMp3Pattern);
    if (!mp3Files.SetFolder(live.SharedFolder())) {
        Fail("cannot list " + shared.native());
    }
    const auto start = Clock::now();
    quenlith::MovePass(live, mp3Files, [](const stdfs::path&) { return true; });
    const double seconds = Seconds(start);
    std::size_t moved = 0;
    for ([[maybe_unused]] const auto& entry : stdfs::directory_iterator(mp3)) {
        ++moved;
    }
    if (moved != expected || !stdfs::is_empty(shared)) {
        Fail("the pass did not move every file");
    }
    return seconds;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const char* BaselineName(Baseline kind) {
    switch (kind) {
    case Baseline::kCopySyncRemove:
        return "cp+sync+rm";
    case Baseline::kMoveSync:
        return "mv+sync";
    case Baseline::kRenameFlush:
        return "rename+flush";
    case Baseline::kSafeRenameFlush:
        return "leased+flush";
    }
    return "";
}

// Times the pass and each baseline on fresh fixtures, `runs` times, the methods taking turns to
// go first, and prints for each baseline the minimum and median of the per-run ratios.
// Only the cases whose name holds this run; all when it is empty.
std::string g_only;

void Scenario(const stdfs::path& root, const stdfs::path& mp3_root, const char* what, int count,
              std::size_t size, int runs, const std::vector<std::pair<Baseline, double>>& baselines) {
    if (std::string_view(what).find(g_only) == std::string_view::npos) {
        return;
    }
    const stdfs::path shared = root / "shared";
    const stdfs::path mp3 = mp3_root / "mp3";
    stdfs::create_directories(shared);
    stdfs::create_directories(mp3);
    const std::size_t methods = baselines.size() + 1; // the pass is method 0
    std::vector<std::vector<double>> times(methods);
    for (int run = 0; run < runs; ++run) {
        for (std::size_t turn = 0; turn < methods; ++turn) {
            const std::size_t method = (turn + static_cast<std::size_t>(run)) % methods;
            Empty(shared);
            Empty(mp3);
            MakeFiles(shared, count, size);
            // Left alone until the pass may take the files, as they would be after a download.
            std::this_thread::sleep_for(quenlith::platform::SettleTime() + std::chrono::milliseconds(20));
            times[method].push_back(method == 0 ? Pass(shared, mp3, static_cast<std::size_t>(count))
                                                : RunBaseline(baselines[method - 1].first, shared, mp3));
        }
    }
    const double pass = Median(times[0]);
    for (std::size_t m = 1; m < methods; ++m) {
        const auto [kind, goal] = baselines[m - 1];
        std::vector<double> ratios;
        for (std::size_t i = 0; i < times[0].size(); ++i) {
            ratios.push_back(times[0][i] / times[m][i]);
        }
        const double b = Median(times[m]);
        std::printf("%-34s pass %8.4f s  %-12s %8.4f s  ratio min %.2f median %.2f", what, pass,
                    BaselineName(kind), b, *std::min_element(ratios.begin(), ratios.end()), Median(ratios));
        if (goal > 0) {
            std::printf(" (goal <= %.2f)", goal);
        } else {
            std::printf(" (baseline)");
        }
        if (kind == Baseline::kCopySyncRemove) {
            const double start = ShellStart(shared);
            std::printf("; its process start %.4f s, without it median %.2f", start, pass / (b - start));
        }
        std::printf("\n");
    }
    std::fflush(stdout);
    stdfs::remove_all(shared);
    stdfs::remove_all(mp3);
}

// A folder on another file system than `root`, for the moves that copy; empty when there is none.
stdfs::path OtherFileSystem(const stdfs::path& root) {
    struct stat a {};
    struct stat b {};
    if (::stat("/dev/shm", &b) != 0 || ::stat(root.c_str(), &a) != 0 || a.st_dev == b.st_dev) {
        return {};
    }
    std::string pattern = "/dev/shm/quenlith-move-bench-XXXXXX";
    return ::mkdtemp(pattern.data()) != nullptr ? stdfs::path(pattern) : stdfs::path();
}

} // namespace

int main(int argc, char** argv) {
    // The files stand for downloads finished long ago: the wait after a last write is the clock's,
    // not the pass's cost, and a file moved at once is what is measured. The settle time is still
    // waited out before each pass.
    quenlith::platform::SetResumeTime(std::chrono::nanoseconds::zero());
    stdfs::path root;
    bool own_root = false;
    if (argc > 1) {
        root = stdfs::path(argv[1]) / "quenlith-move-bench";
    } else {
        std::string pattern = (stdfs::temp_directory_path() / "quenlith-move-bench-XXXXXX").native();
        if (::mkdtemp(pattern.data()) == nullptr) {
            Fail("cannot make a temporary folder");
        }
        root = pattern;
        own_root = true;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (argc > 3) {
        g_only = argv[3];
    }
    std::printf("move_bench in %s, %d interleaved pairs each\n", root.c_str(), runs);
    stdfs::create_directories(root);
    // The goal is stated against the floor that this bench measures: the least a durable rename
    // with the pass's guarantees costs (a lease on each file, its folder flushed). Beside it, for
    // the record, what a user would do (`mv` + `sync`) and the least a bare durable rename costs.
    for (const int count : {1, 10, 100, 1000}) {
        const std::string what = "one file system, " + std::to_string(count) + " x 1 KiB";
        Scenario(root, root, what.c_str(), count, std::size_t{1} << 10, runs,
                 {{Baseline::kSafeRenameFlush, 1.2}, {Baseline::kMoveSync, 0}, {Baseline::kRenameFlush, 0}});
    }
    Scenario(root, root, "one file system, 1,000 x 256 KiB", 1000, std::size_t{256} << 10, runs,
             {{Baseline::kSafeRenameFlush, 1.2}, {Baseline::kMoveSync, 0}});
    Scenario(root, root, "one file system, 8 x 64 MiB", 8, std::size_t{64} << 20, runs,
             {{Baseline::kSafeRenameFlush, 1.2}, {Baseline::kMoveSync, 0}});
    Scenario(root, root, "one file system, 40,000 x 1 KiB", 40000, std::size_t{1} << 10, runs,
             {{Baseline::kSafeRenameFlush, 1.2}, {Baseline::kRenameFlush, 0}});
    const stdfs::path other = OtherFileSystem(root);
    if (other.empty()) {
        std::printf("no second file system at /dev/shm: the copies are not measured\n");
    } else {
        Scenario(root, other, "to tmpfs, 1,000 x 256 KiB", 1000, std::size_t{256} << 10, runs,
                 {{Baseline::kCopySyncRemove, 1.1}});
        Scenario(root, other, "to tmpfs, 8 x 64 MiB", 8, std::size_t{64} << 20, runs,
                 {{Baseline::kCopySyncRemove, 1.1}});
        std::error_code ignored;
        stdfs::remove_all(other, ignored);
    }
    std::error_code ec;
    if (own_root) {
        stdfs::remove_all(root, ec);
    } else {
        stdfs::remove(root, ec);
    }
    return 0;
}
