// MakeTopmost on a real window manager: keep-above, in place, also when repeated.
#include "window_tools.h"

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace quenlith::qt;

namespace {

// Reads the property through the separate xprop process, so the answer comes from the X server and
// not from Qt's own flags. The text is empty if xprop cannot start.
QString WindowState(const QWidget& window) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window.winId()), QStringLiteral("_NET_WM_STATE")});
    xprop.waitForFinished(10000);
    return QString::fromLocal8Bit(xprop.readAllStandardOutput());
}

TEST(WindowToolsX11Test, MakeTopmostKeepsAShownWindowAboveInPlace) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        GTEST_SKIP() << "needs an X server (run through with_x11.sh)";
    }
    QWidget window;
    window.setGeometry(300, 200, 200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(200);
    // The reference is where the window settled, not the requested 300, 200, since a window
    // manager may place it elsewhere.
    const QRect place = window.geometry();
    EXPECT_FALSE(WindowState(window).contains(QStringLiteral("_NET_WM_STATE_ABOVE")));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first" : "already topmost");
        WindowTools::MakeTopmost(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The window manager changes the state asynchronously, so it is polled, with a new xprop
        // run each time.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return WindowState(window).contains("_NET_WM_STATE_ABOVE"); }, 5000))
            << WindowState(window).toStdString();
        // Leaves time for a late move or hide to arrive before the checks below.
        QTest::qWait(200);
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.geometry(), place);
    }
}

} // namespace
