// What the program tells the user when something is wrong, with the toolkit faked: the log's
// once-per-cause rule, the folder labels' sentences, and how the commands feed both.
#include "quenlith/frontend/commands.h"
#include "quenlith/frontend/problems.h"

#include "quenlith/failure.h"
#include "quenlith/move_pass.h"

#include "test_support.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using namespace quenlith;
using namespace quenlith::frontend;
using quenlith::test::TempDir;

namespace {

const std::string kSeparator = kFolderSeparatorText;

// A failure of cause 'a' or 'b', or '+' for a success.
struct LogCase {
    const char* what;
    std::string events;
    std::string told; // the causes whose lines were written, in order
};

void PrintTo(const LogCase& row, std::ostream* os) {
    *os << row.what;
}

class ProblemLogTest : public ::testing::TestWithParam<LogCase> {};

TEST_P(ProblemLogTest, WritesEachCauseOnceUntilASuccess) {
    std::vector<std::string> lines;
    ProblemLog log([&lines](const std::string& line) { lines.push_back(line); });
    for (const char event : GetParam().events) {
        if (event == '+') {
            log.Succeeded();
        } else {
            log.Failed({"read the folder", std::string(1, event) + "/", "No such file or directory"});
        }
    }
    std::vector<std::string> expected;
    for (const char cause : GetParam().told) {
        expected.push_back(kLogPrefix + std::string("cannot read the folder \"") + cause +
                           "/\": No such file or directory\n");
    }
    EXPECT_EQ(lines, expected);
}

INSTANTIATE_TEST_SUITE_P(Log, ProblemLogTest,
                         ::testing::Values(LogCase{"a cause that goes on is told once", "aaaa", "a"},
                                           LogCase{"another cause is told", "aabb", "ab"},
                                           LogCase{"a cause that comes back after another", "aba", "aba"},
                                           LogCase{"the same cause after a success", "aa+a+", "aa"},
                                           LogCase{"successes alone tell nothing", "++", ""}),
                         quenlith::test::ByWhat{});

TEST(DescribeTest, NamesStepPathAndReason) {
    EXPECT_EQ(Describe({"save the settings to", "qnlset.dat", "Permission denied"}),
              "cannot save the settings to \"qnlset.dat\": Permission denied");
    EXPECT_EQ(Describe({"move files", {}, "the folder text \"x\" does not end in /"}),
              "cannot move files: the folder text \"x\" does not end in /");
}

struct AdviceCase {
    const char* what;
    FolderRole role;
    const char* text;
    FolderOnDisk disk;
    bool unset;
    std::string sentence;
};

void PrintTo(const AdviceCase& row, std::ostream* os) {
    *os << row.what;
}

class FolderAdviceTest : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(FolderAdviceTest, SaysWhatIsWrongAndWhatToDo) {
    const AdviceCase& row = GetParam();
    EXPECT_EQ(FolderAdvice(row.role, row.text, row.disk, row.unset), row.sentence);
}

INSTANTIATE_TEST_SUITE_P(
    Labels, FolderAdviceTest,
    ::testing::Values(
        AdviceCase{"a folder with its separator", FolderRole::Shared, "music/", FolderOnDisk::kFolder, false,
                   ""},
        AdviceCase{"a folder without its separator", FolderRole::Mp3, "music", FolderOnDisk::kFolder, false,
                   "The folder text music does not end in " + kSeparator +
                       ", so no file can be moved. Click change and type music" + kSeparator + "."},
        AdviceCase{"a missing folder", FolderRole::Shared, "gone/", FolderOnDisk::kMissing, false,
                   "The folder gone/ does not exist. Click change to choose another."},
        AdviceCase{"a missing folder without its separator", FolderRole::Shared, "gone",
                   FolderOnDisk::kMissing, false,
                   "The folder gone does not exist. Click change to choose another."},
        AdviceCase{"a file", FolderRole::Mp3, "song.mp3/", FolderOnDisk::kNotFolder, false,
                   "song.mp3/ is not a folder. Click change to choose a folder."},
        AdviceCase{"the shared folder not set yet", FolderRole::Shared, "c:\\incoming\\",
                   FolderOnDisk::kMissing, true,
                   "Set the shared folder: click change and type the folder that your file-sharing client "
                   "saves its downloads in, ending in " +
                       kSeparator + "."},
        AdviceCase{"the mp3 folder not set yet", FolderRole::Mp3, "c:\\mp3s\\", FolderOnDisk::kMissing, true,
                   "Set the mp3 folder: click change and type the folder that the mp3 files are to be moved "
                   "into, ending in " +
                       kSeparator + "."}),
    quenlith::test::ByWhat{});

#ifndef _WIN32
// A missing folder typed with the shell's "~": the advice names the folder under $HOME to type.
struct TildeCase {
    const char* what;
    const char* home; // $HOME, null for none
    const char* text;
    std::string sentence;
};

void PrintTo(const TildeCase& row, std::ostream* os) {
    *os << row.what;
}

class FolderAdviceTildeTest : public ::testing::TestWithParam<TildeCase> {
  protected:
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) {
            home_ = home;
        }
    }
    void TearDown() override { home_ ? ::setenv("HOME", home_->c_str(), 1) : ::unsetenv("HOME"); }

  private:
    std::optional<std::string> home_;
};

TEST_P(FolderAdviceTildeTest, NamesTheFolderUnderHomeToType) {
    const TildeCase& row = GetParam();
    row.home != nullptr ? ::setenv("HOME", row.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(FolderAdvice(FolderRole::Mp3, row.text, FolderOnDisk::kMissing, false), row.sentence);
}

INSTANTIATE_TEST_SUITE_P(
    Home, FolderAdviceTildeTest,
    ::testing::Values(
        TildeCase{"a folder under home", "/home/alice", "~/Music/",
                  "The folder ~/Music/ does not exist: \"~\" is not expanded here. Click change and type "
                  "/home/alice/Music/."},
        TildeCase{
            "home itself", "/home/alice", "~",
            "The folder ~ does not exist: \"~\" is not expanded here. Click change and type /home/alice/."},
        TildeCase{"the separator is added", "/home/alice", "~/Music",
                  "The folder ~/Music does not exist: \"~\" is not expanded here. Click change and type "
                  "/home/alice/Music/."},
        TildeCase{"a home with its separator", "/home/alice/", "~/a b/",
                  "The folder ~/a b/ does not exist: \"~\" is not expanded here. Click change and type "
                  "/home/alice/a b/."},
        TildeCase{"the root as home", "/", "~/Music/",
                  "The folder ~/Music/ does not exist: \"~\" is not expanded here. Click change and type "
                  "/Music/."},
        TildeCase{"another user's home is not guessed", "/home/alice", "~bob/Music/",
                  "The folder ~bob/Music/ does not exist. Click change to choose another."},
        TildeCase{"no home", nullptr, "~/Music/",
                  "The folder ~/Music/ does not exist. Click change to choose another."}),
    quenlith::test::ByWhat{});
#endif

TEST(LookAtFolderTest, TellsAFolderFromNothingAndFromAFile) {
    TempDir dir;
    test::WriteFile(dir.path() / "song.mp3", "x");
    EXPECT_EQ(LookAtFolder(dir.text()), FolderOnDisk::kFolder);
    EXPECT_EQ(LookAtFolder(dir.path()), FolderOnDisk::kFolder) << "without its separator";
    EXPECT_EQ(LookAtFolder(dir.path() / "gone"), FolderOnDisk::kMissing);
    EXPECT_EQ(LookAtFolder(dir.path() / "gone" / "deeper"), FolderOnDisk::kMissing);
    EXPECT_EQ(LookAtFolder(dir.path() / "song.mp3"), FolderOnDisk::kNotFolder);
}

// Records the labels' sentences and the log's lines.
class RecordingToolkit : public Toolkit {
  public:
    fs::path Ask(FolderRole, const char*, const char*) override { return answer; }
    bool Tell(const fs::path&, MessageIcon) override { return true; }
    void OpenAddress(const char*, std::function<void()>) override {}
    void ShowFolderAdvice(FolderRole role, const std::string& sentence) override {
        advice[static_cast<std::size_t>(role)] = sentence;
        ++shown;
    }
    void LogProblem(const std::string& line) override { lines.push_back(line); }

    fs::path answer;
    std::string advice[2];
    int shown = 0;
    std::vector<std::string> lines;
};

class CommandsProblemsTest : public ::testing::Test {
  protected:
    TempDir dir;
    SettingsModel live{dir.path() / "qnlset.dat", [](const std::string&) {}};
    RecordingToolkit toolkit;
    PanelCommands commands{live, toolkit};
};

TEST_F(CommandsProblemsTest, FirstStartSaysWhatToSetUntilEachFolderIsChanged) {
    commands.LoadSettings(dir.path() / "qnlset.dat");
    EXPECT_EQ(toolkit.advice[0], FolderAdvice(FolderRole::Shared, {}, FolderOnDisk::kFolder, true));
    EXPECT_EQ(toolkit.advice[1], FolderAdvice(FolderRole::Mp3, {}, FolderOnDisk::kFolder, true));
    commands.PassTick();
    EXPECT_EQ(toolkit.lines, std::vector<std::string>{})
        << "the default shared folder is not the user's doing";

    const fs::path previous = fs::current_path();
    fs::current_path(dir.path()); // the commands save in the working folder
    toolkit.answer = dir.text();
    commands.ChangeMp3Folder();
    fs::current_path(previous);
    EXPECT_EQ(toolkit.advice[1], "");
    EXPECT_EQ(toolkit.advice[0], FolderAdvice(FolderRole::Shared, {}, FolderOnDisk::kFolder, true));
}

TEST_F(CommandsProblemsTest, ALoadThatLeftTheFileAloneSaysWhy) {
    const fs::path file = dir.path() / "qnlset.dat";
    test::WriteFile(file, "\"/a/\",\"/b/\",1,");
    commands.LoadSettings(file);
    ASSERT_EQ(toolkit.lines.size(), 1u);
    EXPECT_EQ(toolkit.lines[0], kLogPrefix +
                                    Describe({"load the settings from", file,
                                              "its first line is not two quoted folder texts and two "
                                              "values, so the defaults are used"}) +
                                    "\n");
    EXPECT_EQ(toolkit.advice[0], FolderAdvice(FolderRole::Shared, kDefaultSharedFolder,
                                              LookAtFolder(kDefaultSharedFolder), false))
        << "a file that is there is no first start";
}

// The system's text for its error "no such file" (errno; on Windows a system error code).
std::string NotFoundText() {
#ifdef _WIN32
    ::SetLastError(ERROR_FILE_NOT_FOUND);
#else
    errno = ENOENT;
#endif
    return platform::LastErrorText();
}

// When the follow and the pass both fail in a tick, one line is told: the cause the user can
// act on, which is about the folders the settings name now. That is the pass's, which judges
// them as a move needs them, but not when it failed on the folder that the listing was left on
// (the settings name it no more): the follow's says then why the tick stayed there. A missing
// shared folder is told with the system's reason, by both alike.
TEST(TickCauseTest, ABothFailedTickTellsTheCauseOfTheFoldersNamedNow) {
    struct Case {
        const char* what;
        bool moveFiles;
        bool mp3Separator; // the mp3 folder's text ends in its separator
        bool leftBehind;   // a first tick lists a shared folder, which then goes, for a missing one
        const char* cause; // "follow", "pass" or "both" (the same line)
    };
    const Case cases[] = {
        {"the pass finds a folder text without its separator", true, false, false, "pass"},
        {"the pass fails on the folder that the listing was left on", true, true, true, "follow"},
        {"the pass fails on the folder left on, with Move files off", false, true, true, "follow"},
        {"Move files off: the pass does not judge the folders", false, false, false, "follow"},
        {"both find the shared folder missing", true, true, false, "both"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        SettingsModel live{dir.path() / "qnlset.dat", [](const std::string&) {}};
        RecordingToolkit toolkit;
        PanelCommands commands{live, toolkit};
        const fs::path left = dir.text() / "left" / "";
        const fs::path missing = dir.text() / "missing" / "";
        const fs::path mp3 = c.mp3Separator ? dir.text() / "out" / "" : dir.path() / "out";
        fs::create_directories(dir.path() / "out");
        live.Assign({missing, mp3, c.moveFiles ? kChecked : kUnchecked, kUnchecked});
        if (c.leftBehind) {
            fs::create_directories(left);
            live.SetSharedFolder(left);
            commands.PassTick();
            ASSERT_EQ(commands.Mp3Files().Folder(), left);
            fs::remove_all(left);
            live.SetSharedFolder(missing);
        }
        commands.PassTick();

        const std::string follow = LogLine({kReadSharedFolder, missing, NotFoundText()});
        const std::string pass =
            std::string(c.cause) == "pass" ? LogLine({"move files", {}, SeparatorFault(mp3)}) : follow;
        EXPECT_EQ(toolkit.lines, std::vector<std::string>{std::string(c.cause) == "follow" ? follow : pass});
    }
}

// What a tick's failure means is said at the folder it concerns, with what to do, and nowhere
// else; a failure about a folder text set before says nothing of the one set now.
TEST(FailureAdviceTest, NamesTheCauseAtTheFolderItConcerns) {
    const fs::path shared = "/in/";
    const fs::path mp3 = "/out/";
    struct Case {
        const char* what;
        Failure told;
        const char* atShared; // a part of the shared folder's sentence, or "" for none
        const char* atMp3;
    };
    const Case cases[] = {
        {"nothing failed", {}, "", ""},
        {"a text without its separator",
         {"move files", {}, "the folder text \"/in\" does not end in /"},
         "",
         ""},
        {"an unreadable shared folder",
         {kReadSharedFolder, shared, "Permission denied"},
         "cannot be read (Permission denied)",
         ""},
        {"a shared folder set before", {kReadSharedFolder, "/old/", "Permission denied"}, "", ""},
        {"an mp3 folder this user may not write to",
         {"move files into the mp3 folder", mp3, "Read-only file system"},
         "",
         "No file can be moved into the folder /out/ (Read-only file system)"},
        {"both folders one",
         {"move files into the mp3 folder", mp3, kSameFolder},
         "",
         "is the shared folder itself"},
        {"a full mp3 disk", {"copy a file into", mp3, kNoRoom}, "", "lacks room for the next file"},
        {"a step on the mp3 folder named without its separator",
         {"create a file in", "/out", "Read-only file system"},
         "",
         "No file can be moved now: cannot create a file in \"/out\": Read-only file system"},
        {"a source that cannot be deleted",
         {"delete", "/in/a.mp3", "Permission denied"},
         "No file can be moved now: cannot delete \"/in/a.mp3\": Permission denied",
         ""},
        {"a file in neither folder", {"open the folder", "/elsewhere/", "No such file or directory"}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [role, text, part] : {std::tuple{FolderRole::Shared, shared, c.atShared},
                                               std::tuple{FolderRole::Mp3, mp3, c.atMp3}}) {
            const std::string advice = FailureAdvice(role, text, c.told);
            if (*part == '\0') {
                EXPECT_EQ(advice, "");
            } else {
                EXPECT_NE(advice.find(part), std::string::npos) << advice;
                EXPECT_NE(advice.find("lick change"), std::string::npos) << "what to do: " << advice;
            }
        }
    }
}

// A pass that cannot move says why on the label of the folder at fault, from the failure it met,
// until it can again.
TEST_F(CommandsProblemsTest, APassThatCannotMoveSaysWhyAtTheFolderUntilItCan) {
    const fs::path in = dir.text() / "in" / "";
    fs::create_directories(in);
    test::WriteDownload(in / "a.mp3", "a");
    live.Assign({in, in, kChecked, kUnchecked});
    commands.PassTick();
    EXPECT_EQ(toolkit.advice[0], "");
    EXPECT_NE(toolkit.advice[1].find("is the shared folder itself"), std::string::npos) << toolkit.advice[1];
    EXPECT_EQ(test::NamesIn(in), std::vector<std::string>{"a.mp3"});

    const fs::path out = dir.text() / "out" / "";
    fs::create_directories(out);
    live.SetMp3Folder(out);
    commands.PassTick();
    EXPECT_EQ(toolkit.advice[1], "");
    EXPECT_EQ(test::NamesIn(out), std::vector<std::string>{"a.mp3"});
}

// Each tick looks at the folders again and logs the pass's cause once; the sentences follow
// the disk, and the toolkit hears of a sentence only when it changes.
TEST_F(CommandsProblemsTest, TicksFollowTheDiskAndLogEachCauseOnce) {
    const fs::path file = dir.path() / "qnlset.dat";
    const fs::path shared = dir.path() / "in";
    const fs::path mp3 = dir.path() / "out" / "";
    fs::create_directories(shared);
    // Appended: GCC 12 at -O3 warns (-Wrestrict) about "\"" + a temporary string, a false positive.
    std::string record("\"");
    record.append(test::Bytes(shared)).append("\",\"").append(test::Bytes(mp3)).append("\",1,0\r\n");
    test::WriteFile(file, record);
    commands.LoadSettings(file);
    EXPECT_EQ(toolkit.advice[0], FolderAdvice(FolderRole::Shared, shared, FolderOnDisk::kFolder, false));
    EXPECT_EQ(toolkit.advice[1], FolderAdvice(FolderRole::Mp3, mp3, FolderOnDisk::kMissing, false));
    const int shown = toolkit.shown;
    for (int tick = 0; tick < 3; ++tick) {
        commands.PassTick();
    }
    EXPECT_EQ(toolkit.shown, shown) << "the sentences changed on no tick";
    ASSERT_EQ(toolkit.lines.size(), 1u);
    EXPECT_EQ(toolkit.lines[0], kLogPrefix + Describe({"move files", {}, SeparatorFault(shared)}) + "\n");

    live.SetSharedFolder(dir.text() / "in" / "");
    commands.PassTick();
    commands.PassTick();
    EXPECT_EQ(toolkit.advice[0], "");
    std::error_code missing;
    (void)fs::status(mp3, missing);
    ASSERT_EQ(toolkit.lines.size(), 2u);
    EXPECT_EQ(toolkit.lines[1],
              kLogPrefix + Describe({"move files into the mp3 folder", mp3, missing.message()}) + "\n");

    fs::create_directories(mp3);
    commands.PassTick();
    EXPECT_EQ(toolkit.advice[1], "");
    EXPECT_EQ(toolkit.lines.size(), 2u);
}

} // namespace
