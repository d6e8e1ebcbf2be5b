// The panel's answers while the move pass copies one large mp3 file onto another file system,
// against the same answers while the program is idle, in the real program on an X display:
//   - a click on "/\" (the X server's XTEST input), until the panel has left the screen;
//   - a second start of the program in its working folder (it asks the running one to bring its
//     panel forward, then ends), the panel folded before, until both the second process has
//     ended and the panel is back on the screen.
// The shared folder lies on one file system (tmpfs under /dev/shm by default) and the mp3
// folder, with the program's working folder, on another (the disk, under /var/tmp), so that the
// move is a copy: its data into a hidden temporary beside the destination, then a flush of the
// destination's file system, then the rename. The file was last written an hour before, so no
// wait for its writer holds it back. Each copy round answers twice: while the data is copied
// (the temporary smaller than the file) and while it is flushed (the temporary whole); each
// answer counts only when the temporary is still there once it came, the copy still under way.
// Idle rounds (no mp3 file in the shared folder) and copy rounds take turns, each going first in
// every other pair; min and median of each, ratios copy / idle of each pair, and the copy's
// own phases. Runs on the X display in DISPLAY:
//   tests/x11/with_x11.sh build/release/bench/long_copy_bench [--under LAUNCHER] PROGRAM
//       [pairs = 5] [MiB = 3072] [shared folder's parent = /dev/shm] [mp3 folder's parent = /var/tmp]
// PROGRAM is build/release/qt/quenlith-helper, or the Windows program (an .exe, its settings
// naming the folders on drive Z:) that LAUNCHER, Wine, starts (bench/wine_long_copy.sh). Any
// LAUNCHER starts both the program and each second start: strace -f, for one.
#include "x_probe.h"

#include "quenlith/move_batch.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quenlith::bench;

namespace {

constexpr const char* kFileName = "long copy.mp3";
constexpr double kGoalMs = 50.0;

// What a run leaves that must go also when it fails (Fail exits): the program it started, and its
// folders, the file of some GiB on tmpfs among them.
pid_t g_program = -1;
std::vector<fs::path> g_folders;

void CleanUp() {
    if (g_program > 0) {
        Stop(g_program);
        g_program = -1;
    }
    for (const fs::path& folder : g_folders) {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    g_folders.clear();
}

// The folders of the run: the mp3 side holds the working folder (settings) and the mp3 folder;
// the shared side the shared folder and the file's second name, which keeps its data while the
// pass deletes the one in the shared folder, so that every copy round moves the same file.
struct Folders {
    fs::path mp3Side, sharedSide;
    fs::path work() const { return mp3Side; }
    fs::path mp3() const { return mp3Side / "mp3"; }
    fs::path shared() const { return sharedSide / "shared"; }
    fs::path kept() const { return sharedSide / kFileName; }
};

fs::path MakeTemporaryFolder(const fs::path& parent) {
    std::string pattern = (parent / "qlc-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) {
        Fail("cannot make a folder in " + parent.native());
    }
    return pattern;
}

std::string FileSystemType(const fs::path& folder) {
    std::string type;
    Run({"stat", "-f", "-c", "%T", folder.native()}, &type);
    while (!type.empty() && type.back() == '\n') {
        type.pop_back();
    }
    return type;
}

// `bytes` of pseudo-random data, written in full (no hole), last written an hour ago.
void WriteOldFile(const fs::path& file, std::uint64_t bytes) {
    std::vector<std::uint64_t> block((std::size_t{8} << 20) / sizeof(std::uint64_t));
    std::mt19937_64 random(42);
    for (auto& word : block) {
        word = random();
    }
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (std::uint64_t done = 0; fd >= 0 && done < bytes;) {
        const std::size_t chunk = static_cast<std::size_t>(
            std::min<std::uint64_t>(bytes - done, block.size() * sizeof(std::uint64_t)));
        if (::write(fd, block.data(), chunk) != static_cast<ssize_t>(chunk)) {
            Fail("cannot write " + file.native());
        }
        done += chunk;
        block[done / chunk % block.size()] ^= done; // no two chunks alike
    }
    timespec written[2]{{0, UTIME_OMIT}, {0, 0}};
    ::clock_gettime(CLOCK_REALTIME, &written[1]);
    written[1].tv_sec -= 3600;
    if (fd < 0 || ::futimens(fd, written) != 0 || ::close(fd) != 0) {
        Fail("cannot write " + file.native());
    }
}

// A folder as the settings file names it: as it is, or for the Windows program under Wine, on
// its drive Z: (the Unix root).
std::string SettingsText(const fs::path& folder, bool windows) {
    if (!windows) {
        return folder.native() + '/';
    }
    std::string text = "Z:" + folder.native() + '/';
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

Folders MakeFolders(const fs::path& sharedParent, const fs::path& mp3Parent, std::uint64_t bytes,
                    bool windows) {
    Folders folders{MakeTemporaryFolder(mp3Parent), MakeTemporaryFolder(sharedParent)};
    g_folders = {folders.mp3Side, folders.sharedSide};
    fs::create_directories(folders.mp3());
    fs::create_directories(folders.shared());
    struct stat shared {};
    struct stat mp3 {};
    if (::stat(folders.shared().c_str(), &shared) != 0 || ::stat(folders.mp3().c_str(), &mp3) != 0 ||
        shared.st_dev == mp3.st_dev) {
        Fail(sharedParent.native() + " and " + mp3Parent.native() +
             " lie on one file system: the move would be a rename, not a copy");
    }
    std::ofstream(folders.work() / "qnlset.dat", std::ios::binary)
        << '"' << SettingsText(folders.shared(), windows) << "\",\"" << SettingsText(folders.mp3(), windows)
        << "\",1,0\r\n";
    WriteOldFile(folders.kept(), bytes);
    return folders;
}

// The pass's hidden temporary in the mp3 folder, if there is one: its size.
std::optional<std::uintmax_t> Temporary(const fs::path& mp3) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(mp3, ec)) {
        const std::string name = entry.path().filename().native();
        if (quenlith::platform::IsMoveTemporaryName(std::string_view(name))) {
            std::error_code size;
            const std::uintmax_t bytes = fs::file_size(entry.path(), size);
            return size ? 0 : bytes;
        }
    }
    return std::nullopt;
}

// Where the copy stood when an answer came, from its temporary.
enum class Stage { kOver, kData, kFlush };

Stage StageOf(const fs::path& mp3, std::uintmax_t bytes) {
    const std::optional<std::uintmax_t> size = Temporary(mp3);
    return !size ? Stage::kOver : *size < bytes ? Stage::kData : Stage::kFlush;
}

// The second start's answer, the panel folded before: the second process's end and the panel
// back on the screen, the later of the two.
struct SecondStart {
    Answer answer;
    double ended = 0.0, shown = 0.0; // ms after the start, each
    long pagesRead = 0;              // its major page faults: pages it waited for from the disk
};

// How the program is started: its path, and what starts it (nothing, or Wine); its working
// folder.
struct Start {
    std::string program, launcher;
    fs::path work;
};

SecondStart StartAgain(X& x, const Program& program, const Start& start) {
    SecondStart second;
    second.answer.asked = Clock::now();
    const pid_t pid = start.launcher.empty() ? Spawn(start.program, start.work)
                                             : Spawn(start.launcher, start.work, start.program.c_str());
    std::optional<Clock::time_point> ended, shown;
    int status = 0;
    const bool answered = Until([&] {
        if (rusage usage{}; !ended && ::wait4(pid, &status, WNOHANG, &usage) == pid) {
            second.pagesRead = usage.ru_majflt;
            ended = Clock::now();
        }
        if (!shown && x.Viewable(program.Panel())) {
            shown = Clock::now();
        }
        return ended && shown;
    });
    if (!answered) {
        Stop(pid);
        Fail("the second start is not answered (the panel does not come back, or the second process does "
             "not end)");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Fail("the second start ended with a failure");
    }
    second.answer.answered = std::max(*ended, *shown);
    second.ended = Ms(*ended - second.answer.asked);
    second.shown = Ms(*shown - second.answer.asked);
    return second;
}

// The answers of one set: a fold, then a second start that brings the panel back; with
// `stage`, where the copy stood once each had come.
struct Set {
    double fold = 0.0;
    SecondStart second;
    Stage foldStage = Stage::kOver, secondStage = Stage::kOver;
};

Set Answers(X& x, const Program& program, const Start& start, const std::function<Stage()>& stage = nullptr) {
    Set set;
    set.fold = Fold(x, program).Milliseconds();
    if (stage) {
        set.foldStage = stage();
    }
    set.second = StartAgain(x, program, start);
    if (stage) {
        set.secondStage = stage();
    }
    return set;
}

// The figures of one kind of round; for a copy, which answers came while it was under way, and
// which while its data was still being copied.
struct Figures {
    std::vector<double> fold, second, ended, shown;
    std::vector<long> pagesRead;
    std::vector<Stage> foldStage, secondStage;
    void Add(const Set& set) {
        fold.push_back(set.fold);
        second.push_back(set.second.answer.Milliseconds());
        ended.push_back(set.second.ended);
        pagesRead.push_back(set.second.pagesRead);
        shown.push_back(set.second.shown);
        foldStage.push_back(set.foldStage);
        secondStage.push_back(set.secondStage);
    }
};

struct CopyRound {
    Set data, flush;
    double dataSeconds = -1.0, wholeSeconds = 0.0;
};

// The file linked into the shared folder; the answers while the next pass copies it, once as
// soon as its data is being written, once its temporary is whole (its flush); and the copy's
// phases, from its temporary's first sight: until the temporary is whole, until the file is in
// place under its name.
CopyRound CopyAndAnswer(X& x, const Program& program, const Start& start, const Folders& folders,
                        std::uintmax_t bytes) {
    CopyRound round;
    const fs::path source = folders.shared() / kFileName;
    if (::link(folders.kept().c_str(), source.c_str()) != 0) {
        Fail("cannot link the file into the shared folder");
    }
    const auto stage = [&] { return StageOf(folders.mp3(), bytes); };
    // The next tick's pass has made its temporary and written into it.
    Clock::time_point begun;
    const auto deadline = Clock::now() + std::chrono::duration<double>(3 * kTickSeconds);
    for (;;) {
        if (const std::optional<std::uintmax_t> size = Temporary(folders.mp3()); size && *size > 0) {
            begun = Clock::now();
            break;
        }
        if (Clock::now() > deadline) {
            Fail("no pass copies the file");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    round.data = Answers(x, program, start, stage);

    std::optional<Clock::time_point> whole;
    if (!Until([&] {
            const Stage now = stage();
            if (now == Stage::kFlush) {
                whole = Clock::now();
            }
            return now != Stage::kData;
        })) {
        Fail("the copy does not end");
    }
    round.flush = Answers(x, program, start, stage);

    const fs::path moved = folders.mp3() / kFileName;
    std::optional<Clock::time_point> placed;
    if (!Until([&] {
            if (!placed && stage() == Stage::kOver && fs::exists(moved)) {
                placed = Clock::now();
            }
            return placed && !fs::exists(source);
        })) {
        Fail("the pass does not end with the file in place");
    }
    if (whole) {
        round.dataSeconds = std::chrono::duration<double>(*whole - begun).count();
    }
    round.wholeSeconds = std::chrono::duration<double>(*placed - begun).count();
    // Its room given back, on the disk too, before the next round.
    fs::remove(moved);
    const int mp3 = ::open(folders.mp3().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (mp3 < 0 || ::syncfs(mp3) != 0 || ::close(mp3) != 0) {
        Fail("cannot flush the mp3 folder's file system");
    }
    return round;
}

std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        r.push_back(b[i] > 0.0 ? a[i] / b[i] : -1.0);
    }
    return r;
}

double Max(const std::vector<double>& values) {
    return values.empty() ? -1.0 : *std::max_element(values.begin(), values.end());
}

// The answers that came while the copy was still under way.
std::vector<double> Counted(const std::vector<double>& values, const std::vector<Stage>& stages) {
    std::vector<double> kept;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (stages[i] != Stage::kOver) {
            kept.push_back(values[i]);
        }
    }
    return kept;
}

// A row: the idle figures, those during the copy that count, the ratios of each pair, the goal;
// with `phase`, the stage the answers were asked in, and how many came in another.
void PrintRow(const char* name, const std::vector<double>& idle, const std::vector<double>& copy,
              const std::vector<Stage>& stages, Stage phase) {
    const std::vector<double> counted = Counted(copy, stages);
    const std::vector<double> ratios = Ratios(copy, idle);
    const double worst = Max(counted);
    std::printf("%-26s %7.1f %7.1f   %7.1f %7.1f %7.1f   %6.2f %6.2f   <= %.0f ms: %s", name, Min(idle),
                Median(idle), Min(counted), Median(counted), worst, Min(ratios), Median(ratios), kGoalMs,
                counted.empty()    ? "unknown"
                : worst <= kGoalMs ? "met"
                                   : "missed");
    const auto elsewhere = static_cast<std::size_t>(std::count_if(
        stages.begin(), stages.end(), [phase](Stage s) { return s != phase && s != Stage::kOver; }));
    if (elsewhere > 0) {
        std::printf(" (%zu came %s)", elsewhere, phase == Stage::kData ? "in the flush" : "in the data");
    }
    if (counted.size() < copy.size()) {
        std::printf(" (%zu of %zu came after the copy: those prove nothing, make the file bigger)",
                    copy.size() - counted.size(), copy.size());
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    std::string launcher;
    if (argc > 2 && std::string_view(argv[1]) == "--under") {
        launcher = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc < 2) {
        std::fprintf(
            stderr,
            "usage: %s [--under LAUNCHER] PROGRAM [pairs] [MiB] [shared folder's parent] [mp3 folder's "
            "parent]\n",
            program_invocation_short_name);
        return 2;
    }
    const std::string path = fs::absolute(argv[1]);
    const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::uint64_t mib = argc > 3 ? static_cast<std::uint64_t>(std::max(1, std::atoi(argv[3]))) : 3072;
    const fs::path sharedParent = argc > 4 ? argv[4] : "/dev/shm";
    const fs::path mp3Parent = argc > 5 ? argv[5] : "/var/tmp";
    const std::uint64_t bytes = mib << 20;

    X x;
    std::atexit(CleanUp);
    const Folders folders = MakeFolders(sharedParent, mp3Parent, bytes, fs::path(path).extension() == ".exe");
    const Start start{path, launcher, folders.work()};
    Figures idle, data, flush;
    std::vector<double> dataSeconds, wholeSeconds;
    {
        Program program(x, path, folders.work(), launcher);
        g_program = program.Pid();
        for (int pair = 0; pair < pairs; ++pair) {
            if (pair % 2 == 0) {
                idle.Add(Answers(x, program, start));
            }
            const CopyRound round = CopyAndAnswer(x, program, start, folders, bytes);
            data.Add(round.data);
            flush.Add(round.flush);
            if (round.dataSeconds >= 0.0) {
                dataSeconds.push_back(round.dataSeconds);
            }
            wholeSeconds.push_back(round.wholeSeconds);
            if (pair % 2 != 0) {
                idle.Add(Answers(x, program, start));
            }
        }
        g_program = -1; // stopped by its destructor
    }
    CleanUp();

    std::printf(
        "%s: one mp3 file of %llu MiB moved from %s (%s) to %s (%s), a copy; %d pairs of an idle round "
        "and a copy round, in turn\n",
        fs::path(path).filename().c_str(), static_cast<unsigned long long>(mib), sharedParent.c_str(),
        FileSystemType(sharedParent).c_str(), mp3Parent.c_str(), FileSystemType(mp3Parent).c_str(), pairs);
    std::printf("the copy, s (min, median): its data %.2f %.2f (%zu of %d rounds seen), all of it with the "
                "flush and the rename %.2f %.2f\n",
                Min(dataSeconds), Median(dataSeconds), dataSeconds.size(), pairs, Min(wholeSeconds),
                Median(wholeSeconds));
    std::printf("\n%-26s %15s   %23s   %13s\n", "answer, ms", "idle", "during the copy", "copy / idle");
    std::printf("%-26s %7s %7s   %7s %7s %7s   %6s %6s   goal\n", "", "min", "median", "min", "median", "max",
                "min", "median");
    std::printf("\"/\\\" until folded\n");
    PrintRow("  copying its data", idle.fold, data.fold, data.foldStage, Stage::kData);
    PrintRow("  flushing it", idle.fold, flush.fold, flush.foldStage, Stage::kFlush);
    std::printf("second start until answered\n");
    PrintRow("  copying its data", idle.second, data.second, data.secondStage, Stage::kData);
    PrintRow("  flushing it", idle.second, flush.second, flush.secondStage, Stage::kFlush);
    // The second start's answer in its parts: its own end, the panel's return; for the slowest,
    // also the pages the second process had to wait for from the disk (its major faults).
    const Figures* kinds[] = {&idle, &data, &flush};
    std::printf("\n%-34s %9s %9s %9s\n", "second start", "idle", "copying", "flushing");
    const auto printLine = [&kinds](const char* name, const auto& figure) {
        std::printf("%-34s", name);
        for (const Figures* figures : kinds) {
            std::printf(" %9.1f", figure(*figures));
        }
        std::printf("\n");
    };
    const auto slowest = [](const Figures& figures) {
        return static_cast<std::size_t>(std::max_element(figures.second.begin(), figures.second.end()) -
                                        figures.second.begin());
    };
    printLine("  median: the second process ended", [](const Figures& f) { return Median(f.ended); });
    printLine("  median: the panel back on screen", [](const Figures& f) { return Median(f.shown); });
    printLine("  median: pages read from the disk", [](const Figures& f) {
        return Median(std::vector<double>(f.pagesRead.begin(), f.pagesRead.end()));
    });
    printLine("  slowest: the process ended", [&](const Figures& f) { return f.ended[slowest(f)]; });
    printLine("  slowest: the panel back", [&](const Figures& f) { return f.shown[slowest(f)]; });
    printLine("  slowest: pages read from the disk",
              [&](const Figures& f) { return static_cast<double>(f.pagesRead[slowest(f)]); });
    return 0;
}
