// The logic that both front ends share, with the toolkit and the windows faked: what each
// front end builds on, tested once on every platform.
#include "quenlith/frontend/commands.h"
#include "quenlith/frontend/design.h"
#include "quenlith/frontend/drag.h"
#include "quenlith/frontend/file_list.h"
#include "quenlith/frontend/folding.h"

#include "quenlith/move_batch.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;
using namespace quenlith;
using namespace quenlith::frontend;
using quenlith::test::TempDir;

namespace {

// Answers prompts from a queue and records every dialog; a message box may run a hook, as a
// timer tick would inside the box's loop.
class FakeToolkit : public Toolkit {
  public:
    fs::path Ask(FolderRole, const char* prompt, const char* initial) override {
        asked.push_back(std::string(prompt) + "|" + initial);
        return answer;
    }
    bool Tell(const fs::path& text, MessageIcon icon) override {
        told.push_back(test::Bytes(text));
        icons.push_back(icon);
        if (duringMessage) {
            duringMessage();
        }
        return true;
    }
    void OpenAddress(const char* address, std::function<void()> onFailure) override {
        opened.push_back(address);
        if (browserFails) {
            onFailure();
        }
    }

    fs::path answer;
    bool browserFails = false;
    std::function<void()> duringMessage;
    std::vector<std::string> asked;
    std::vector<std::string> told;
    std::vector<MessageIcon> icons;
    std::vector<std::string> opened;
};

class PanelCommandsTest : public ::testing::Test {
  protected:
    // Files written by the test are complete at once.
    void SetUp() override {
        platform::SetSettleTime(std::chrono::nanoseconds::zero());
        platform::SetResumeTime(std::chrono::nanoseconds::zero());
    }
    void TearDown() override {
        platform::SetSettleTime(platform::kDefaultSettleTime);
        platform::SetResumeTime(platform::kDefaultResumeTime);
    }

    TempDir dir;
    SettingsModel live{dir.path() / "qnlset.dat", [](const std::string&) {}};
    FakeToolkit toolkit;
};

} // namespace

TEST_F(PanelCommandsTest, ChangePromptsFromTheDefaultAndCancelChangesNothing) {
    live.SetSharedFolder(dir.text());
    toolkit.answer = fs::path();
    PanelCommands commands(live, toolkit);
    commands.ChangeSharedFolder();
    commands.ChangeMp3Folder();
    EXPECT_EQ(toolkit.asked, (std::vector<std::string>{"Enter the new shared folder...|c:\\incoming\\",
                                                       "Enter the new mp3 folder...|c:\\mp3s\\"}));
    EXPECT_EQ(live.Values().SharedFolder, dir.text()) << "Cancel gives the empty text";
}

// A folder typed at "change" is saved at once; one that the settings file cannot hold is
// refused with a message saying why, before it shows: the label and the file stay as they were.
TEST_F(PanelCommandsTest, ChangeRefusesAFolderThatTheSettingsFileCannotHold) {
    struct Case {
        const char* what;
        fs::path text;
        const char* message; // nullptr: taken and saved
    };
    std::vector<Case> cases{
        {"commas and quotes alone", test::FromBytes("/a,b \"c\"/"), nullptr},
        {"a line feed", test::FromBytes("/a\nb/"), kFolderHoldsFieldBreak},
        {"a carriage return", test::FromBytes("/a\rb/"), kFolderHoldsFieldBreak},
        {"quote, comma, quote", test::FromBytes("/a\",\"b/"), kFolderHoldsFieldBreak},
        {"quote, comma, quote with blanks", test::FromBytes("/a\" ,\t\"b/"), kFolderHoldsFieldBreak},
    };
#ifdef _WIN32
    // The settings file holds the ANSI code page; the test runner pins it to 1252, for which
    // these rows are written.
    if (::GetACP() == 1252) {
        cases.push_back({"Cyrillic under code page 1252",
                         fs::path(L"c:\\\u043c\u0443\u0437\u044b\u043a\u0430\\"), kFolderOutsideCodePage});
        cases.push_back({"Western letters under code page 1252", fs::path(L"c:\\m\u00fasica\\"), nullptr});
        // Letters that the code page would give a look-alike for ("best fit"): the read-back
        // check refuses them too, but the user must hear which rule they break.
        cases.push_back(
            {"l with stroke under code page 1252", fs::path(L"c:\\\u0142\\"), kFolderOutsideCodePage});
        cases.push_back(
            {"capital omega under code page 1252", fs::path(L"c:\\\u03a9\\"), kFolderOutsideCodePage});
    }
#endif
    const std::string old = "\"/old/shared/\",\"/old/mp3s/\",0,1\r\n";
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path()); // the commands save in the working folder
    for (const Case& c : cases) {
        for (const bool shared : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (shared ? " as shared folder" : " as mp3 folder"));
            test::WriteFile(dir.path() / "qnlset.dat", old);
            live.Assign({"/old/shared/", "/old/mp3s/", 0, 1});
            toolkit.told.clear();
            toolkit.icons.clear();
            toolkit.answer = c.text;
            PanelCommands commands(live, toolkit);
            shared ? commands.ChangeSharedFolder() : commands.ChangeMp3Folder();
            Settings expected = live.Values();
            if (c.message == nullptr) {
                (shared ? expected.SharedFolder : expected.Mp3Folder) = c.text;
                EXPECT_TRUE(toolkit.told.empty());
                EXPECT_NE(test::ReadFile(dir.path() / "qnlset.dat"), old) << "not saved";
            } else {
                expected = {"/old/shared/", "/old/mp3s/", 0, 1};
                EXPECT_EQ(toolkit.told, std::vector<std::string>{c.message});
                EXPECT_EQ(toolkit.icons, std::vector<MessageIcon>{MessageIcon::Stop});
                EXPECT_EQ(test::ReadFile(dir.path() / "qnlset.dat"), old);
            }
            EXPECT_TRUE(live.Values() == expected)
                << "the label holds " << test::Bytes(live.Values().SharedFolder) << " and "
                << test::Bytes(live.Values().Mp3Folder);
            EXPECT_EQ(test::NamesIn(dir.path()), std::vector<std::string>{"qnlset.dat"});
        }
    }
    fs::current_path(previous);
}

TEST_F(PanelCommandsTest, HomePageFailureSaysSoWithTheStopIcon) {
    PanelCommands commands(live, toolkit);
    commands.OpenHomePage();
    EXPECT_TRUE(toolkit.told.empty());
    toolkit.browserFails = true;
    commands.OpenHomePage();
    EXPECT_EQ(toolkit.opened,
              (std::vector<std::string>{"https://www.quenlith.com/", "https://www.quenlith.com/"}));
    EXPECT_EQ(toolkit.told, std::vector<std::string>{"Error opening browser."});
    EXPECT_EQ(toolkit.icons, std::vector<MessageIcon>{MessageIcon::Stop});
}

// A tick that arrives while the pass waits on its alert must not start a second pass.
TEST_F(PanelCommandsTest, TickDuringAnAlertStartsNoSecondPass) {
    TempDir shared;
    TempDir mp3;
    test::WriteFile(shared.path() / "a.mp3", "a");
    test::WriteFile(shared.path() / "b.mp3", "b");
    live.Assign({shared.text(), mp3.text(), kChecked, kChecked});
    PanelCommands commands(live, toolkit);
    int nestedTicks = 0;
    toolkit.duringMessage = [&] {
        EXPECT_TRUE(commands.PassRunning());
        ++nestedTicks;
        // The nested tick returns at once: it shows nothing and moves nothing.
        const std::size_t shown = toolkit.told.size();
        const std::vector<std::string> moved = test::NamesIn(mp3.path());
        commands.PassTick();
        EXPECT_EQ(toolkit.told.size(), shown) << "a second pass showed an alert inside the first one's";
        EXPECT_EQ(test::NamesIn(mp3.path()), moved) << "a second pass moved a file";
    };
    commands.PassTick();
    EXPECT_EQ(nestedTicks, 2);
    EXPECT_EQ(toolkit.told.size(), 2U) << "one alert per moved file, none stacked";
    EXPECT_FALSE(commands.PassRunning());
    EXPECT_EQ(test::NamesIn(mp3.path()), (std::vector<std::string>{"a.mp3", "b.mp3"}));
}

// The new place is worked out in single precision, as the origin is kept: values with fractions
// of a twip that float rounds otherwise than double show it.
TEST(DragHandleTest, DraggedPositionIsSinglePrecisionArithmetic) {
    struct Case {
        const char* what;
        float originX, originY;
        double windowX, windowY;
        float x, y;
        float newX, newY;
    };
    const Case cases[] = {
        {"whole twips, exact in either precision", 300.0F, 100.0F, 1500, 3000, 450.0F, 145.0F, 1650.0F,
         3045.0F},
        {"pointer at the handle's corner", 300.0F, 100.0F, 1500, 3000, 0.0F, 0.0F, 1200.0F, 2900.0F},
        // In double these give 1649.4000244140625 and 3004.39990234375.
        {"fractions of a twip, rounded at every step", 300.7F, 2.9F, 1500, 3000, 450.1F, 7.3F,
         1649.39990234375F, 3004.400146484375F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PressDragHandle(c.originX, c.originY);
        EXPECT_EQ(DragOriginX, c.originX);
        EXPECT_EQ(DragOriginY, c.originY);
        const TwipsPoint there = DraggedPosition(c.windowX, c.windowY, c.x, c.y);
        EXPECT_EQ(there.x, c.newX) << std::setprecision(17) << "x is " << there.x;
        EXPECT_EQ(there.y, c.newY) << std::setprecision(17) << "y is " << there.y;
    }
    PressDragHandle(0.0F, 0.0F);
}

namespace {

// Windows that a window manager may keep partly on the screen: a move above `top` stops there.
struct FakeWindows {
    void MoveMain(Point place) { main = {place.x, std::max(place.y, top)}; }

    Point main{146, 167};
    int top = -1000;
    bool mainShown = true;
    bool barShown = false;
};

// Folds and restores `windows` as each front end does.
void Collapse(Fold& fold, FakeWindows& windows) {
    windows.barShown = true;
    windows.MoveMain(fold.Collapse(windows.main, 1667));
    windows.mainShown = false;
}

bool Restore(const Fold& fold, FakeWindows& windows) {
    if (!MayRestore(windows.barShown)) {
        return false;
    }
    windows.MoveMain(fold.Home());
    windows.barShown = false;
    windows.mainShown = true;
    return true;
}

} // namespace

TEST(FoldingTest, RestoreReturnsToTheExactPlaceEachTime) {
    FakeWindows windows;
    Fold fold;
    EXPECT_FALSE(Restore(fold, windows)) << "not collapsed";
    for (int round = 0; round < 2; ++round) {
        Collapse(fold, windows);
        EXPECT_TRUE(windows.barShown);
        EXPECT_FALSE(windows.mainShown);
        EXPECT_EQ(windows.main.y, -1000) << "the move up was cut short";
        EXPECT_TRUE(Restore(fold, windows));
        EXPECT_EQ(windows.main.x, 146);
        EXPECT_EQ(windows.main.y, 167);
        EXPECT_TRUE(windows.mainShown);
        EXPECT_FALSE(windows.barShown);
    }
}

TEST(DesignTest, PanelOutlineAndBarPlaceFollowTheDpi) {
    const auto outline = PanelOutline(96, 96);
    EXPECT_EQ(outline[1].x, 7);
    EXPECT_EQ(outline[1].y, 7);
    EXPECT_EQ(outline[3].x, 388);
    EXPECT_EQ(outline[3].y, 82);
    const auto large = PanelOutline(120, 144);
    EXPECT_EQ(large[3].x, 485);
    EXPECT_EQ(large[3].y, 123);
    EXPECT_EQ(BarLeft(0, 1280, 47, 96), 617);
    EXPECT_EQ(BarLeft(1280, 1920, 59, 120), 1280 + 931);
    EXPECT_EQ(TwipsToPixels(7440, 96), 496);
    EXPECT_EQ(TwipsToPixels(7440, 0), 496) << "an unknown dpi counts as 96";
}
