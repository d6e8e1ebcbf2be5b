// The platform's file operations that the core needs, behind one small seam.
// Everything outside src/posix and src/windows is shared between platforms.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quenlith::platform {

// ---- Settings file (src/posix/settings_io.cpp, src/windows/settings_io.cpp) ----

// Folder text -> the bytes stored in the settings file (the system's 8-bit encoding).
// Returns false when the text cannot be stored in that encoding.
bool TextToFileBytes(const std::filesystem::path& text, std::string& bytes);
// Bytes read from the settings file -> folder text.
std::filesystem::path FileBytesToText(std::string_view bytes);

// Reads the first `limit` bytes of a regular file (all of it when it is shorter) into
// `contents`. False when it cannot be opened or read, or is not a regular file (a fifo must not
// block the reader).
bool ReadFileStart(const std::filesystem::path& file, std::string& contents, std::size_t limit);
// Replaces `file` atomically with `contents`: a temporary file in the same folder, flushed to
// disk, renamed over it, then the folder flushed. On failure the previous file stays whole and
// no temporary is left. Only a regular file or nothing is replaced: a fifo, device, folder or
// the like fails the save. On POSIX a symbolic link is kept (the regular file it points at is
// replaced, a dangling link is replaced itself, a link to anything else fails the save) and so
// are the previous file's permission bits.
bool ReplaceFileDurably(const std::filesystem::path& file, std::string_view contents);
// Removes the temporaries that saves of `file` killed midway left beside it: only regular files
// named exactly as SaveTemporaryName makes them, and only those of processes that have ended (one
// of a running process, or of one whose state cannot be told, stays). Best effort, silent.
void RemoveEndedSaveTemporaries(const std::filesystem::path& file);

// The name of a save's temporary beside a file named `name`: "." + name + "." + process id + "."
// + counter + ".tmp", hidden on POSIX. Shared by both platforms (settings.cpp).
std::filesystem::path SaveTemporaryName(const std::filesystem::path& name, std::uint64_t process,
                                        unsigned counter);
// The process id in `entry` when it is exactly such a name for `name` (as written, with no sign
// or leading zero), else 0.
std::uint64_t SaveTemporaryProcess(const std::filesystem::path& name, const std::filesystem::path& entry);

// ---- Listings (src/posix/listing_io.cpp, src/windows/listing_io.cpp) ----

// Takes the names that a folder read finds. Wants() sees every visible name first, as bytes
// (native on POSIX, UTF-8 on Windows) valid only for the call, so that a name the reader has
// no use for costs nothing more; Add() then gets each wanted name that belongs to a regular file.
class NameSink {
  public:
    virtual bool Wants(std::string_view name) = 0;
    virtual void Add(std::string_view name) = 0;
    // Sees each hidden name (on POSIX, those beginning with a dot, but for "." and ".."), so
    // that a read notices what a move left taken aside; nothing else.
    virtual void Hidden(std::string_view /*name*/) {}

  protected:
    ~NameSink() = default;
};

// Reads a folder and watches it from then on, so that a later read can be skipped while the
// folder is known to be unchanged. Holds one change notification of the system (an inotify
// instance on Linux, a directory handle on Windows) while it watches; none when the folder
// lies where changes may come from another machine (a network or FUSE file system, a remote
// drive), which therefore is read every time.
class WatchedFolder {
  public:
    WatchedFolder();
    ~WatchedFolder();
    WatchedFolder(const WatchedFolder&) = delete;
    WatchedFolder& operator=(const WatchedFolder&) = delete;

    // Passes the visible regular files lying directly in `folder` to `sink`, unsorted: no
    // hidden files (dot names on POSIX; the hidden or system attribute on Windows), and no
    // links, folders or special files (a link is judged as itself, never by what it points
    // at). Watches the folder that was read, from before the read began. Returns false when the
    // folder cannot be opened or read to its end; what `sink` got then means nothing.
    bool Read(const std::filesystem::path& folder, NameSink& sink);

    // True only when `folder` still names the folder of the last successful Read() and nothing
    // that a Read() would see there has changed since that one began. False whenever the watch
    // cannot vouch for it: nothing watched, the last Read() failed, the system dropped changes
    // (a full event queue), the folder was removed, moved or replaced, or the text now names
    // another folder. Costs no read of the folder.
    bool Unchanged(const std::filesystem::path& folder);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// For tests: while false, no watch vouches for any folder, as on a network file system.
void SetFolderWatchesTrusted(bool trusted);

// ---- Moving files (src/posix/move_io.cpp, src/windows/move_io.cpp) ----

// Hidden temporary files of the move are named kMoveTempPrefix + unique part + kMoveTempSuffix;
// being dot-files (on Windows: created hidden), no listing ever shows them.
inline constexpr const char* kMoveTempPrefix = ".quenlith-move-";
inline constexpr const char* kMoveTempSuffix = ".part";

// A source whose status changed less than this long ago is taken to be still in the making and
// waits for a later pass: a writer that has only just created a file is not yet seen by the
// in-use checks below. Two seconds unless changed (tests set it to spare the wait).
inline constexpr std::chrono::nanoseconds kDefaultSettleTime = std::chrono::seconds(2);
void SetSettleTime(std::chrono::nanoseconds age);

// Where nothing can tell whether another process has a file open for writing (it belongs to
// another user and the process may neither take a lease on it nor look at that user's open
// files, and its folder's open events do not reach back far enough, or come from a network or
// FUSE file system where the writer may be another machine), a copy could lose what a stalled
// writer adds later. Such a file is moved only once it has been left unchanged for this long:
// long enough to outlast a transfer that stalls while the client waits for its peer or finds
// another (TCP itself gives up on an unanswered connection after about 15 minutes), short
// enough that a finished download does not wait for hours. A rename within a watched folder
// needs no such wait: an unseen writer's later data stays with the file wherever it is.
inline constexpr std::chrono::nanoseconds kDefaultQuietTime = std::chrono::minutes(15);
void SetQuietTime(std::chrono::nanoseconds age);

// A source being deleted, or renamed over a taken name, is first renamed to a hidden name of
// this kind beside it, which holds its own name after the prefix, and held locked while it has
// it. One whose pass has ended (its lock is gone: a crash, a kill) is put back under its name.
inline constexpr const char* kAsidePrefix = ".quenlith-aside-";
// Begins, or goes on, watching who opens the files of `folder` (the shared folder), so that a
// file opened between two passes by another user's program is known to be open. Best effort.
void WatchOpeners(const std::filesystem::path& folder);
// Puts back into `folder` every file that a pass which has ended left taken aside there: under
// its own name, or beside it as "name (2).mp3" when that name is taken. Best effort, silent.
void PutBackAsideFiles(const std::filesystem::path& folder);

// What staging one file came to.
enum class StageResult {
    kStaged,     // copied into its temporary
    kInProgress, // still being written (or only just changed): left for a later pass
    kFailed,     // not copied, and the pass should end here
};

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
    // permission bits, modification time and (where the process may) owner. In progress,
    // leaving nothing behind, when the source is open for writing by another process, changes
    // while it is read or changed within the settle time. Failed, leaving nothing behind, when
    // the two name the same file, when the source is not a regular file, when the
    // destination's file system lacks room for it plus a reserve, or when any read or write
    // fails.
    StageResult Stage(const std::filesystem::path& source, const std::filesystem::path& destination);

    // Bytes staged so far.
    std::uintmax_t Bytes() const;
    // True when the batch can hold no further file (each copy's temporary stays open until it
    // has its name).
    bool Full() const;

    // Makes the data of every staged temporary durable.
    bool Flush();
    // Renames the temporaries over their destinations in staging order, stopping at the first
    // failure and dropping that temporary and all later ones. Returns how many are in place.
    std::size_t Commit();
    // Makes the renames durable by flushing each destination folder.
    bool FlushFolders();
    // Deletes the source of the committed file at `index`, only while it is still the file
    // that was copied, unchanged, and no other process has it open for writing. A new file
    // put in its place, or a writer that opens it meanwhile, keeps the file.
    bool DeleteSource(std::size_t index);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quenlith::platform
