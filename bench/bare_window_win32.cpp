// The baseline of the Windows idle benchmark (bench/wine_idle.sh): a bare Win32 window of the
// panel's size at the panel's place, frameless, filled with one colour, with a timer at the
// move pass's interval whose tick does nothing, and a plain message loop. What it costs while it
// waits is what any waiting window costs on this system.
#include <windows.h>

namespace {

constexpr UINT_PTR kTickTimer = 1;
constexpr UINT kTickMs = 7500;

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_TIMER:
        return 0; // the tick, doing nothing
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    WNDCLASSEXW type{};
    type.cbSize = sizeof(type);
    type.lpfnWndProc = WindowProc;
    type.hInstance = instance;
    type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    type.hbrBackground = ::CreateSolidBrush(RGB(0, 0, 255));
    type.lpszClassName = L"QuenlithBareWindow";
    if (::RegisterClassExW(&type) == 0) {
        return 1;
    }
    HWND hwnd = ::CreateWindowExW(0, type.lpszClassName, L"bare window", WS_POPUP, 153, 174, 381, 75, nullptr,
                                  nullptr, instance, nullptr);
    if (hwnd == nullptr) {
        return 1;
    }
    ::SetTimer(hwnd, kTickTimer, kTickMs, nullptr);
    ::ShowWindow(hwnd, SW_SHOWNORMAL);
    ::UpdateWindow(hwnd);
    MSG message;
    BOOL got;
    while ((got = ::GetMessageW(&message, nullptr, 0, 0)) != 0 && got != -1) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return got == 0 ? static_cast<int>(message.wParam) : 1;
}
