/*
 * Shows file names in a list box that its caller fills through the NameList interface.
 * CurrentFiles::Show loads, fills and shows in that order and stops at the first step that fails,
 * so the list box exists before a name is sent to it. Destroying the window clears both handles,
 * and the next Load then builds a new one.
 */
#include "file_list_window.h"

namespace quenlith::win32 {

namespace {
// A tool window's title bar carries the close box only.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
} // namespace

FileListWindow::~FileListWindow() {
    // DestroyWindow sends WM_NCDESTROY to Procedure before it returns, while the members it clears
    // still exist.
    if (hwnd_ != nullptr) {
        ::DestroyWindow(hwnd_);
    }
}

bool FileListWindow::Load() {
    if (hwnd_ != nullptr) {
        return true;
    }
    const wchar_t* className =
        RegisterWindowClass(L"QuenlithHelperFileList", &Procedure, ::GetSysColorBrush(COLOR_BTNFACE));
    // The design gives the client area; the caption and borders are added around it, so the list
    // keeps its designed room.
    const RECT outer = WindowRectForClient(TwipsToPixels(frontend::kFileListClient), kStyle, kExStyle);
    if (MakeWindow(className, frontend::kFileListCaption, kStyle, kExStyle, outer, this,
                   frontend::kFileListControls) == nullptr) {
        return false;
    }
    static_assert(frontend::kFileListControls[0].kind == frontend::ControlKind::List);
    names_ = ::GetDlgItem(hwnd_, kFirstControlId);
    return true;
}

void FileListWindow::Show() {
    if (::IsIconic(hwnd_)) {
        ::ShowWindow(hwnd_, SW_RESTORE);
    }
    ::ShowWindow(hwnd_, SW_SHOWNORMAL);
}

void FileListWindow::ClearNames() {
    ::SendMessageW(names_, LB_RESETCONTENT, 0, 0);
}

void FileListWindow::AddName(const std::filesystem::path& name) {
    ::SendMessageW(names_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
}

void CurrentFiles::Show(const std::function<bool(frontend::NameList&)>& fill) {
    if (window_.Load() && fill(window_)) {
        window_.Show();
    }
}

LRESULT CALLBACK FileListWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    FileListWindow* list = WindowObject<FileListWindow>(window, message, lParam);
    if (list != nullptr && message == WM_NCDESTROY) {
        list->hwnd_ = nullptr;
        list->names_ = nullptr;
    }
    // The close box unloads the window (DefWindowProc destroys it).
    return ::DefWindowProcW(window, message, wParam, lParam);
}

} // namespace quenlith::win32
