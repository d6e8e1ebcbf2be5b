#include "main_window.h"

#include "input_box.h"

#include "quenlith/frontend/check_box.h"

#include <commctrl.h>
#include <shellapi.h>

#include <array>
#include <memory>
#include <string_view>

namespace quenlith::win32 {

namespace {

using frontend::MainControl;

// The designed window: a fixed single frame with a title bar and a system menu; the region cuts
// all of it away but the panel.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = 0;
constexpr UINT_PTR kMoveTimer = 1;
// Follows a changed shared folder once the change is done (a posted message, not a timer).
constexpr UINT kFollowMessage = WM_APP + 1;
// Posted from another thread: run the std::function<void()> at lParam, made with new.
constexpr UINT kPostedMessage = WM_APP + 2;
// Sent by the pass: run the std::function<bool()> at lParam on this thread, answer its result.
constexpr UINT kCallMessage = WM_APP + 3;

bool ending = false;

int IdOf(MainControl control) {
    return kFirstControlId + static_cast<int>(control);
}

// A folder label as a tool of the tooltip control. The size of the structure that every version
// of the common controls takes, also without a manifest asking for the newest.
TTTOOLINFOW FolderTool(HWND panel, HWND label, wchar_t* text) {
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = panel;
    tool.uId = reinterpret_cast<UINT_PTR>(label);
    tool.lpszText = text;
    return tool;
}

} // namespace

void EndProgram() {
    ending = true;
    ::PostQuitMessage(0);
}

bool Ending() {
    return ending;
}

MainWindow::MainWindow() : commands_(settings_, *this) {
    settings_.Observe([this](frontend::SettingField field) { ShowSetting(field); });
}

MainWindow::~MainWindow() {
    if (hwnd_ != nullptr) {
        ::KillTimer(hwnd_, kMoveTimer);
    }
    // A pass that runs finishes the files in hand and begins no other; what it asks of the
    // window meanwhile is answered (an alert, at the program's end, as not shown).
    commands_.StopPasses();
    while (passThread_.Busy()) {
        MSG message;
        ::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE); // takes sent messages
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
    }
    if (hwnd_ != nullptr) {
        ::DestroyWindow(hwnd_);
    }
}

void MainWindow::RunBeside(std::function<void()> work, std::function<void()> done) {
    passWindow_ = hwnd_;
    passThread_.Run(std::move(work), std::move(done));
}

void MainWindow::PostToWindow(std::function<void()> call) {
    auto* posted = new std::function<void()>(std::move(call));
    if (::PostMessageW(passWindow_.load(), kPostedMessage, 0, reinterpret_cast<LPARAM>(posted)) == FALSE) {
        delete posted; // the window is gone
    }
}

bool MainWindow::OnWindowThread(const std::function<bool()>& call) {
    if (::GetWindowThreadProcessId(passWindow_.load(), nullptr) == ::GetCurrentThreadId()) {
        return call();
    }
    // Answered also inside a modal loop of the window's thread; 0 when the window is gone.
    return ::SendMessageW(passWindow_.load(), kCallMessage, 0, reinterpret_cast<LPARAM>(&call)) != 0;
}

bool MainWindow::Create() {
    const wchar_t* className =
        RegisterWindowClass(L"QuenlithHelperMain", &Procedure, SolidBrush(frontend::kBlack));
    // The client area at its design place, the frame outside it.
    const RECT outer = WindowRectForClient(TwipsToPixels(frontend::kMainClient), kStyle, kExStyle);
    // Each control above the ones before: the collapse and close buttons lie over the title's
    // right end, "Show alert" over the end of "Move files". The keyboard keeps the design's
    // order (FocusNext).
    if (MakeWindow(className, frontend::kMainCaption, kStyle, kExStyle, outer, this,
                   frontend::kMainControls) == nullptr) {
        return false;
    }
    ::SetWindowTextW(Control(MainControl::SharedFolder), settings_.SharedFolder().c_str());
    ::SetWindowTextW(Control(MainControl::Mp3Folder), settings_.Mp3Folder().c_str());
    drag_.Attach(hwnd_, Control(MainControl::Title));
    collapser_.Attach(hwnd_);
    MakeTips();
    return true;
}

void MainWindow::MakeTips() {
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&classes);
    tips_ = ::CreateWindowExW(
        WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (tips_ == nullptr) {
        return;
    }
    ::SendMessageW(tips_, TTM_SETMAXTIPWIDTH, 0, 320); // long sentences wrap
    wchar_t none[] = L"";
    for (const MainControl label : {MainControl::SharedFolder, MainControl::Mp3Folder}) {
        // A static lets the mouse through to its parent unless it notifies; the tip needs its moves.
        HWND control = Control(label);
        ::SetWindowLongPtrW(control, GWL_STYLE, ::GetWindowLongPtrW(control, GWL_STYLE) | SS_NOTIFY);
        TTTOOLINFOW tool = FolderTool(hwnd_, control, none);
        ::SendMessageW(tips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

void MainWindow::ShowFolderAdvice(frontend::FolderRole role, const std::string& sentence) {
    if (tips_ == nullptr) {
        return;
    }
    std::wstring text = FromUtf8(sentence);
    TTTOOLINFOW tool = FolderTool(
        hwnd_,
        Control(role == frontend::FolderRole::Shared ? MainControl::SharedFolder : MainControl::Mp3Folder),
        text.data());
    ::SendMessageW(tips_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void MainWindow::LogProblem(const std::string& line) {
    ::OutputDebugStringW(FromUtf8(line).c_str());
    Toolkit::LogProblem(line);
}

void MainWindow::StartUp() {
    // The designed outline in window coordinates: the client area starts where this system's
    // frame and title bar end, so the panel lies at client (7, 7) whatever their sizes.
    RECT outer;
    ::GetWindowRect(hwnd_, &outer);
    POINT client{0, 0};
    ::ClientToScreen(hwnd_, &client);
    std::array<POINT, 6> points{};
    const auto outline = frontend::PanelOutline(DpiX(), DpiY());
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i] = {outline[i].x + client.x - outer.left, outline[i].y + client.y - outer.top};
    }
    HRGN shape = ::CreatePolygonRgn(points.data(), static_cast<int>(points.size()), WINDING);
    // The window owns the region from here on.
    ::SetWindowRgn(hwnd_, shape, FALSE);

    commands_.LoadSettings();
    ::SetTimer(hwnd_, kMoveTimer, frontend::kPassIntervalMs, nullptr);
    ::PostMessageW(hwnd_, kFollowMessage, 0, 0);
}

void MainWindow::Show() {
    ::ShowWindow(hwnd_, SW_SHOWNORMAL);
    ::UpdateWindow(hwnd_);
    // The first focus is on the shared folder's "change", the first thing to set: a stray key
    // there opens a prompt that Cancel leaves, where on "/\\" or "X" it would fold or end the
    // program.
    ::SetFocus(Control(MainControl::ChangeShared));
}

void MainWindow::SaveFocus() {
    HWND focus = ::GetFocus();
    if (focus != nullptr && ::IsChild(hwnd_, focus)) {
        focus_ = focus;
    }
}

void MainWindow::RestoreFocus() {
    // Back where it was, unless that control can no longer take it: then on the first focus.
    HWND focus = focus_;
    if (focus == nullptr || !::IsChild(hwnd_, focus) || !::IsWindowVisible(focus) ||
        !::IsWindowEnabled(focus)) {
        focus = Control(MainControl::ChangeShared);
    }
    ::SetFocus(focus);
}

void MainWindow::BringForward() {
    collapser_.Restore(); // nothing unless folded
    if (::IsIconic(hwnd_)) {
        ::ShowWindow(hwnd_, SW_RESTORE);
    }
    ::ShowWindow(hwnd_, SW_SHOW);
    // On top of the z-order as well: Wine passes that on to the window manager, where the
    // foreground alone leaves the panel under another program's window.
    ::SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::SetForegroundWindow(hwnd_);
}

bool PressFocusedButton(const MSG& message) {
    if (message.message != WM_KEYDOWN || message.wParam != VK_RETURN) {
        return false;
    }
    wchar_t className[16] = {};
    ::GetClassNameW(message.hwnd, className, 16);
    const LONG_PTR type = ::GetWindowLongPtrW(message.hwnd, GWL_STYLE) & BS_TYPEMASK;
    if (std::wstring_view(className) != L"Button" || (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON)) {
        return false;
    }
    ::SendMessageW(message.hwnd, BM_CLICK, 0, 0);
    return true;
}

UINT BringForwardMessage() {
    static const UINT message = ::RegisterWindowMessageW(L"Quenlith Helper: bring the panel forward");
    return message;
}

bool MainWindow::FocusNext(const MSG& message) {
    if (message.message != WM_KEYDOWN || message.wParam != VK_TAB ||
        (message.hwnd != hwnd_ && ::GetParent(message.hwnd) != hwnd_)) {
        return false;
    }
    const int count = static_cast<int>(frontend::kMainControls.size());
    const int step = ::GetKeyState(VK_SHIFT) < 0 ? count - 1 : 1;
    const int focused = ::GetDlgCtrlID(::GetFocus()) - kFirstControlId;
    int index = focused >= 0 && focused < count ? focused : (step == 1 ? count - 1 : 0);
    for (int tried = 0; tried < count; ++tried) {
        index = (index + step) % count;
        HWND control = Control(static_cast<MainControl>(index));
        if ((::GetWindowLongPtrW(control, GWL_STYLE) & WS_TABSTOP) != 0 && ::IsWindowEnabled(control)) {
            ::SetFocus(control);
            break;
        }
    }
    return true;
}

HWND MainWindow::Control(MainControl control) const {
    return ::GetDlgItem(hwnd_, IdOf(control));
}

// BST_UNCHECKED, BST_CHECKED and BST_INDETERMINATE are 0, 1 and 2, the check states.
void MainWindow::ShowSetting(frontend::SettingField field) {
    switch (field) {
    case frontend::SettingField::kSharedFolder:
        ::SetWindowTextW(Control(MainControl::SharedFolder), settings_.SharedFolder().c_str());
        ::PostMessageW(hwnd_, kFollowMessage, 0, 0);
        break;
    case frontend::SettingField::kMp3Folder:
        ::SetWindowTextW(Control(MainControl::Mp3Folder), settings_.Mp3Folder().c_str());
        break;
    case frontend::SettingField::kMoveFiles:
        ::SendMessageW(Control(MainControl::MoveFiles), BM_SETCHECK,
                       static_cast<WPARAM>(settings_.MoveFiles()), 0);
        break;
    case frontend::SettingField::kShowAlert:
        ::SendMessageW(Control(MainControl::ShowAlert), BM_SETCHECK,
                       static_cast<WPARAM>(settings_.ShowAlert()), 0);
        break;
    }
}

void MainWindow::Command(MainControl control) {
    switch (control) {
    case MainControl::Collapse:
        collapser_.Collapse();
        break;
    case MainControl::End:
        EndProgram();
        break;
    case MainControl::ChangeShared:
        commands_.ChangeSharedFolder();
        break;
    case MainControl::ChangeMp3:
        commands_.ChangeMp3Folder();
        break;
    case MainControl::MoveFiles:
        settings_.SetMoveFiles(frontend::ClickedState(settings_.MoveFiles()));
        break;
    case MainControl::ShowAlert:
        settings_.SetShowAlert(frontend::ClickedState(settings_.ShowAlert()));
        break;
    case MainControl::HomePage:
        commands_.OpenHomePage();
        break;
    case MainControl::CurrentFiles:
        currentFiles_.Show([this](frontend::NameList& list) { return commands_.FillCurrentFiles(list); });
        break;
    default:
        break;
    }
}

std::filesystem::path MainWindow::Ask(frontend::FolderRole role, const char* prompt, const char* initial) {
    if (ending) {
        return {};
    }
    // "Browse…" opens at the user's Download folder for the shared folder, at Music for the mp3
    // folder.
    const bool shared = role == frontend::FolderRole::Shared;
    const std::wstring text = InputBox(hwnd_, Widen(prompt), Widen(frontend::kApplicationTitle),
                                       Widen(initial), shared ? DownloadsFolder() : MusicFolder());
    return ending ? std::filesystem::path() : std::filesystem::path(text);
}

bool MainWindow::Tell(const std::filesystem::path& text, frontend::MessageIcon icon) {
    if (ending) {
        return false;
    }
    // Modal to every window of the program while it has no owner.
    HWND owner = frontend::MessageOwner(hwnd_, ::IsWindowVisible(hwnd_) != FALSE);
    const UINT type = MB_OK | (icon == frontend::MessageIcon::Stop ? MB_ICONSTOP : 0U) |
                      (owner != nullptr ? 0U : MB_TASKMODAL);
    const int answer = ::MessageBoxW(owner, text.c_str(), Widen(frontend::kApplicationTitle).c_str(), type);
    return answer != 0 && !ending;
}

void MainWindow::OpenAddress(const char* address, std::function<void()> onFailure) {
    // A result of 32 or less is ShellExecute's error.
    const auto result =
        reinterpret_cast<INT_PTR>(::ShellExecuteA(hwnd_, "open", address, nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
        onFailure();
    }
}

LRESULT CALLBACK MainWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MainWindow* main = WindowObject<MainWindow>(window, message, lParam);
    if (main == nullptr) {
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    return main->OnMessage(window, message, wParam, lParam);
}

LRESULT MainWindow::OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Back from the bar, the panel stays where it was until the user moves it.
    collapser_.OnMainMessage(message, lParam);
    if (drag_.OnMouse(message, wParam, lParam)) {
        return 0;
    }
    if (message == BringForwardMessage() && message != 0) {
        BringForward();
        return kBroughtForward;
    }
    switch (message) {
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (HIWORD(wParam) == BN_CLICKED && id >= kFirstControlId &&
            id < kFirstControlId + static_cast<int>(frontend::kMainControls.size())) {
            Command(static_cast<MainControl>(id - kFirstControlId));
        }
        return 0;
    }
    case WM_CTLCOLORSTATIC:
        if (HBRUSH brush = ControlColours(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam))) {
            return reinterpret_cast<LRESULT>(brush);
        }
        break;
    case WM_CTLCOLORBTN:
        // Push buttons keep the system's face; only the corners around them show the panel.
        ::SetBkColor(reinterpret_cast<HDC>(wParam), ToColorRef(frontend::kBlack));
        return reinterpret_cast<LRESULT>(SolidBrush(frontend::kBlack));
    case WM_TIMER:
        if (wParam == kMoveTimer) {
            commands_.PassTick();
        }
        return 0;
    case kFollowMessage:
        commands_.FollowSharedFolder();
        return 0;
    case kPostedMessage: {
        const std::unique_ptr<std::function<void()>> posted(reinterpret_cast<std::function<void()>*>(lParam));
        (*posted)();
        return 0;
    }
    case kCallMessage:
        return (*reinterpret_cast<const std::function<bool()>*>(lParam))() ? 1 : 0;
    case WM_CANCELMODE:
        // Sent first when a box disables the panel, which may take the focus from its control
        // before the panel loses the activation.
        SaveFocus();
        break;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            SaveFocus();
        }
        break; // activated, the default puts the focus on the window: WM_SETFOCUS
    case WM_SETFOCUS:
        RestoreFocus();
        return 0;
    case WM_CLOSE:
        // Closed by the desktop's own means (the taskbar, Alt+F4): ends as by its "X".
        EndProgram();
        return 0;
    case WM_ENDSESSION:
        if (wParam != 0) {
            EndProgram();
        }
        return 0;
    case WM_NCDESTROY:
        hwnd_ = nullptr;
        break;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

} // namespace quenlith::win32
