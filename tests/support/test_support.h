// Small real fixtures shared by the core tests.
#pragma once

#include "quenlith/listing.h"
#include "quenlith/settings.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quenlith::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    // A fresh folder in `parent` instead.
    explicit TempDir(const std::filesystem::path& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The folder as a folder text: its path followed by the platform's separator, ready for
    // concatenation.
    std::filesystem::path text() const {
        std::filesystem::path folder = path_;
        folder += std::filesystem::path::preferred_separator;
        return folder;
    }

  private:
    std::filesystem::path path_;
};

// A name or path as bytes, and back: the native bytes on POSIX, UTF-8 on Windows (whose native
// names are UTF-16), so that tests can spell names as byte strings on both.
std::string Bytes(const std::filesystem::path& path);
std::filesystem::path FromBytes(std::string_view bytes);

// Writes `contents` to `file`, creating or cutting it; fails the test on error.
void WriteFile(const std::filesystem::path& file, std::string_view contents);
// Writes `contents` as a download that finished a while ago arrives: under another name beside
// `file`, its modification time an hour back, then renamed to `file`. A program that runs with
// its own wait times moves it at its next tick.
void WriteDownload(const std::filesystem::path& file, std::string_view contents);
// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::filesystem::path& file);
// Bare names in `folder` (every kind of entry) as Bytes(), sorted by byte value.
std::vector<std::string> NamesIn(const std::filesystem::path& folder);
// A listing's entries as Bytes(), in its order.
std::vector<std::string> EntriesOf(const Listing& listing);

// The live settings without a window. A check state set to a different value runs
// SaveSettings on `file`, as the main window's check boxes do, and records what the file
// held right after that save.
class FakeLiveSettings : public LiveSettings {
  public:
    explicit FakeLiveSettings(std::filesystem::path file = kSettingsFileName) : file_(std::move(file)) {}

    const std::filesystem::path& SharedFolder() const override { return values.SharedFolder; }
    const std::filesystem::path& Mp3Folder() const override { return values.Mp3Folder; }
    CheckState MoveFiles() const override { return values.MoveFiles; }
    CheckState ShowAlert() const override { return values.ShowAlert; }

    void SetSharedFolder(const std::filesystem::path& folder) override { values.SharedFolder = folder; }
    void SetMp3Folder(const std::filesystem::path& folder) override { values.Mp3Folder = folder; }
    void SetMoveFiles(CheckState state) override { SetCheck(values.MoveFiles, state); }
    void SetShowAlert(CheckState state) override { SetCheck(values.ShowAlert, state); }

    Settings values;
    // The file's contents right after each save that a check state change ran.
    std::vector<std::string> saves;

  private:
    void SetCheck(CheckState& field, CheckState state);
    std::filesystem::path file_;
};

// A table row's test name from its `what` text, "spaces are kept" giving "SpacesAreKept": each
// run of letters and digits starts with a capital, everything else (apostrophes too) is left out. Give it to
// INSTANTIATE_TEST_SUITE_P as the name generator for rows that carry a `what`.
std::string NameFromWhat(std::string_view what);
struct ByWhat {
    template <class Info> std::string operator()(const Info& info) const {
        return NameFromWhat(info.param.what);
    }
};

} // namespace quenlith::test
