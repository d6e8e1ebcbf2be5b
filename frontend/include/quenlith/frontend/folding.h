// Folding the main window into the collapsed bar and back, written once for both front ends;
// each gives its windows through FoldingWindows.
#pragma once

#include "quenlith/frontend/design.h"

namespace quenlith::frontend {

// The main window and the collapsed bar as folding sees them; places are in pixels.
class FoldingWindows {
  public:
    virtual ~FoldingWindows() = default;
    virtual Point MainPlace() const = 0;
    virtual void MoveMain(Point place) = 0;
    virtual void HideMain() = 0;
    virtual void ShowMain() = 0;
    // The collapse offset in pixels of the main window's screen.
    virtual int CollapseOffset() const = 0;
    // Shows the bar, loading it at the top centre of the screen on first use; later it shows
    // where it was left.
    virtual void ShowBar() = 0;
    virtual void HideBar() = 0;
    virtual bool BarShown() const = 0;
};

// Folds the main window into the bar and back.
class Folding {
  public:
    // Shows the bar, moves the main window up by kCollapseOffsetTwips and hides it.
    void Collapse(FoldingWindows& windows);
    // Puts the main window back exactly where it was at the collapse (a window manager may keep
    // a window partly on screen, so the move up need not have gone all the way), hides the bar
    // and shows the main window. Returns false, doing nothing, unless the bar is shown.
    bool Restore(FoldingWindows& windows);
    // Where the main window was at the latest collapse.
    Point Home() const { return home_; }

  private:
    Point home_{0, 0};
};

} // namespace quenlith::frontend
