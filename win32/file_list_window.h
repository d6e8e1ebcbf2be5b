// The file list window: every file lying in the shared folder when "current files" was used;
// and the main window's "current files" command that loads it, fills it and shows it. A topmost
// tool window with a close box only; closing it unloads it, and the next use loads it again.
#pragma once

#include "win_tools.h"

#include "quenlith/frontend/file_list.h"

#include <windows.h>

#include <functional>

namespace quenlith::win32 {

class FileListWindow : public frontend::NameList {
  public:
    FileListWindow() = default;
    ~FileListWindow() override;
    FileListWindow(const FileListWindow&) = delete;
    FileListWindow& operator=(const FileListWindow&) = delete;

    // Loads the window at its design place, not shown, unless it is loaded.
    bool Load();
    bool Loaded() const { return hwnd_ != nullptr; }
    HWND Handle() const { return hwnd_; }
    // Shows it as it was made, also when it was minimised.
    void Show();

    void ClearNames() override;
    void AddName(const std::filesystem::path& name) override;

  private:
    template <typename Window> friend Window* WindowObject(HWND, UINT, LPARAM);
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND hwnd_ = nullptr;
    HWND names_ = nullptr;
};

// "Current files": the file list window is loaded by the first use and unloaded when the user
// closes it; the next use loads it again.
class CurrentFiles {
  public:
    // Loads the window if needed, has `fill` fill its list and shows it when the fill is complete
    // (see frontend::FillCurrentFiles); a failed fill leaves it shown or hidden as it was.
    void Show(const std::function<bool(frontend::NameList&)>& fill);

    // The window; its handle is null while it is not loaded.
    const FileListWindow& Window() const { return window_; }

  private:
    FileListWindow window_;
};

} // namespace quenlith::win32
