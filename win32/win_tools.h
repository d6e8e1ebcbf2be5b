// Tools shared by the Windows program's windows: twips and pixels, the design font and
// colours, controls made from the design tables, and dragging a window by a label.
#pragma once

#include "quenlith/frontend/design.h"

#include <windows.h>

#include <string>

namespace quenlith::win32 {

// One of the design's texts (ASCII) as a Windows text.
std::wstring Widen(const char* text);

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

// Makes the control of `design` in `parent` with the control id `id`, in the design font. Labels
// are boxed in their text colour; check boxes take three states, changed by the program only.
// The control keeps `design`, for its colours (see ControlColours).
HWND MakeControl(HWND parent, const frontend::ControlDesign& design, int id);
// The design a control was made from, or null.
const frontend::ControlDesign* DesignOf(HWND control);

// WM_CTLCOLORSTATIC: the colours of a label or check box made by MakeControl; null for others.
HBRUSH ControlColours(HDC dc, HWND control);

// Registers a window class once; returns its name.
const wchar_t* RegisterWindowClass(const wchar_t* name, WNDPROC procedure, HBRUSH background);

// The object behind a window made with CreateWindowExW(..., this): kept at WM_NCCREATE.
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
// its WM_WINDOWPOSCHANGED here and is put back, a few times at most, so that it never fights a
// window manager.
class PlaceKeeper {
  public:
    // From now on `window` belongs at (x, y), its outer corner.
    void Keep(HWND window, int x, int y) {
        window_ = window;
        x_ = x;
        y_ = y;
        corrections_ = 3;
    }
    // The user moves the window from here on (a press on it), or it is hidden.
    void Release() { corrections_ = 0; }
    void OnPlaceChanged(const WINDOWPOS& place);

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
