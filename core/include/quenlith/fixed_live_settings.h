// Live settings that never change, for the programs that run the core without a window and
// without a settings file: the tests' one-pass helper and save probe, and the move benchmark.
#pragma once

#include "quenlith/settings.h"

#include <utility>

namespace quenlith {

// Reads give the values it was made with; sets change nothing.
class FixedLiveSettings : public LiveSettings {
  public:
    explicit FixedLiveSettings(Settings values) : values_(std::move(values)) {}

    std::filesystem::path SharedFolder() const override { return values_.SharedFolder; }
    std::filesystem::path Mp3Folder() const override { return values_.Mp3Folder; }
    CheckState MoveFiles() const override { return values_.MoveFiles; }
    CheckState ShowAlert() const override { return values_.ShowAlert; }
    void SetSharedFolder(const std::filesystem::path&) override {}
    void SetMp3Folder(const std::filesystem::path&) override {}
    void SetMoveFiles(CheckState) override {}
    void SetShowAlert(CheckState) override {}

  private:
    Settings values_;
};

} // namespace quenlith
