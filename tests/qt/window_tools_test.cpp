// Window tools offscreen: twips, the drag handle's arithmetic, staying on top.
#include "test_support.h"
#include "window_tools.h"

#include "quenlith/frontend/drag.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

using namespace quenlith::qt;

namespace {

using namespace WindowTools;
using quenlith::frontend::DragOriginX;
using quenlith::frontend::DragOriginY;

// A twip is 1/1440 inch, so 96 dpi gives 1440 / 96 = 15 to a pixel. The rows pin rounding to the
// nearest pixel on both sides of zero: 22 / 15 = 1.47 gives 1, 23 / 15 = 1.53 gives 2, and -25000
// / 15 = -1666.67 gives -1667.
TEST(WindowToolsTest, TwipsAreFifteenToAPixelAt96Dpi) {
    // Fatal, because each pixel count below assumes this scale.
    ASSERT_DOUBLE_EQ(TwipsPerPixelX(), 15.0) << "the offscreen screen is expected at 96 dpi";
    struct {
        double twips;
        int pixels;
    } const rows[] = {{0, 0},    {15, 1}, {7440, 496}, {5685, 379},
                      {-15, -1}, {22, 1}, {23, 2},     {-25000, -1667}};
    for (const auto& row : rows) {
        EXPECT_EQ(TwipsToPixelsX(row.twips), row.pixels) << row.twips;
        EXPECT_EQ(TwipsToPixelsY(row.twips), row.pixels) << row.twips;
    }
}

// A window with a drag handle at (30, 20), as the title label lies in its window.
class DragTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window.setGeometry(200, 100, 300, 100);
        handle.setGeometry(30, 20, 200, 20);
        MakeDragHandle(handle, window);
        window.show();
        // Read only after show(), so that the steps measure the handle's moves and not the placing
        // of the window.
        start = window.pos(); // the frame's place; the platform may draw a frame
        // These outlive a test, so an origin left by an earlier one would shift the first drag
        // here.
        DragOriginX = DragOriginY = 0.0F;
    }

    void Send(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, QPointF at) {
        // The global point comes from where the handle lies now, so the same `at` is another place
        // on the screen once the window has moved.
        QMouseEvent event(type, at, handle.mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(&handle, &event);
    }

    QWidget window;
    // Declared after its parent so that it is destroyed first and leaves the parent's child list;
    // the parent would otherwise delete a member.
    QLabel handle{&window};
    QPoint start;
};

struct DragStep {
    QEvent::Type type;
    Qt::MouseButton button;
    // The buttons down after the event. Qt gives NoButton as the button of a move, so only this
    // tells a left drag from a right one.
    Qt::MouseButtons held;
    QPointF at;     // pixels, relative to the handle
    // Counted from the start of the row, not from the step before.
    QPoint moved;   // how far the window has moved afterwards
    QPointF origin; // the shared origin afterwards, twips
};

struct DragRow {
    const char* what;
    std::vector<DragStep> steps;
};

// DragTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DragTableTest : public DragTest, public ::testing::WithParamInterface<DragRow> {};

TEST_P(DragTableTest, MovesOnlyWithTheLeftButtonHeld) {
    for (const DragStep& step : GetParam().steps) {
        Send(step.type, step.button, step.held, step.at);
        EXPECT_EQ(window.pos() - start, step.moved);
        EXPECT_FLOAT_EQ(DragOriginX, static_cast<float>(step.origin.x()));
        EXPECT_FLOAT_EQ(DragOriginY, static_cast<float>(step.origin.y()));
    }
}

constexpr auto Press = QEvent::MouseButtonPress;
constexpr auto Move = QEvent::MouseMove;
constexpr auto Release = QEvent::MouseButtonRelease;

// An origin is the press point times 15: (20, 5) gives (300, 75). In the first row the last move,
// to (5, 0), lies (-15, -5) from that origin, which takes the window from (10, 3) to (-5, -2).
INSTANTIATE_TEST_SUITE_P(
    Drags, DragTableTest,
    ::testing::Values(
        DragRow{"left press, move: the window follows by the offset",
                {{Press, Qt::LeftButton, Qt::LeftButton, {20, 5}, {0, 0}, {300, 75}},
                 {Move, Qt::NoButton, Qt::LeftButton, {30, 8}, {10, 3}, {300, 75}},
                 // The handle moved with its window, so the same pointer is back at the origin.
                 {Move, Qt::NoButton, Qt::LeftButton, {20, 5}, {10, 3}, {300, 75}},
                 {Move, Qt::NoButton, Qt::LeftButton, {5, 0}, {-5, -2}, {300, 75}}}},
        DragRow{"right press sets the origin, a right drag moves nothing",
                {{Press, Qt::RightButton, Qt::RightButton, {10, 10}, {0, 0}, {150, 150}},
                 {Move, Qt::NoButton, Qt::RightButton, {40, 12}, {0, 0}, {150, 150}}}},
        DragRow{"a left drag after a right press uses the right press's origin",
                {{Press, Qt::RightButton, Qt::RightButton, {10, 10}, {0, 0}, {150, 150}},
                 {Move, Qt::NoButton, Qt::LeftButton | Qt::RightButton, {14, 7}, {4, -3}, {150, 150}}}},
        DragRow{"release does nothing, a move without buttons neither",
                {{Press, Qt::LeftButton, Qt::LeftButton, {20, 5}, {0, 0}, {300, 75}},
                 {Release, Qt::LeftButton, Qt::NoButton, {50, 9}, {0, 0}, {300, 75}},
                 {Move, Qt::NoButton, Qt::NoButton, {60, 9}, {0, 0}, {300, 75}}}}),
    quenlith::test::ByWhat());

TEST_F(DragTest, OriginIsSharedByAllHandles) {
    QWidget other;
    QLabel otherHandle(&other);
    MakeDragHandle(otherHandle, other);
    other.move(500, 500);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 3), QPointF(502, 503), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&otherHandle, &press);
    // A move on this handle now drags from the other handle's origin (30, 45 twips).
    Send(Move, Qt::NoButton, Qt::LeftButton, {12, 13});
    // The pointer at (12, 13) less the other handle's press at (2, 3) gives (10, 10).
    EXPECT_EQ(window.pos() - start, QPoint(10, 10));
    EXPECT_EQ(other.pos(), QPoint(500, 500));
}

// The result is position plus pointer less origin, all in twips: 1500 + 450 - 300 = 1650 and 3000
// + 145 - 100 = 3045.
TEST(WindowToolsTest, DraggedPositionIsSinglePrecisionArithmetic) {
    DragOriginX = 300.0F;
    DragOriginY = 100.0F;
    EXPECT_EQ(DraggedPosition({1500, 3000}, 450.0F, 145.0F), QPointF(1650, 3045));
    EXPECT_EQ(DraggedPosition({1500, 3000}, 0.0F, 0.0F), QPointF(1200, 2900));
    DragOriginX = DragOriginY = 0.0F;
}

TEST(WindowToolsTest, MakeTopmostKeepsAShownWindowShownInPlace) {
    QWidget window;
    window.setGeometry(120, 80, 100, 50);
    window.show();
    const QRect place = window.geometry();
    // Qt hides a shown widget when its window flags change, so visibility and place both have to
    // be checked afterwards.
    MakeTopmost(window);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.geometry(), place);
    // Already topmost: stays where it is.
    MakeTopmost(window);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.geometry(), place);

    QWidget hidden;
    // The counterpart: a window not yet shown gets the flag but must not appear because of it.
    MakeTopmost(hidden);
    EXPECT_TRUE(hidden.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(hidden.isVisible());
}

} // namespace
