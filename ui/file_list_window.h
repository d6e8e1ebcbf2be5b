// The file list window: every file lying in the shared folder when "current files" was used.
#pragma once

#include <QPointer>
#include <QWidget>

class QListWidget;
class QPushButton;

namespace quenlith {
class Listing;
class LiveSettings;
} // namespace quenlith

class Form3 : public QWidget {
  public:
    // Loads the window at its design position, topmost; it is not shown. Closing it deletes it.
    Form3();

    QListWidget* List1;    // the file names, in the order added
    QPushButton* Command1; // "Remove": always disabled
    QPushButton* Command2; // "Turn into mp3": always disabled
};

// The main window's "current files". Form3 is loaded by the first use and unloaded when the user
// closes it; the next use loads it again.
class FileListWindow {
  public:
    FileListWindow() = default;
    // Unloads Form3 if it is open, so that ending the program closes it too.
    ~FileListWindow();
    FileListWindow(const FileListWindow&) = delete;
    FileListWindow& operator=(const FileListWindow&) = delete;

    // Clears the list (loading Form3 first if needed), points `file2` and `file1` at the live
    // SharedFolder, refreshes `file2`, appends its entries in index order and shows the window.
    // A failure ends it silently with the names added so far, the window shown or hidden as it
    // was. The list is a snapshot: it does not change until this runs again.
    void ShowCurrentFiles(const quenlith::LiveSettings& live, quenlith::Listing& file2,
                          quenlith::Listing& file1);

    // The window, or null while it is not loaded.
    Form3* Window() const { return form3_.data(); }

  private:
    QPointer<Form3> form3_;
};
