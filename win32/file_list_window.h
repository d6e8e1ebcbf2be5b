// The file list window: every file lying in the shared folder when "current files" was used;
// and the main window's "current files" command that loads it, fills it and shows it. A topmost
// tool window with a close box only; closing it unloads it, and the next use loads it again.
#pragma once

#include "win_tools.h"

#include "quenlith/frontend/file_list.h"

#include <windows.h>

#include <commctrl.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quenlith::win32 {

// Names end to end in one block, each with its terminating null, as the list view is given them:
// a folder of many files costs its names and 4 bytes each.
class NameBlock {
  public:
    std::size_t Count() const { return starts_.size(); }
    const wchar_t* At(std::size_t index) const { return text_.c_str() + starts_[index]; }
    std::size_t Length(std::size_t index) const;
    void Add(const std::filesystem::path& name);
    // Every name of `listing`, in index order.
    static NameBlock Of(const Listing& listing);

  private:
    std::wstring text_;
    std::vector<std::uint32_t> starts_;
};

class FileListWindow {
  public:
    FileListWindow() = default;
    ~FileListWindow();
    FileListWindow(const FileListWindow&) = delete;
    FileListWindow& operator=(const FileListWindow&) = delete;

    // Loads the window at its design place, not shown, unless it is loaded.
    bool Load();
    bool Loaded() const { return hwnd_ != nullptr; }
    HWND Handle() const { return hwnd_; }
    // Shows it as it was made, also when it was minimised.
    void Show();

    // The names shown, in place of those shown before, none selected and the first at the top.
    void SetNames(NameBlock names);

  private:
    template <typename Window> friend Window* WindowObject(HWND, UINT, LPARAM);
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The list view's questions: a row's text, and the row that typed letters begin.
    LRESULT OnNotify(NMHDR& header);
    int Find(const NMLVFINDITEMW& find) const;
    void OnDrawItem(const DRAWITEMSTRUCT& item) const;

    HWND hwnd_ = nullptr;
    HWND names_ = nullptr; // a virtual list view, which this window draws the rows of
    NameBlock shown_;
};

// "Current files": the file list window is loaded by the first use and unloaded when the user
// closes it; the next use loads it again. The folder is read beside the window's thread, so that
// the panel answers meanwhile; the window shows when its list is complete.
class CurrentFiles {
  public:
    CurrentFiles() = default;
    // Waits for a read that runs.
    ~CurrentFiles();
    CurrentFiles(const CurrentFiles&) = delete;
    CurrentFiles& operator=(const CurrentFiles&) = delete;

    // Loads the window if needed and has `fill` fill its list (see frontend::FillCurrentFiles); a
    // folder that the fill lists is read beside the window's thread. Shows the window when the
    // list is complete; a failed fill leaves it shown or hidden as it was. A use while a read
    // runs has the folder read again once it has ended: the list shows the folder as it was at
    // the last use.
    void Show(const std::function<bool(frontend::NameList&)>& fill);

    // The window; its handle is null while it is not loaded.
    const FileListWindow& Window() const { return window_; }
    // True from a use that has a folder read until its names are shown (or the read failed).
    bool Reading() const { return reading_; }

  private:
    struct Read {
        bool read = false;
        NameBlock names;
    };
    template <typename Window> friend Window* WindowObject(HWND, UINT, LPARAM);
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void StartRead();
    void ReadEnded();
    void Present(NameBlock names);

    HWND hwnd_ = nullptr; // a message-only window, which takes the reads' ends on this thread
    FileListWindow window_;
    std::thread read_; // the read that runs, or ran last
    bool reading_ = false;
    bool again_ = false;           // used again while the read ran: read once more
    std::filesystem::path folder_; // what the next read reads
    Read result_;                  // written by the read, taken once it has ended
};

} // namespace quenlith::win32
