// The program as a real child process tells why its passes fail: one line on standard error
// per cause, however many passes fail for it, and again once a pass has succeeded in between.
// Passes are counted by the shared folder's reads: each round changes the folder and waits
// until a pass has read it since (the follow never reads a folder it has followed already).
#include "processes.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quenlith::test::Child;
using quenlith::test::HasTool;
using quenlith::test::ReadFile;
using quenlith::test::TempDir;
using quenlith::test::WaitFor;
using quenlith::test::WriteDownload;
using quenlith::test::WriteFile;

// Root's power over permission bits dropped, as in a user's session.
const std::vector<std::string> kUnprivileged{"--inh-caps=-all",
                                             "--bounding-set=-dac_override,-dac_read_search,-fowner"};

// Counts the passes by the reads of the shared folder `in`.
class PassCounter {
  public:
    explicit PassCounter(const fs::path& in) : in_(in) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) {
            ::inotify_add_watch(fd_, in.c_str(), IN_ACCESS);
        }
    }
    ~PassCounter() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    PassCounter(const PassCounter&) = delete;
    PassCounter& operator=(const PassCounter&) = delete;

    // Changes what the folder's mp3 listing holds (a new mp3 name, which a pass may move or
    // not) and waits until a pass has read the folder since: a change it could not see would
    // leave the folder unread.
    bool NextPass() {
        Drain();
        WriteFile(in_ / ("tick " + std::to_string(++rounds_) + ".mp3"), "");
        return WaitFor([this] { return Drain(); }, 60s);
    }

  private:
    // True when the folder was read since the last call.
    bool Drain() {
        alignas(inotify_event) char buffer[4096];
        bool read = false;
        while (::read(fd_, buffer, sizeof buffer) > 0) {
            read = true;
        }
        return read;
    }

    fs::path in_;
    int fd_ = -1;
    int rounds_ = 0;
};

// The program's own lines of standard error (Qt's platform plugin may add its own).
std::string OwnLines(const std::string& errors) {
    std::string own;
    std::size_t begin = 0;
    while (begin < errors.size()) {
        const std::size_t end = std::min(errors.find('\n', begin), errors.size() - 1) + 1;
        if (errors.compare(begin, 17, "quenlith-helper: ") == 0) {
            own += errors.substr(begin, end - begin);
        }
        begin = end;
    }
    return own;
}

std::size_t Count(const std::string& text, const std::string& line) {
    std::size_t count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        ++count;
    }
    return count;
}

// The program in `dir` with its shared folder in/ holding song.mp3 and its mp3 folder out/.
class ProgramLog {
  public:
    ProgramLog(const TempDir& dir, bool unprivileged) : dir_(dir) {
        fs::create_directories(dir.path() / "in");
        fs::create_directories(dir.path() / "out");
        WriteDownload(dir.path() / "in" / "song.mp3", "song");
        unprivileged_ = unprivileged;
    }

    void Start() {
        std::vector<std::string> environment{"PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=offscreen",
                                             "XDG_RUNTIME_DIR=" + runtime_.path().native()};
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                environment.push_back(std::string(name) + "=" + value);
            }
        }
        ::chmod(runtime_.path().c_str(), 0700);
        std::vector<std::string> arguments;
        fs::path program = QUENLITH_HELPER;
        if (unprivileged_) {
            arguments = kUnprivileged;
            arguments.push_back(QUENLITH_HELPER);
            program = "/usr/bin/setpriv";
        }
        child_ =
            std::make_unique<Child>(program, dir_.path(), environment, runtime_.path() / "errors", arguments);
        counter_ = std::make_unique<PassCounter>(dir_.path() / "in");
    }

    std::string Errors() const { return ReadFile(runtime_.path() / "errors"); }
    bool Running() { return child_ && child_->Running(); }
    PassCounter& Passes() { return *counter_; }

  private:
    const TempDir& dir_;
    TempDir runtime_; // standard error, and the runtime folder, outside the program's folders
    bool unprivileged_ = false;
    std::unique_ptr<Child> child_;
    std::unique_ptr<PassCounter> counter_;
};

struct LogCase {
    const char* what;
    // The settings line for the folder text `d` (the test's folder with its trailing "/").
    std::function<std::string(const std::string& d)> settings;
    bool unprivileged;
    // Done once the program runs; before the first pass unless `afterFirstMove`.
    std::function<void(const fs::path& dir)> fault;
    bool afterFirstMove; // the fault comes once song.mp3 has been moved
    std::function<std::string(const std::string& d)> line;
};

void PrintTo(const LogCase& row, std::ostream* os) {
    *os << row.what;
}

std::string Record(const std::string& shared, const std::string& mp3, const char* showAlert = "0") {
    return "\"" + shared + "\",\"" + mp3 + "\",1," + showAlert + "\r\n";
}

const std::string kPrefix = "quenlith-helper: ";

class ProgramLogTest : public ::testing::TestWithParam<LogCase> {};

TEST_P(ProgramLogTest, SaysWhyOnceWhilePassesGoOnFailing) {
    const LogCase& row = GetParam();
    if (row.unprivileged && !HasTool("setpriv")) {
        GTEST_SKIP() << "needs setpriv";
    }
    TempDir dir;
    const std::string d = dir.text().native();
    WriteFile(dir.path() / "qnlset.dat", row.settings(d));
    ProgramLog program(dir, row.unprivileged);
    if (!row.afterFirstMove && row.fault) {
        row.fault(dir.path());
    }
    program.Start();
    if (row.afterFirstMove) {
        ASSERT_TRUE(WaitFor([&] { return fs::exists(dir.path() / "out" / "song.mp3"); }, 60s))
            << program.Errors();
        row.fault(dir.path());
        WriteDownload(dir.path() / "in" / "next.mp3", "next");
    }
    const std::string line = kPrefix + row.line(d) + "\n";
    ASSERT_TRUE(WaitFor([&] { return program.Errors().find(line) != std::string::npos; }, 60s))
        << program.Errors();
    for (int pass = 0; pass < 3; ++pass) {
        ASSERT_TRUE(program.Passes().NextPass()) << "no pass read the shared folder";
    }
    ASSERT_TRUE(program.Running());
    EXPECT_EQ(OwnLines(program.Errors()), line);
    if (row.unprivileged) {
        ::chmod(dir.path().c_str(), 0755); // for the clean-up
        ::chmod((dir.path() / "out").c_str(), 0755);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Program, ProgramLogTest,
    ::testing::Values(
        LogCase{"missing separator", [](const std::string& d) { return Record(d + "in", d + "out/"); }, false,
                nullptr, false,
                [](const std::string& d) {
                    return "cannot move files: the folder text \"" + d + "in\" does not end in /";
                }},
        LogCase{"missing folder", [](const std::string& d) { return Record(d + "in/", d + "none/"); }, false,
                nullptr, false,
                [](const std::string& d) {
                    return "cannot move files into the mp3 folder \"" + d +
                           "none/\": No such file or directory";
                }},
        // A mount removed under the running program, its folder gone with it.
        LogCase{"removed mount", [](const std::string& d) { return Record(d + "in/", d + "out/"); }, false,
                [](const fs::path& dir) { fs::remove_all(dir / "out"); }, true,
                [](const std::string& d) {
                    return "cannot move files into the mp3 folder \"" + d +
                           "out/\": No such file or directory";
                }},
        LogCase{"unwritable mp3 folder", [](const std::string& d) { return Record(d + "in/", d + "out/"); },
                true, [](const fs::path& dir) { ::chmod((dir / "out").c_str(), 0555); }, false,
                [](const std::string& d) {
                    return "cannot move files into the mp3 folder \"" + d + "out/\": Permission denied";
                }},
        // The settings folder takes no new file: the start-up's save (of "Move files") fails.
        // "Show alert" grayed (2, no alerts): the start-up saves the record with it still 0 before
        // it sets the box, a save that must write and is refused. (A save of bytes the file
        // holds already writes nothing, and so cannot fail.)
        LogCase{"refused save", [](const std::string& d) { return Record(d + "in/", d + "out/", "2"); }, true,
                [](const fs::path& dir) { ::chmod(dir.c_str(), 0555); }, false,
                [](const std::string&) {
                    return "cannot save the settings to \"qnlset.dat\": Permission denied";
                }}),
    quenlith::test::ByWhat{});

// A cause that went away and came back is told again; while it lasts, once.
TEST(ProgramLogAgainTest, TheSameCauseAfterASuccessIsToldAgain) {
    TempDir dir;
    const std::string d = dir.text().native();
    WriteFile(dir.path() / "qnlset.dat", Record(d + "in/", d + "out/"));
    ProgramLog program(dir, false);
    program.Start();
    const std::string line =
        kPrefix + "cannot move files into the mp3 folder \"" + d + "out/\": No such file or directory\n";
    for (const char* name : {"a.mp3", "b.mp3"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(WaitFor([&] { return fs::exists(dir.path() / "out"); }, 60s));
        ASSERT_TRUE(WaitFor([&] { return fs::exists(dir.path() / "out" / "song.mp3"); }, 60s))
            << program.Errors();
        fs::remove_all(dir.path() / "out");
        WriteDownload(dir.path() / "in" / "song.mp3", name);
        ASSERT_TRUE(WaitFor([&] { return Count(program.Errors(), line) == (name[0] == 'a' ? 1u : 2u); }, 60s))
            << program.Errors();
        ASSERT_TRUE(program.Passes().NextPass());
        ASSERT_TRUE(program.Passes().NextPass());
        fs::create_directories(dir.path() / "out"); // the next pass moves the file
    }
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dir.path() / "out" / "song.mp3"); }, 60s));
    EXPECT_EQ(OwnLines(program.Errors()), line + line);
}

} // namespace
