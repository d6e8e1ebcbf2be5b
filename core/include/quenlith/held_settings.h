// Live settings held as plain values: for what runs the core without a window (the tests'
// one-pass helper and save probe, the benchmarks), and for a pass that runs on another thread
// than the window's settings, whose owner gives it their values while it does not read them.
#pragma once

#include "quenlith/settings.h"

#include <utility>

namespace quenlith {

class HeldSettings final : public LiveSettings {
  public:
    HeldSettings() = default;
    explicit HeldSettings(Settings held) : values(std::move(held)) {}

    const std::filesystem::path& SharedFolder() const override { return values.SharedFolder; }
    const std::filesystem::path& Mp3Folder() const override { return values.Mp3Folder; }
    CheckState MoveFiles() const override { return values.MoveFiles; }
    CheckState ShowAlert() const override { return values.ShowAlert; }
    void SetSharedFolder(const std::filesystem::path& folder) override { values.SharedFolder = folder; }
    void SetMp3Folder(const std::filesystem::path& folder) override { values.Mp3Folder = folder; }
    void SetMoveFiles(CheckState state) override { values.MoveFiles = state; }
    void SetShowAlert(CheckState state) override { values.ShowAlert = state; }

    Settings values;
};

} // namespace quenlith
