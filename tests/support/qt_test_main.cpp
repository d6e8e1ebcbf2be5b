// main() of the widget and X11 tests: a QApplication around the GoogleTest run.
#include "quenlith/move_batch.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    // Widget tests run offscreen, also when run by hand or listed at build time. X11 tests run
    // on the display that with_x11.sh gives them, and without one skip instead of Qt aborting;
    // run by ctest (QUENLITH_X11_TEST), which always gives them one, they fail instead.
#ifdef QUENLITH_TEST_ON_X11
    const bool offscreen = qEnvironmentVariableIsEmpty("DISPLAY");
    if (offscreen && !qEnvironmentVariableIsEmpty("QUENLITH_X11_TEST")) {
        std::fputs("no X display: ctest must run this test through tests/x11/with_x11.sh\n", stderr);
        return 1;
    }
#else
    const bool offscreen = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#endif
    if (offscreen) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // The tests' files are brand new: a pass must not leave them to settle.
    quenlith::platform::SetSettleTime(std::chrono::nanoseconds::zero());
    quenlith::platform::SetResumeTime(std::chrono::nanoseconds::zero());
    // Tests open and close windows and dialogs of their own; none of them ends the run.
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
