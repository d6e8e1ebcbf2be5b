// One program per working folder, with real programs on an X server (run through
// tests/x11/with_x11.sh): a second start says "Quenlith Helper is already running." in its only
// window and ends, whether the folder is writable or read-only (where no lock file can be made),
// and whether the first holds the lock file only, as older versions do.
#include "processes.h"
#include "test_support.h"

#include <QLockFile>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quenlith::test::Child;
using quenlith::test::HasTool;
using quenlith::test::ReadFile;
using quenlith::test::Shell;
using quenlith::test::TempDir;
using quenlith::test::WaitFor;
using quenlith::test::WriteFile;

const char* const kPanel = "^Quenlith helper$";
const char* const kDialog = "^Quenlith Helper 1.2$";

// The ids of the viewable windows of process `pid`, those titled `title` when given, one a line.
std::string WindowsOf(pid_t pid, const char* title = nullptr) {
    std::string ids;
    Shell("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
              (title != nullptr ? std::string(" --name '") + title + "'" : std::string()) + " 2>/dev/null",
          &ids);
    return ids;
}

// How the first program holds the folder.
enum class First {
    kProgram,         // this program, in a writable folder
    kReadOnlyProgram, // this program, in a folder mounted read-only for both programs
    kLockFileOnly,    // an older version: the lock file and nothing else
};

struct LockCase {
    const char* what;
    First first;
};

void PrintTo(const LockCase& row, std::ostream* os) {
    *os << row.what;
}

class SecondStartTest : public ::testing::TestWithParam<LockCase> {
  protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X server (run through with_x11.sh)";
        }
        if (!HasTool("xdotool")) {
            GTEST_SKIP() << "needs xdotool";
        }
        fs::create_directories(folders_.path() / "in");
        fs::create_directories(folders_.path() / "out");
        // "Move files" on, the two folders outside the working folder: a program past the lock
        // moves, whether or not it can save its settings.
        WriteFile(work_.path() / "qnlset.dat",
                  "\"" + folders_.text().native() + "in/\",\"" + folders_.text().native() + "out/\",1,0\r\n");
        if (GetParam().first == First::kReadOnlyProgram) {
            // Root writes where permissions say no: only a read-only mount stops it.
            const std::string probe =
                "unshare -m sh -c 'mount --bind -o ro \"$0\" \"$0\" && ! touch \"$0/x\"' '" +
                work_.path().native() + "' 2>/dev/null";
            if (!HasTool("unshare") || Shell(probe) != 0) {
                GTEST_SKIP() << "cannot mount a folder read-only here (unshare -m, mount --bind)";
            }
        }
    }

    // The program started in the working folder, read-only for it when the row says so; its
    // standard error goes to `errors` in the other folder. Its process id is the program's.
    std::unique_ptr<Child> Launch(const char* errors) const {
        const std::string work = "'" + work_.path().native() + "'";
        const std::string program = std::string("'") + QUENLITH_HELPER + "'";
        const std::string log = "'" + (folders_.path() / errors).native() + "'";
        if (GetParam().first == First::kReadOnlyProgram) {
            return std::make_unique<Child>(
                "exec unshare -m sh -c 'mount --bind -o ro \"$0\" \"$0\" && cd \"$0\" && exec \"$1\"' " +
                work + " " + program + " 2>" + log);
        }
        return std::make_unique<Child>("cd " + work + " && exec " + program + " 2>" + log);
    }

    std::string Errors(const char* errors) const { return ReadFile(folders_.path() / errors); }

    TempDir work_;
    TempDir folders_;
};

TEST_P(SecondStartTest, SaysAlreadyRunningAndEndsWhileTheFirstGoesOnMoving) {
    std::unique_ptr<Child> first;
    QLockFile olderVersion(QString::fromStdString((work_.path() / ".qnlset.dat.lock").native()));
    if (GetParam().first == First::kLockFileOnly) {
        ASSERT_TRUE(olderVersion.tryLock(0));
    } else {
        first = Launch("first-errors");
        ASSERT_TRUE(first->started());
        ASSERT_TRUE(WaitFor([&] { return !WindowsOf(first->pid(), kPanel).empty(); }))
            << Errors("first-errors");
    }

    const std::unique_ptr<Child> second = Launch("second-errors");
    ASSERT_TRUE(second->started());
    std::string message;
    ASSERT_TRUE(WaitFor([&] { return !(message = WindowsOf(second->pid(), kDialog)).empty(); }))
        << Errors("second-errors");
    EXPECT_EQ(WindowsOf(second->pid()), message) << "the message is not the second program's only window";
    ASSERT_EQ(Shell("xdotool windowactivate --sync " + message.substr(0, message.find('\n')) + " key Return"),
              0);
    ASSERT_TRUE(second->Wait(30s)) << "the second program did not end after its message";
    ASSERT_TRUE(WIFEXITED(second->status())) << "ended by signal " << WTERMSIG(second->status());
    EXPECT_EQ(WEXITSTATUS(second->status()), 0);

    if (first) {
        WriteFile(folders_.path() / "in" / "song.mp3", "music");
        EXPECT_TRUE(WaitFor([&] { return fs::exists(folders_.path() / "out" / "song.mp3"); }))
            << "the first program stopped moving";
        EXPECT_TRUE(first->Running()) << Errors("first-errors");
    }
}

INSTANTIATE_TEST_SUITE_P(Program, SecondStartTest,
                         ::testing::Values(LockCase{"WritableFolder", First::kProgram},
                                           LockCase{"ReadOnlyFolder", First::kReadOnlyProgram},
                                           LockCase{"OlderVersionsLockFile", First::kLockFileOnly}),
                         [](const auto& test) { return std::string(test.param.what); });

} // namespace
