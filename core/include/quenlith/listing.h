// A listing of the files lying directly in one folder whose names match a pattern.
//
// What is listed: a name that matches the pattern and belongs to a regular file directly in
// the folder. Not listed: hidden files (a name beginning with a dot, which also hides the
// move pass's own temporary files), folders, sockets, fifos, devices, and symbolic links of
// every kind, also those that point at a regular file. A link is not a file of the folder:
// moving one would copy data from wherever it points (possibly outside the shared folder, or
// a file still being written) and then delete only the link. Hard links are regular files.
//
// Names are bytes. `*` matches any run of characters and `?` one character (a UTF-8 lead byte
// with its continuation bytes); ASCII letters match without regard to case, every other byte
// only itself. Entries are sorted by name with ASCII letters folded to lower case, then bytes
// compared as unsigned values; names equal but for case are ordered by their raw bytes, so
// "SONG.mp3" < "Song.mp3" < "song.mp3".
#pragma once

#include "quenlith/failure.h"
#include "quenlith/folder_identity.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quenlith {

namespace platform {
class WatchedFolder;
// For tests: while false, no watch vouches for any folder, as on a network file system.
void SetFolderWatchesTrusted(bool trusted);
} // namespace platform

class LiveSettings;

inline constexpr const char* kMp3Pattern = "*.mp3";
inline constexpr const char* kAllFilesPattern = "*";

class Listing {
  public:
    // The folder starts as the process's current working directory, unread.
    explicit Listing(std::string pattern);
    ~Listing();
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    // When `folder` names an existing folder that can be read, takes it and re-reads the
    // entries; otherwise fails and keeps the previous folder and entries. The text is
    // kept as given (a missing trailing separator is fine). Re-pointing at the folder already
    // listed, by the same text, succeeds without touching the disk.
    Expected<void> SetFolder(const std::filesystem::path& folder);

    // Points the listing at `folder` as SetFolder() does, but reads none of it: when `folder`
    // names a folder that can be opened, takes it and holds no entries until the next
    // Refresh() reads them; otherwise fails as a read would and keeps the previous folder and
    // entries.
    // Re-pointing at the folder already taken, by the same text, changes nothing.
    Expected<void> PointAt(const std::filesystem::path& folder);

    // Lets go of the entries and of the watch, keeping the folder: the next Refresh() reads it.
    void Release();

    // Brings the entries up to date with the current folder: re-reads it, unless the folder is
    // watched and nothing in it changed since the last read, when the entries are current
    // already. On failure keeps the previous entries.
    Expected<void> Refresh();

    std::size_t Count() const { return ends_.size(); }
    // Bare file name at a valid index (0 to Count() - 1); std::out_of_range otherwise. Never
    // touches the disk.
    std::filesystem::path Entry(std::size_t index) const;

    // True when an entry has the name `name`, or one equal to it but for ASCII case. Never
    // touches the disk.
    bool Holds(std::string_view name) const;

    // How many times the listing has begun a read of a folder: a refresh that the watch
    // vouched for adds none.
    std::uint64_t Reads() const { return reads_; }

    const std::filesystem::path& Folder() const { return folder_; }
    // The folder that the last read or refresh found Folder() to name, where known
    // (platform::WatchedFolder::Identity); and whether it is watched where every change of it is
    // seen by this machine, so that looking at it never waits on another one.
    FolderIdentity Identity() const;
    bool Local() const;
    // True when the last read found files that a move took aside in the folder (hidden, never
    // listed): a pass that ended midway may have left them, to be put back.
    bool HoldsAsideFiles() const { return aside_; }
    const std::string& Pattern() const { return pattern_; }

  private:
    class Judge;
    Expected<void> Read(const std::filesystem::path& folder);

    std::string pattern_;
    std::filesystem::path folder_;
    bool taken_ = false;  // folder_ was given by SetFolder or PointAt, and could be opened then
    bool listed_ = false; // the entries were read from folder_
    std::uint64_t reads_ = 0;
    bool aside_ = false; // the last read saw names that a move takes files aside under
    // The entries' names as bytes, end to end in order; entry i ends at ends_[i]. One block
    // rather than an object per name: a folder of many files costs its names and 4 bytes each.
    std::string names_;
    std::vector<std::uint32_t> ends_;
    std::string_view NameAt(std::size_t index) const; // entry `index`'s name, in names_
    std::unique_ptr<platform::WatchedFolder> watch_;  // what tells a refresh that it can skip the read
};

// True when `name` matches `pattern` (rules above).
bool MatchesPattern(std::string_view pattern, std::string_view name);

// The order of entries: true when `a` sorts before `b` (rules above).
bool NameLess(std::string_view a, std::string_view b);

// Re-points both listings at the live SharedFolder: `allFiles` first, which reads nothing
// (PointAt: "current files" reads it when it refreshes it), then `mp3Files`, which is read.
// When the first fails the second is not tried. Fails with the first failure, told as a failure
// to read the shared folder (kReadSharedFolder) whichever listing met it. Run it when
// SharedFolder changes and right before the listings are refreshed.
Expected<void> FollowSharedFolder(const LiveSettings& live, Listing& allFiles, Listing& mp3Files);

} // namespace quenlith
