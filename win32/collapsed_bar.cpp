#include "collapsed_bar.h"

namespace quenlith::win32 {

namespace {
// Without a frame the client area is the whole window, so Load can use the design's client
// rectangle, and later the label's size, as outer sizes.
constexpr DWORD kStyle = WS_POPUP;
// A tool window has no taskbar button; topmost keeps it above every ordinary window.
constexpr DWORD kExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
} // namespace

CollapsedBar::~CollapsedBar() {
    if (hwnd_ != nullptr) {
        ::DestroyWindow(hwnd_);
    }
}

bool CollapsedBar::Load(HWND mainWindow) {
    const wchar_t* className =
        RegisterWindowClass(L"QuenlithHelperBar", &Procedure, SolidBrush(frontend::kBlack));
    const RECT design = TwipsToPixels(frontend::kBarClient);
    // The label, then the button, which lies on it.
    if (MakeWindow(className, frontend::kBarCaption, kStyle, kExStyle, design, this,
                   frontend::kBarControls) == nullptr) {
        return false;
    }
    // GetDlgItem below takes the first id to be the label; the button after it in the table is
    // kFirstControlId + 1, which Procedure tests for.
    static_assert(frontend::kBarControls[0].kind == frontend::ControlKind::Label);
    HWND handle = ::GetDlgItem(hwnd_, kFirstControlId);
    drag_.Attach(hwnd_, handle);

    // Exactly the label, with the button on it; centred in twips across the main window's screen.
    RECT label{};
    ::GetWindowRect(handle, &label);
    const int width = label.right - label.left;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(mainWindow, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& area = monitor.rcMonitor;
    const int left = frontend::BarLeft(area.left, area.right - area.left, width, DpiX());
    ::SetWindowPos(hwnd_, HWND_TOPMOST, left, area.top, width, label.bottom - label.top, SWP_NOACTIVATE);
    return true;
}

void CollapsedBar::Show() {
    // Shown where it was left.
    RECT place;
    ::GetWindowRect(hwnd_, &place);
    keeper_.Keep(hwnd_, place.left, place.top);
    ::ShowWindow(hwnd_, SW_SHOW);
}

void CollapsedBar::Hide() {
    keeper_.Release();
    ::ShowWindow(hwnd_, SW_HIDE);
}

bool CollapsedBar::Shown() const {
    return hwnd_ != nullptr && ::IsWindowVisible(hwnd_);
}

// The bar is a member and cannot be copied, so the captured this stays valid as long as the
// callback exists.
Collapser::Collapser() : bar_([this] { Restore(); }) {}

void Collapser::Collapse() {
    keeper_.Release();
    // The bar first, while the main window is still shown; then the main window's place is read,
    // the window moved up and hidden, in the order the Linux program keeps.
    if (bar_.Loaded() || bar_.Load(main_)) {
        bar_.Show();
    }
    RECT outer;
    ::GetWindowRect(main_, &outer);
    MoveMain(fold_.Collapse({outer.left, outer.top}, TwipsToPixelsY(frontend::kCollapseOffsetTwips)));
    ::ShowWindow(main_, SW_HIDE);
}

void Collapser::Restore() {
    if (!frontend::MayRestore(bar_.Shown())) {
        return;
    }
    const frontend::Point home = fold_.Home();
    MoveMain(home);
    bar_.Hide();
    ::ShowWindow(main_, SW_SHOW);
    keeper_.Keep(main_, home.x, home.y);
    ::SetForegroundWindow(main_);
}

void Collapser::MoveMain(frontend::Point place) {
    ::SetWindowPos(main_, nullptr, place.x, place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK CollapsedBar::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CollapsedBar* bar = WindowObject<CollapsedBar>(window, message, lParam);
    if (bar == nullptr) {
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    bar->keeper_.OnMessage(message, lParam);
    if (bar->drag_.OnMouse(message, wParam, lParam)) {
        return 0;
    }
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(wParam) == kFirstControlId + 1 && HIWORD(wParam) == BN_CLICKED) {
            bar->restore_();
        }
        return 0;
    case WM_CTLCOLORSTATIC:
        if (HBRUSH brush = ControlColours(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam))) {
            return reinterpret_cast<LRESULT>(brush);
        }
        break;
    case WM_CLOSE:
        // Not passed on, since DefWindowProcW would destroy the bar; it stays loaded for the next
        // collapse.
        bar->restore_();
        return 0;
    case WM_NCDESTROY:
        // Loaded() turns false, so the next ShowBar makes a new bar and the destructor leaves the
        // dead handle alone.
        bar->hwnd_ = nullptr;
        break;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

} // namespace quenlith::win32
