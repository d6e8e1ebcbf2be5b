// The main window's commands, written once for both front ends: the settings commands and
// their prompts, the move timer's tick with its guard and the two listings. Each front end gives
// its dialogs and its browser through Toolkit.
#pragma once

#include "quenlith/frontend/design.h"
#include "quenlith/frontend/file_list.h"
#include "quenlith/frontend/problems.h"
#include "quenlith/frontend/settings_model.h"

#include "quenlith/held_settings.h"
#include "quenlith/listing.h"
#include "quenlith/move_pass.h"
#include "quenlith/settings.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace quenlith::frontend {

enum class MessageIcon { None, Stop };

// The toolkit's dialogs and the desktop's browser.
class Toolkit {
  public:
    virtual ~Toolkit() = default;
    // A modal prompt with OK and Cancel, captioned kApplicationTitle, showing `prompt` with
    // `initial` as its text, for the folder of `role` (where its folder chooser starts). Returns
    // the text as typed, or an empty path on Cancel and when the program ends while it is open.
    virtual std::filesystem::path Ask(FolderRole role, const char* prompt, const char* initial) = 0;
    // A modal message box with OK only, captioned kApplicationTitle. Returns true when the user
    // dismissed it, false when the program's end closed it or kept it from showing.
    virtual bool Tell(const std::filesystem::path& text, MessageIcon icon) = 0;
    // Opens `address` in the desktop's web browser without waiting for it; `onFailure` runs,
    // now or later, when the browser could not be started.
    virtual void OpenAddress(const char* address, std::function<void()> onFailure) = 0;
    // Gives the folder's label `sentence` (UTF-8; "" for none) as its tooltip and accessible
    // description. Called only when the sentence changes.
    virtual void ShowFolderAdvice(FolderRole /*role*/, const std::string& /*sentence*/) {}
    // Writes one line of the log (UTF-8, line end included): to standard error.
    virtual void LogProblem(const std::string& line);

    // Runs `work` beside the window's thread and then `done` on the window's thread; the
    // commands run one such work at a time. The default runs both at once on this thread, as a
    // program without a window does. (By value for the overrides, which keep them.)
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    virtual void RunBeside(std::function<void()> work, std::function<void()> done) {
        work();
        done();
    }
    // Runs `call` on the window's thread, for the work that RunBeside runs, and gives its answer
    // once it has returned. The default calls it at once.
    virtual bool OnWindowThread(const std::function<bool()>& call) { return call(); }
};

// The owner of a message box, the alert among them: the panel while it shows; no window while
// the panel is folded into the bar, since a hidden owner would leave the box no window to show
// over (or, on X11, place it off the screen).
template <typename Window> Window* MessageOwner(Window* panel, bool panelShown) {
    return panelShown ? panel : nullptr;
}

// The main window's commands and its two listings, over the settings that the window shows;
// every change the user makes is saved at once.
class PanelCommands {
  public:
    PanelCommands(SettingsModel& settings, Toolkit& toolkit) : live_(settings), toolkit_(toolkit) {}

    // The start-up's load of the settings file `file`, telling in the log why a file that is
    // there was left alone (or taken in part). Without a file, both folders count as not set
    // yet until each is changed. Then looks at the folders (CheckFolders).
    void LoadSettings(const std::filesystem::path& file = kSettingsFileName);

    // Gives each folder label the sentence of what is wrong with its folder, if anything (one
    // look at the disk per folder). Run at start-up, after each change and at each tick.
    // `judgedFine`: the tick's pass found both folders as a move needs them, so that the disk
    // need not be looked at again.
    void CheckFolders(bool judgedFine = false);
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

    // The move timer's tick: follows the shared folder and runs one move pass beside the
    // window's thread (Toolkit::RunBeside), announcing each moved file while "Show alert" is 1
    // (on the window's thread, waiting for its OK); then, on the window's thread, logs a failed
    // follow or pass once per cause and looks at the folders. A tick that arrives while a pass
    // runs does nothing: a second pass would stack alerts and refresh the listing under the
    // first one.
    void PassTick();
    bool PassRunning() const { return passRunning_; }
    // No further file is begun by the pass that runs, nor by any later one; the files in hand are
    // finished. Safe from any thread, and from a signal handler.
    void StopPasses() { stop_.store(true); }
    // What the last tick's pass did, and the failure the tick told (none when it told none).
    const PassTally& LastPass() const { return lastPass_; }
    const Failure& LastFailure() const { return lastFailure_; }

    // Points both listings at the live shared folder (after a change, and at start-up); a
    // failure is logged as the tick's would be, so that the tick does not repeat it. While a pass
    // runs, once it has ended.
    void FollowSharedFolder();

    // "current files": FillCurrentFiles with this window's listings.
    bool FillCurrentFiles(NameList& list);

    const Listing& Mp3Files() const { return mp3Files_; }
    const Listing& AllFiles() const { return allFiles_; }

  private:
    void ChangeFolder(FolderRole role, std::filesystem::path Settings::*field,
                      void (LiveSettings::*setFolder)(const std::filesystem::path&), const char* prompt,
                      const char* initial);

    // Whether a failed follow of the shared folder is told.
    bool FollowTold() const;
    // The pass, beside the window's thread; the end of the tick, on it.
    void RunPass();
    void EndTick();

    SettingsModel& live_;
    Toolkit& toolkit_;
    ProblemLog passLog_{[this](const std::string& line) { toolkit_.LogProblem(line); }}; // follows, passes
    std::array<bool, 2> unset_{};         // by FolderRole: not set yet on this first start
    std::array<std::string, 2> advice_{}; // by FolderRole: the sentence the label carries
    Listing mp3Files_{kMp3Pattern};       // what the move pass moves
    Listing allFiles_{kAllFilesPattern};  // what "current files" shows
    bool passRunning_ = false;
    bool followPending_ = false; // a follow asked for while the pass ran
    HeldSettings passSettings_;  // what the pass reads: the settings at its start and after each alert
    Settings tickSettings_;      // the settings at the tick's start
    Failure followed_;           // the tick's follow, and its pass
    Failure passed_;
    std::atomic<bool> stop_{false};
    PassTally lastPass_;
    Failure lastFailure_;
    // Revisions of the settings (SettingsModel::Revision) that the state below was made with.
    static constexpr std::uint64_t kNoRevision = ~std::uint64_t{0};
    std::uint64_t tickRevision_ = kNoRevision; // followed and copied into the tick's settings
    PassLook look_;                            // what the tick's look found, on whichever thread
    bool lookHere_ = false;                    // the next tick may look on the window's thread
    std::uint64_t lookRevision_ = kNoRevision; // the settings of the look that allowed it
    std::uint64_t fineRevision_ = kNoRevision; // the last advice, for folders judged fine
};

} // namespace quenlith::frontend
