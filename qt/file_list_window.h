// The file list window: every file lying in the shared folder when "current files" was used;
// and the main window's "current files" command that loads it, fills it and unloads it.
#pragma once

#include "quenlith/frontend/file_list.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QListWidget;

namespace quenlith::qt {

class FileListWindow : public QWidget, public quenlith::frontend::NameList {
    Q_OBJECT

  public:
    // Loads the window at its design position, topmost; it is not shown. Closing it deletes it.
    FileListWindow();

    // The names shown, in the order they were added.
    void ClearNames() override;
    void AddName(const std::filesystem::path& name) override;

  private:
    QListWidget* names_;
};

// "Current files": the file list window is loaded by the first use and unloaded when the user
// closes it; the next use loads it again.
class CurrentFiles {
  public:
    CurrentFiles() = default;
    // Unloads the window if it is open, so that ending the program closes it too.
    ~CurrentFiles();
    CurrentFiles(const CurrentFiles&) = delete;
    CurrentFiles& operator=(const CurrentFiles&) = delete;

    // Loads the window if needed, has `fill` fill its list and shows it when the fill is complete
    // (see quenlith::frontend::FillCurrentFiles); a failed fill leaves it shown or hidden as it was.
    void Show(const std::function<bool(quenlith::frontend::NameList&)>& fill);

    // The window, or null while it is not loaded.
    FileListWindow* Window() const { return window_.data(); }

  private:
    QPointer<FileListWindow> window_;
};

} // namespace quenlith::qt
