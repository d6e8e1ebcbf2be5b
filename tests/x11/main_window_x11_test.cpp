// The main window on a real X server with a window manager: what shows on the screen, the
// taskbar entry and dragging the title with the pointer. Run through with_x11.sh.
#include "controls.h"
#include "dialogs.h"
#include "main_window.h"
#include "processes.h"
#include "test_support.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace quenlith::qt;

namespace {

using quenlith::test::Control;
using quenlith::test::HasTool;
using quenlith::test::TempDir;

// The panel's place on the screen, which the main window is: the design position of the client
// area plus the panel's offset inside it.
const QRect kPanel(146 + 7, 167 + 7, 381, 75);
const QColor kBackdrop(255, 0, 255);

QString Tool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The part `area` of the root window of the X display `display`, as ImageMagick's import reads it.
QImage Shown(const QString& display, const QRect& area) {
    QProcess import;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    import.setProcessEnvironment(environment);
    import.start(
        "import",
        {"-window", "root", "-crop",
         QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y()),
         "+repage", "png:-"});
    if (!import.waitForFinished(30000) || import.exitCode() != 0) {
        return {};
    }
    return QImage::fromData(import.readAllStandardOutput(), "PNG");
}

// A plain full-screen window of one colour under everything, so that whatever the panel does
// not cover shows as that colour.
class Backdrop : public QWidget {
  public:
    Backdrop() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
        setGeometry(QGuiApplication::primaryScreen()->geometry());
        QPalette palette;
        palette.setColor(QPalette::Window, kBackdrop);
        setPalette(palette);
        setAutoFillBackground(true);
    }
};

class MainWindowX11Test : public ::testing::Test {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
            GTEST_SKIP() << "needs an X server (run through with_x11.sh)";
        }
        Dialogs::ResetForTest();
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override {
        if (!previous_.empty()) {
            std::filesystem::current_path(previous_);
        }
    }

    // Loads and shows the window and waits until the window manager has mapped it in place.
    void Show(MainWindow& window) {
        window.StartUp();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.pos() == kPanel.topLeft(); }, 5000))
            << window.pos().x() << "," << window.pos().y();
        QTest::qWait(200);
    }

    TempDir dir_;
    std::filesystem::path previous_;
};

TEST_F(MainWindowX11Test, OnlyThePanelShowsWhereTheDesignPutsIt) {
    Backdrop backdrop;
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));
    MainWindow window;
    Show(window);
    const QRect around = kPanel.adjusted(-20, -20, 20, 20);
    QImage screen;
    if (const QString shown = qEnvironmentVariable("QUENLITH_DESKTOP_SCREEN"); !shown.isEmpty()) {
        // A compositor that draws into a window on another X server (with_desktop.sh --nested):
        // the picture is read there once the compositor shows the backdrop (the corner lies
        // outside the main window) and the panel's title.
        const QPoint title = kPanel.topLeft() - around.topLeft() + QPoint(1, 5);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                screen = Shown(shown, around);
                return !screen.isNull() && QColor(screen.pixel(0, 0)) == kBackdrop &&
                       QColor(screen.pixel(title)) == QColor(0, 255, 0);
            },
            30000))
            << "the compositor's screen never showed the backdrop and the panel's title";
    } else if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        // On XWayland the compositor draws the screen and the X server holds no picture of it
        // (the root window reads back black). What the X server tells the compositor is checked
        // instead: the window's place and size, which are the panel's, and no shape that a
        // compositor could fail to apply.
        const QString info = Tool("xwininfo", {"-shape", "-id", QString::number(window.winId())});
        for (const QString& line :
             {QStringLiteral("Absolute upper-left X:  %1").arg(kPanel.x()),
              QStringLiteral("Absolute upper-left Y:  %1").arg(kPanel.y()),
              QStringLiteral("Width: %1").arg(kPanel.width()),
              QStringLiteral("Height: %1").arg(kPanel.height()), QStringLiteral("No window shape defined")}) {
            EXPECT_TRUE(info.contains(line))
                << "no \"" << line.toStdString() << "\" in " << info.toStdString();
        }
        return;
    } else {
        window.raise();
        QTest::qWait(200);
        screen = QGuiApplication::primaryScreen()
                     ->grabWindow(0, around.x(), around.y(), around.width(), around.height())
                     .toImage();
    }
    ASSERT_EQ(screen.size(), around.size());
    // A compositor may draw a shadow around the window, the backdrop darker, and a black line
    // just outside it (weston does both).
    const bool shadows = !qEnvironmentVariableIsEmpty("QUENLITH_DESKTOP_SCREEN");
    const QRect outline = kPanel.adjusted(-1, -1, 1, 1);
    const auto backdropShows = [&](QPoint at) {
        const QColor colour(screen.pixel(at));
        return colour == kBackdrop || (shadows && colour.green() == 0 && colour.red() == colour.blue() &&
                                       (colour.red() >= 64 || outline.contains(around.topLeft() + at)));
    };
    int wrong = 0;
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            const bool inPanel = kPanel.contains(around.topLeft() + QPoint(x, y));
            const bool shows = inPanel ? QColor(screen.pixel(x, y)) == kBackdrop : backdropShows({x, y});
            if (inPanel == shows && ++wrong <= 5) {
                ADD_FAILURE() << "pixel " << around.x() + x << "," << around.y() + y
                              << (inPanel ? " inside the panel shows the backdrop"
                                          : " outside the panel is covered");
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    // Below the panel, where the designed client area went on: nothing of the program.
    EXPECT_TRUE(backdropShows(QPoint(kPanel.center().x(), kPanel.bottom() + 10) - around.topLeft()))
        << "the main window shows more than its panel";
    // The panel's edge is the window's black, with the title's green border one pixel inside.
    const QPoint edge = kPanel.topLeft() - around.topLeft() + QPoint(0, 5);
    EXPECT_EQ(QColor(screen.pixel(edge)), QColor(0, 0, 0));
    EXPECT_EQ(QColor(screen.pixel(edge + QPoint(1, 0))), QColor(0, 255, 0));
}

TEST_F(MainWindowX11Test, PanelHasATaskbarEntry) {
    MainWindow window;
    Show(window);
    const QString id = QStringLiteral("0x%1").arg(window.winId(), 0, 16);
    // The window manager lists a window once it manages it, which under load can come after
    // the window is mapped.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QString list = Tool("xprop", {"-root", "_NET_CLIENT_LIST"});
            return list.contains(id + ",") || list.endsWith(id + "\n") || list.endsWith(id);
        },
        10000))
        << Tool("xprop", {"-root", "_NET_CLIENT_LIST"}).toStdString() << " lacks " << id.toStdString();
    const QString state = Tool("xprop", {"-id", id, "_NET_WM_STATE"});
    EXPECT_FALSE(state.contains("_NET_WM_STATE_SKIP_TASKBAR")) << state.toStdString();
    const QString type = Tool("xprop", {"-id", id, "_NET_WM_WINDOW_TYPE"});
    EXPECT_TRUE(type.contains("_NET_WM_WINDOW_TYPE_NORMAL")) << type.toStdString();
    EXPECT_TRUE(Tool("xprop", {"-id", id, "WM_NAME"}).contains("\"Quenlith helper\""));
}

// xdotool one step at a time: each motion must reach the program, and the window must have
// moved, before the next one, as with a real hand.
class XdotoolTest : public MainWindowX11Test {
  protected:
    void SetUp() override {
        MainWindowX11Test::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (!HasTool("xdotool")) {
            GTEST_SKIP() << "xdotool is missing";
        }
    }
    void Xdotool(const QStringList& arguments) {
        Tool("xdotool", arguments);
        QTest::qWait(50);
    }
};

TEST_F(XdotoolTest, DraggingTheTitleMovesThePanelBySameAmount) {
    MainWindow window;
    Show(window);
    const QPoint start = window.pos();
    // On the title, left of the two buttons.
    const QPoint grip = Control<QLabel>(window, "Label5").mapToGlobal(QPoint(100, 8));
    Xdotool({"mousemove", QString::number(grip.x()), QString::number(grip.y())});
    Xdotool({"mousedown", "1"});
    QPoint pointer = grip;
    for (const QPoint step : {QPoint(30, 10), QPoint(45, -4), QPoint(-15, 24)}) {
        pointer += step;
        Xdotool({"mousemove", QString::number(pointer.x()), QString::number(pointer.y())});
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.pos() == start + (pointer - grip); }, 3000))
            << "at " << window.pos().x() << "," << window.pos().y();
    }
    Xdotool({"mouseup", "1"});
    // The X server agrees.
    const QString info = Tool("xwininfo", {"-id", QString::number(window.winId())});
    EXPECT_TRUE(info.contains(QStringLiteral("Absolute upper-left X:  %1").arg(start.x() + 60)))
        << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("Absolute upper-left Y:  %1").arg(start.y() + 30)))
        << info.toStdString();

    // A right-button drag moves nothing.
    const QPoint now = window.pos();
    const QPoint grip2 = Control<QLabel>(window, "Label5").mapToGlobal(QPoint(100, 8));
    Xdotool({"mousemove", QString::number(grip2.x()), QString::number(grip2.y())});
    Xdotool({"mousedown", "3"});
    Xdotool({"mousemove", QString::number(grip2.x() + 40), QString::number(grip2.y() + 20)});
    Xdotool({"mouseup", "3"});
    QTest::qWait(200);
    EXPECT_EQ(window.pos(), now);
}

} // namespace
