#include "quenlith/frontend/panel.h"

#include "quenlith/move_pass.h"

#include <exception>

namespace quenlith::frontend {

float DragOriginX = 0.0F;
float DragOriginY = 0.0F;

void PanelCommands::ChangeSharedFolder() {
    ChangeFolder(&Settings::SharedFolder, &LiveSettings::SetSharedFolder, kSharedFolderPrompt,
                 kDefaultSharedFolder);
}

void PanelCommands::ChangeMp3Folder() {
    ChangeFolder(&Settings::Mp3Folder, &LiveSettings::SetMp3Folder, kMp3FolderPrompt, kDefaultMp3Folder);
}

void PanelCommands::ChangeFolder(std::filesystem::path Settings::*field,
                                 void (LiveSettings::*setFolder)(const std::filesystem::path&),
                                 const char* prompt, const char* initial) {
    const std::filesystem::path folder = toolkit_.Ask(prompt, initial);
    if (folder.empty()) {
        return;
    }
    // A folder that the save would refuse is refused here, before it shows on the panel: shown
    // but never saved, it would be gone at the next start without a word.
    Settings values = live_.Snapshot();
    values.*field = folder;
    if (const FolderTextFault fault = FolderTextsFault(values.SharedFolder, values.Mp3Folder);
        fault != FolderTextFault::kNone) {
        toolkit_.Tell(fault == FolderTextFault::kEncoding ? kFolderOutsideCodePage : kFolderHoldsSeparator,
                      MessageIcon::Stop);
        return;
    }
    (live_.*setFolder)(folder);
    SaveSettings(live_);
}

void PanelCommands::OpenHomePage() {
    toolkit_.OpenAddress(kHomePageAddress, [this] { toolkit_.Tell(kBrowserError, MessageIcon::Stop); });
}

void PanelCommands::CheckStateChanged() {
    SaveSettings(live_);
}

void PanelCommands::PassTick() {
    if (passRunning_) {
        return;
    }
    passRunning_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{passRunning_};
    // The pass puts back what a killed pass left aside itself, so only the listings follow here.
    quenlith::FollowSharedFolder(live_, allFiles_, mp3Files_);
    MovePass(live_, mp3Files_,
             [this](const std::filesystem::path& text) { return toolkit_.Tell(text, MessageIcon::None); });
}

void PanelCommands::FollowSharedFolder() {
    quenlith::FollowSharedFolder(live_, allFiles_, mp3Files_);
    quenlith::PutBackAsideFiles(mp3Files_);
}

bool PanelCommands::FillCurrentFiles(NameList& list) {
    return frontend::FillCurrentFiles(live_, allFiles_, mp3Files_, list);
}

bool FillCurrentFiles(const LiveSettings& live, Listing& allFiles, Listing& mp3Files, NameList& list) {
    list.ClearNames();
    // A shared folder that does not exist leaves the listings on the last one that did, just as
    // the pass does; only a failed refresh ends the command.
    quenlith::FollowSharedFolder(live, allFiles, mp3Files);
    if (!allFiles.Refresh()) {
        return false;
    }
    // The list holds the names from here on; the listing lets go of them, so that a folder of
    // many files costs nothing while its files are not shown.
    struct Release {
        Listing& listing;
        ~Release() { listing.Release(); }
    } release{allFiles};
    try {
        const std::size_t count = allFiles.Count();
        for (std::size_t i = 0; i < count; ++i) {
            list.AddName(allFiles.Entry(i));
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void Folding::Collapse(FoldingWindows& windows) {
    windows.ShowBar();
    home_ = windows.MainPlace();
    windows.MoveMain({home_.x, home_.y - windows.CollapseOffset()});
    windows.HideMain();
}

bool Folding::Restore(FoldingWindows& windows) {
    if (!windows.BarShown()) {
        return false;
    }
    windows.MoveMain(home_);
    windows.HideBar();
    windows.ShowMain();
    return true;
}

void PressDragHandle(float x, float y) {
    DragOriginX = x;
    DragOriginY = y;
}

TwipsPoint DraggedPosition(double windowX, double windowY, float x, float y) {
    return {static_cast<float>(windowX) + x - DragOriginX, static_cast<float>(windowY) + y - DragOriginY};
}

} // namespace quenlith::frontend
