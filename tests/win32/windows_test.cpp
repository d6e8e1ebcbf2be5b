// The Windows program's windows in-process, under a real window manager: controls, region,
// styles, the check boxes, the prompt, folding and the file list. Each test runs in a process
// of its own (one per test, as ctest runs them), in a working folder of its own.
#include "file_list_window.h"
#include "input_box.h"
#include "main_window.h"
#include "program.h"

#include "quenlith/frontend/design.h"
#include "quenlith/frontend/drag.h"
#include "quenlith/settings.h"

#include "quenlith/move_batch.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quenlith;
using quenlith::frontend::MainControl;
using quenlith::test::TempDir;
using quenlith::win32::MainWindow;
using quenlith::win32::Widen;
using quenlith::win32::WindowText;

namespace {

// Runs the message loop until `done` holds; the bound is only for a run that has gone wrong. A
// WM_QUIT met meanwhile is posted again on the way out, for whoever waits for the loop's end.
bool PumpUntil(const std::function<bool()>& done) {
    const ULONGLONG deadline = ::GetTickCount64() + 60000;
    bool quit = false;
    WPARAM quitCode = 0;
    bool held = true;
    while (!done()) {
        if (::GetTickCount64() > deadline) {
            held = false;
            break;
        }
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quit = true;
                quitCode = message.wParam;
                break;
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    if (quit) {
        ::PostQuitMessage(static_cast<int>(quitCode));
    }
    return held;
}

// Inside a modal loop: once a top-level window captioned `caption` shows, runs `act` on it.
// Polled from a timer, which every modal loop serves.
std::function<void(HWND)> pendingAct;
// A timer procedure gets no data of the caller's, so the caption and the action wait in globals.
// There is one slot: a second WhenShown before the first has fired replaces it.
std::wstring pendingCaption;
void CALLBACK ActWhenShown(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND dialog = ::FindWindowW(nullptr, pendingCaption.c_str());
    // A window that is missing or not yet visible leaves the timer running, and the next tick
    // looks again.
    if (dialog != nullptr && ::IsWindowVisible(dialog) && pendingAct) {
        ::KillTimer(nullptr, timer);
        // The timer is stopped and the slot emptied before the action runs, because the action
        // sends messages that can serve further timers or open another dialog. The explicit null
        // is needed: a moved-from std::function has no specified content.
        auto act = std::move(pendingAct);
        pendingAct = nullptr;
        act(dialog);
    }
}
// Call this before the click that opens the dialog, since that click does not return until the
// dialog has closed. What the action captures by reference must live until then.
void WhenShown(const char* caption, std::function<void(HWND)> act) {
    pendingCaption = Widen(caption);
    pendingAct = std::move(act);
    ::SetTimer(nullptr, 0, 20, &ActWhenShown);
}

RECT ScreenRect(HWND window) {
    RECT rect;
    ::GetWindowRect(window, &rect);
    return rect;
}

// A control's place in its parent's client area, in pixels at 96 dpi, as twips / 15.
RECT ClientPlace(HWND control) {
    // MapWindowPoints takes the rectangle as two points, hence the count of 2; the null source
    // window stands for screen coordinates.
    RECT rect = ScreenRect(control);
    ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// The names that the file list window `list` shows, in its order.
std::vector<std::wstring> ListedNames(HWND list) {
    HWND names = ::FindWindowExW(list, nullptr, WC_LISTVIEWW, nullptr);
    std::vector<std::wstring> shown;
    const int count = names == nullptr ? 0 : ListView_GetItemCount(names);
    for (int i = 0; i < count; ++i) {
        wchar_t text[MAX_PATH] = {};
        ListView_GetItemText(names, i, 0, text, MAX_PATH);
        shown.emplace_back(text);
    }
    return shown;
}

class WindowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(::SetCurrentDirectoryW(work.path().c_str()));
        // Files written by the test are complete at once.
        platform::SetSettleTime(std::chrono::nanoseconds::zero());
        platform::SetResumeTime(std::chrono::nanoseconds::zero());
        test::WriteFile(work.path() / kSettingsFileName, "");
    }
    void Start() {
        ASSERT_TRUE(window.Create());
        window.StartUp();
        window.Show();
        ASSERT_TRUE(PumpUntil([this] { return ::IsWindowVisible(window.Handle()) != FALSE; }));
    }
    HWND Control(MainControl control) { return window.Control(control); }
    void Click(MainControl control) { ::SendMessageW(Control(control), BM_CLICK, 0, 0); }

    TempDir work;
    MainWindow window;
};

} // namespace

TEST_F(WindowsTest, ControlsShowTheirTextsAtTheirDesignPlacesAndStacking) {
    Start();
    // An inch has 1440 twips, so 96 dpi gives the 15 twips per pixel used below; any other scale
    // would make every expected place wrong.
    ASSERT_EQ(win32::DpiX(), 96) << "places below are for 96 dpi";
    for (std::size_t i = 0; i < frontend::kMainControls.size(); ++i) {
        const auto& design = frontend::kMainControls[i];
        // The index is cast to the enumeration, so the design table must keep the order of
        // MainControl.
        HWND control = Control(static_cast<MainControl>(i));
        ASSERT_NE(control, nullptr) << design.name;
        const RECT place = ClientPlace(control);
        // The far edges are summed in twips and then divided, not built from a rounded width. Left
        // 100 and width 100 give 6 and 200 / 15 = 13, where adding rounded values would give 12.
        const RECT expected{design.place.left / 15, design.place.top / 15,
                            (design.place.left + design.place.width) / 15,
                            (design.place.top + design.place.height) / 15};
        EXPECT_EQ(place.left, expected.left) << design.name;
        EXPECT_EQ(place.top, expected.top) << design.name;
        EXPECT_EQ(place.right, expected.right) << design.name;
        EXPECT_EQ(place.bottom, expected.bottom) << design.name;
        // Folder labels show the current folder instead of their design text; they are checked
        // after the loop.
        if (design.kind != frontend::ControlKind::FolderLabel) {
            EXPECT_EQ(WindowText(control), Widen(design.text)) << design.name;
        }
    }
    EXPECT_EQ(WindowText(Control(MainControl::SharedFolder)), L"c:\\incoming\\");
    EXPECT_EQ(WindowText(Control(MainControl::Mp3Folder)), L"c:\\mp3s\\");
    EXPECT_EQ(WindowText(window.Handle()), L"Quenlith helper");
    // Where controls overlap, the later one lies on top: the buttons on the title's end, and
    // "Show alert" on the end of "Move files".
    const auto topAt = [this](int x, int y) {
        // Child windows are searched from the top of the stacking order, so the answer is the
        // control that a user would hit at this client point.
        return ::ChildWindowFromPointEx(window.Handle(), POINT{x, y}, CWP_SKIPINVISIBLE);
    };
    EXPECT_EQ(topAt(350, 12), Control(MainControl::Collapse));
    EXPECT_EQ(topAt(370, 12), Control(MainControl::End));
    EXPECT_EQ(topAt(83, 66), Control(MainControl::ShowAlert));
}

TEST_F(WindowsTest, RegionLeavesExactlyThePanelAtItsDesignPlace) {
    Start();
    // GetWindowRgn copies into a region that must already exist. ERROR would mean that the window
    // has no region at all.
    HRGN region = ::CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(::GetWindowRgn(window.Handle(), region), ERROR);
    RECT box;
    ::GetRgnBox(region, &box);
    ::DeleteObject(region);
    // A window region is measured from the window's outer corner, frame included, so that corner
    // is added to get screen coordinates. With the client area at 146,167 below, the panel starts
    // 7 pixels into it both ways.
    const RECT outer = ScreenRect(window.Handle());
    EXPECT_EQ(outer.left + box.left, 153);
    EXPECT_EQ(outer.top + box.top, 174);
    EXPECT_EQ(box.right - box.left, 381);
    EXPECT_EQ(box.bottom - box.top, 75);
    POINT client{0, 0};
    ::ClientToScreen(window.Handle(), &client);
    EXPECT_EQ(client.x, 146);
    EXPECT_EQ(client.y, 167);
    const LONG_PTR style = ::GetWindowLongPtrW(window.Handle(), GWL_STYLE);
    // WS_THICKFRAME is in the mask but not in the expected value, so a sizable frame fails the
    // comparison.
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_THICKFRAME), WS_CAPTION | WS_SYSMENU) << "a fixed frame";
}

TEST_F(WindowsTest, CheckBoxesTakeThreeStatesAndAClickGivesZeroOrOne) {
    Start();
    window.Settings().SetMoveFiles(kGrayed);
    EXPECT_EQ(::SendMessageW(Control(MainControl::MoveFiles), BM_GETCHECK, 0, 0), BST_INDETERMINATE);
    window.Settings().SetMoveFiles(7);
    EXPECT_EQ(window.Settings().MoveFiles(), kGrayed) << "refused";
    Click(MainControl::MoveFiles);
    EXPECT_EQ(window.Settings().MoveFiles(), kChecked);
    Click(MainControl::MoveFiles);
    EXPECT_EQ(window.Settings().MoveFiles(), kUnchecked);
    Click(MainControl::ShowAlert);
    EXPECT_EQ(window.Settings().ShowAlert(), kChecked);
    // Every change was saved at once.
    test::FakeLiveSettings saved;
    (void)LoadSettings(saved);
    EXPECT_EQ(saved.values.MoveFiles, kUnchecked);
    EXPECT_EQ(saved.values.ShowAlert, kChecked);
}

TEST_F(WindowsTest, ChangePromptsWithTheDesignTextsAndOkSetsAndSavesTheFolder) {
    Start();
    TempDir shared;
    std::wstring caption;
    std::wstring initial;
    bool promptShown = false;
    WhenShown(frontend::kApplicationTitle, [&](HWND dialog) {
        EXPECT_TRUE(::IsWindowEnabled(window.Handle()) == FALSE) << "modal to the panel";
        HWND edit = ::FindWindowExW(dialog, nullptr, L"Edit", nullptr);
        HWND prompt = ::FindWindowExW(dialog, nullptr, L"Static", nullptr);
        promptShown = prompt != nullptr && WindowText(prompt) == L"Enter the new shared folder...";
        initial = WindowText(edit);
        ::SetWindowTextW(edit, shared.text().c_str());
        ::SendMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    });
    Click(MainControl::ChangeShared);
    EXPECT_TRUE(promptShown);
    EXPECT_EQ(initial, L"c:\\incoming\\");
    EXPECT_EQ(window.Settings().SharedFolder(), shared.text());
    EXPECT_EQ(WindowText(Control(MainControl::SharedFolder)), shared.text().wstring());
    test::FakeLiveSettings saved;
    (void)LoadSettings(saved);
    EXPECT_EQ(saved.values.SharedFolder, shared.text());

    WhenShown(frontend::kApplicationTitle,
              [](HWND dialog) { ::SendMessageW(::GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0); });
    Click(MainControl::ChangeMp3);
    EXPECT_EQ(window.Settings().Mp3Folder(), fs::path(kDefaultMp3Folder)) << "Cancel changes nothing";
}

// "Browse…" beside OK and Cancel, with the chooser answered by the test: it opens at the user's
// Download or Music folder, the chosen folder goes into the field with its "\", and the prompt's
// own buttons decide; the chooser's Cancel leaves the field.
TEST_F(WindowsTest, BrowseFillsTheFieldWithTheChosenFolderAndItsSeparator) {
    Start();
    struct Row {
        const char* what;
        MainControl button;
        std::wstring choice;
        std::wstring field;
        std::wstring start;
    };
    const Row rows[] = {
        {"shared folder", MainControl::ChangeShared, L"C:\\fetched", L"C:\\fetched\\",
         win32::DownloadsFolder()},
        {"mp3 folder", MainControl::ChangeMp3, L"D:\\", L"D:\\", win32::MusicFolder()},
        {"chooser cancelled", MainControl::ChangeShared, L"", L"c:\\incoming\\", win32::DownloadsFolder()},
    };
    EXPECT_FALSE(win32::DownloadsFolder().empty());
    EXPECT_FALSE(win32::MusicFolder().empty());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::wstring start;
        win32::SetFolderChooserForTest([&](HWND, const std::wstring& from) {
            start = from;
            return row.choice;
        });
        std::wstring field;
        bool beside = false;
        WhenShown(frontend::kApplicationTitle, [&](HWND dialog) {
            HWND browse = ::FindWindowExW(dialog, nullptr, L"Button", L"Browse\u2026");
            const RECT ok = ScreenRect(::GetDlgItem(dialog, IDOK));
            const RECT cancel = ScreenRect(::GetDlgItem(dialog, IDCANCEL));
            if (browse != nullptr) {
                const RECT place = ScreenRect(browse);
                beside = place.left == ok.left && place.right == ok.right && place.top >= cancel.bottom;
                ::SendMessageW(browse, BM_CLICK, 0, 0);
            }
            field = WindowText(::FindWindowExW(dialog, nullptr, L"Edit", nullptr));
            ::SendMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
        });
        Click(row.button);
        EXPECT_TRUE(beside) << "Browse is not under OK and Cancel";
        EXPECT_EQ(start, row.start);
        EXPECT_EQ(field, row.field);
        EXPECT_EQ((row.button == MainControl::ChangeShared ? window.Settings().SharedFolder()
                                                           : window.Settings().Mp3Folder()),
                  fs::path(row.field));
    }
    win32::SetFolderChooserForTest({});
}

// The keyboard: the first focus is on the shared folder's "change", and Return presses the
// focused button; a second start in the same folder finds the panel, unfolds it and brings it
// forward.
TEST_F(WindowsTest, FirstFocusReturnAndASecondStartBringingThePanelForward) {
    Start();
    EXPECT_EQ(::GetFocus(), Control(MainControl::ChangeShared));
    bool asked = false;
    WhenShown(frontend::kApplicationTitle, [&](HWND dialog) {
        asked = true;
        ::SendMessageW(::GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
    });
    // The key message is built by hand and passed straight to the function, so the test needs no
    // real keyboard input or message loop.
    MSG key{Control(MainControl::ChangeShared), WM_KEYDOWN, VK_RETURN, 0, 0, {}};
    EXPECT_TRUE(win32::PressFocusedButton(key));
    EXPECT_TRUE(asked) << "Return did not press change";

    // The order matters: the unmarked window must not be found first, and only then is it marked
    // and folded.
    EXPECT_FALSE(win32::BringRunningForward()) << "found a window not yet marked";
    win32::MarkFolderWindow(window.Handle());
    Click(MainControl::Collapse);
    // Folding must be complete before the second start is tried, or the panel could still be
    // visible from before and prove nothing.
    ASSERT_TRUE(PumpUntil(
        [&] { return ::IsWindowVisible(window.Bar().Handle()) && !::IsWindowVisible(window.Handle()); }));
    EXPECT_TRUE(win32::BringRunningForward());
    ASSERT_TRUE(PumpUntil(
        [&] { return ::IsWindowVisible(window.Handle()) && !::IsWindowVisible(window.Bar().Handle()); }));
}

// The focus comes back to the control that had it, as in a dialog box: after a prompt, after
// the message box that refuses a folder, after another window was the active one. Each row
// starts on another control, pressed by Return where it is a button; on the panel itself Tab
// would go to "/\" and Return fold it.
TEST_F(WindowsTest, TheFocusComesBackToItsControlAfterAPromptAMessageBoxAndAnotherWindow) {
    Start();
    HWND main = window.Handle();
    const auto pressReturn = [](HWND button) {
        MSG key{button, WM_KEYDOWN, VK_RETURN, 0, 0, {}};
        EXPECT_TRUE(win32::PressFocusedButton(key));
    };
    const auto answer = [](HWND dialog, int button, const wchar_t* text) {
        if (text != nullptr) {
            ::SetWindowTextW(::FindWindowExW(dialog, nullptr, L"Edit", nullptr), text);
        }
        ::SendMessageW(::GetDlgItem(dialog, button), BM_CLICK, 0, 0);
    };
    struct Row {
        const char* what;
        MainControl focused;
        std::function<void(HWND)> act;
    };
    HWND other = nullptr;
    const Row rows[] = {
        {"a prompt, cancelled", MainControl::ChangeShared,
         [&](HWND focused) {
             WhenShown(frontend::kApplicationTitle, [&](HWND dialog) { answer(dialog, IDCANCEL, nullptr); });
             pressReturn(focused);
         }},
        {"a prompt answered with a folder outside the code page, and the message box that refuses it",
         MainControl::ChangeMp3,
         [&](HWND focused) {
             bool told = false;
             WhenShown(frontend::kApplicationTitle, [&](HWND dialog) {
                 answer(dialog, IDOK, L"C:\\\u4e00\\");
                 WhenShown(frontend::kApplicationTitle, [&](HWND box) {
                     told = ::FindWindowExW(box, nullptr, L"Edit", nullptr) == nullptr;
                     answer(box, IDOK, nullptr);
                 });
             });
             pressReturn(focused);
             EXPECT_TRUE(told) << "no message box after the prompt";
             EXPECT_EQ(window.Settings().Mp3Folder(), fs::path(kDefaultMp3Folder));
         }},
        {"another window, active for a while", MainControl::MoveFiles,
         [&](HWND) {
             other = ::CreateWindowExW(0, L"Static", L"another window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 600,
                                       500, 200, 100, nullptr, nullptr, nullptr, nullptr);
             ASSERT_NE(other, nullptr);
             ::SetForegroundWindow(other);
             ASSERT_TRUE(PumpUntil([&] { return ::GetActiveWindow() == other; }));
             ::SetForegroundWindow(main);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        HWND focused = Control(row.focused);
        ::SetFocus(focused);
        ASSERT_EQ(::GetFocus(), focused);
        row.act(focused);
        EXPECT_TRUE(PumpUntil([&] { return ::GetActiveWindow() == main && ::GetFocus() == focused; }))
            << "the focus is on " << ::GetFocus() << ", the panel is " << main;
    }
    // Tab goes on from there.
    MSG tab{::GetFocus(), WM_KEYDOWN, VK_TAB, 0, 0, {}};
    ASSERT_TRUE(window.FocusNext(tab));
    EXPECT_EQ(::GetFocus(), Control(MainControl::ShowAlert));
    if (other != nullptr) {
        ::DestroyWindow(other);
    }
}

TEST_F(WindowsTest, FoldingShowsTheTopmostToolBarAndRestoresThePanelToItsPlace) {
    Start();
    const RECT home = ScreenRect(window.Handle());
    // The second round would show a place that drifts with each fold, or a bar that works only
    // once.
    for (int round = 0; round < 2; ++round) {
        Click(MainControl::Collapse);
        HWND bar = window.Bar().Handle();
        ASSERT_NE(bar, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(bar) && !::IsWindowVisible(window.Handle()); }));
        const LONG_PTR exStyle = ::GetWindowLongPtrW(bar, GWL_EXSTYLE);
        EXPECT_EQ(exStyle & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW), WS_EX_TOPMOST | WS_EX_TOOLWINDOW);
        EXPECT_EQ(::GetWindowLongPtrW(bar, GWL_STYLE) & WS_CAPTION, 0);
        const RECT place = ScreenRect(bar);
        EXPECT_EQ(place.right - place.left, 47);
        EXPECT_EQ(place.bottom - place.top, 18);
        // Half the screen less half the bar, in twips; adding 7 before dividing by 15 rounds to
        // the nearest pixel. For a width of 1920: 14400 - 352 + 7 = 14055, and 14055 / 15 = 937.
        EXPECT_EQ(place.left, (::GetSystemMetrics(SM_CXSCREEN) * 15 / 2 - 705 / 2 + 7) / 15);
        EXPECT_EQ(place.top, 0);
        HWND restore = ::FindWindowExW(bar, nullptr, L"Button", L"V");
        ASSERT_NE(restore, nullptr);
        ::SendMessageW(restore, BM_CLICK, 0, 0);
        ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(window.Handle()) && !::IsWindowVisible(bar); }));
        const RECT back = ScreenRect(window.Handle());
        EXPECT_EQ(back.left, home.left) << "round " << round;
        EXPECT_EQ(back.top, home.top) << "round " << round;
    }
}

TEST_F(WindowsTest, CurrentFilesListsTheSharedFolderInATopmostToolWindow) {
    TempDir shared;
    test::WriteFile(shared.path() / "b.mp3", "b");
    test::WriteFile(shared.path() / "a.txt", "a");
    Start();
    window.Settings().SetSharedFolder(shared.text());
    Click(MainControl::CurrentFiles);
    HWND list = window.FileList().Handle();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(list) != FALSE; }));
    EXPECT_EQ(WindowText(list), L"File list");
    const LONG_PTR exStyle = ::GetWindowLongPtrW(list, GWL_EXSTYLE);
    EXPECT_EQ(exStyle & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW), WS_EX_TOPMOST | WS_EX_TOOLWINDOW);
    const LONG_PTR style = ::GetWindowLongPtrW(list, GWL_STYLE);
    EXPECT_EQ(style & (WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), WS_SYSMENU)
        << "close box only";
    POINT client{0, 0};
    ::ClientToScreen(list, &client);
    EXPECT_EQ(client.x, 76);
    EXPECT_EQ(client.y, 101);

    EXPECT_EQ(ListedNames(list), (std::vector<std::wstring>{L"a.txt", L"b.mp3"}));
    // Rows as high as a list box's, and a typed letter selects the next name it begins.
    HWND names = ::FindWindowExW(list, nullptr, WC_LISTVIEWW, nullptr);
    ASSERT_NE(names, nullptr);
    RECT row{};
    ASSERT_TRUE(ListView_GetItemRect(names, 0, &row, LVIR_BOUNDS));
    HDC screen = ::GetDC(nullptr);
    const HGDIOBJ font = ::SelectObject(screen, win32::DesignFont());
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(screen, &metrics);
    ::SelectObject(screen, font);
    ::ReleaseDC(nullptr, screen);
    EXPECT_EQ(row.bottom - row.top, metrics.tmHeight);
    ::SendMessageW(names, WM_CHAR, L'B', 1); // once, as a key typed
    EXPECT_EQ(ListView_GetNextItem(names, -1, LVNI_SELECTED), 1);
    for (const wchar_t* text : {L"Remove", L"Turn into mp3"}) {
        HWND button = ::FindWindowExW(list, nullptr, L"Button", text);
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(::IsWindowEnabled(button));
    }

    // Closed, it is unloaded; the next use loads it again.
    ::SendMessageW(list, WM_CLOSE, 0, 0);
    EXPECT_FALSE(window.FileList().Loaded());
    Click(MainControl::CurrentFiles);
    ASSERT_TRUE(window.FileList().Loaded());
    EXPECT_TRUE(PumpUntil([&] { return ::IsWindowVisible(window.FileList().Handle()) != FALSE; }));
}

// The folder is read beside the window's thread, and its end comes through the message loop:
// the window shows once its list is complete, with the folder of the last use; a window closed
// meanwhile stays closed; the end of the program waits for a read that runs.
TEST_F(WindowsTest, CurrentFilesReadsBesideTheWindowsThreadAndShowsTheLastUse) {
    TempDir shared;
    TempDir other;
    test::WriteFile(shared.path() / "a.txt", "a");
    test::WriteFile(other.path() / "other.mp3", "o");
    test::FakeLiveSettings live;
    live.values.SharedFolder = shared.text();
    Listing allFiles(kAllFilesPattern);
    Listing mp3Files(kMp3Pattern);
    const auto fill = [&](frontend::NameList& list) {
        return frontend::FillCurrentFiles(live, allFiles, mp3Files, list);
    };
    win32::CurrentFiles files;

    files.Show(fill);
    ASSERT_TRUE(files.Window().Loaded());
    EXPECT_TRUE(files.Reading());
    EXPECT_FALSE(::IsWindowVisible(files.Window().Handle())) << "shown before its list is complete";
    live.values.SharedFolder = other.text();
    files.Show(fill);
    ASSERT_TRUE(PumpUntil([&] { return !files.Reading(); }));
    EXPECT_TRUE(::IsWindowVisible(files.Window().Handle()));
    EXPECT_EQ(ListedNames(files.Window().Handle()), std::vector<std::wstring>{L"other.mp3"});

    files.Show(fill);
    ::SendMessageW(files.Window().Handle(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !files.Reading(); }));
    EXPECT_FALSE(files.Window().Loaded());

    win32::CurrentFiles ending;
    ending.Show(fill);
    EXPECT_TRUE(ending.Reading());
}

// The end while an alert waits (here by the desktop's close, which the box's modal loop lets
// through): the box closes, the pass stops before moving another file, and the program's loop
// gets its end with status 0.
TEST_F(WindowsTest, EndWhileAnAlertWaitsEndsThePassAndTheLoop) {
    TempDir shared;
    TempDir mp3;
    test::WriteFile(shared.path() / "a.mp3", "a");
    test::WriteFile(shared.path() / "b.mp3", "b");
    Start();
    window.Settings().SetSharedFolder(shared.text());
    window.Settings().SetMp3Folder(mp3.text());
    window.Settings().SetShowAlert(kChecked);
    window.Settings().SetMoveFiles(kChecked);
    int alerts = 0;
    WhenShown(frontend::kApplicationTitle, [&](HWND box) {
        ++alerts;
        EXPECT_TRUE(::IsWindowEnabled(window.Handle()) == FALSE) << "the alert is modal to the panel";
        EXPECT_EQ(::GetWindow(box, GW_OWNER), window.Handle());
        ::PostMessageW(window.Handle(), WM_CLOSE, 0, 0);
    });
    ::SendMessageW(window.Handle(), WM_TIMER, 1, 0);
    ASSERT_TRUE(PumpUntil([&] { return !window.Commands().PassRunning(); }));
    EXPECT_EQ(alerts, 1);
    EXPECT_TRUE(win32::Ending());
    EXPECT_EQ(test::NamesIn(mp3.path()).size(), 1U) << "the pass stopped at the first alert";
    MSG message;
    EXPECT_TRUE(
        PumpUntil([&] { return ::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE; }));
    EXPECT_EQ(message.wParam, 0U);
}

// A press on the title and a move with the left button held move the window by the pointer's
// offset; a move without the button moves nothing.
TEST_F(WindowsTest, DraggingTheTitleMovesTheWindowByThePointersOffset) {
    Start();
    const RECT before = ScreenRect(window.Handle());
    HWND main = window.Handle();
    ::SendMessageW(main, WM_MOUSEMOVE, 0, MAKELPARAM(60, 40));
    EXPECT_EQ(ScreenRect(main).left, before.left);
    ::SendMessageW(main, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 12));
    // The press is at client 20,12 and the title's corner at 8,8: 12 and 4 pixels, or 180 and 60
    // twips.
    EXPECT_FLOAT_EQ(frontend::DragOriginX, 12 * 15.0F) << "twips from the title's corner";
    EXPECT_FLOAT_EQ(frontend::DragOriginY, 4 * 15.0F);
    ::SendMessageW(main, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(50, 32));
    ::SendMessageW(main, WM_LBUTTONUP, 0, MAKELPARAM(50, 32));
    const RECT after = ScreenRect(main);
    // The pointer went from 20,12 to 50,32, so the window follows by 30 and 20 pixels.
    EXPECT_EQ(after.left, before.left + 30);
    EXPECT_EQ(after.top, before.top + 20);
    EXPECT_EQ(after.right - after.left, before.right - before.left);
}

// The mutex that keeps a second program out of a folder, also a read-only one: one name per
// folder, whatever the spelling, and always a valid name in the session's namespace.
TEST(FolderLockTest, MutexNameIsOnePerFolderWhateverItsSpelling) {
    // 403 characters, well over MAX_PATH, so the name cannot simply contain the path. The last two
    // cases differ only at the start or in length, which a name made by cutting the path off could
    // miss.
    const std::wstring longPath = L"C:\\" + std::wstring(400, L'a');
    struct Case {
        const char* what;
        std::wstring one;
        std::wstring other;
        bool same;
    };
    const Case cases[] = {
        {"case", L"C:\\Music\\Shared", L"c:\\music\\SHARED", true},
        {"letters beyond ASCII in another case", L"C:\\\u00d6lm\u00fchle", L"c:\\\u00f6lm\u00dchle", true},
        {"a trailing separator", L"C:\\Music", L"C:\\Music\\", true},
        {"forward slashes", L"C:/Music/Shared", L"C:\\Music\\Shared", true},
        {"another folder", L"C:\\Music", L"C:\\Musi", false},
        {"another drive", L"C:\\Music", L"D:\\Music", false},
        {"long paths that differ at the start", longPath, L"D" + longPath.substr(1), false},
        {"a long path and a longer one", longPath, longPath + L"a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring one = win32::FolderMutexName(c.one);
        const std::wstring other = win32::FolderMutexName(c.other);
        EXPECT_EQ(one == other, c.same) << test::Bytes(one) << " and " << test::Bytes(other);
        for (const std::wstring& name : {one, other}) {
            EXPECT_EQ(name.rfind(L"Local\\", 0), 0U) << test::Bytes(name);
            // "Local\" takes the first six characters. Any backslash after it would make the name
            // invalid for a mutex.
            EXPECT_EQ(name.find(L'\\', 6), std::wstring::npos) << "a separator in " << test::Bytes(name);
            EXPECT_LT(name.size(), static_cast<std::size_t>(MAX_PATH));
        }
    }
}

// The folder's mutex alone keeps a second program out, as where no lock file can be made (a
// read-only folder); and a program that has taken the folder keeps out the next.
TEST(FolderLockTest, TheFoldersMutexAloneKeepsASecondProgramOut) {
    TempDir work;
    ASSERT_TRUE(::SetCurrentDirectoryW(work.path().c_str()));
    wchar_t folder[MAX_PATH];
    ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, folder), 0U);
    // The other program's mutex is named from an upper-case spelling, so Take must find it by
    // folder and not by identical text.
    std::wstring upper = folder;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](wchar_t c) { return ::towupper(c); });
    // Created without being owned: the mere existence of the name has to be enough for Take to
    // refuse.
    HANDLE other = ::CreateMutexW(nullptr, FALSE, win32::FolderMutexName(upper).c_str());
    ASSERT_NE(other, nullptr);
    {
        // The block destroys `second` before the mutex is closed. A mutex lives as long as any
        // handle to it, so a handle left here would make the next Take fail.
        win32::FolderLock second;
        EXPECT_FALSE(second.Take()) << "the mutex of another program was not seen";
    }
    EXPECT_FALSE(fs::exists(work.path() / ".qnlset.dat.lock")) << "the lock file was taken after all";
    ::CloseHandle(other);

    win32::FolderLock first;
    ASSERT_TRUE(first.Take());
    EXPECT_TRUE(fs::exists(work.path() / ".qnlset.dat.lock")) << "no lock file beside the mutex";
    // The refusal also holds between two locks in the same process.
    win32::FolderLock second;
    EXPECT_FALSE(second.Take());
    // Windows does not remove a folder that is a process's working folder, so the test leaves it
    // before `work` is destroyed.
    ASSERT_TRUE(::SetCurrentDirectoryW(L"C:\\"));
}

namespace {

// The tooltip text of a folder label.
std::wstring TipOf(const MainWindow& window, HWND label) {
    std::vector<wchar_t> text(1024, L'\0');
    TTTOOLINFOW tool{};
    // The control tells the structure's version by its size. This one leaves out the last field,
    // lpReserved, and older common controls take it too.
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = window.Handle();
    // A tool is found by the pair of owner window and id, and the id here is the label's own
    // handle.
    tool.uId = reinterpret_cast<UINT_PTR>(label);
    tool.lpszText = text.data();
    ::SendMessageW(window.Tips(), TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&tool));
    return text.data();
}

// Goes through char8_t so that the path reads the bytes as UTF-8; a plain char string would be
// read in the system's code page.
std::wstring Wide(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

} // namespace

// The labels' tooltips say what is wrong with their folders, after each change and each tick.
TEST_F(WindowsTest, FolderLabelsCarryWhatIsWrongAsTheirTooltips) {
    Start();
    ASSERT_NE(window.Tips(), nullptr);
    HWND shared = Control(MainControl::SharedFolder);
    EXPECT_EQ(TipOf(window, shared),
              L"The folder c:\\incoming\\ does not exist. Click change to choose another.");
    TempDir folder;
    WhenShown(frontend::kApplicationTitle, [&](HWND dialog) {
        ::SetWindowTextW(::FindWindowExW(dialog, nullptr, L"Edit", nullptr), folder.path().c_str());
        ::SendMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    });
    Click(MainControl::ChangeShared);
    const std::string text(reinterpret_cast<const char*>(folder.path().u8string().c_str()));
    EXPECT_EQ(TipOf(window, shared), Wide("The folder text " + text +
                                          " does not end in \\, so no file can be "
                                          "moved. Click change and type " +
                                          text + "\\."));
    EXPECT_EQ(WindowText(shared), folder.path().wstring()) << "the text stays as typed";
    window.Settings().SetSharedFolder(folder.text());
    ::SendMessageW(window.Handle(), WM_TIMER, 1, 0); // the move timer's tick
    ASSERT_TRUE(PumpUntil([&] { return !window.Commands().PassRunning(); }));
    EXPECT_EQ(TipOf(window, shared), L"");
}
