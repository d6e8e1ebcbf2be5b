// The main window: the dark panel that shows and changes the settings. It owns the two folder
// listings, the move timer and the follow timer, the collapsed bar and the file list window.
#pragma once

#include "collapsed_bar.h"
#include "file_list_window.h"

#include "quenlith/frontend/commands.h"
#include "quenlith/frontend/design.h"
#include "quenlith/frontend/pass_thread.h"
#include "quenlith/listing.h"
#include "quenlith/settings.h"

#include <QCheckBox>
#include <QLabel>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>

namespace quenlith::qt {

// A label whose caption is a folder text. It keeps the exact bytes it was given, so a name
// that is not valid in the display's encoding still goes back to the settings file unchanged.
class FolderLabel : public QLabel {
  public:
    explicit FolderLabel(QWidget* parent) : QLabel(parent) {}
    void SetFolder(const std::filesystem::path& folder);
    const std::filesystem::path& Folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
};

// A check box with the states 0 (unchecked), 1 (checked) and 2 (grayed). The program may set
// any of them; the user's click only ever gives 0 or 1, also on a grayed box.
class StateCheckBox : public QCheckBox {
  public:
    StateCheckBox(const QString& text, QWidget* parent);
    quenlith::CheckState State() const;
    // A value other than 0, 1 or 2 is refused and changes nothing.
    void SetState(quenlith::CheckState state);

  protected:
    void nextCheckState() override;
    void paintEvent(QPaintEvent* event) override;
};

// Tests find the controls and the two timers by their object names, which are the design's
// (see the constructor).
class MainWindow : public QWidget, private quenlith::frontend::Toolkit {
    Q_OBJECT

  public:
    // Creates the controls at their design places and states; StartUp does the rest. Also
    // gives the program's icon (ProgramIcon::Make) to every window it shows, unless `giveIcon`
    // is false: the start-up gives it then, drawn meanwhile on another thread.
    explicit MainWindow(QWidget* parent = nullptr, bool giveIcon = true);
    ~MainWindow() override;

    // Start-up, before the window is first shown: loads the settings, puts the window at its
    // design place and starts the timers.
    void StartUp();

    // Ends the program at once, also from inside a dialog's loop; nothing is saved, since
    // every change was saved when it was made.
    static void EndProgram();

    // A second start asks for the panel: unfolds it from the bar, or back from the taskbar, and
    // raises and activates it.
    void BringForward();

    // The part of the designed client area that shows, the panel, in the client area's pixels:
    // the window is this part alone, its controls placed as in the client area.
    static QRect PanelInClient();

    // The settings that the two folder labels and the two check boxes show; a change made
    // through it shows at once.
    quenlith::frontend::SettingsModel& Settings() { return settings_; }

    // The move timer's tick: one move pass beside the window's thread, unless one is already
    // running. Public so that tests need not wait for the timer; PassRunning() tells its end.
    void PassTick();
    bool PassRunning() const { return commands_.PassRunning(); }

    const quenlith::Listing& Mp3Files() const { return commands_.Mp3Files(); }
    const quenlith::Listing& AllFiles() const { return commands_.AllFiles(); }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // The dialogs and the browser, for the commands.
    std::filesystem::path Ask(quenlith::frontend::FolderRole role, const char* prompt,
                              const char* initial) override;
    bool Tell(const std::filesystem::path& text, quenlith::frontend::MessageIcon icon) override;
    // The pass on a thread of its own, so that the panel answers during a long copy.
    void RunBeside(std::function<void()> work, std::function<void()> done) override;
    bool OnWindowThread(const std::function<bool()>& call) override;
    void OpenAddress(const char* address, std::function<void()> onFailure) override;
    void ShowFolderAdvice(quenlith::frontend::FolderRole role, const std::string& sentence) override;

    void ShowCurrentFiles();
    // Shows a changed setting on its control.
    void ShowSetting(quenlith::frontend::SettingField field);

    quenlith::frontend::SettingsModel settings_{quenlith::kSettingsFileName,
                                                [this](const std::string& line) { LogProblem(line); }};
    FolderLabel* sharedFolderLabel_;
    FolderLabel* mp3FolderLabel_;
    StateCheckBox* moveFilesBox_;
    StateCheckBox* showAlertBox_;

    quenlith::frontend::PanelCommands commands_; // the commands, the listings and the pass guard
    // The passes; the end of each on this thread.
    quenlith::frontend::PassThread passThread_{[this](std::function<void()> done) {
        QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
    }};
    QTimer moveTimer_{this};   // the move pass, every 7.5 s
    QTimer followTimer_{this}; // follows a changed shared folder

    Collapser collapser_{*this}; // loads the collapsed bar at the first collapse
    CurrentFiles currentFiles_;  // loads the file list window; unloads it at the end
};

} // namespace quenlith::qt
