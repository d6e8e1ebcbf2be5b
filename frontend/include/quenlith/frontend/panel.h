// What the program does behind its windows, written once for both front ends: the settings
// commands and their prompts, the move timer's tick with its guard, the "current files" fill,
// folding the main window into the bar and back, and the drag handles' shared origin. Each
// front end gives its toolkit's part through the small interfaces below.
#pragma once

#include "quenlith/frontend/design.h"

#include "quenlith/listing.h"
#include "quenlith/settings.h"

#include <filesystem>
#include <functional>

namespace quenlith::frontend {

enum class MessageIcon { None, Stop };

// The toolkit's dialogs and the desktop's browser.
class Toolkit {
  public:
    virtual ~Toolkit() = default;
    // A modal prompt with OK and Cancel, captioned kApplicationTitle, showing `prompt` with
    // `initial` as its text. Returns the text as typed, or an empty path on Cancel and when the
    // program ends while it is open.
    virtual std::filesystem::path Ask(const char* prompt, const char* initial) = 0;
    // A modal message box with OK only, captioned kApplicationTitle. Returns true when the user
    // dismissed it, false when the program's end closed it or kept it from showing.
    virtual bool Tell(const std::filesystem::path& text, MessageIcon icon) = 0;
    // Opens `address` in the desktop's web browser without waiting for it; `onFailure` runs,
    // now or later, when the browser could not be started.
    virtual void OpenAddress(const char* address, std::function<void()> onFailure) = 0;
};

// The names that "current files" shows.
class NameList {
  public:
    virtual ~NameList() = default;
    virtual void ClearNames() = 0;
    virtual void AddName(const std::filesystem::path& name) = 0;
};

// "current files": clears `list`, points `allFiles` and `mp3Files` at the live shared folder,
// refreshes `allFiles` and adds its names in index order. Returns true when the list is
// complete and the window is to be shown; false when the refresh or a read failed, leaving the
// names added so far and the window as it was. The list is a snapshot: it does not change
// until this runs again. `allFiles` holds nothing afterwards (Listing::Release).
bool FillCurrentFiles(const LiveSettings& live, Listing& allFiles, Listing& mp3Files, NameList& list);

// The main window's commands and its two listings. The live settings are the window's
// controls; every change the user makes is saved at once.
class PanelCommands {
  public:
    PanelCommands(LiveSettings& live, Toolkit& toolkit) : live_(live), toolkit_(toolkit) {}
    PanelCommands(const PanelCommands&) = delete;
    PanelCommands& operator=(const PanelCommands&) = delete;

    // "change": prompts for a folder, starting from the folder's default rather than from its
    // current text; a text that is not empty becomes the folder and the settings are saved. A
    // text that the settings file cannot hold (FolderTextsFault) is refused with a message box
    // (stop icon) saying why, and the folder and the file stay as they were.
    void ChangeSharedFolder();
    void ChangeMp3Folder();

    // "Quenlith": opens the home page; "Error opening browser." (stop icon) when that fails.
    void OpenHomePage();

    // A check box's state changed, by the user or by the settings file: saves all four values.
    void CheckStateChanged();

    // The move timer's tick: follows the shared folder and runs one move pass, announcing each
    // moved file while "Show alert" is 1. A tick that arrives while a pass waits on its alert
    // (the alert's loop keeps timers running) does nothing: a second pass would stack alerts
    // and refresh the listing under the first one.
    void PassTick();
    bool PassRunning() const { return passRunning_; }

    // Points both listings at the live shared folder (after a change, and at start-up).
    void FollowSharedFolder();

    // "current files": FillCurrentFiles with this window's listings.
    bool FillCurrentFiles(NameList& list);

    const Listing& Mp3Files() const { return mp3Files_; }
    const Listing& AllFiles() const { return allFiles_; }

  private:
    void ChangeFolder(std::filesystem::path Settings::*field,
                      void (LiveSettings::*setFolder)(const std::filesystem::path&), const char* prompt,
                      const char* initial);

    LiveSettings& live_;
    Toolkit& toolkit_;
    Listing mp3Files_{kMp3Pattern};      // what the move pass moves
    Listing allFiles_{kAllFilesPattern}; // what "current files" shows
    bool passRunning_ = false;
};

// The main window and the collapsed bar as folding sees them; places are in pixels.
class FoldingWindows {
  public:
    virtual ~FoldingWindows() = default;
    virtual Point MainPlace() const = 0;
    virtual void MoveMain(Point place) = 0;
    virtual void HideMain() = 0;
    virtual void ShowMain() = 0;
    // The collapse offset in pixels of the main window's screen.
    virtual int CollapseOffset() const = 0;
    // Shows the bar, loading it at the top centre of the screen on first use; later it shows
    // where it was left.
    virtual void ShowBar() = 0;
    virtual void HideBar() = 0;
    virtual bool BarShown() const = 0;
};

// Folds the main window into the bar and back.
class Folding {
  public:
    // Shows the bar, moves the main window up by kCollapseOffsetTwips and hides it.
    void Collapse(FoldingWindows& windows);
    // Puts the main window back exactly where it was at the collapse (a window manager may keep
    // a window partly on screen, so the move up need not have gone all the way), hides the bar
    // and shows the main window. Returns false, doing nothing, unless the bar is shown.
    bool Restore(FoldingWindows& windows);
    // Where the main window was at the latest collapse.
    Point Home() const { return home_; }

  private:
    Point home_{0, 0};
};

// Where the latest press on any drag handle happened, in twips relative to the handle that was
// pressed. One pair for the whole program, shared by all drag handles, kept in single
// precision.
extern float DragOriginX;
extern float DragOriginY;

struct TwipsPoint {
    float x;
    float y;
};

// A press on a drag handle at (x, y) twips relative to it.
void PressDragHandle(float x, float y);
// One move over a drag handle with the left button held: the window's new top-left corner, in
// twips, for a window at (`windowX`, `windowY`) twips and a pointer at (x, y) twips relative to
// the handle. Single precision, as the origin is kept.
TwipsPoint DraggedPosition(double windowX, double windowY, float x, float y);

} // namespace quenlith::frontend
