// The collapsed bar: a tiny topmost tool window with no taskbar button that stands in for the
// main window while it is folded away, at the top centre of the screen.
#pragma once

#include "win_tools.h"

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

} // namespace quenlith::win32
