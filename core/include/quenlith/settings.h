// The four values the program keeps between runs, and their one-line file "qnlset.dat".
#pragma once

#include "quenlith/failure.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quenlith {

// 0 unchecked, 1 checked, 2 grayed. Every reader treats only 1 as on.
using CheckState = std::int16_t;
inline constexpr CheckState kUnchecked = 0;
inline constexpr CheckState kChecked = 1;
inline constexpr CheckState kGrayed = 2;

inline constexpr const char* kSettingsFileName = "qnlset.dat";
inline constexpr const char* kDefaultSharedFolder = "c:\\incoming\\";
inline constexpr const char* kDefaultMp3Folder = "c:\\mp3s\\";

// Folder texts are kept exactly as typed: nothing is trimmed and no separator is added.
// They are paths in the system's native form (bytes on Linux), joined to file names by
// plain concatenation (path::operator+=).
struct Settings {
    std::filesystem::path SharedFolder{kDefaultSharedFolder};
    std::filesystem::path Mp3Folder{kDefaultMp3Folder};
    CheckState MoveFiles = kUnchecked;
    CheckState ShowAlert = kUnchecked;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// The one live instance of the settings: the main window's two folder labels and two check
// boxes implement it. Every reader asks at the moment of use; nothing is cached.
//
// A check state set to a value different from the current one must behave like the user's
// change: the implementation runs its change handling (SaveSettings) before returning.
class LiveSettings {
  public:
    virtual ~LiveSettings() = default;

    // Valid until the next change of the settings.
    virtual const std::filesystem::path& SharedFolder() const = 0;
    virtual const std::filesystem::path& Mp3Folder() const = 0;
    virtual CheckState MoveFiles() const = 0;
    virtual CheckState ShowAlert() const = 0;

    virtual void SetSharedFolder(const std::filesystem::path& folder) = 0;
    virtual void SetMp3Folder(const std::filesystem::path& folder) = 0;
    virtual void SetMoveFiles(CheckState state) = 0;
    virtual void SetShowAlert(CheckState state) = 0;

    Settings Snapshot() const { return {SharedFolder(), Mp3Folder(), MoveFiles(), ShowAlert()}; }
};

// One record line read from the settings file's bytes, as far as it is valid: `fields` is 0
// (no record, also a line cut off before its fourth value: nothing applies), 2 (the folders are
// valid, the third value is not), 3 (the fourth value is not valid) or 4. Fields past the valid
// ones keep their defaults.
struct SettingsRecord {
    Settings values;
    int fields = 0;
};
SettingsRecord ParseSettingsRecord(std::string_view fileBytes);

// The record line for `values`, line end included. Returns false when the values cannot be
// stored so that they read back the same (see settings.cpp); `line` is then unspecified.
bool FormatSettingsRecord(const Settings& values, std::string& line);

// Why folder texts cannot be stored in the settings file so that they read back as typed.
enum class FolderTextFault {
    kNone,
    kEncoding,   // the file's encoding cannot hold a character (on Windows: the ANSI code page)
    kFieldBreak, // a line end, or a quote, comma and quote that the record would split its fields at
};
// The first fault of the folder texts `shared` and `mp3` stored together (kEncoding before
// kFieldBreak), or kNone: exactly when SaveSettings would refuse them. On Linux only kFieldBreak
// occurs, as the texts are stored as their bytes.
FolderTextFault FolderTextsFault(const std::filesystem::path& shared, const std::filesystem::path& mp3);

// A first line longer than this (its line end not counted) is not read at all; a record line is
// far shorter. Only the first line is read, so the file itself may be of any size.
inline constexpr std::size_t kMaxSettingsLineLength = 64 * 1024;

// Reads the settings file and applies its values to `live` in field order, stopping at the first
// fault (see settings.cpp for the rules). Fails with why the file was left alone, or its values
// taken only in part; a file that is not there is a failure too (its reason the system's). Being
// the start-up of a run, it first removes what saves killed in earlier runs left
// (platform::RemoveEndedSaveTemporaries).
Expected<void> LoadSettings(LiveSettings& live, const std::filesystem::path& file = kSettingsFileName);

// Writes all four current values of `live` as one record line, replacing the file atomically.
// On failure the previous file stays whole and the live values are left as they are.
Expected<void> SaveSettings(const LiveSettings& live, const std::filesystem::path& file = kSettingsFileName);

} // namespace quenlith
