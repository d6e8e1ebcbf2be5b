#include "quenlith/frontend/commands.h"

#include "quenlith/move_pass.h"

namespace quenlith::frontend {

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

} // namespace quenlith::frontend
