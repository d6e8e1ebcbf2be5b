// The move's rules that hold on every platform: the batch of file moves, the names of its hidden
// files, how long a file must have been left alone, and the room a copy leaves free. The
// platform's part of the batch, the file operations themselves, is in file_system.h.
#pragma once

#include "quenlith/file_system.h"

#include <algorithm>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quenlith::platform {

// ---- Names of the move's hidden files ----

// Hidden temporary files of the move are named kMoveTempPrefix + unique part + kMoveTempSuffix;
// being dot-files (on Windows: created hidden), no listing ever shows them.
inline constexpr const char* kMoveTempPrefix = ".quenlith-move-";
inline constexpr const char* kMoveTempSuffix = ".part";

// A source being deleted, or renamed over a taken name, is first renamed to a hidden name of
// this kind beside it, which holds its own name after the prefix, and held locked while it has
// it. One whose pass has ended (its lock is gone: a crash, a kill) is put back under its name.
inline constexpr const char* kAsidePrefix = ".quenlith-aside-";

// A new name for a move's temporary: kMoveTempPrefix, a random unique part, kMoveTempSuffix.
std::string MoveTemporaryName();

// True when `name` is exactly such a name (some unique part between prefix and suffix).
template <class Char> bool IsMoveTemporaryName(std::basic_string_view<Char> name) {
    const std::string_view prefix = kMoveTempPrefix;
    const std::string_view suffix = kMoveTempSuffix;
    return name.size() > prefix.size() + suffix.size() &&
           std::equal(prefix.begin(), prefix.end(), name.begin()) &&
           std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()));
}

// A name under which a source is taken aside in its own folder: the prefix, a unique part, "-"
// and its own name, so that should the pass end between the steps the file can be put back.
// Hidden from every listing. A name too long to fit whole in `name_max` bytes keeps its start
// and its last four bytes (".mp3"), cut at a character's start.
std::string AsideName(const std::string& name, std::size_t name_max);

// The name that an aside file of a pass stands for: its own name after the unique part, or,
// for the names of earlier versions (unique part + ".part", which kept no name), a name made
// of the unique part. Empty when `entry` is no aside name.
std::string NameOfAside(std::string_view entry);

// A name for a file that had to be put back while a new file had taken its name meanwhile:
// "song (2).mp3", "song (3).mp3", ...
std::string AlternativeName(const std::string& name, int n);

// False for an empty name, "." and "..": none of them names a file in a folder.
bool IsPlainName(const std::filesystem::path& name);

// ---- Folders whose stale temporaries are gone ----

// A folder as its text and its identity on its volume, so that another folder put under the
// same text is a folder of its own.
struct FolderKey {
    std::filesystem::path::string_type text;
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    friend auto operator<=>(const FolderKey&, const FolderKey&) = default;
};

// Runs `remove_stale` (which removes the temporaries that a crash left in the folder and says
// whether all of them went) unless it has once done so for this folder in this run, so that a
// large mp3 folder is read once per run and not on every pass.
void RemoveStaleTemporariesOnce(const FolderKey& folder, const std::function<bool()>& remove_stale);
// A temporary could not be removed from `folder`: the next pass that uses it removes it.
void ForgetCleaned(const FolderKey& folder);

// ---- When a file has been left alone long enough ----

// A source whose status changed less than this long ago is taken to be still in the making and
// waits for a later pass: a writer that has only just created a file is not yet seen by the
// in-use checks. Two seconds unless changed (tests set it to spare the wait).
inline constexpr std::chrono::nanoseconds kDefaultSettleTime = std::chrono::seconds(2);
void SetSettleTime(std::chrono::nanoseconds age);
std::chrono::nanoseconds SettleTime();

// Where nothing can tell whether another process has a file open for writing (it belongs to
// another user and the process may neither take a lease on it nor look at that user's open
// files, and its folder's open events do not reach back far enough, or come from a network or
// FUSE file system where the writer may be another machine), a copy could lose what a stalled
// writer adds later. Such a file is moved only once it has been left unchanged for this long:
// long enough to outlast a transfer that stalls while the client waits for its peer or finds
// another (TCP itself gives up on an unanswered connection after about 15 minutes), short
// enough that a finished download does not wait for hours. A rename within a watched folder
// needs no such wait: an unseen writer's later data stays with the file wherever it is. Where
// the platform always sees a writer (on Windows, by its share mode) no file waits for it.
inline constexpr std::chrono::nanoseconds kDefaultQuietTime = std::chrono::minutes(15);
void SetQuietTime(std::chrono::nanoseconds age);
std::chrono::nanoseconds QuietTime();

// True when a status change `age` ago lies within `span`. A change time far in the future (a
// clock set back) cannot say anything, and does not hold the file back; nor does a span of 0.
bool ChangedWithin(std::chrono::nanoseconds age, std::chrono::nanoseconds span);

// ---- Room ----

// True when a copy that needs `needed` bytes leaves free on the destination's file system (of
// `total` bytes, `free` of them free) the room that a pass never takes, so that it never fills
// a disk that other programs need: 1 % of it, at most 64 MiB.
bool LeavesReserve(std::uintmax_t total, std::uintmax_t free, std::uintmax_t needed);

// ---- The batch ----

// A batch of file moves whose copies are made durable together, in separate steps so that
// one flush covers many files (the phases are described in move_pass.cpp). Destinations are
// paths whose last component is the file's name in its folder; nothing follows a link there.
// Nor does anything follow a link at the source's last component: a link in the shared folder
// is never read, moved or deleted.
//
// Every step that fails leaves each source and each old destination as it was. Temporary
// files not yet renamed into place are removed when the batch ends.
class MoveBatch {
  public:
    MoveBatch();
    ~MoveBatch();
    MoveBatch(const MoveBatch&) = delete;
    MoveBatch& operator=(const MoveBatch&) = delete;

    // Copies `source` into a new hidden temporary file beside `destination`, with its
    // permission bits, modification time and (where the process may) owner, or, where one
    // rename can move it, takes it to be renamed. In progress, leaving nothing behind, when the
    // source is open for writing by another process, changes while it is read or changed within
    // the settle time. Failed, leaving nothing behind, when the two name the same file, when the
    // source is not a regular file, when the destination's file system lacks room for it plus a
    // reserve, or when any read or write fails.
    StageResult Stage(const std::filesystem::path& source, const std::filesystem::path& destination);

    // Bytes copied so far.
    std::uintmax_t Bytes() const;
    // Files staged by a copy so far (the others are moved by a rename).
    std::size_t Copies() const;
    // True when the batch can hold no further file.
    bool Full() const;

    // Makes the data of every staged temporary durable.
    bool Flush();
    // Puts the staged files in place in staging order, stopping at the first failure and
    // dropping that file and all later ones. Returns how many are in place.
    std::size_t Commit();
    // Makes the renames durable.
    bool FlushFolders();
    // Deletes the source of the committed file at `index`, only while it is still the file
    // that was copied, unchanged, and no other process has it open for writing. A new file
    // put in its place, or a writer that opens it meanwhile, keeps the file. A file that was
    // moved by a rename has no source left.
    bool DeleteSource(std::size_t index);

  private:
    std::unique_ptr<StagedMoves> staged_;
    std::size_t committed_ = 0;
    std::size_t copies_ = 0;
    std::uintmax_t bytes_ = 0;
};

} // namespace quenlith::platform
