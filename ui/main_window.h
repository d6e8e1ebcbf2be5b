// The main window: the dark panel that shows and changes the settings, and owns the listings
// and the two timers.
#pragma once

#include "form2.h"
#include "form3.h"

#include "quenlith/listing.h"
#include "quenlith/settings.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <filesystem>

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
};

class Form1 : public QWidget, public quenlith::LiveSettings {
    Q_OBJECT

  public:
    // Creates the controls at their design places and states; Form_Load does the rest.
    explicit Form1(QWidget* parent = nullptr);
    ~Form1() override;

    // Start-up, before the window is first shown: cuts the window down to its panel, loads
    // the settings, puts the window at its design place and starts the timers.
    void Form_Load();

    // Ends the program at once, also from inside a dialog's loop; nothing is saved, since
    // every change was saved when it was made.
    static void EndProgram();

    // The part of the window that shows: the panel, in window coordinates.
    static QRegion PanelShape();

    // The live settings: the two folder labels and the two check boxes.
    std::filesystem::path SharedFolder() const override;
    std::filesystem::path Mp3Folder() const override;
    quenlith::CheckState MoveFiles() const override;
    quenlith::CheckState ShowAlert() const override;
    void SetSharedFolder(const std::filesystem::path& folder) override;
    void SetMp3Folder(const std::filesystem::path& folder) override;
    void SetMoveFiles(quenlith::CheckState state) override;
    void SetShowAlert(quenlith::CheckState state) override;

    static constexpr const char* Caption = "Quenlith helper";
    static constexpr const char* HomePageAddress = "https://www.quenlith.com/";

    // Event handlers, public so that tests can run them as the events would.
    void Timer1_Timer();
    void Timer2_Timer();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Command4_Click();
    void Command5_Click();
    void Command6_Click();
    void Check1_Click();
    void Check2_Click();

    // Controls, in the order they are stacked (later ones lie above earlier ones).
    QLabel* Label5;        // title; drag handle
    QPushButton* Command5; // collapse into the bar
    QPushButton* Command4; // end the program
    QPushButton* Command1; // change the shared folder
    FolderLabel* Label1;   // the shared folder
    QLabel* Label3;
    QPushButton* Command2; // change the mp3 folder
    FolderLabel* Label2;   // the mp3 folder
    QLabel* Label4;
    StateCheckBox* Check1; // "Move files"
    StateCheckBox* Check2; // "Show alert"
    QPushButton* Command3; // open the home page
    QPushButton* Command6; // show the current files

    quenlith::Listing File1{quenlith::kMp3Pattern};      // what the move pass moves
    quenlith::Listing File2{quenlith::kAllFilesPattern}; // what "current files" shows
    QTimer Timer1;                                       // the move pass, every 7.5 s
    QTimer Timer2;                                       // follows a changed shared folder

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void ChangeFolder(bool shared, const QString& prompt, const char* initial);
    bool Alert(const std::filesystem::path& text);

    bool passRunning_ = false;
    Collapser collapser_{*this}; // loads Form2, the collapsed bar, at the first collapse
    FileListWindow fileList_;    // loads Form3 for "current files"; unloads it at the end
};
