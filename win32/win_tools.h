// Tools shared by the Windows program's windows: twips and pixels, the design font and
// colours, controls made from the design tables, and dragging a window by a label.
#pragma once

#include "quenlith/frontend/design.h"

#include <windows.h>

#include <span>
#include <string>

namespace quenlith::win32 {

// One of the design's texts (ASCII) as a Windows text.
std::wstring Widen(const char* text);
// A UTF-8 text as a Windows text.
std::wstring FromUtf8(const std::string& text);
// A window's text (a control's caption, an edit field's contents).
std::wstring WindowText(HWND window);

// The screen's logical dots per inch.
double DpiX();
double DpiY();
int TwipsToPixelsX(double twips);
int TwipsToPixelsY(double twips);
// A rectangle in twips, in pixels: left, top, right, bottom.
RECT TwipsToPixels(const frontend::TwipsRect& twips);

// The outer rectangle of a window with `style` and `exStyle` whose client area is `client`
// pixels on the screen.
RECT WindowRectForClient(const RECT& client, DWORD style, DWORD exStyle);

// The font of the program's windows: a narrow sans at 8 pt. One for the whole program.
HFONT DesignFont();
COLORREF ToColorRef(frontend::Colour colour);
// A solid brush of `colour`, made once and kept for the program's life.
HBRUSH SolidBrush(frontend::Colour colour);

// The controls of a window made by MakeWindow have the ids kFirstControlId, kFirstControlId + 1
// and so on, in the order of its design table.
inline constexpr int kFirstControlId = 100;

// The design a control was made from, or null.
const frontend::ControlDesign* DesignOf(HWND control);

// WM_CTLCOLORSTATIC: the colours of a label or check box made by MakeWindow; null for others.
HBRUSH ControlColours(HDC dc, HWND control);

// Registers a window class once; returns its name.
const wchar_t* RegisterWindowClass(const wchar_t* name, WNDPROC procedure, HBRUSH background);
// Makes a top-level window of the class `className` with its outer rectangle at `outer` on the
// screen, for `object` (see WindowObject), and in it the controls of the design table
// `controls`, in its order, each in the design font and above the ones before it, as the design
// stacks them. Labels are boxed in their text colour; check boxes take three states, changed by
// the program only. Each control keeps its design, for its colours (see ControlColours). Null,
// with no window left, when the window or one of its controls could not be made.
HWND MakeWindow(const wchar_t* className, const char* caption, DWORD style, DWORD exStyle, const RECT& outer,
                void* object, std::span<const frontend::ControlDesign> controls);

// The object behind a window made by MakeWindow: kept at WM_NCCREATE.
template <typename Window> Window* WindowObject(HWND window, UINT message, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* object = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
        object->hwnd_ = window;
        return object;
    }
    return reinterpret_cast<Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Keeps a window that is shown again where it was until the user moves it. A window manager that
// takes the window into a new frame may report it at the screen's corner after the show (openbox
// does under Wine, which then sends the window's clicks to the wrong place): the window passes
// its messages here and is put back, a few times at most, so that it never fights a window
// manager.
class PlaceKeeper {
  public:
    // From now on `window` belongs at (x, y), its outer corner.
    void Keep(HWND window, int x, int y) {
        window_ = window;
        x_ = x;
        y_ = y;
        corrections_ = 3;
    }
    // The window is hidden, or folded away.
    void Release() { corrections_ = 0; }
    // A press on the window releases it: the user's own moves are the user's. A change of place
    // away from where it belongs puts it back.
    void OnMessage(UINT message, LPARAM lParam);

  private:
    HWND window_ = nullptr;
    int x_ = 0;
    int y_ = 0;
    int corrections_ = 0;
};

// Drags `window` by the label `handle`, a child of it that lets the mouse through to it: the
// window passes its mouse messages here. A press with any button on the handle sets the shared
// drag origin; a move with the left button held moves the window by the pointer's offset from
// it.
class DragHandle {
  public:
    void Attach(HWND window, HWND handle) {
        window_ = window;
        handle_ = handle;
    }
    // True when the message was a press on the handle or a move or release of a drag.
    bool OnMouse(UINT message, WPARAM wParam, LPARAM lParam);

  private:
    HWND window_ = nullptr;
    HWND handle_ = nullptr;
    bool dragging_ = false;
};

} // namespace quenlith::win32
