// quenlith-helperd as a user or systemd runs it: the real program as a child process, with no
// display at all, on real folders.
#include "processes.h"
#include "test_support.h"

#include "quenlith/settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using quenlith::test::Child;
using quenlith::test::NamesIn;
using quenlith::test::ReadFile;
using quenlith::test::TempDir;
using quenlith::test::WaitFor;
using quenlith::test::WriteDownload;
using quenlith::test::WriteFile;

namespace {

const fs::path kProgram = QUENLITH_HELPERD;

// No display, no session: what a server's service manager gives.
std::vector<std::string> Environment(const std::vector<std::string>& more = {}) {
    std::vector<std::string> environment{"PATH=/usr/bin:/bin", "HOME=/nonexistent", "LANG=C.UTF-8"};
    environment.insert(environment.end(), more.begin(), more.end());
    return environment;
}

struct Outcome {
    int status = -1; // the exit status, -1 when it did not exit normally
    std::string out;
    std::string err;
};

class HeadlessTest : public ::testing::Test {
  protected:
    // Runs the program to its end in the working folder with `arguments`.
    Outcome Once(const std::vector<std::string>& arguments) {
        Child child(kProgram, work.path(), Environment(), work.path() / "../err.txt", arguments,
                    work.path() / "../out.txt");
        EXPECT_TRUE(child.Wait(std::chrono::seconds(60)));
        Outcome run;
        run.status = WIFEXITED(child.status()) ? WEXITSTATUS(child.status()) : -1;
        run.out = ReadFile(work.path() / "../out.txt");
        run.err = ReadFile(work.path() / "../err.txt");
        return run;
    }
    void WriteSettings(const fs::path& in, const fs::path& out, int move, int alert) {
        WriteFile(work.path() / quenlith::kSettingsFileName, "\"" + in.native() + "\",\"" + out.native() +
                                                                 "\"," + std::to_string(move) + "," +
                                                                 std::to_string(alert) + "\r\n");
    }
    std::string Settings() { return ReadFile(work.path() / quenlith::kSettingsFileName); }

    TempDir root;
    TempDir work{root.path()};
    TempDir shared;
    TempDir mp3;
};

// --set saves through the program's own save, all values or none; --show prints them.
TEST_F(HeadlessTest, SetSavesEveryValueOrNoneAndShowPrintsThem) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int status;
        bool saved;
        const char* told; // a part of what standard error says, or "" for nothing
    };
    const std::string in = shared.text().native();
    const std::string out = mp3.text().native();
    const Case cases[] = {
        {"all four",
         {"--set", "shared=" + in, "--set=mp3=" + out, "--set", "move=1", "--set", "alert=2"},
         0,
         true,
         ""},
        {"a folder without its separator is saved, and warned about",
         {"--set", "shared=" + shared.path().native()},
         0,
         true,
         "does not end in /"},
        {"a missing folder is saved, and warned about",
         {"--set", "mp3=" + out + "gone/"},
         0,
         true,
         "does not exist"},
        {"a field break refuses every value",
         {"--set", "move=1", "--set", "shared=/a\",\"b/"},
         2,
         false,
         "cannot be stored"},
        {"a line break", {"--set", "mp3=/a\nb/"}, 2, false, "cannot be stored"},
        {"a state out of range", {"--set", "alert=3"}, 2, false, "0 (off), 1 (on) or 2 (grayed)"},
        {"an unknown key", {"--set", "colour=1"}, 2, false, "KEY is shared, mp3, move or alert"},
        {"no value", {"--set", "shared"}, 2, false, "KEY=VALUE"},
        {"an empty folder", {"--set", "shared="}, 2, false, "not empty"},
        {"--set alone", {"--set"}, 2, false, "needs KEY=VALUE"},
        {"an unknown option", {"--colour"}, 2, false, "unknown option '--colour'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = "\"/s/\",\"/m/\",0,0\r\n";
        WriteFile(work.path() / quenlith::kSettingsFileName, before);
        const Outcome run = Once(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(Settings() != before, c.saved) << Settings();
        if (*c.told == '\0') {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(c.told), std::string::npos) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
    }
    WriteFile(work.path() / quenlith::kSettingsFileName, "");
    const Outcome set = Once({"--set", "shared=" + in, "--set", "mp3=" + out, "--set", "move=1", "--show"});
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(Settings(), "\"" + in + "\",\"" + out + "\",1,0\r\n");
    EXPECT_EQ(set.out, "shared=" + in + "\nmp3=" + out + "\nmove=1\nalert=0\n");
}

// --once moves what the desktop program's pass would, tells each moved file on standard output
// while "Show alert" is on, and says by its status whether everything that could move moved.
TEST_F(HeadlessTest, OnceMakesOnePassAndItsStatusSaysWhetherItFailed) {
    struct Case {
        const char* what;
        int move, alert;
        bool missingShared;
        int status;
        std::vector<std::string> moved;
        const char* out;
    };
    const Case cases[] = {
        {"move and tell",
         1,
         1,
         false,
         0,
         {"a.mp3", "b.mp3"},
         "a.mp3 has been transfered.\nb.mp3 has been transfered.\n"},
        {"move without telling", 1, 0, false, 0, {"a.mp3", "b.mp3"}, ""},
        {"Move files off", 0, 1, false, 0, {}, ""},
        {"a grayed Move files is off", 2, 0, false, 0, {}, ""},
        {"a missing shared folder", 1, 1, true, 1, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir in;
        TempDir out;
        for (const char* name : {"b.mp3", "a.mp3", "c.txt"}) {
            WriteDownload(in.path() / name, name);
        }
        WriteSettings(c.missingShared ? in.text() / "gone" / "" : in.text(), out.text(), c.move, c.alert);
        const Outcome run = Once({"--once"});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(NamesIn(out.path()), c.moved);
        EXPECT_EQ(run.out, c.out);
        for (const std::string& name : c.moved) {
            EXPECT_EQ(ReadFile(out.path() / name), name);
        }
        if (c.status != 0) {
            EXPECT_NE(run.err.find("cannot read the shared folder"), std::string::npos) << run.err;
        }
    }
}

// --list prints the shared folder's current files, every kind of name, in the list's order; a
// shared folder that cannot be read is a failure, never a listing of another folder.
TEST_F(HeadlessTest, ListPrintsTheCurrentFilesOfTheSharedFolderOnly) {
    for (const char* name : {"b.mp3", "A.txt", "c"}) {
        WriteFile(shared.path() / name, name);
    }
    WriteSettings(shared.text(), mp3.text(), 0, 0);
    const Outcome listed = Once({"--list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "A.txt\nb.mp3\nc\n");

    WriteSettings(shared.text() / "gone" / "", mp3.text(), 0, 0);
    const Outcome missing = Once({"--list"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "") << "the working folder was listed";
    EXPECT_NE(missing.err.find("cannot read the shared folder"), std::string::npos) << missing.err;
}

// A datagram socket that stands for systemd's notify socket.
class NotifySocket {
  public:
    explicit NotifySocket(const fs::path& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.native().copy(address.sun_path, sizeof(address.sun_path) - 1);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~NotifySocket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool bound() const { return bound_; }
    // Everything told so far, one message after another.
    const std::string& Told() {
        char buffer[4096];
        pollfd ready{fd_, POLLIN, 0};
        while (::poll(&ready, 1, 0) > 0) {
            const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                break;
            }
            told_.append(buffer, static_cast<std::size_t>(n)).push_back('\n');
        }
        return told_;
    }

  private:
    fs::path path_;
    int fd_ = -1;
    bool bound_ = false;
    std::string told_;
};

// Running: ready once its settings are read, SIGHUP reads them again and says what it uses,
// each pass's count reaches the service manager, and SIGTERM ends it with status 0.
TEST_F(HeadlessTest, RunsUntilSigtermTellingTheServiceManagerAndReloadsOnSighup) {
    NotifySocket notify(root.path() / "notify");
    ASSERT_TRUE(notify.bound());
    WriteDownload(shared.path() / "a.mp3", "a");
    WriteSettings(shared.text(), mp3.text(), 0, 1);
    Child daemon(kProgram, work.path(), Environment({"NOTIFY_SOCKET=" + (root.path() / "notify").native()}),
                 root.path() / "err.txt", {}, root.path() / "out.txt");
    ASSERT_TRUE(WaitFor([&] { return notify.Told().find("READY=1") != std::string::npos; }));
    EXPECT_NE(ReadFile(root.path() / "err.txt").find("move files 0"), std::string::npos);
    // A pass with "Move files" off moves nothing and says so.
    ASSERT_TRUE(WaitFor(
        [&] { return notify.Told().find("STATUS=The last pass moved 0 files") != std::string::npos; }));
    EXPECT_EQ(NamesIn(mp3.path()), std::vector<std::string>{});

    WriteSettings(shared.text(), mp3.text(), 1, 1);
    ASSERT_EQ(::kill(daemon.pid(), SIGHUP), 0);
    ASSERT_TRUE(
        WaitFor([&] { return ReadFile(root.path() / "err.txt").find("move files 1") != std::string::npos; }));
    ASSERT_TRUE(WaitFor([&] { return NamesIn(mp3.path()) == std::vector<std::string>{"a.mp3"}; }));
    ASSERT_TRUE(WaitFor(
        [&] { return notify.Told().find("STATUS=The last pass moved 1 file") != std::string::npos; }));
    EXPECT_EQ(ReadFile(root.path() / "out.txt"), "a.mp3 has been transfered.\n");
    EXPECT_TRUE(daemon.Running());

    ASSERT_EQ(::kill(daemon.pid(), SIGTERM), 0);
    ASSERT_TRUE(daemon.Wait(std::chrono::seconds(60)));
    EXPECT_TRUE(WIFEXITED(daemon.status()) && WEXITSTATUS(daemon.status()) == 0) << daemon.status();
    EXPECT_NE(notify.Told().find("STOPPING=1"), std::string::npos);
}

// SIGTERM while a batch of 1,000 copies is under way: the pass in hand goes to its end first,
// so that every file lies whole in one of the two folders, and the program ends with status 0.
TEST_F(HeadlessTest, SigtermDuringABatchOfCopiesLosesNothing) {
    // The shared folder on another file system than the mp3 folder, so that each move is a copy.
    TempDir elsewhere("/dev/shm");
    constexpr int kFiles = 1000;
    const std::string data(64 * 1024, 'x');
    // Appended: GCC 12 at -O3 warns (-Wrestrict) about "f" + std::to_string(...), a false positive.
    const auto fileName = [](int i) {
        return std::string("f").append(std::to_string(1000 + i)).append(".mp3");
    };
    for (int i = 0; i < kFiles; ++i) {
        WriteDownload(elsewhere.path() / fileName(i), data + std::to_string(i));
    }
    WriteSettings(elsewhere.text(), mp3.text(), 1, 0);
    Child daemon(kProgram, work.path(), Environment(), root.path() / "err.txt", {}, root.path() / "out.txt");
    // The first batch holds one copy; the next one, of the rest, is under way once it is in.
    ASSERT_TRUE(WaitFor([&] { return !NamesIn(mp3.path()).empty(); }, std::chrono::seconds(60)));
    ASSERT_EQ(::kill(daemon.pid(), SIGTERM), 0);
    ASSERT_TRUE(daemon.Wait(std::chrono::seconds(120)));
    EXPECT_TRUE(WIFEXITED(daemon.status()) && WEXITSTATUS(daemon.status()) == 0) << daemon.status();

    for (int i = 0; i < kFiles; ++i) {
        const std::string file = fileName(i);
        const bool there = fs::exists(mp3.path() / file);
        const bool left = fs::exists(elsewhere.path() / file);
        ASSERT_NE(there, left) << file << " lies in both folders or in neither";
        EXPECT_EQ(ReadFile((there ? mp3.path() : elsewhere.path()) / file), data + std::to_string(i)) << file;
    }
    for (const fs::path& folder : {mp3.path(), elsewhere.path()}) {
        for (const std::string& name : NamesIn(folder)) {
            EXPECT_EQ(name.rfind(".quenlith-", 0), std::string::npos) << "left behind: " << name;
        }
    }
}

// True while another process holds the lock that a program takes on its working folder.
bool Locked(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fd >= 0) {
        ::close(fd);
    }
    return held;
}

// One program per working folder: a second headless one ends at once with one line, and so does
// one started beside the desktop program.
TEST_F(HeadlessTest, ASecondProgramOnTheFolderEndsAtOnce) {
    WriteSettings(shared.text(), mp3.text(), 0, 0);
    std::vector<std::pair<std::string, fs::path>> first{{"quenlith-helperd", kProgram}};
#ifdef QUENLITH_HELPER
    first.emplace_back("the desktop program", QUENLITH_HELPER);
#endif
    for (const auto& [what, program] : first) {
        SCOPED_TRACE(what);
        Child running(program, work.path(), Environment({"QT_QPA_PLATFORM=offscreen"}),
                      root.path() / "first.txt");
        // Asked of the folder's lock itself: a probe run of the program would take it too.
        ASSERT_TRUE(WaitFor([&] { return Locked(work.path()); }));
        const Outcome second = Once({"--once"});
        EXPECT_EQ(second.status, 1);
        EXPECT_NE(second.err.find("another program already runs in this folder"), std::string::npos)
            << second.err;
        const Outcome daemon = Once({});
        EXPECT_EQ(daemon.status, 1);
        EXPECT_EQ(std::count(daemon.err.begin(), daemon.err.end(), '\n'), 1) << daemon.err;
        EXPECT_NE(daemon.err.find("already runs"), std::string::npos) << daemon.err;
        EXPECT_TRUE(running.Running());
        running.Stop();
    }
}

} // namespace
