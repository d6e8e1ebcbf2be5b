/*
 * Turns design tables measured in twips into Windows controls and keeps each control tied to its
 * table entry. A class has to be registered before MakeWindow creates a window of it and, through
 * MakeControls and MakeControl, its children. Each child carries a pointer to its design as a
 * window property, which DesignOf reads back when colours or a label's box are needed. The font
 * and the brushes are static and shared by the windows that use them. PlaceKeeper and DragHandle
 * act only on messages that their window hands to them.
 */
#include "win_tools.h"

#include "quenlith/frontend/drag.h"

#include <windowsx.h>

#include <map>
#include <string>
#include <tuple>

namespace quenlith::win32 {

namespace {

// Holds a pointer to the design, not a copy, so a design table has to outlive the controls made
// from it.
const wchar_t kDesignProperty[] = L"QuenlithDesign";
const wchar_t kLabelProcedureProperty[] = L"QuenlithLabelProcedure";

// When there is no screen context, 0 goes through UsableDpi like a measured value, so callers get
// whatever that function makes of it.
double Dpi(int index) {
    HDC screen = ::GetDC(nullptr);
    const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, index) : 0;
    if (screen != nullptr) {
        ::ReleaseDC(nullptr, screen);
    }
    return frontend::UsableDpi(static_cast<double>(dpi));
}

// A boxed label draws its one-pixel box in its text colour, as the panel's labels are drawn.
LRESULT CALLBACK BoxedLabelProcedure(HWND label, UINT message, WPARAM wParam, LPARAM lParam) {
    // Read before anything else: WM_NCDESTROY removes this property below, yet the call at the end
    // still needs the procedure.
    const auto previous = reinterpret_cast<WNDPROC>(::GetPropW(label, kLabelProcedureProperty));
    if (message == WM_NCPAINT) {
        // The window's own context includes the border that WS_BORDER reserves, with (0, 0) at the
        // outer corner. Hence the screen rectangle is shifted to start there.
        const frontend::ControlDesign* design = DesignOf(label);
        HDC dc = ::GetWindowDC(label);
        if (dc != nullptr && design != nullptr) {
            RECT box;
            ::GetWindowRect(label, &box);
            ::OffsetRect(&box, -box.left, -box.top);
            ::FrameRect(dc, &box, SolidBrush(design->text_colour));
        }
        if (dc != nullptr) {
            ::ReleaseDC(label, dc);
        }
        // The static control's procedure is not called for this message, as it would draw the
        // system's border over the box.
        return 0;
    }
    // The last message a window gets: its properties are removed here and the original procedure
    // put back, which then receives this message too.
    if (message == WM_NCDESTROY) {
        ::RemovePropW(label, kLabelProcedureProperty);
        ::RemovePropW(label, kDesignProperty);
        ::SetWindowLongPtrW(label, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    }
    return ::CallWindowProcW(previous, label, message, wParam, lParam);
}

} // namespace

// Going through unsigned char keeps a byte above 127 from being sign-extended: 0xE9 becomes
// 0x00E9, not 0xFFE9. The text must not be null.
std::wstring Widen(const char* text) {
    std::wstring wide;
    for (const char* c = text; *c != '\0'; ++c) {
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    }
    return wide;
}

std::wstring FromUtf8(const std::string& text) {
    // MultiByteToWideChar treats a length of 0 as an error, so an empty text is answered here.
    if (text.empty()) {
        return {};
    }
    // The first call only measures and the second fills. The length is given explicitly, so no
    // terminator is counted: the two bytes of "é" need one wide character.
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::wstring WindowText(HWND window) {
    // One more than the reported length, for the terminator. The count actually copied then sets
    // the size: "abc" takes a buffer of 4 and is cut to 3, which also covers a reported length
    // that was too large.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(
        static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

double DpiX() {
    return Dpi(LOGPIXELSX);
}
double DpiY() {
    return Dpi(LOGPIXELSY);
}
int TwipsToPixelsX(double twips) {
    return frontend::TwipsToPixels(twips, DpiX());
}
int TwipsToPixelsY(double twips) {
    return frontend::TwipsToPixels(twips, DpiY());
}

// The size is converted apart from the position, so equal widths give equal pixels wherever they
// stand. At 96 dpi, 15 twips make a pixel: left 300 and width 1500 give left 20 and right 120.
RECT TwipsToPixels(const frontend::TwipsRect& twips) {
    const int left = TwipsToPixelsX(twips.left);
    const int top = TwipsToPixelsY(twips.top);
    return {left, top, left + TwipsToPixelsX(twips.width), top + TwipsToPixelsY(twips.height)};
}

// Grows the rectangle outwards by the frame and caption, with no menu counted, so the client area
// stays where it was asked for.
RECT WindowRectForClient(const RECT& client, DWORD style, DWORD exStyle) {
    RECT outer = client;
    ::AdjustWindowRectEx(&outer, style, FALSE, exStyle);
    return outer;
}

// Made at the first call with the dpi of that moment, then shared, so no caller may delete it. The
// negative height asks for character height without internal leading: 8 pt at 96 dpi is 8 * 96 /
// 72, rounded to 11 pixels.
HFONT DesignFont() {
    // Arial: the widths the design's captions were made to fit.
    static HFONT font = ::CreateFontW(-::MulDiv(8, static_cast<int>(DpiY()), 72), 0, 0, 0, FW_NORMAL, FALSE,
                                      FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                      DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Arial");
    return font;
}

COLORREF ToColorRef(frontend::Colour colour) {
    return RGB(colour.red, colour.green, colour.blue);
}

// Callers must not delete the brush they get: later calls for the same colour hand out the same
// handle.
HBRUSH SolidBrush(frontend::Colour colour) {
    static std::map<std::tuple<int, int, int>, HBRUSH> brushes;
    const auto key = std::make_tuple(colour.red, colour.green, colour.blue);
    auto found = brushes.find(key);
    if (found == brushes.end()) {
        found = brushes.emplace(key, ::CreateSolidBrush(ToColorRef(colour))).first;
    }
    return found->second;
}

namespace {

HWND MakeControl(HWND parent, const frontend::ControlDesign& design, int id) {
    const wchar_t* className = L"BUTTON";
    // Siblings overlap (the panel's buttons lie on its title): each draws inside its own part.
    DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
    DWORD exStyle = 0;
    switch (design.kind) {
    case frontend::ControlKind::Label:
    case frontend::ControlKind::FolderLabel:
        // No prefix: a folder's "&" is shown, not taken for a mnemonic. One line, centred
        // vertically, cut off at the box rather than wrapped.
        className = L"STATIC";
        // SS_NOTIFY is left out, so a label lets the mouse through to its parent; DragHandle
        // depends on that.
        style |= WS_BORDER | SS_NOPREFIX | SS_CENTERIMAGE |
                 (design.alignment == frontend::Alignment::Centre ? SS_CENTER : SS_LEFTNOWORDWRAP);
        break;
    case frontend::ControlKind::Button:
        style |= WS_TABSTOP | BS_PUSHBUTTON;
        break;
    case frontend::ControlKind::CheckBox:
        // BS_3STATE, not BS_AUTO3STATE: a click is handled by the window, which gives 0 or 1.
        style |= WS_TABSTOP | BS_3STATE;
        break;
    case frontend::ControlKind::List:
        className = L"LISTBOX";
        // LBS_NOINTEGRALHEIGHT keeps the height from the design, where Windows would otherwise
        // shrink the list to whole rows. LBS_NOTIFY reports selections and double clicks to the
        // parent.
        style |= WS_TABSTOP | WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY;
        exStyle |= WS_EX_CLIENTEDGE;
        break;
    }
    if (!design.enabled) {
        style |= WS_DISABLED;
    }
    const RECT place = TwipsToPixels(design.place);
    HWND control = ::CreateWindowExW(exStyle, className, Widen(design.text).c_str(), style, place.left,
                                     place.top, place.right - place.left, place.bottom - place.top, parent,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                     ::GetModuleHandleW(nullptr), nullptr);
    if (control == nullptr) {
        return nullptr;
    }
    ::SetPropW(control, kDesignProperty, const_cast<frontend::ControlDesign*>(&design));
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(DesignFont()), FALSE);
    // The previous procedure must be stored before the label gets another message, since
    // BoxedLabelProcedure looks it up each time. So SetWindowPos, which sends messages, comes
    // last; SWP_FRAMECHANGED has the frame worked out anew.
    if (design.kind == frontend::ControlKind::Label || design.kind == frontend::ControlKind::FolderLabel) {
        const LONG_PTR previous =
            ::SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BoxedLabelProcedure));
        ::SetPropW(control, kLabelProcedureProperty, reinterpret_cast<HANDLE>(previous));
        ::SetWindowPos(control, nullptr, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
    return control;
}

bool MakeControls(HWND parent, std::span<const frontend::ControlDesign> designs) {
    for (std::size_t i = 0; i < designs.size(); ++i) {
        // The id follows the table index: the third design, i = 2, gets 102. Reordering a table
        // therefore changes the ids of its controls.
        HWND control = MakeControl(parent, designs[i], kFirstControlId + static_cast<int>(i));
        if (control == nullptr) {
            return false;
        }
        // Windows puts a new child below its siblings.
        ::SetWindowPos(control, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    return true;
}

} // namespace

const frontend::ControlDesign* DesignOf(HWND control) {
    return static_cast<const frontend::ControlDesign*>(::GetPropW(control, kDesignProperty));
}

HBRUSH ControlColours(HDC dc, HWND control) {
    const frontend::ControlDesign* design = DesignOf(control);
    // A null design means the control was not made by MakeControl. Buttons and lists are left to
    // the caller's default handling.
    if (design == nullptr || design->kind == frontend::ControlKind::Button ||
        design->kind == frontend::ControlKind::List) {
        return nullptr;
    }
    ::SetTextColor(dc, ToColorRef(design->text_colour));
    ::SetBkColor(dc, ToColorRef(design->background));
    // The background colour fills behind the characters and the brush fills the rest, so both have
    // to come from the same design colour.
    return SolidBrush(design->background);
}

const wchar_t* RegisterWindowClass(const wchar_t* name, WNDPROC procedure, HBRUSH background) {
    WNDCLASSEXW windowClass{};
    // A name that is already registered keeps its first procedure and background; the arguments of
    // later calls are ignored.
    if (::GetClassInfoExW(::GetModuleHandleW(nullptr), name, &windowClass)) {
        return name;
    }
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // The program's icon (its resource 1): the large one for Alt+Tab, the small one, drawn at
    // its own size rather than shrunk, for the title bar and the taskbar.
    windowClass.hIcon = static_cast<HICON>(::LoadImageW(windowClass.hInstance, MAKEINTRESOURCEW(1),
                                                        IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                                        ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    windowClass.hIconSm = static_cast<HICON>(::LoadImageW(windowClass.hInstance, MAKEINTRESOURCEW(1),
                                                          IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                          ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    windowClass.hbrBackground = background;
    windowClass.lpszClassName = name;
    ::RegisterClassExW(&windowClass);
    return name;
}

void PlaceKeeper::OnMessage(UINT message, LPARAM lParam) {
    // Released at the press, before any move can follow; otherwise a drag would be put back as a
    // stray change of place.
    if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN) {
        Release();
        return;
    }
    if (message != WM_WINDOWPOSCHANGED || corrections_ == 0) {
        return;
    }
    const auto& place = *reinterpret_cast<const WINDOWPOS*>(lParam);
    // With SWP_NOMOVE set, x and y describe no move and must not be compared.
    if (place.hwnd == window_ && (place.flags & SWP_NOMOVE) == 0 && (place.x != x_ || place.y != y_)) {
        // Counted before the move, because SetWindowPos sends WM_WINDOWPOSCHANGED again before it
        // returns. With 3 corrections to start from, a fourth shift by the window manager is left
        // standing.
        --corrections_;
        ::SetWindowPos(window_, nullptr, x_, y_, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

HWND MakeWindow(const wchar_t* className, const char* caption, DWORD style, DWORD exStyle, const RECT& outer,
                void* object, std::span<const frontend::ControlDesign> controls) {
    // `object` reaches the window as lpCreateParams at WM_NCCREATE, where WindowObject stores it,
    // so it must already exist and outlive the window.
    HWND window = ::CreateWindowExW(exStyle, className, Widen(caption).c_str(), style, outer.left, outer.top,
                                    outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), object);
    // Destroying the window also destroys the children made before the one that failed.
    if (window != nullptr && !MakeControls(window, controls)) {
        ::DestroyWindow(window);
        return nullptr;
    }
    return window;
}

bool DragHandle::OnMouse(UINT message, WPARAM wParam, LPARAM lParam) {
    if (handle_ == nullptr) {
        return false;
    }
    // Every message of the window passes here (a tick's too): only a press and a drag's moves
    // ask where the pointer and the handle are.
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        break;
    case WM_MOUSEMOVE:
        // The button is checked as well as the flag, so a move without the left button held never
        // drags.
        if (!dragging_ || (wParam & MK_LBUTTON) == 0) {
            return false;
        }
        break;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
        if (!dragging_) {
            return false;
        }
        // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once: that nested call
        // must find no drag under way. When the capture was lost to another window, there is
        // nothing left to release.
        dragging_ = false;
        if (message == WM_LBUTTONUP) {
            ::ReleaseCapture();
        }
        return true;
    default:
        return false;
    }
    // The pointer relative to the handle's corner, its box included, in twips.
    POINT pointer{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ::ClientToScreen(window_, &pointer);
    // Both this rectangle and the pointer are now in screen pixels, so subtracting the corner
    // gives the pointer's place within the handle.
    RECT handle;
    ::GetWindowRect(handle_, &handle);
    pointer.x -= handle.left;
    pointer.y -= handle.top;
    const double dpiX = DpiX();
    const double dpiY = DpiY();
    const float x = static_cast<float>(frontend::PixelsToTwips(pointer.x, dpiX));
    const float y = static_cast<float>(frontend::PixelsToTwips(pointer.y, dpiY));
    if (message == WM_MOUSEMOVE) {
        RECT outer;
        ::GetWindowRect(window_, &outer);
        // The handle travels with the window, so after each move the pointer is back near the
        // pressed point and offsets do not add up. Pressed at x = 150 twips and now at 300, the
        // window goes 150 twips right, 10 pixels at 96 dpi.
        const frontend::TwipsPoint there = frontend::DraggedPosition(
            frontend::PixelsToTwips(outer.left, dpiX), frontend::PixelsToTwips(outer.top, dpiY), x, y);
        ::SetWindowPos(window_, nullptr, TwipsToPixelsX(there.x), TwipsToPixelsY(there.y), 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return true;
    }
    // Starts at 0, as the pointer is already relative to the handle. PtInRect leaves out the right
    // and bottom edges: a width of 100 accepts 0 to 99.
    const RECT area{0, 0, handle.right - handle.left, handle.bottom - handle.top};
    if (!::PtInRect(&area, pointer)) {
        return false;
    }
    frontend::PressDragHandle(x, y);
    // Right and middle presses set the origin and count as handled, but start no drag.
    dragging_ = message == WM_LBUTTONDOWN;
    // The capture keeps moves and the release coming while the pointer is outside the window.
    if (dragging_) {
        ::SetCapture(window_);
    }
    return true;
}

} // namespace quenlith::win32
