// One program per working folder, with real programs on an X server with a window manager (run
// through tests/x11/with_x11.sh): a second start brings the running program's panel forward and
// ends without a window, whether the folder is writable or read-only (where no lock file can be
// made), unfolding the panel from its bar and raising it over another window; when the first
// holds the lock file only, as older versions do, or holds the folder and does not answer, it
// cannot be reached, and the second start says "Quenlith Helper is already running." in its
// only window and ends.
#include "processes.h"
#include "test_support.h"

#include <QLockFile>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quenlith::test::Child;
using quenlith::test::HasTool;
using quenlith::test::ReadFile;
using quenlith::test::Shell;
using quenlith::test::TempDir;
using quenlith::test::WaitFor;
using quenlith::test::WriteDownload;
using quenlith::test::WriteFile;

const char* const kPanel = "^Quenlith helper$";
const char* const kDialog = "^Quenlith Helper 1.2$";
const char* const kBar = "^Form2$";

// The middle of the panel's "/\\", in its window.
const char* const kCollapseButton = "357 16";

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
    kFolderLockOnly,  // a program that holds the folder and does not answer
};

struct LockCase {
    const char* what;
    First first;
    bool message; // the second start says "already running" rather than reach the first
};

void PrintTo(const LockCase& row, std::ostream* os) {
    *os << row.what;
}

// A folder locked as a running program locks its working folder, until the end.
class FolderLock {
  public:
    explicit FolderLock(const fs::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~FolderLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Take() const { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

  private:
    int fd_;
};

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

TEST_P(SecondStartTest, EndsWhileTheFirstGoesOnMoving) {
    std::unique_ptr<Child> first;
    QLockFile olderVersion(QString::fromStdString((work_.path() / ".qnlset.dat.lock").native()));
    std::optional<FolderLock> silentProgram;
    if (GetParam().first == First::kLockFileOnly) {
        ASSERT_TRUE(olderVersion.tryLock(0));
    } else if (GetParam().first == First::kFolderLockOnly) {
        ASSERT_TRUE(silentProgram.emplace(work_.path()).Take());
    } else {
        first = Launch("first-errors");
        ASSERT_TRUE(first->started());
        ASSERT_TRUE(WaitFor([&] { return !WindowsOf(first->pid(), kPanel).empty(); }))
            << Errors("first-errors");
    }

    const std::unique_ptr<Child> second = Launch("second-errors");
    ASSERT_TRUE(second->started());
    if (GetParam().message) {
        std::string message;
        ASSERT_TRUE(WaitFor([&] { return !(message = WindowsOf(second->pid(), kDialog)).empty(); }))
            << Errors("second-errors");
        EXPECT_EQ(WindowsOf(second->pid()), message) << "the message is not the second program's only window";
        ASSERT_EQ(
            Shell("xdotool windowactivate --sync " + message.substr(0, message.find('\n')) + " key Return"),
            0);
    }
    // Without a message, nothing waits for the user: the second program ends on its own.
    ASSERT_TRUE(second->Wait(30s)) << "the second program did not end; windows: " << WindowsOf(second->pid())
                                   << Errors("second-errors");
    ASSERT_TRUE(WIFEXITED(second->status())) << "ended by signal " << WTERMSIG(second->status());
    EXPECT_EQ(WEXITSTATUS(second->status()), 0);

    if (first) {
        WriteDownload(folders_.path() / "in" / "song.mp3", "music");
        EXPECT_TRUE(WaitFor([&] { return fs::exists(folders_.path() / "out" / "song.mp3"); }))
            << "the first program stopped moving";
        EXPECT_TRUE(first->Running()) << Errors("first-errors");
    }
}

INSTANTIATE_TEST_SUITE_P(Program, SecondStartTest,
                         ::testing::Values(LockCase{"WritableFolder", First::kProgram, false},
                                           LockCase{"ReadOnlyFolder", First::kReadOnlyProgram, false},
                                           LockCase{"OlderVersionsLockFile", First::kLockFileOnly, true},
                                           LockCase{"HeldFolderThatDoesNotAnswer", First::kFolderLockOnly,
                                                    true}),
                         [](const auto& test) { return std::string(test.param.what); });

// The window that has the focus, as the window manager has it.
std::string ActiveWindow() {
    std::string id;
    Shell("xdotool getactivewindow 2>/dev/null", &id);
    return id;
}

// Where the running panel is when the second start comes: folded into its bar, or under
// another window that has the focus.
struct ForwardCase {
    const char* what;
    bool folded;
};

void PrintTo(const ForwardCase& row, std::ostream* os) {
    *os << row.what;
}

class BringForwardTest : public ::testing::TestWithParam<ForwardCase> {
  protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X server (run through with_x11.sh)";
        }
        if (!HasTool("xdotool") || !HasTool("xmessage")) {
            GTEST_SKIP() << "needs xdotool and xmessage";
        }
    }

    std::unique_ptr<Child> Launch(const char* errors) const {
        return std::make_unique<Child>("cd '" + work_.path().native() + "' && exec '" + QUENLITH_HELPER +
                                       "' 2>'" + (work_.path() / errors).native() + "'");
    }

    // The covering window's id and a line end, or "".
    static std::string Covering() {
        std::string id;
        Shell("xdotool search --onlyvisible --name '^cover$' 2>/dev/null", &id);
        return id;
    }

    TempDir work_;
};

TEST_P(BringForwardTest, SecondStartRaisesAndActivatesThePanel) {
    const std::unique_ptr<Child> first = Launch("first-errors");
    ASSERT_TRUE(first->started());
    std::string panel;
    ASSERT_TRUE(WaitFor([&] { return !(panel = WindowsOf(first->pid(), kPanel)).empty(); }))
        << ReadFile(work_.path() / "first-errors");
    panel = panel.substr(0, panel.find('\n'));

    std::unique_ptr<Child> cover;
    if (GetParam().folded) {
        ASSERT_EQ(Shell("xdotool mousemove --window " + panel + " " + kCollapseButton + " click 1"), 0);
        ASSERT_TRUE(WaitFor([&] {
            return !WindowsOf(first->pid(), kBar).empty() && WindowsOf(first->pid(), kPanel).empty();
        })) << "the panel did not fold";
    } else {
        // A window over the panel that the window manager gives the focus.
        cover = std::make_unique<Child>("exec xmessage -title cover -geometry 600x400+0+0 cover 2>/dev/null");
        ASSERT_TRUE(cover->started());
        ASSERT_TRUE(WaitFor([&] {
            const std::string covering = Covering();
            return !covering.empty() && ActiveWindow() == covering;
        })) << "the covering window did not get the focus: "
            << ActiveWindow() << " " << Covering();
    }

    const std::unique_ptr<Child> second = Launch("second-errors");
    ASSERT_TRUE(second->started());
    ASSERT_TRUE(second->Wait(30s)) << "the second program did not end; windows: " << WindowsOf(second->pid());
    ASSERT_TRUE(WIFEXITED(second->status())) << "ended by signal " << WTERMSIG(second->status());
    EXPECT_EQ(WEXITSTATUS(second->status()), 0);
    EXPECT_EQ(ReadFile(work_.path() / "second-errors"), "");

    EXPECT_TRUE(WaitFor([&] { return ActiveWindow() == panel + "\n"; }))
        << "active: " << ActiveWindow() << " panel: " << panel;
    EXPECT_EQ(WindowsOf(first->pid(), kPanel), panel + "\n");
    EXPECT_EQ(WindowsOf(first->pid(), kBar), "") << "the bar stayed";
    if (cover) {
        // Above the covering window in the window manager's stacking order.
        std::string stacking;
        Shell("xprop -root _NET_CLIENT_LIST_STACKING", &stacking);
        const auto hex = [](const std::string& id) {
            char text[32];
            std::snprintf(text, sizeof text, "0x%lx", std::stoul(id));
            return std::string(text);
        };
        const std::string covering = Covering();
        EXPECT_GT(stacking.find(hex(panel)), stacking.find(hex(covering.substr(0, covering.find('\n')))))
            << stacking;
    }
    EXPECT_TRUE(first->Running()) << ReadFile(work_.path() / "first-errors");
}

INSTANTIATE_TEST_SUITE_P(Program, BringForwardTest,
                         ::testing::Values(ForwardCase{"FoldedIntoTheBar", true},
                                           ForwardCase{"UnderAnotherWindow", false}),
                         [](const auto& test) { return std::string(test.param.what); });

} // namespace
