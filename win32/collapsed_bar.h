// The collapsed bar: a tiny topmost tool window with no taskbar button that stands in for the
// main window while it is folded away, at the top centre of the screen; and the collapser that
// folds the main window into it and back.
#pragma once

#include "win_tools.h"

#include "quenlith/frontend/folding.h"

#include <windows.h>

#include <functional>

namespace quenlith::win32 {

class CollapsedBar {
  public:
    // `restore` runs when "V" is pressed or the bar is closed by the desktop's own means, so
    // that the program is never left running with no window.
    explicit CollapsedBar(std::function<void()> restore) : restore_(std::move(restore)) {}
    ~CollapsedBar();
    CollapsedBar(const CollapsedBar&) = delete;
    CollapsedBar& operator=(const CollapsedBar&) = delete;

    // Loads the bar, not shown, sized to its label and at the top centre of the screen that
    // `mainWindow` is on. False when the window could not be made.
    bool Load(HWND mainWindow);
    bool Loaded() const { return hwnd_ != nullptr; }
    HWND Handle() const { return hwnd_; }

    void Show();
    void Hide();
    bool Shown() const;

  private:
    template <typename Window> friend Window* WindowObject(HWND, UINT, LPARAM);
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    std::function<void()> restore_;
    HWND hwnd_ = nullptr;
    DragHandle drag_;
    PlaceKeeper keeper_; // shown again, until the user moves it
};

// Folds the main window into the bar and back. The main window owns one; the bar is loaded by
// the first collapse and then stays loaded, so later collapses show it where it was left.
class Collapser {
  public:
    Collapser();

    // The main window, once it is made. It passes all its messages to OnMainMessage: back from
    // the bar, it stays where it was until the user moves it.
    void Attach(HWND mainWindow) { main_ = mainWindow; }
    void OnMainMessage(UINT message, LPARAM lParam) { keeper_.OnMessage(message, lParam); }

    // Shows the bar, moves the main window up by kCollapseOffsetTwips and hides it.
    void Collapse();
    // Puts the main window back exactly where it was at the collapse, hides the bar and shows
    // the main window, in front. Does nothing unless collapsed. The bar's "V" runs it.
    void Restore();

    const CollapsedBar& Bar() const { return bar_; }

  private:
    void MoveMain(frontend::Point place);

    HWND main_ = nullptr;
    frontend::Fold fold_; // keeps the main window's place at the collapse
    PlaceKeeper keeper_;  // the main window back from the bar, until the user moves it
    CollapsedBar bar_;
};

} // namespace quenlith::win32
