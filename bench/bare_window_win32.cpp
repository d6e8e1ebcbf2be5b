// The baseline of the Windows idle benchmark (bench/wine_idle.sh): a bare Win32 window of the
// panel's size at the panel's place, frameless, filled with one colour, with a timer at the
// move pass's interval whose tick does nothing, and a plain message loop. What it costs while it
// waits is what any waiting window costs on this system.
// Given a folder (bare_window_win32 FOLDER), it also keeps the one watch of that folder that the
// program cannot do without, with the same changes asked for (names, sizes, write times and
// attributes: what tells a file that arrived whole from one written since), and takes what it
// saw at each tick: what a waiting window with that watch costs while writers work there.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace {

constexpr UINT_PTR kTickTimer = 1;
constexpr UINT kTickMs = 7500;
constexpr DWORD kWatchFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE |
                               FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_ATTRIBUTES;

struct Watch {
    HANDLE folder = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    OVERLAPPED overlapped{};
    std::vector<DWORD> changes = std::vector<DWORD>(64 * 1024 / sizeof(DWORD));

    bool Request() {
        overlapped = {};
        overlapped.hEvent = event;
        DWORD ignored = 0;
        return ::ReadDirectoryChangesW(folder, changes.data(),
                                       static_cast<DWORD>(changes.size() * sizeof(DWORD)), FALSE,
                                       kWatchFilter, &ignored, &overlapped, nullptr) != 0;
    }

    // What completed since the last tick, asked for again.
    void Take() {
        while (folder != INVALID_HANDLE_VALUE && HasOverlappedIoCompleted(&overlapped)) {
            DWORD size = 0;
            ::GetOverlappedResult(folder, &overlapped, &size, FALSE);
            if (!Request()) {
                return;
            }
        }
    }
} watch;

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_TIMER:
        watch.Take(); // the tick, doing nothing else
        return 0;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::wstring title = L"bare window"; // the bench finds each window by its title
    if (arguments != nullptr && count > 1) {
        title += std::wstring(L" watching ") + arguments[1];
        watch.folder = ::CreateFileW(
            arguments[1], FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
        watch.event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (watch.folder == INVALID_HANDLE_VALUE || watch.event == nullptr || !watch.Request()) {
            return 1;
        }
    }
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
    HWND hwnd = ::CreateWindowExW(0, type.lpszClassName, title.c_str(), WS_POPUP, 153, 174, 381, 75, nullptr,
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
