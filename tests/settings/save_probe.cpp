// Runs one SaveSettings in a process of its own, so that a test can run it inside a full file
// system, under injected system call failures, or kill it halfway.
// Usage: settings_save_probe FILE SHARED MP3 MOVE ALERT; exit status 0 when saved, 1 when not.
#include "quenlith/settings.h"

#include <cstdlib>

namespace {

class FixedSettings : public quenlith::LiveSettings {
  public:
    explicit FixedSettings(quenlith::Settings values) : values_(std::move(values)) {}
    std::filesystem::path SharedFolder() const override { return values_.SharedFolder; }
    std::filesystem::path Mp3Folder() const override { return values_.Mp3Folder; }
    quenlith::CheckState MoveFiles() const override { return values_.MoveFiles; }
    quenlith::CheckState ShowAlert() const override { return values_.ShowAlert; }
    void SetSharedFolder(const std::filesystem::path&) override {}
    void SetMp3Folder(const std::filesystem::path&) override {}
    void SetMoveFiles(quenlith::CheckState) override {}
    void SetShowAlert(quenlith::CheckState) override {}

  private:
    quenlith::Settings values_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        return 2;
    }
    const FixedSettings live({argv[2], argv[3], static_cast<quenlith::CheckState>(std::atoi(argv[4])),
                              static_cast<quenlith::CheckState>(std::atoi(argv[5]))});
    return quenlith::SaveSettings(live, argv[1]) ? 0 : 1;
}
