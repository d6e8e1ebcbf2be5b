// The file list window: every file lying in the shared folder when "current files" was used.
// A topmost tool window with a close box only; closing it unloads it, and the next use loads
// it again.
#pragma once

#include "win_tools.h"

#include "quenlith/frontend/panel.h"

#include <windows.h>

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

} // namespace quenlith::win32
