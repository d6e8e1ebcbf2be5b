// The main window: the dark panel that shows and changes the settings. Its controls are the
// live settings; it owns the move timer, the collapser with the collapsed bar and the file list
// window.
#pragma once

#include "collapsed_bar.h"
#include "file_list_window.h"
#include "win_tools.h"

#include "quenlith/frontend/commands.h"
#include "quenlith/frontend/design.h"
#include "quenlith/frontend/pass_thread.h"
#include "quenlith/settings.h"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <functional>

namespace quenlith::win32 {

class MainWindow : private frontend::Toolkit {
  public:
    MainWindow();
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Makes the window and its controls at their design places and states, not shown. False
    // when Windows could not make them.
    bool Create();
    // Start-up, before the window is first shown: cuts the window down to its panel, loads the
    // settings and starts the move timer.
    void StartUp();
    void Show();

    // The window's handle; null before Create and once it is destroyed.
    HWND Handle() const { return hwnd_; }
    // Tab and Shift+Tab on the panel: the focus moves through its controls in the design's
    // order. True when `message` was one of them.
    bool FocusNext(const MSG& message);
    // A second start asks for the panel: unfolds it from the bar, or back from the taskbar, and
    // brings it to the foreground.
    void BringForward();
    HWND Control(frontend::MainControl control) const;
    const CollapsedBar& Bar() const { return collapser_.Bar(); }
    const FileListWindow& FileList() const { return currentFiles_.Window(); }
    const frontend::PanelCommands& Commands() const { return commands_; }
    // The tooltip control that carries the folder labels' sentences (each label is a tool).
    HWND Tips() const { return tips_; }

    // The settings that the two folder labels and the two check boxes show; a change made
    // through it shows at once.
    frontend::SettingsModel& Settings() { return settings_; }

  private:
    template <typename Window> friend Window* WindowObject(HWND, UINT, LPARAM);
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Every message of the window, from Procedure.
    LRESULT OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Command(frontend::MainControl control);
    // Shows a changed setting on its control.
    void ShowSetting(frontend::SettingField field);

    // The dialogs and the browser, for the commands.
    std::filesystem::path Ask(frontend::FolderRole role, const char* prompt, const char* initial) override;
    bool Tell(const std::filesystem::path& text, frontend::MessageIcon icon) override;
    void OpenAddress(const char* address, std::function<void()> onFailure) override;
    void ShowFolderAdvice(frontend::FolderRole role, const std::string& sentence) override;
    // The log's lines also go to the debugger's output, where a program without a console is heard.
    void LogProblem(const std::string& line) override;
    // The pass on a thread of its own, so that the panel answers during a long copy; what it
    // asks of the window comes as a sent message.
    void RunBeside(std::function<void()> work, std::function<void()> done) override;
    bool OnWindowThread(const std::function<bool()>& call) override;
    // Runs `call` on this thread later, from any thread.
    void PostToWindow(std::function<void()> call);
    void MakeTips();
    // The focus as a dialog box keeps it: the control that had it when the panel lost the
    // activation (to another window, or to a box that disables the panel) gets it back when the
    // panel is activated again.
    void SaveFocus();
    void RestoreFocus();

    HWND hwnd_ = nullptr;
    HWND tips_ = nullptr;
    HWND focus_ = nullptr; // the control that gets the focus back (none: the first focus)
    frontend::SettingsModel settings_{kSettingsFileName,
                                      [this](const std::string& line) { LogProblem(line); }};
    frontend::PanelCommands commands_;      // the commands, the listings and the pass guard
    std::atomic<HWND> passWindow_{nullptr}; // the window that the passes ask and post to
    // The passes; the end of each on this thread, as a posted message.
    frontend::PassThread passThread_{[this](std::function<void()> done) { PostToWindow(std::move(done)); }};
    DragHandle drag_;
    Collapser collapser_;       // loads the collapsed bar at the first collapse
    CurrentFiles currentFiles_; // loads the file list window
};

// Return or Enter on a focused push button of the program's windows presses it, as Space does.
// True when `message` was that key.
bool PressFocusedButton(const MSG& message);

// The message a second start sends the running program's main window (see program.h); the
// window answers kBroughtForward once its panel is in front.
UINT BringForwardMessage();
inline constexpr LRESULT kBroughtForward = 0x51484246;

// Ends the program at once, also from inside a dialog's loop: every modal loop ends and the
// program's loop returns 0. Nothing is saved, since every change was saved when it was made.
void EndProgram();
// True once EndProgram has run: open dialogs report that they were not answered, and no
// further dialog shows.
bool Ending();

} // namespace quenlith::win32
