#include "quenlith/frontend/commands.h"

#include "quenlith/move_pass.h"

#include <cstdio>
#include <system_error>

namespace quenlith::frontend {

void Toolkit::LogProblem(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void PanelCommands::LoadSettings(const std::filesystem::path& file) {
    std::error_code error;
    const bool first = !std::filesystem::exists(file, error) && !error;
    const Expected<void> loaded = quenlith::LoadSettings(live_, file);
    unset_ = {first, first};
    if (!first && !loaded) {
        toolkit_.LogProblem(LogLine(loaded.error()));
    }
    CheckFolders();
}

void PanelCommands::CheckFolders(bool judgedFine) {
    // Advice for folders judged fine, with nothing failed, depends on their texts alone (and on
    // whether they are set yet, which changes only with them): unchanged while the settings are.
    const bool fine = judgedFine && !lastFailure_.Failed();
    if (fine && fineRevision_ == live_.Revision()) {
        return;
    }
    fineRevision_ = fine ? live_.Revision() : kNoRevision;
    const Settings& values = live_.Values();
    const std::filesystem::path* folders[] = {&values.SharedFolder, &values.Mp3Folder};
    for (const FolderRole role : {FolderRole::Shared, FolderRole::Mp3}) {
        const auto i = static_cast<std::size_t>(role);
        const std::filesystem::path& folder = *folders[i];
        const FolderOnDisk disk = judgedFine ? FolderOnDisk::kFolder : LookAtFolder(folder);
        std::string advice = FolderAdvice(role, folder, disk, unset_[i]);
        if (advice.empty()) {
            advice = FailureAdvice(role, folder, lastFailure_);
        }
        if (advice != advice_[i]) {
            advice_[i] = std::move(advice);
            toolkit_.ShowFolderAdvice(role, advice_[i]);
        }
    }
}

void PanelCommands::ChangeSharedFolder() {
    ChangeFolder(FolderRole::Shared, &Settings::SharedFolder, &LiveSettings::SetSharedFolder,
                 kSharedFolderPrompt, kDefaultSharedFolder);
}

void PanelCommands::ChangeMp3Folder() {
    ChangeFolder(FolderRole::Mp3, &Settings::Mp3Folder, &LiveSettings::SetMp3Folder, kMp3FolderPrompt,
                 kDefaultMp3Folder);
}

void PanelCommands::ChangeFolder(FolderRole role, std::filesystem::path Settings::*field,
                                 void (LiveSettings::*setFolder)(const std::filesystem::path&),
                                 const char* prompt, const char* initial) {
    const std::filesystem::path folder = toolkit_.Ask(role, prompt, initial);
    if (folder.empty()) {
        return;
    }
    // A folder that the save would refuse is refused here, before it shows on the panel: shown
    // but never saved, it would be gone at the next start without a word.
    Settings values = live_.Snapshot();
    values.*field = folder;
    if (const FolderTextFault fault = FolderTextsFault(values.SharedFolder, values.Mp3Folder);
        fault != FolderTextFault::kNone) {
        toolkit_.Tell(fault == FolderTextFault::kEncoding ? kFolderOutsideCodePage : kFolderHoldsFieldBreak,
                      MessageIcon::Stop);
        return;
    }
    (live_.*setFolder)(folder);
    unset_[static_cast<std::size_t>(role)] = false;
    (void)live_.Save(); // told through the log
    CheckFolders();
}

void PanelCommands::OpenHomePage() {
    toolkit_.OpenAddress(kHomePageAddress, [this] { toolkit_.Tell(kBrowserError, MessageIcon::Stop); });
}

void PanelCommands::PassTick() {
    if (passRunning_) {
        return;
    }
    passRunning_ = true;
    // The pass puts back what a killed pass left aside itself, so only the listings follow here.
    // A pass after a follow that failed moves nothing: it finds the shared folder unfollowed.
    // Settings that have not changed since a follow that succeeded need neither the follow nor
    // a copy: the listings name their folder already.
    if (live_.Revision() != tickRevision_ || followed_.Failed()) {
        followed_ = quenlith::FollowSharedFolder(live_, allFiles_, mp3Files_).error();
        passSettings_.values = live_.Values();
        tickSettings_ = passSettings_.values;
        tickRevision_ = live_.Revision();
    }
    // Where the last look found every folder it looked at on this machine's own file systems, and
    // the settings are still those it looked with, a look cannot keep the window waiting on
    // another machine: it is taken here, and the pass's thread is woken only for files to move.
    // A waiting program's tick then wakes one thread, as any timer does.
    if (lookHere_ && lookRevision_ == tickRevision_) {
        passed_ = LookBeforePass(passSettings_, mp3Files_, &look_);
        if (!look_.filesToMove) {
            lastPass_ = {};
            EndTick();
            return;
        }
    }
    toolkit_.RunBeside([this] { RunPass(); }, [this] { EndTick(); });
}

void PanelCommands::RunPass() {
    PassTally tally;
    passed_ = MovePass(
        passSettings_, mp3Files_,
        [this](const std::filesystem::path& text) {
            // Shown by the window's thread, which meanwhile may change the settings: the pass
            // reads them again once the alert is answered.
            return toolkit_.OnWindowThread([this, &text] {
                const bool shown = toolkit_.Tell(text, MessageIcon::None);
                passSettings_.values = live_.Values();
                return shown;
            });
        },
        &tally, &stop_, &look_);
    lastPass_ = tally;
}

void PanelCommands::EndTick() {
    // When both fail, the one told is the cause the user can act on (TickFailure).
    if (const Failure& cause =
            TickFailure(followed_, FollowTold(), passed_, mp3Files_.Folder(), live_.SharedFolder());
        cause.Failed()) {
        lastFailure_ = cause;
        passLog_.Failed(cause);
    } else {
        lastFailure_ = {};
        passLog_.Succeeded();
    }
    for (const std::string& line : TakePassNotices()) {
        toolkit_.LogProblem(kLogPrefix + line + '\n');
    }
    // A pass with "Move files" on that failed at nothing found both folders as a move needs them
    // (PassFoldersFault): while the settings name the same folders, their labels need no other
    // look at the disk.
    lookHere_ = look_.local;
    lookRevision_ = tickRevision_;
    const Settings& now = live_.Values();
    CheckFolders(tickSettings_.MoveFiles == kChecked && !followed_.Failed() && !passed_.Failed() &&
                 now.SharedFolder.native() == tickSettings_.SharedFolder.native() &&
                 now.Mp3Folder.native() == tickSettings_.Mp3Folder.native());
    passRunning_ = false;
    if (followPending_) {
        followPending_ = false;
        FollowSharedFolder();
    }
}

void PanelCommands::FollowSharedFolder() {
    // The pass's listing is the pass's while it runs: the follow waits for its end.
    if (passRunning_) {
        followPending_ = true;
        return;
    }
    if (const Expected<void> followed = quenlith::FollowSharedFolder(live_, allFiles_, mp3Files_);
        !followed && FollowTold()) {
        passLog_.Failed(followed.error());
    }
    quenlith::PutBackWhatPassesLeftAside(mp3Files_);
}

bool PanelCommands::FollowTold() const {
    // The shared folder's default text, not set yet on a first start, names no folder anywhere
    // but on the design's own system: the panel says what to set, and the log stays quiet.
    return !unset_[static_cast<std::size_t>(FolderRole::Shared)];
}

bool PanelCommands::FillCurrentFiles(NameList& list) {
    // While a pass runs, the mp3 listing is the pass's: the follow that the fill makes takes one
    // of its own.
    if (passRunning_) {
        Listing mp3Files(kMp3Pattern);
        return frontend::FillCurrentFiles(live_, allFiles_, mp3Files, list);
    }
    return frontend::FillCurrentFiles(live_, allFiles_, mp3Files_, list);
}

} // namespace quenlith::frontend
