// The file list window: every file lying in the shared folder when "current files" was used;
// and the main window's "current files" command that loads it, fills it and unloads it.
#pragma once

#include "quenlith/frontend/file_list.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QThread;

namespace quenlith::qt {

class NameModel;

// Names as a listing keeps them: their bytes end to end, and where each one ends; a folder of
// many files costs its names and 4 bytes each, and a name becomes text only when it is shown.
class NameBlock {
  public:
    std::size_t Count() const { return ends_.size(); }
    std::string_view At(std::size_t index) const;
    void Add(const std::filesystem::path& name);
    // Every name of `listing`, in index order.
    static NameBlock Of(const quenlith::Listing& listing);

  private:
    std::string bytes_;
    std::vector<std::uint32_t> ends_;
};

class FileListWindow : public QWidget {
    Q_OBJECT

  public:
    // Loads the window at its design position, topmost; it is not shown. Closing it deletes it.
    FileListWindow();

    // The names shown, in place of those shown before.
    void SetNames(NameBlock names);

  private:
    NameModel* model_ = nullptr; // the list's, which owns it
};

// "Current files": the file list window is loaded by the first use and unloaded when the user
// closes it; the next use loads it again. The folder is read beside the window's thread, so that
// the panel answers meanwhile; the window shows when its list is complete.
class CurrentFiles {
  public:
    CurrentFiles();
    // Unloads the window if it is open, so that ending the program closes it too; waits for a
    // read that runs.
    ~CurrentFiles();
    CurrentFiles(const CurrentFiles&) = delete;
    CurrentFiles& operator=(const CurrentFiles&) = delete;

    // Loads the window if needed and has `fill` fill its list (see
    // quenlith::frontend::FillCurrentFiles); a folder that the fill lists is read beside the
    // window's thread. Shows the window when the list is complete; a failed fill leaves it shown
    // or hidden as it was. A use while a read runs has the folder read again once it has ended:
    // the list shows the folder as it was at the last use.
    void Show(const std::function<bool(quenlith::frontend::NameList&)>& fill);

    // The window, or null while it is not loaded.
    FileListWindow* Window() const { return window_.data(); }
    // True from a use that has a folder read until its names are shown (or the read failed).
    bool Reading() const { return reading_; }

  private:
    struct Read {
        bool read = false;
        NameBlock names;
    };
    void StartRead();
    void ReadEnded();
    void Present(NameBlock names);

    QPointer<FileListWindow> window_;
    QObject ends_;                  // takes the reads' ends on the window's thread
    std::unique_ptr<QThread> read_; // the read that runs, or ran last
    bool reading_ = false;
    bool again_ = false;           // used again while the read ran: read once more
    std::filesystem::path folder_; // what the next read reads
    Read result_;                  // written by the read, taken once it has ended
};

} // namespace quenlith::qt
