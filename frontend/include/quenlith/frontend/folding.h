// Folding the main window into the collapsed bar and back: where the main window goes, where it
// comes back to and when it may, the same for both front ends. Each front end moves its own
// windows: to fold, it shows the bar, reads the main window's place, moves the window up and
// hides it; back, it moves the window home, hides the bar and shows the window.
#pragma once

#include "quenlith/frontend/design.h"

namespace quenlith::frontend {

// The main window's place at the latest collapse; places are in pixels.
class Fold {
  public:
    // Keeps `place`, the main window's place at the collapse, as its home, and gives where the
    // window goes while folded: up by `offset`, the collapse offset of its screen.
    Point Collapse(Point place, int offset);
    // Where a restore puts the main window: exactly its place at the collapse, not the folded
    // place moved down again (a window manager may keep a window partly on screen, so the move
    // up need not have gone all the way).
    Point Home() const { return home_; }

  private:
    Point home_{0, 0};
};

// A restore may happen only while the bar is shown: before the first collapse, or once back
// from the bar, a restore (bringing the program forward asks for one) leaves the main window
// where it is.
constexpr bool MayRestore(bool barShown) {
    return barShown;
}

} // namespace quenlith::frontend
