// The program itself on an X server with a window manager, driven by the pointer as a user
// drives it: folding and unfolding the panel, its windows' icons, closing its other windows,
// and its end while a prompt waits. Run through with_x11.sh.
#include "processes.h"
#include "test_support.h"

#include <QGuiApplication>
#include <QPoint>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <xcb/xcb.h>

namespace {

using namespace std::chrono_literals;
using quenlith::test::Child;
using quenlith::test::HasTool;
using quenlith::test::ReadFile;
using quenlith::test::Shell;
using quenlith::test::TempDir;
using quenlith::test::WaitFor;

// Window titles, as xdotool patterns.
const char* const kPanel = "^Quenlith helper$";
const char* const kBar = "^Form2$";
const char* const kFileList = "^File list$";
const char* const kDialog = "^Quenlith Helper 1.2$"; // an alert or a prompt

// Places inside the windows, in pixels: on the panel's shared folder "change", the middle of
// its "/\", "X" and "current files", of the bar's "V", and a place on its "qlx".
const QPoint kChangeSharedButton(21, 25);
const QPoint kCollapseButton(350, 9);
const QPoint kCloseButton(370, 9);
const QPoint kCurrentFilesButton(339, 61);
const QPoint kRestoreButton(36, 9);
const QPoint kBarHandle(8, 8);

class ProgramX11Test : public ::testing::Test {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
            GTEST_SKIP() << "needs an X server (run through with_x11.sh)";
        }
        if (!HasTool("xdotool") || !HasTool("xwininfo")) {
            GTEST_SKIP() << "needs xdotool and xwininfo";
        }
    }

    // Starts the program in a folder of its own, with `settings` as its settings file when
    // given, and waits for its panel.
    void Start(const std::string& settings = {}, const std::string& platform = {}) {
        if (!settings.empty()) {
            quenlith::test::WriteFile(dir_.path() / "qnlset.dat", settings);
        }
        program_ = Launch("errors", platform);
        ASSERT_TRUE(program_->started());
        ASSERT_TRUE(WaitFor([&] { return !(panel_ = Visible(kPanel)).empty(); })) << Errors();
    }

    // The program in the test's folder, with the display's environment, QT_QPA_PLATFORM set to
    // `platform` when given; its standard error goes to the file `errors` there.
    std::unique_ptr<Child> Launch(const char* errors, const std::string& platform = {}) const {
        std::vector<std::string> environment;
        for (const char* name :
             {"PATH", "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM",
              "DBUS_SESSION_BUS_ADDRESS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                environment.push_back(
                    std::string(name) + "=" +
                    (name == std::string("QT_QPA_PLATFORM") && !platform.empty() ? platform : value));
            }
        }
        return std::make_unique<Child>(QUENLITH_HELPER, dir_.path(), environment, dir_.path() / errors);
    }

    std::string Errors() const { return ReadFile(dir_.path() / "errors"); }

    // The ids of the viewable windows titled `title`, one a line.
    static std::string AllVisible(const char* title) {
        std::string ids;
        Shell(std::string("xdotool search --onlyvisible --name '") + title + "' 2>/dev/null", &ids);
        return ids;
    }

    // The id of the one viewable window titled `title`, or "" when there is none.
    static std::string Visible(const char* title) {
        std::string ids;
        if (Shell(std::string("xdotool search --onlyvisible --name '") + title + "' 2>/dev/null", &ids) !=
            0) {
            return {};
        }
        return ids.substr(0, ids.find('\n'));
    }

    // A left click at `at` inside the window `id`, through the pointer.
    static void Click(const std::string& id, QPoint at) {
        ASSERT_EQ(Shell("xdotool mousemove --window " + id + " " + std::to_string(at.x()) + " " +
                        std::to_string(at.y()) + " click 1"),
                  0);
    }

    // Sends `keys` to the window `id`, once it has the focus.
    static void Keys(const std::string& id, const std::string& keys) {
        ASSERT_EQ(Shell("xdotool windowactivate --sync " + id + " key " + keys), 0);
    }

    // Drags by the left button from `at` inside the window `id` by `by`.
    static void Drag(const std::string& id, QPoint at, QPoint by) {
        ASSERT_EQ(Shell("xdotool mousemove --window " + id + " " + std::to_string(at.x()) + " " +
                        std::to_string(at.y()) + " mousedown 1 mousemove_relative -- " +
                        std::to_string(by.x()) + " " + std::to_string(by.y()) + " mouseup 1"),
                  0);
    }

    // Asks the window manager to close the window `id`, as a taskbar or a title bar's close box
    // does (_NET_CLOSE_WINDOW). A key binding such as Alt+F4 would do the same, but a compositor
    // takes its keys from its own input, not from the XWayland events that xdotool makes.
    static void CloseByWindowManager(const std::string& id) {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(connection), 0);
        const char name[] = "_NET_CLOSE_WINDOW";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
        ASSERT_NE(atom, nullptr);
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = static_cast<xcb_window_t>(std::stoul(id));
        message.type = atom->atom;
        message.data.data32[0] = XCB_CURRENT_TIME;
        message.data.data32[1] = 2; // from a pager: the user's own request
        std::free(atom);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_send_event(connection, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&message));
        // A round trip, so that the request has reached the server before the connection ends.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        xcb_disconnect(connection);
    }

    // Where the window `id` lies on the screen, as the X server has it.
    static QPoint Position(const std::string& id) {
        std::string info;
        Shell("xwininfo -id " + id, &info);
        std::smatch x;
        std::smatch y;
        if (!std::regex_search(info, x, std::regex(R"(Absolute upper-left X: +(-?\d+))")) ||
            !std::regex_search(info, y, std::regex(R"(Absolute upper-left Y: +(-?\d+))"))) {
            return {-100000, -100000};
        }
        return {std::stoi(x[1]), std::stoi(y[1])};
    }

    // The window's icon as the window manager reads it (_NET_WM_ICON), or "" when it has none.
    static std::string Icon(const std::string& id) {
        std::string icon;
        Shell("xprop -id " + id + " -notype 32c _NET_WM_ICON", &icon);
        const auto values = icon.find('=');
        return values == std::string::npos ? std::string() : icon.substr(values);
    }

    // Folds the panel into the bar and waits until only the bar shows; returns the bar's id.
    std::string Fold() {
        Click(panel_, kCollapseButton);
        std::string bar;
        EXPECT_TRUE(WaitFor([&] { return !(bar = Visible(kBar)).empty() && Visible(kPanel).empty(); }))
            << "the bar did not replace the panel";
        return bar;
    }

    // Unfolds the panel by the bar's "V" and waits until only the panel shows. The panel may
    // come back as a new window (on weston), which panel_ then names.
    void Unfold(const std::string& bar) {
        Click(bar, kRestoreButton);
        std::string panel;
        EXPECT_TRUE(WaitFor([&] { return Visible(kBar).empty() && !(panel = Visible(kPanel)).empty(); }))
            << "the panel did not replace the bar";
        if (!panel.empty()) {
            panel_ = panel;
        }
    }

    TempDir dir_;
    std::unique_ptr<Child> program_;
    std::string panel_;
};

// Whatever platform the environment asks for, the program runs on the X server it finds
// (XWayland in a Wayland session): it shows its panel, and ends cleanly.
class PlatformX11Test : public ProgramX11Test, public ::testing::WithParamInterface<std::string> {};

TEST_P(PlatformX11Test, RunsOnXWhateverPlatformIsAskedFor) {
    Start({}, GetParam());
    EXPECT_TRUE(program_->Running()) << Errors();
    ASSERT_EQ(::kill(program_->pid(), SIGTERM), 0);
    ASSERT_TRUE(program_->Wait(10s)) << "still running after the signal";
    ASSERT_TRUE(WIFEXITED(program_->status())) << "ended by signal " << WTERMSIG(program_->status());
    EXPECT_EQ(WEXITSTATUS(program_->status()), 0);
    EXPECT_EQ(Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Program, PlatformX11Test, ::testing::Values("wayland", "wayland;xcb", "xcb"),
                         [](const auto& test) {
                             std::string name = test.param;
                             std::erase(name, ';');
                             return name;
                         });

// A second start in the same folder starts no second mover: it brings the first's panel
// forward and ends with no window of its own, and the first goes on moving.
TEST_F(ProgramX11Test, ASecondStartInTheSameFolderEndsAndLeavesTheFirstMoving) {
    const std::string folder = dir_.text().native();
    std::filesystem::create_directories(dir_.path() / "in");
    std::filesystem::create_directories(dir_.path() / "out");
    const std::string record = "\"" + folder + "in/\",\"" + folder + "out/\",1,0\r\n";
    Start(record);
    const std::unique_ptr<Child> second = Launch("second-errors");
    ASSERT_TRUE(second->started());
    ASSERT_TRUE(second->Wait(30s)) << "the second program did not end on its own";
    ASSERT_TRUE(WIFEXITED(second->status())) << "ended by signal " << WTERMSIG(second->status());
    EXPECT_EQ(WEXITSTATUS(second->status()), 0);
    EXPECT_EQ(ReadFile(dir_.path() / "second-errors"), "");
    EXPECT_EQ(AllVisible(kPanel), panel_ + "\n") << "a second panel showed";
    EXPECT_EQ(ReadFile(dir_.path() / "qnlset.dat"), record);

    quenlith::test::WriteDownload(dir_.path() / "in" / "song.mp3", "music");
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(dir_.path() / "out" / "song.mp3"); }))
        << "the first program stopped moving";
    EXPECT_TRUE(program_->Running()) << Errors();
}

// Each unfold puts the panel back where it was at its fold, however many times: the program's
// own idea of its place, which the next fold starts from, must stay the true one.
TEST_F(ProgramX11Test, EachUnfoldPutsThePanelBackWhereItWas) {
    Start();
    // A compositor may show the window for a moment where it has not placed it yet.
    const QPoint home(153, 174);
    ASSERT_TRUE(WaitFor([&] { return Position(panel_) == home; }, 5s))
        << "shown at " << Position(panel_).x() << "," << Position(panel_).y();
    for (int fold = 1; fold <= 3; ++fold) {
        SCOPED_TRACE("fold " + std::to_string(fold));
        const std::string bar = Fold();
        ASSERT_FALSE(bar.empty());
        Unfold(bar);
        EXPECT_TRUE(WaitFor([&] { return Position(panel_) == home; }, 5s))
            << "back at " << Position(panel_).x() << "," << Position(panel_).y();
    }
    EXPECT_TRUE(program_->Running()) << Errors();
}

// "X", clicked through the pointer, ends the program at once and cleanly.
TEST_F(ProgramX11Test, XEndsTheProgram) {
    Start();
    Click(panel_, kCloseButton);
    ASSERT_TRUE(program_->Wait(30s)) << "still running after its \"X\"";
    ASSERT_TRUE(WIFEXITED(program_->status())) << "ended by signal " << WTERMSIG(program_->status());
    EXPECT_EQ(WEXITSTATUS(program_->status()), 0);
    EXPECT_EQ(Errors(), "");
}

// The bar and the file list show the program's icon, as the panel does, not a generic one.
TEST_F(ProgramX11Test, EveryWindowShowsTheProgramsIcon) {
    Start();
    const std::string icon = Icon(panel_);
    ASSERT_FALSE(icon.empty()) << "the panel has no icon";
    const std::string bar = Fold();
    ASSERT_FALSE(bar.empty());
    EXPECT_TRUE(Icon(bar) == icon) << "the bar's icon begins " << Icon(bar).substr(0, 40);
    Unfold(bar);
    Click(panel_, kCurrentFilesButton);
    std::string fileList;
    ASSERT_TRUE(WaitFor([&] { return !(fileList = Visible(kFileList)).empty(); }))
        << "the file list did not show";
    EXPECT_TRUE(Icon(fileList) == icon) << "the file list's icon begins " << Icon(fileList).substr(0, 40);
}

// Closing a window must never end the program, nor fold or unfold it: neither the alert, the
// only window of the program that Qt counts as primary while the panel is folded, nor the file
// list. Each step ends with a drag of the bar that the program has to follow, so that it has
// handled all that the step set off before the test looks.
TEST_F(ProgramX11Test, ClosingTheAlertOrTheFileListWhileFoldedKeepsItRunningAndFolded) {
    const std::string folder = dir_.text().native();
    std::filesystem::create_directories(dir_.path() / "in");
    std::filesystem::create_directories(dir_.path() / "out");
    Start("\"" + folder + "in/\",\"" + folder + "out/\",1,1\r\n");
    Click(panel_, kCurrentFilesButton);
    ASSERT_TRUE(WaitFor([&] { return !Visible(kFileList).empty(); })) << "the file list did not show";
    const std::string bar = Fold();
    ASSERT_FALSE(bar.empty());
    const auto stillFolded = [&](const char* after) {
        SCOPED_TRACE(after);
        const QPoint from = Position(bar);
        Drag(bar, kBarHandle, {12, 9});
        ASSERT_TRUE(WaitFor([&] { return Position(bar) == from + QPoint(12, 9); }))
            << "the bar did not follow the drag; it shows: " << !Visible(kBar).empty();
        EXPECT_TRUE(program_->Running()) << Errors();
        EXPECT_TRUE(Visible(kPanel).empty()) << "the panel unfolded";
    };

    // The pass after the next 7.5-s tick moves the file and announces it.
    quenlith::test::WriteDownload(dir_.path() / "in" / "song.mp3", "music");
    std::string alert;
    ASSERT_TRUE(WaitFor([&] { return !(alert = Visible(kDialog)).empty(); })) << "no alert showed";
    Keys(alert, "Return");
    ASSERT_TRUE(WaitFor([&] { return Visible(kDialog).empty(); })) << "the alert did not close";
    stillFolded("the alert closed");
    EXPECT_FALSE(Visible(kFileList).empty()) << "the file list closed with the alert";

    CloseByWindowManager(Visible(kFileList));
    ASSERT_TRUE(WaitFor([&] { return Visible(kFileList).empty(); })) << "the file list did not close";
    stillFolded("the file list closed");

    Unfold(bar);
    EXPECT_TRUE(program_->Running()) << Errors();
}

// The desktop session ends while the program waits in a prompt: the process ends at once,
// cleanly, and writes nothing.
class ProgramSignalX11Test : public ProgramX11Test, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramSignalX11Test, SignalWhileAPromptWaitsEndsTheProcess) {
    const std::string record = "\"" + dir_.text().native() + "\",\"" + dir_.text().native() + "\",0,0\r\n";
    Start(record);
    Click(panel_, kChangeSharedButton);
    ASSERT_TRUE(WaitFor([] { return !Visible(kDialog).empty(); }, 10s)) << "the prompt did not show";
    ASSERT_TRUE(program_->Running());
    ASSERT_EQ(::kill(program_->pid(), GetParam()), 0);
    ASSERT_TRUE(program_->Wait(10s)) << "still running after the signal";
    ASSERT_TRUE(WIFEXITED(program_->status())) << "ended by signal " << WTERMSIG(program_->status());
    EXPECT_EQ(WEXITSTATUS(program_->status()), 0);
    EXPECT_EQ(ReadFile(dir_.path() / "qnlset.dat"), record);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignalX11Test, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& test) { return std::string(sigabbrev_np(test.param)); });

} // namespace
