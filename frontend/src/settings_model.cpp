#include "quenlith/frontend/settings_model.h"

#include "quenlith/frontend/check_box.h"

#include <utility>

namespace quenlith::frontend {

SettingsModel::SettingsModel(std::filesystem::path file, ProblemLog::Sink log)
    : file_(std::move(file)), saveLog_(std::move(log)) {}

void SettingsModel::SetSharedFolder(const std::filesystem::path& folder) {
    SetFolder(&Settings::SharedFolder, SettingField::kSharedFolder, folder);
}

void SettingsModel::SetMp3Folder(const std::filesystem::path& folder) {
    SetFolder(&Settings::Mp3Folder, SettingField::kMp3Folder, folder);
}

void SettingsModel::SetMoveFiles(CheckState state) {
    SetState(&Settings::MoveFiles, SettingField::kMoveFiles, state);
}

void SettingsModel::SetShowAlert(CheckState state) {
    SetState(&Settings::ShowAlert, SettingField::kShowAlert, state);
}

void SettingsModel::Assign(const Settings& values) {
    values_ = values;
    for (const SettingField field : {SettingField::kSharedFolder, SettingField::kMp3Folder,
                                     SettingField::kMoveFiles, SettingField::kShowAlert}) {
        Tell(field);
    }
}

Expected<void> SettingsModel::Save() {
    Expected<void> saved = SaveSettings(*this, file_);
    if (saved) {
        saveLog_.Succeeded();
    } else {
        saveLog_.Failed(saved.error());
    }
    return saved;
}

void SettingsModel::SetFolder(std::filesystem::path Settings::*field, SettingField which,
                              const std::filesystem::path& folder) {
    // Told also when the text is the same: setting a folder is a user's act (the shared folder
    // is followed again at once), as the windows always treated it.
    values_.*field = folder;
    Tell(which);
}

void SettingsModel::SetState(CheckState Settings::*field, SettingField which, CheckState state) {
    if (!IsCheckState(state) || state == values_.*field) {
        return;
    }
    values_.*field = state;
    (void)Save(); // told through the log
    Tell(which);
}

void SettingsModel::Tell(SettingField which) {
    ++revision_;
    for (const Observer& observer : observers_) {
        observer(which);
    }
}

} // namespace quenlith::frontend
