// The program as a real child process: its command line, no display at all, and the session's
// end (a signal) while it idles or while a pass waits on its alert. Nothing may be left running.
#include "quenlith/version.h"

#include "processes.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quenlith::test::Child;
using quenlith::test::ReadFile;
using quenlith::test::TempDir;
using quenlith::test::WaitFor;
using quenlith::test::WriteDownload;
using quenlith::test::WriteFile;

// What the sanitizers and the offscreen platform need to run, and nothing of any display.
std::vector<std::string> BaseEnvironment(const TempDir& dir) {
    std::vector<std::string> environment{"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + dir.path().native()};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            environment.push_back(std::string(name) + "=" + value);
        }
    }
    ::chmod(dir.path().c_str(), 0700);
    return environment;
}

// The start-up without a display: what the command line asks for is answered before any
// display is needed; anything else ends in the one-line "no display" message, whatever platform
// the environment asks for, with no core dump and no settings file.
struct StartUp {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    int status;
    bool onOutput; // the line is on standard output, not standard error
    std::string firstLine;
};

void PrintTo(const StartUp& row, std::ostream* os) {
    *os << row.name;
}

constexpr const char* kNoDisplay = "quenlith-helper: no display to show the window on";

class StartUpTest : public ::testing::TestWithParam<StartUp> {};

TEST_P(StartUpTest, ExitsWithItsStatusAndItsFirstLine) {
    const StartUp& row = GetParam();
    TempDir dir;
    std::vector<std::string> environment = BaseEnvironment(dir);
    environment.insert(environment.end(), row.environment.begin(), row.environment.end());
    Child child(QUENLITH_HELPER, dir.path(), environment, dir.path() / "errors", row.arguments,
                dir.path() / "output");
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.Wait(30s));
    ASSERT_TRUE(WIFEXITED(child.status())) << "ended by signal " << WTERMSIG(child.status());
    EXPECT_EQ(WEXITSTATUS(child.status()), row.status);
    const std::string output = ReadFile(dir.path() / "output");
    const std::string errors = ReadFile(dir.path() / "errors");
    const std::string& text = row.onOutput ? output : errors;
    EXPECT_EQ(text.substr(0, row.firstLine.size()), row.firstLine) << text;
    EXPECT_EQ((row.onOutput ? errors : output), "");
    if (!row.onOutput || row.arguments == std::vector<std::string>{"--version"}) {
        EXPECT_EQ(text.find('\n'), text.size() - 1) << "not one line: " << text;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "qnlset.dat"));
}

const std::string kSeeHelp = "; see quenlith-helper --help";

INSTANTIATE_TEST_SUITE_P(
    Program, StartUpTest,
    ::testing::Values(
        StartUp{"Help", {"--help"}, {}, 0, true, "Usage: quenlith-helper [options]\n"},
        StartUp{
            "ShortHelp", {"-h"}, {"QT_QPA_PLATFORM=wayland"}, 0, true, "Usage: quenlith-helper [options]\n"},
        StartUp{"Version", {"--version"}, {}, 0, true, "quenlith-helper " QUENLITH_VERSION "\n"},
        StartUp{
            "UnknownOption", {"--fast"}, {}, 2, false, "quenlith-helper: Unknown option 'fast'" + kSeeHelp},
        StartUp{"QtsOwnOption",
                {"-reverse"},
                {},
                2,
                false,
                "quenlith-helper: Unknown option 'reverse'" + kSeeHelp},
        StartUp{"QtsPlatformOption",
                {"-platform", "offscreen"},
                {},
                2,
                false,
                "quenlith-helper: Unknown option 'platform'" + kSeeHelp},
        StartUp{"Argument",
                {"music"},
                {},
                2,
                false,
                "quenlith-helper: unexpected argument 'music' (it takes none)" + kSeeHelp},
        StartUp{"HelpAfterAnArgument",
                {"music", "--help"},
                {},
                2,
                false,
                "quenlith-helper: unexpected argument 'music'"},
        StartUp{"NoDisplay", {}, {}, 1, false, kNoDisplay},
        StartUp{"DisplayWithoutServer", {}, {"DISPLAY=:4093"}, 1, false, kNoDisplay},
        StartUp{"WaylandWithoutXWayland", {}, {"WAYLAND_DISPLAY=wayland-4093"}, 1, false, kNoDisplay},
        StartUp{"PlatformWayland",
                {},
                {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=wayland-4093"},
                1,
                false,
                kNoDisplay},
        StartUp{"PlatformWaylandThenXcb", {}, {"QT_QPA_PLATFORM=wayland;xcb"}, 1, false, kNoDisplay},
        StartUp{"PlatformXcb", {}, {"QT_QPA_PLATFORM=xcb"}, 1, false, kNoDisplay},
        StartUp{
            "PlatformXcbWithoutServer", {}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=:4093"}, 1, false, kNoDisplay},
        StartUp{"PlatformEglfs", {}, {"QT_QPA_PLATFORM=eglfs"}, 1, false, kNoDisplay}),
    [](const auto& test) { return std::string(test.param.name); });

// The lock that keeps a second program out of the folder is taken over when the run that left
// it is gone: one killed outright, or one that crashed before it had written its lock file.
class StaleLockTest : public ::testing::TestWithParam<bool> {};

TEST_P(StaleLockTest, IsTakenOver) {
    const bool killedRun = GetParam();
    TempDir dir;
    const fs::path settings = dir.path() / "qnlset.dat";
    const fs::path lock = dir.path() / ".qnlset.dat.lock";
    WriteFile(settings, "\"" + dir.text().native() + "\",\"" + dir.text().native() + "\",1,0\r\n");
    std::vector<std::string> environment = BaseEnvironment(dir);
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    // A program past the lock has written its process id into the lock file.
    const auto start = [&] {
        auto child = std::make_unique<Child>(QUENLITH_HELPER, dir.path(), environment, dir.path() / "errors");
        EXPECT_TRUE(child->started());
        const std::string holder = std::to_string(child->pid()) + "\n";
        EXPECT_TRUE(WaitFor([&] { return ReadFile(lock).starts_with(holder); }, 30s))
            << ReadFile(dir.path() / "errors");
        return child;
    };
    if (killedRun) {
        start()->Stop();
    } else {
        WriteFile(lock, "");
    }
    ASSERT_TRUE(fs::exists(lock));
    const std::unique_ptr<Child> started = start();
    ASSERT_FALSE(HasFailure());
    Child& child = *started;
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    ASSERT_TRUE(child.Wait(10s)) << "still running after the signal";
    ASSERT_TRUE(WIFEXITED(child.status())) << "ended by signal " << WTERMSIG(child.status());
    EXPECT_EQ(WEXITSTATUS(child.status()), 0);
    EXPECT_FALSE(fs::exists(lock)) << "the program's end leaves its lock behind";
}

INSTANTIATE_TEST_SUITE_P(Program, StaleLockTest, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "KilledRun" : "UnwrittenLockFile"; });

// --settings-folder: the program works in quenlith-helper under the user's configuration
// folder, made when missing, whatever folder it was started in. An XDG_CONFIG_HOME that is
// empty or relative counts as unset.
struct SettingsFolderCase {
    const char* what;
    const char* configHome; // XDG_CONFIG_HOME, relative to the test's folder; null: unset
    const char* expected;   // the working folder, relative to the test's folder
};

void PrintTo(const SettingsFolderCase& row, std::ostream* os) {
    *os << row.what;
}

class SettingsFolderTest : public ::testing::TestWithParam<SettingsFolderCase> {};

TEST_P(SettingsFolderTest, WorksInItsSettingsFolder) {
    const SettingsFolderCase& row = GetParam();
    TempDir dir;
    fs::create_directories(dir.path() / "home");
    fs::create_directories(dir.path() / "started here");
    std::vector<std::string> environment = BaseEnvironment(dir);
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    environment.push_back("HOME=" + (dir.path() / "home").native());
    if (row.configHome != nullptr) {
        const std::string value = *row.configHome == '/' ? (dir.path() / (row.configHome + 1)).native()
                                                         : std::string(row.configHome);
        environment.push_back("XDG_CONFIG_HOME=" + value);
    }
    const fs::path expected = dir.path() / row.expected;
    Child child(QUENLITH_HELPER, dir.path() / "started here", environment, dir.path() / "errors",
                {"--settings-folder"});
    ASSERT_TRUE(child.started());
    const fs::path cwd = "/proc/" + std::to_string(child.pid()) + "/cwd";
    std::error_code error;
    EXPECT_TRUE(WaitFor([&] { return fs::read_symlink(cwd, error) == expected; }, 30s))
        << fs::read_symlink(cwd, error) << " " << ReadFile(dir.path() / "errors");
    // Killed: it may not have its signal handlers yet, and its end is another test's.
    child.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Program, SettingsFolderTest,
    ::testing::Values(SettingsFolderCase{"Unset", nullptr, "home/.config/quenlith-helper"},
                      SettingsFolderCase{"Empty", "", "home/.config/quenlith-helper"},
                      SettingsFolderCase{"Relative", "config", "home/.config/quenlith-helper"},
                      SettingsFolderCase{"Given", "/config home/deeper",
                                         "config home/deeper/quenlith-helper"}),
    [](const auto& test) { return std::string(test.param.what); });

class SignalTest : public ::testing::TestWithParam<int> {};

// The program past its lock (its process id in the lock file) has its handlers in place: they
// come first.
TEST_P(SignalTest, IdleProgramEndsCleanlyOnTheSignal) {
    TempDir dir;
    const fs::path lock = dir.path() / ".qnlset.dat.lock";
    WriteFile(dir.path() / "qnlset.dat",
              "\"" + dir.text().native() + "\",\"" + dir.text().native() + "\",1,0\r\n");
    std::vector<std::string> environment = BaseEnvironment(dir);
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    Child child(QUENLITH_HELPER, dir.path(), environment, dir.path() / "errors");
    ASSERT_TRUE(child.started());
    const std::string holder = std::to_string(child.pid()) + "\n";
    ASSERT_TRUE(WaitFor([&] { return ReadFile(lock).starts_with(holder); }, 30s))
        << ReadFile(dir.path() / "errors");
    ASSERT_EQ(::kill(child.pid(), GetParam()), 0);
    ASSERT_TRUE(child.Wait(10s)) << "still running after the signal";
    ASSERT_TRUE(WIFEXITED(child.status())) << "ended by signal " << WTERMSIG(child.status());
    EXPECT_EQ(WEXITSTATUS(child.status()), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& test) { return std::string(sigabbrev_np(test.param)); });

// The desktop session ends while an alert waits (the first pass runs 7.5 s after start-up).
TEST(ProgramTest, SignalWhileAnAlertWaitsEndsThePassAndTheProcess) {
    TempDir dir;
    fs::create_directories(dir.path() / "in");
    fs::create_directories(dir.path() / "out");
    for (const char* name : {"a.mp3", "b.mp3"}) {
        WriteDownload(dir.path() / "in" / name, name);
    }
    WriteFile(dir.path() / "qnlset.dat",
              "\"" + dir.text().native() + "in/\",\"" + dir.text().native() + "out/\",1,1\r\n");
    std::vector<std::string> environment = BaseEnvironment(dir);
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    Child child(QUENLITH_HELPER, dir.path(), environment, dir.path() / "errors");
    ASSERT_TRUE(child.started());
    // The pass announces a.mp3 once it lies in the mp3 folder, and then waits on the alert.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dir.path() / "out" / "a.mp3"); }, 30s))
        << ReadFile(dir.path() / "errors");
    std::this_thread::sleep_for(300ms);
    ASSERT_FALSE(child.Wait(0ms)) << "the program ended on its own";
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    ASSERT_TRUE(child.Wait(10s)) << "still running after the signal";
    ASSERT_TRUE(WIFEXITED(child.status())) << "ended by signal " << WTERMSIG(child.status());
    EXPECT_EQ(WEXITSTATUS(child.status()), 0);
    EXPECT_EQ(ReadFile(dir.path() / "out" / "a.mp3"), "a.mp3");
    // Whatever the pass had done with b.mp3, it lies whole in one of the folders.
    const bool inShared = fs::exists(dir.path() / "in" / "b.mp3");
    const bool inMp3 = fs::exists(dir.path() / "out" / "b.mp3");
    EXPECT_TRUE(inShared || inMp3);
    EXPECT_EQ(ReadFile(dir.path() / (inShared ? "in" : "out") / "b.mp3"), "b.mp3");
}

} // namespace
