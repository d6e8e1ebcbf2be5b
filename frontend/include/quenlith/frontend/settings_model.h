// The four settings the program keeps, in one place that every front end shows and changes:
// the main windows observe it, the headless program uses it with no window at all, and the core
// reads it through LiveSettings.
#pragma once

#include "quenlith/frontend/problems.h"

#include "quenlith/failure.h"
#include "quenlith/settings.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quenlith::frontend {

enum class SettingField { kSharedFolder, kMp3Folder, kMoveFiles, kShowAlert };

// The live values and the rule of their saving: a check state that changes is saved at once,
// with all four values, as the user's click is; a folder is saved by whoever changes it
// (Save), once it has judged the text. Each change, whoever makes it, is told to every
// observer once the value has changed and a changed check state has been saved.
class SettingsModel final : public LiveSettings {
  public:
    using Observer = std::function<void(SettingField)>;

    // Starts at the defaults; saves go to `file`, and a save that fails is told through `log`
    // once per cause (ProblemLog).
    SettingsModel(std::filesystem::path file, ProblemLog::Sink log);
    SettingsModel(const SettingsModel&) = delete;
    SettingsModel& operator=(const SettingsModel&) = delete;

    const std::filesystem::path& SharedFolder() const override { return values_.SharedFolder; }
    const std::filesystem::path& Mp3Folder() const override { return values_.Mp3Folder; }
    CheckState MoveFiles() const override { return values_.MoveFiles; }
    CheckState ShowAlert() const override { return values_.ShowAlert; }
    const Settings& Values() const { return values_; }
    // Counts the changes told so far: values read at one revision are still the live ones while
    // it stays.
    std::uint64_t Revision() const { return revision_; }

    // A folder text is kept exactly as given.
    void SetSharedFolder(const std::filesystem::path& folder) override;
    void SetMp3Folder(const std::filesystem::path& folder) override;
    // A state other than 0, 1 or 2 is refused and changes nothing; a changed one is saved.
    void SetMoveFiles(CheckState state) override;
    void SetShowAlert(CheckState state) override;

    // Takes all four values at once, telling each field; saves nothing.
    void Assign(const Settings& values);

    void Observe(Observer observer) { observers_.push_back(std::move(observer)); }

    // Writes all four values to the settings file (SaveSettings); a failure is told once per
    // cause, and a success ends the cause.
    Expected<void> Save();
    const std::filesystem::path& File() const { return file_; }

  private:
    void SetFolder(std::filesystem::path Settings::*field, SettingField which,
                   const std::filesystem::path& folder);
    void SetState(CheckState Settings::*field, SettingField which, CheckState state);
    void Tell(SettingField which);

    std::filesystem::path file_;
    Settings values_;
    std::uint64_t revision_ = 0;
    ProblemLog saveLog_;
    std::vector<Observer> observers_;
};

} // namespace quenlith::frontend
