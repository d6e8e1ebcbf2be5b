// The collapsed bar, offscreen: where the bar appears, and where the main window goes and comes
// back to.
#include "collapsed_bar.h"
#include "controls.h"
#include "window_tools.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

using namespace quenlith::qt;

namespace {

using quenlith::test::Control;

// Stands in for the main window: a plain top-level widget somewhere on the screen.
class CollapseTest : public ::testing::Test {
  protected:
    CollapseTest() {
        mainWindow.setWindowFlag(Qt::FramelessWindowHint);
        mainWindow.setGeometry(130, 170, 381, 75);
        mainWindow.show();
    }

    void Drag(QWidget& handle, QPoint from, QPoint to) {
        QMouseEvent press(QEvent::MouseButtonPress, from, handle.mapToGlobal(from), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&handle, &press);
        QMouseEvent move(QEvent::MouseMove, to, handle.mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(&handle, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, to, handle.mapToGlobal(to), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&handle, &release);
    }

    QWidget mainWindow;
    Collapser collapser{mainWindow};
};

TEST_F(CollapseTest, FirstCollapseShowsTheBarAtTheTopCentreAndHidesTheMainWindowAbove) {
    EXPECT_EQ(collapser.Bar(), nullptr) << "the bar loads with the first collapse";
    const QPoint home = mainWindow.pos();

    collapser.Collapse();

    CollapsedBar* bar = collapser.Bar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    const QSize label(WindowTools::TwipsToPixelsX(705), WindowTools::TwipsToPixelsY(270));
    EXPECT_EQ(bar->size(), label);
    EXPECT_EQ(Control<QLabel>(*bar, "Label1").geometry(), QRect(QPoint(0, 0), label));
    const QRect screen = mainWindow.screen()->geometry();
    EXPECT_EQ(bar->y(), screen.top());
    EXPECT_LE(std::abs(2 * bar->x() + bar->width() - (2 * screen.left() + screen.width())), 2)
        << "bar at x " << bar->x() << " on a screen " << screen.width() << " wide";
    EXPECT_TRUE(bar->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(bar->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(bar->windowType(), Qt::Tool);

    EXPECT_FALSE(mainWindow.isVisible());
    EXPECT_EQ(mainWindow.pos(), home - QPoint(0, WindowTools::TwipsToPixelsY(25000)));
}

TEST_F(CollapseTest, TheBarsButtonRestoresTheMainWindowToExactlyItsPlace) {
    const QPoint home = mainWindow.pos();
    for (int round = 0; round < 3; ++round) {
        collapser.Collapse();
        Control<QPushButton>(*collapser.Bar(), "Command1").click();

        EXPECT_TRUE(mainWindow.isVisible());
        EXPECT_FALSE(collapser.Bar()->isVisible());
        EXPECT_EQ(mainWindow.pos(), home) << "after round " << round;
    }
}

TEST_F(CollapseTest, ClosingTheBarByTheDesktopRestoresTheMainWindow) {
    const QPoint home = mainWindow.pos();
    collapser.Collapse();

    EXPECT_FALSE(collapser.Bar()->close()) << "the close is refused; the bar stays loaded";

    EXPECT_TRUE(mainWindow.isVisible()) << "never left running with no window";
    EXPECT_EQ(mainWindow.pos(), home);
    EXPECT_FALSE(collapser.Bar()->isVisible());
}

TEST_F(CollapseTest, RestoreWhileExpandedLeavesTheMainWindowAlone) {
    const QPoint home = mainWindow.pos();
    collapser.Restore(); // bar not loaded yet
    collapser.Collapse();
    collapser.Restore();
    collapser.Restore(); // bar hidden: already expanded
    EXPECT_EQ(mainWindow.pos(), home);
    EXPECT_TRUE(mainWindow.isVisible());
}

TEST_F(CollapseTest, LaterCollapsesShowTheBarWhereItWasLeftAfterADrag) {
    collapser.Collapse();
    CollapsedBar* bar = collapser.Bar();
    const QPoint placed = bar->pos();

    Drag(Control<QLabel>(*bar, "Label1"), QPoint(5, 4), QPoint(35, 24));
    const QPoint dragged = bar->pos();
    EXPECT_EQ(dragged, placed + QPoint(30, 20));

    Control<QPushButton>(*bar, "Command1").click();
    mainWindow.move(mainWindow.pos() + QPoint(200, 100)); // the main window's own place plays no part
    collapser.Collapse();

    EXPECT_EQ(collapser.Bar(), bar) << "the bar stays loaded";
    EXPECT_EQ(bar->pos(), dragged);
    EXPECT_TRUE(bar->isVisible());
}

} // namespace
