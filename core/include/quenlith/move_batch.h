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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
// Hidden from every listing. "" when that does not fit in `name_max` bytes: such a file is taken
// aside under its own name into a hidden folder of its own beside it, named AsideFolderName.
std::string AsideName(const std::string& name, std::size_t name_max);
// A new name for such a folder: the prefix, a unique part, kAsideFolderSuffix.
std::string AsideFolderName();
inline constexpr const char* kAsideFolderSuffix = ".d";

// The name that an aside file of a pass stands for: its own name after the unique part, or,
// for the names of earlier versions (unique part + ".part", which kept no name), a name made
// of the unique part. Empty when `entry` is no aside name (an aside folder's name among them).
std::string NameOfAside(std::string_view entry);
// True when `entry` is the name of an aside folder.
bool IsAsideFolderName(std::string_view entry);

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

// Whether this run has removed, once, the temporaries that a crash left in the folder, so that a
// large mp3 folder is read for them once per run and not on every pass: the platform looks them
// up before it removes them, and marks the folder once all of them went.
bool StaleTemporariesRemoved(const FolderKey& folder);
void MarkStaleTemporariesRemoved(const FolderKey& folder);
// A temporary could not be removed from `folder`: the next pass that uses it removes it.
void ForgetCleaned(const FolderKey& folder);

// ---- When a file may be moved ----
//
// One rule on every platform: a file is moved when evidence that cannot miss its writer shows
// that nobody writes it, or when it has been left alone long enough that no stalled writer can
// still be waiting to go on; and never while it was written a moment ago, since a client that
// writes in chunks closes the file between them and comes back after a pause.
//
// Evidence that cannot miss a writer (the platform's part): on Linux a read lease on a file
// system whose every change passes through this kernel, and every process's open files under
// /proc when the process verifiably sees them all; on Windows the share mode of an open. A
// refused lease, a writer seen in /proc, a sharing violation or an open that the folder's events
// announced and no close followed show a writer. Nothing vouches on a network or FUSE file
// system, nor where the process may look at no one's open files.

// A source whose status changed less than this long ago is taken to be still in the making: a
// writer that has only just created a file is not yet seen by the in-use checks. Two seconds
// unless changed (tests set it to spare the wait).
inline constexpr std::chrono::nanoseconds kDefaultSettleTime = std::chrono::seconds(2);
void SetSettleTime(std::chrono::nanoseconds age);
std::chrono::nanoseconds SettleTime();

// A file written less than this long ago waits: its writer may only be pausing between two
// chunks (a stalled peer, a retry, a download that resumes), holding no open file meanwhile, so
// that nothing but the time can tell. Longer than the pauses such clients make (up to a minute),
// with room for a tick. A file that arrived whole while the folder was watched (renamed into it,
// as most clients finish a download, and not written since) does not wait for it.
inline constexpr std::chrono::nanoseconds kDefaultResumeTime = std::chrono::seconds(90);
void SetResumeTime(std::chrono::nanoseconds age);
std::chrono::nanoseconds ResumeTime();

// Where nothing can tell whether another process has a file open for writing, a copy could lose
// what a stalled writer adds later. Such a file is moved only once it has been left alone for
// this long: long enough to outlast a transfer that stalls while the client waits for its peer
// or finds another (TCP itself gives up on an unanswered connection after about 15 minutes),
// short enough that a finished download does not wait for hours. A rename within one watched
// local file system needs no such wait: an open writer's later data stays with the file
// wherever it is.
inline constexpr std::chrono::nanoseconds kDefaultQuietTime = std::chrono::minutes(15);
void SetQuietTime(std::chrono::nanoseconds age);
std::chrono::nanoseconds QuietTime();

// True when a status change `age` ago lies within `span`. A change time far in the future (a
// clock set back) cannot say anything, and does not hold the file back; nor does a span of 0.
bool ChangedWithin(std::chrono::nanoseconds age, std::chrono::nanoseconds span);

// What the platform's evidence says of another process writing a source.
enum class Writers {
    kNone,    // evidence that cannot miss a writer shows none
    kSome,    // a writer has it open, or an open that may be a writer's has not been closed
    kUnknown, // nothing here can tell
};

// What a platform knows of one source when it decides whether to move it now.
struct SourceFacts {
    Writers writers = Writers::kUnknown;
    // How long ago its data last changed: its modification (last write) time. A rename or new
    // attributes change no data; a file found at start-up counts as written then.
    std::chrono::nanoseconds since_change{};
    // How long ago the folder's events last showed someone open, write or close it; the same as
    // since_change where no event of it was seen.
    std::chrono::nanoseconds since_activity{};
    // Renamed into the folder while it was watched, and not written since.
    bool arrived_whole = false;
    // Holds a hole before its end: a client that writes pieces out of order, or resumed at an
    // offset, has not finished it.
    bool has_hole = false;
    // Moved by one rename within a watched local file system, which an open writer's later data
    // follows; a copy, or a folder whose writers may be on other machines, is not.
    bool by_rename = false;
};

enum class Verdict {
    kMove,
    kSettling,   // changed a moment ago (SettleTime)
    kWriting,    // a writer is seen, or it was written within ResumeTime
    kUnfinished, // a hole before its end
    kUnvouched,  // nothing can tell whether it is written, and it has not been quiet for QuietTime
};

// The rule above, the same on every platform.
Verdict JudgeSource(const SourceFacts& facts);

// ---- What a pass tells without failing ----

// A line (UTF-8, no line end) that says why a file waits or went elsewhere than its name: told
// once per file and cause in a run (again once the file has moved or gone). MovePass hands the
// lines of its pass to its caller.
void Notice(const std::string& name, Verdict verdict);
void Notice(std::string line);
// The lines told since the last call, in order.
std::vector<std::string> TakeNotices();
// `name` moved or went: a later wait of a file of that name is told again.
void ForgetNotices(const std::string& name);

// ---- Files this run put into the mp3 folder ----

// A file that this run put into a folder within QuietTime is never replaced by a new file of
// the same name: a later part of a download that was moved too early must not overwrite the
// earlier one. The new file goes beside it under AlternativeName, and a line says so. An older
// file, or one put there by someone else, is replaced as the design has it.
//
// What a file holds, as far as its size and modification time tell (a copy keeps both).
struct Contents {
    std::uint64_t size = 0;
    std::int64_t written = 0; // the modification time, in the platform's own unit
    friend bool operator==(const Contents&, const Contents&) = default;
};

// Records that `file` (its identity on `folder`'s volume), holding `contents`, now lies in
// `folder` under `name`. A folder is known by its identity, not its text: another spelling of it
// is the same folder.
void RecordPut(const FolderKey& folder, std::string_view name, std::uint64_t file, Contents contents);
// True when `name` in `folder` still holds the file this run put there under it (`file` is what
// lies there now) within QuietTime, and a source holding `incoming` would be other data: the same
// download copied again (its source could not be deleted the first time) replaces it as before.
bool PutRecently(const FolderKey& folder, std::string_view name, std::uint64_t file, Contents incoming);

// ---- Room ----

// True when a copy that needs `needed` bytes leaves free on the destination's file system (of
// `total` bytes, `free` of them free) the room that a pass never takes, so that it never fills
// a disk that other programs need: 1 % of it, at most 64 MiB.
bool LeavesReserve(std::uintmax_t total, std::uintmax_t free, std::uintmax_t needed);

// ---- The batch ----

// A batch of file moves whose copies are made durable together, in separate steps so that
// one flush covers many files (the steps in order are described in move_pass.cpp). Destinations
// are paths whose last component is the file's name in its folder; nothing follows a link there.
// Nor does anything follow a link at the source's last component: a link in the shared folder
// is never read, moved or deleted.
//
// Every step that fails leaves each source and each old destination as it was, and gives the
// failure that ends the pass. Temporary files not yet renamed into place are removed when the
// batch ends.
class MoveBatch {
  public:
    MoveBatch();
    ~MoveBatch();
    MoveBatch(const MoveBatch&) = delete;
    MoveBatch& operator=(const MoveBatch&) = delete;

    // Takes `source` into the batch. Where one rename can move it, it is to be renamed when the
    // batch puts its files in place, or is renamed at once when nothing before it in the batch
    // waits for that (kRenamed: moved, and its two folders kept for their flush). Otherwise it is
    // copied into a new hidden temporary file beside `destination`, with its permission bits,
    // modification time and (where the process may) owner. Waits, leaving nothing behind, when
    // the source may still be written (JudgeSource), or changes while it is read. Fails, leaving
    // nothing behind, when the two name the same file, when the source is not a regular file,
    // when the destination's file system lacks room for it plus a reserve, or when any read or
    // write fails.
    Expected<Staged> StageOrRename(const std::filesystem::path& source,
                                   const std::filesystem::path& destination);

    // Bytes copied so far.
    std::uintmax_t Bytes() const;
    // Files copied so far (the others are moved by a rename).
    std::size_t Copies() const;
    // True when the batch can hold no further file.
    bool Full() const;

    // Makes the data of every copy's temporary durable.
    Expected<void> FlushCopies();

    // How many files are in place, and why the next one is not where that failed.
    struct Placed {
        std::size_t count = 0;
        Failure failure;
    };
    // Puts the files in place in order (each copy's temporary, or the file itself, renamed over
    // its destination), stopping at the first that cannot go and dropping it and all later ones.
    Placed PutInPlace();
    // Makes the renames durable.
    Expected<void> FlushFolders();
    // Deletes the source of the file in place at `index`, only while it is still the file that
    // was copied, unchanged, and no other process has it open for writing. A new file put in its
    // place, or a writer that opens it meanwhile, keeps the file: false, with nothing to tell. A
    // file that was moved by a rename has no source left.
    Expected<bool> DeleteSource(std::size_t index);

  private:
    std::unique_ptr<StagedMoves> staged_;
    std::size_t placed_ = 0;
    std::size_t copies_ = 0;
    std::uintmax_t bytes_ = 0;
};

} // namespace quenlith::platform
