// The file list window: every file lying in the shared folder when "current files" was used;
// and the main window's "current files" command that loads it, fills it and unloads it.
#pragma once

#include <QPointer>
#include <QWidget>

class QListWidget;

namespace quenlith {
class Listing;
class LiveSettings;
} // namespace quenlith

class FileListWindow : public QWidget {
    Q_OBJECT

  public:
    // Loads the window at its design position, topmost; it is not shown. Closing it deletes it.
    FileListWindow();

    // The names shown, in the order they were added.
    void ClearNames();
    void AddName(const QString& name);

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

    // Clears the list (loading the window first if needed), points `allFiles` and `mp3Files` at
    // the live SharedFolder, refreshes `allFiles`, adds its entries in index order and shows
    // the window. A failure ends it silently with the names added so far, the window shown or
    // hidden as it was. The list is a snapshot: it does not change until this runs again.
    void Show(const quenlith::LiveSettings& live, quenlith::Listing& allFiles, quenlith::Listing& mp3Files);

    // The window, or null while it is not loaded.
    FileListWindow* Window() const { return window_.data(); }

  private:
    QPointer<FileListWindow> window_;
};
