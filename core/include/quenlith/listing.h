// A listing of the files lying directly in one folder whose names match a pattern.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace quenlith {

class LiveSettings;

inline constexpr const char* kMp3Pattern = "*.mp3";
inline constexpr const char* kAllFilesPattern = "*";

class Listing {
public:
    // The folder starts as the process's current working directory, unread.
    explicit Listing(std::string pattern);

    // When `folder` names an existing folder, takes it and re-reads the entries; otherwise
    // returns false and keeps the previous folder and entries. Re-pointing at the folder
    // already listed does not touch the disk.
    bool SetFolder(const std::filesystem::path& folder);

    // Re-reads the entries of the current folder. On failure returns false and keeps the
    // previous entries.
    bool Refresh();

    std::size_t Count() const { return entries_.size(); }
    // Bare file name at a valid index (0 to Count() - 1). Never touches the disk.
    const std::filesystem::path& Entry(std::size_t index) const { return entries_.at(index); }

    const std::filesystem::path& Folder() const { return folder_; }
    const std::string& Pattern() const { return pattern_; }

private:
    std::string pattern_;
    std::filesystem::path folder_;
    std::vector<std::filesystem::path> entries_;
};

// True when `name` matches `pattern` (`*` any run, `?` one character), without regard to case.
bool MatchesPattern(std::string_view pattern, std::string_view name);

// Re-points both listings at the live SharedFolder: `file2` first, then `file1`. When the
// first fails the second is not tried. Returns false on the first failure.
bool FollowSharedFolder(const LiveSettings& live, Listing& file2, Listing& file1);

} // namespace quenlith
