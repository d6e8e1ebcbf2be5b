// The collapsed bar and the file list window as a window manager sees them: on Xvfb with
// openbox, read back through the X server.
#include "collapsed_bar.h"
#include "controls.h"
#include "file_list_window.h"
#include "window_tools.h"

#include "quenlith/listing.h"
#include "test_support.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace quenlith::qt;

namespace {

using quenlith::test::Control;

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// A private connection, so that what it reads is the server's state, not Qt's idea of it.
class X {
  public:
    X() : connection_(xcb_connect(nullptr, nullptr)) {}
    ~X() { xcb_disconnect(connection_); }

    bool Ok() const { return xcb_connection_has_error(connection_) == 0; }

    xcb_atom_t Atom(const char* name) {
        Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(
                connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name),
                nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    bool HasState(const QWidget& window, const char* state) { return Lists(window, "_NET_WM_STATE", state); }

    // Whether the window's atom list `property` holds `atom`.
    bool Lists(const QWidget& window, const char* property, const char* atom) {
        const xcb_atom_t wanted = Atom(atom);
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(
                connection_,
                xcb_get_property(connection_, 0, Id(window), Atom(property), XCB_ATOM_ATOM, 0, 64), nullptr),
            &std::free);
        if (!reply || reply->format != 32) {
            return false;
        }
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        const auto count =
            static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / sizeof(xcb_atom_t);
        return std::find(atoms, atoms + count, wanted) != atoms + count;
    }

    bool AboveAndOffTaskbar(const QWidget& window) {
        return HasState(window, "_NET_WM_STATE_ABOVE") && HasState(window, "_NET_WM_STATE_SKIP_TASKBAR");
    }

    bool Viewable(const QWidget& window) {
        Reply<xcb_get_window_attributes_reply_t> reply(
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, Id(window)),
                                            nullptr),
            &std::free);
        return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // The window that the window manager has made the active one.
    WId Active() {
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(
                connection_,
                xcb_get_property(connection_, 0, Root(), Atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
                nullptr),
            &std::free);
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4) {
            return 0;
        }
        return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    }

    // The window's own area (frame excluded), in root coordinates.
    QRect Geometry(const QWidget& window) {
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, Id(window)), nullptr),
            &std::free);
        if (!geometry) {
            return {};
        }
        Reply<xcb_translate_coordinates_reply_t> origin(
            xcb_translate_coordinates_reply(
                connection_, xcb_translate_coordinates(connection_, Id(window), geometry->root, 0, 0),
                nullptr),
            &std::free);
        if (!origin) {
            return {};
        }
        return {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
    }

    // Changes a property of the root window. The window manager now and then leaves a request
    // unhandled until some other event reaches it; this is such an event.
    void Poke() {
        ++pokes_;
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, Root(), Atom("_QUENLITH_POKE"),
                            XCB_ATOM_CARDINAL, 32, 1, &pokes_);
        xcb_flush(connection_);
    }

  private:
    xcb_window_t Root() const { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root; }
    static xcb_window_t Id(const QWidget& window) { return static_cast<xcb_window_t>(window.winId()); }
    xcb_connection_t* connection_;
    std::uint32_t pokes_ = 0;
};

class X11Test : public ::testing::Test {
  protected:
    // Runs the event loop until `done` holds or fifteen seconds have passed: a window manager
    // busy beside many other test displays can take seconds to answer.
    bool WaitFor(const std::function<bool()>& done) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > 15000) {
                return false;
            }
            x.Poke();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
        return true;
    }

    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_TRUE(x.Ok());
        if (QStandardPaths::findExecutable("xdotool").isEmpty()) {
            GTEST_SKIP() << "xdotool is not installed";
        }
        mainWindow.setWindowFlag(Qt::FramelessWindowHint);
        mainWindow.setGeometry(300, 400, 381, 75);
        mainWindow.show();
        ASSERT_TRUE(WaitFor([&] { return x.Viewable(mainWindow); }));
        Activate(mainWindow);
    }

    // Makes `window` the active one, as the user's click on "/\", "V" or "current files" does:
    // KWin hides the utility windows (the bar, the file list) of a program that is not active
    // while another window of it is shown.
    void Activate(const QWidget& window) {
        ASSERT_EQ(QProcess::execute("xdotool", {"windowactivate", "--sync", QString::number(window.winId())}),
                  0);
        ASSERT_TRUE(WaitFor([&] { return x.Active() == window.winId(); }));
    }

    X x;
    QWidget mainWindow; // stands in for the main window
    Collapser collapser{mainWindow};
};

TEST_F(X11Test, TheBarIsTheLabelAtTheTopCentreAboveAllAndOffTheTaskbar) {
    ASSERT_EQ(WindowTools::TwipsToPixelsX(705), 47) << "this display should have 96 dpi";
    const QRect home = x.Geometry(mainWindow);

    collapser.Collapse();
    CollapsedBar& bar = *collapser.Bar();
    ASSERT_TRUE(WaitFor([&] { return x.Viewable(bar) && x.AboveAndOffTaskbar(bar); }))
        << "above " << x.HasState(bar, "_NET_WM_STATE_ABOVE") << ", skip taskbar "
        << x.HasState(bar, "_NET_WM_STATE_SKIP_TASKBAR");
    const QRect shown = x.Geometry(bar);
    EXPECT_EQ(shown.size(), QSize(47, 18));
    EXPECT_EQ(shown.top(), 0);
    const int screenWidth = bar.screen()->geometry().width();
    EXPECT_LE(std::abs(2 * shown.left() + shown.width() - screenWidth), 2) << "left " << shown.left();
    EXPECT_TRUE(WaitFor([&] { return !x.Viewable(mainWindow); }))
        << "the main window is unmapped while collapsed";

    Control<QPushButton>(bar, "Command1").click();
    ASSERT_TRUE(WaitFor([&] { return x.Viewable(mainWindow) && !x.Viewable(bar); }));
    EXPECT_TRUE(WaitFor([&] { return x.Geometry(mainWindow) == home; }))
        << "back at " << x.Geometry(mainWindow).x() << "," << x.Geometry(mainWindow).y();

    // A hide drops the window manager's state; the second show must bring it back.
    Activate(mainWindow);
    collapser.Collapse();
    EXPECT_TRUE(WaitFor([&] { return x.Viewable(bar) && x.AboveAndOffTaskbar(bar); }));
    EXPECT_TRUE(WaitFor([&] { return !x.Viewable(mainWindow); }));
}

TEST_F(X11Test, DraggingTheLabelMovesTheBarAndTheNextCollapseShowsItThere) {
    collapser.Collapse();
    CollapsedBar& bar = *collapser.Bar();
    // At its place at the top edge, as the window manager and the program both have it: a
    // window manager may map it elsewhere first (KWin does, under load).
    ASSERT_TRUE(WaitFor([&] {
        return x.Viewable(bar) && x.Geometry(bar).top() == 0 && x.Geometry(bar).topLeft() == bar.pos();
    })) << "bar at "
        << x.Geometry(bar).x() << "," << x.Geometry(bar).y();
    const QRect placed = x.Geometry(bar);

    const QPoint grip = placed.topLeft() + QPoint(6, 6); // on "qlx", clear of the button
    const auto xdotool = [](const QStringList& args) { return QProcess::execute("xdotool", args); };
    ASSERT_EQ(xdotool({"mousemove", QString::number(grip.x()), QString::number(grip.y())}), 0);
    ASSERT_TRUE(WaitFor([&] { return Control<QLabel>(bar, "Label1").underMouse(); }))
        << "pointer at " << QCursor::pos().x() << "," << QCursor::pos().y() << ", bar at "
        << x.Geometry(bar).x() << "," << x.Geometry(bar).y();
    ASSERT_EQ(xdotool({"mousedown", "1"}), 0);
    ASSERT_EQ(xdotool({"mousemove", QString::number(grip.x() + 120), QString::number(grip.y() + 60)}), 0);
    ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
    const QPoint dragged = placed.topLeft() + QPoint(120, 60);
    ASSERT_TRUE(WaitFor([&] { return x.Geometry(bar).topLeft() == dragged; }))
        << "bar at " << x.Geometry(bar).x() << "," << x.Geometry(bar).y();

    Control<QPushButton>(bar, "Command1").click();
    ASSERT_TRUE(WaitFor([&] { return !x.Viewable(bar); }));
    Activate(mainWindow);
    collapser.Collapse();
    ASSERT_TRUE(WaitFor([&] { return x.Viewable(bar); }));
    EXPECT_TRUE(WaitFor([&] { return x.Geometry(bar).topLeft() == dragged; }))
        << "bar at " << x.Geometry(bar).x() << "," << x.Geometry(bar).y();
}

TEST_F(X11Test, TheFileListIsAboveAllAndOffTheTaskbarAtItsDesignPlaceEachTimeItLoads) {
    quenlith::test::TempDir shared;
    quenlith::test::WriteFile(shared.path() / "song.mp3", "x");
    quenlith::test::FakeLiveSettings live;
    live.values.SharedFolder = shared.text();
    quenlith::Listing allFiles{quenlith::kAllFilesPattern};
    quenlith::Listing mp3Files{quenlith::kMp3Pattern};
    CurrentFiles currentFiles;
    const QRect design = WindowTools::TwipsRect({1140, 1515, 6390, 3225});
    const auto fill = [&](quenlith::frontend::NameList& list) {
        return quenlith::frontend::FillCurrentFiles(live, allFiles, mp3Files, list);
    };

    for (int load = 0; load < 2; ++load) {
        currentFiles.Show(fill);
        FileListWindow& window = *currentFiles.Window();
        ASSERT_TRUE(WaitFor([&] { return x.Viewable(window) && x.AboveAndOffTaskbar(window); }))
            << "load " << load;
        EXPECT_TRUE(WaitFor([&] { return x.Geometry(window) == design; }))
            << "load " << load << ": at " << x.Geometry(window).x() << "," << x.Geometry(window).y();
        // Minimised through the window manager, it has no taskbar button to come back by. Not
        // every window manager lets a utility window be minimised (mutter and KWin do not).
        if (load == 0 && x.Lists(window, "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MINIMIZE")) {
            window.showMinimized();
            ASSERT_TRUE(WaitFor([&] { return !x.Viewable(window); }));
            currentFiles.Show(fill);
            EXPECT_TRUE(WaitFor([&] { return x.Viewable(window); })) << "brought back by the next use";
        }
        window.move(window.pos() + QPoint(50, 50));
        window.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(currentFiles.Window(), nullptr);
    }
}

} // namespace
