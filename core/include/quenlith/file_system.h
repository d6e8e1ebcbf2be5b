// The platform's file operations that the core needs, behind one small seam: exactly what a
// platform supplies (src/posix, src/windows). Everything else is shared between platforms.
#pragma once

#include "quenlith/failure.h"
#include "quenlith/folder_identity.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quenlith::platform {

// ---- Settings file (src/posix/settings_io.cpp, src/windows/settings_io.cpp) ----

// Folder text -> the bytes stored in the settings file (the system's 8-bit encoding).
// Returns false when the text cannot be stored in that encoding.
bool TextToFileBytes(const std::filesystem::path& text, std::string& bytes);
// Bytes read from the settings file -> folder text.
std::filesystem::path FileBytesToText(std::string_view bytes);

// The first `limit` bytes of a regular file (all of it when it is shorter). Fails when it cannot
// be opened or read, or is not a regular file (a fifo must not block the reader).
Expected<std::string> ReadFileStart(const std::filesystem::path& file, std::size_t limit);
// Replaces `file` atomically with `contents`: a temporary file in the same folder, flushed to
// disk, renamed over it, then the folder flushed. On failure the previous file stays whole and
// no temporary is left. Only a regular file or nothing is replaced: a fifo, device, folder or
// the like fails the save. On POSIX a symbolic link is kept (the regular file it points at is
// replaced, a dangling link is replaced itself, a link to anything else fails the save) and so
// are the previous file's permission bits.
Expected<void> ReplaceFileDurably(const std::filesystem::path& file, std::string_view contents);
// Removes the temporaries that saves of `file` killed midway left beside it: only regular files
// named exactly as SaveTemporaryName (save_temporaries.h) makes them, and only those of
// processes that have ended (one of a running process, or of one whose state cannot be told,
// stays). Best effort, silent.
void RemoveEndedSaveTemporaries(const std::filesystem::path& file);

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

// True when a read never lists a file of this name: on POSIX a name beginning with a dot (the
// move's own temporaries and files taken aside among them); on Windows none, as a file is
// hidden by its attributes there, not by its name.
bool HiddenName(std::string_view name);

// True when the two texts name one and the same folder now (the same text, or another path to
// it: a link, ".", another spelling); false when they do not, or either names none.
bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b);

// One look at the folder that a move writes into, as every pass takes it: fails ("move files
// into the mp3 folder") when it is missing, no folder, or refuses this process its writes
// (WriteRefusal, asked again only when the folder's status has changed since it was last
// asked). `local`: the folder lies on a file system of this machine, whose calls never wait on
// another one.
struct FolderLook {
    Failure fault;
    FolderIdentity identity;
    bool local = false;
};
FolderLook LookAtTargetFolder(const std::filesystem::path& folder);

// Succeeds when `folder` names a folder that a Read() could open now, and otherwise fails as that
// Read() would ("read the folder"); reads none of its entries.
Expected<void> FolderOpens(const std::filesystem::path& folder);

// What a watch saw happen to one name directly in the folder it watches.
enum class NameChange {
    kAppeared,      // made, moved in, or a rename put something else under it
    kVanished,      // removed or moved out
    kShownOrHidden, // attributes that decide whether a read lists it may have changed (Windows)
    kContent,       // data, times or permission bits only: never whether it is a regular file
};

// Judges the changes that a watch saw, for its reader (the listing, by what it wants and holds).
// The watch asks it change by change, as it takes them from the system, so that a burst of
// changes in a busy folder is judged without the names being gathered first, and the first
// change that matters ends the look.
class ChangeJudge {
  public:
    // True when `change` to `name` could alter what a read of the folder finds for the reader.
    virtual bool Matters(std::string_view name, NameChange change) const = 0;

  protected:
    ~ChangeJudge() = default;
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
    // at). Watches the folder that was read, from before the read began. Fails when the folder
    // cannot be opened or read to its end; what `sink` got then means nothing.
    Expected<void> Read(const std::filesystem::path& folder, NameSink& sink);

    // True only when `folder` still names the folder of the last successful Read() and no
    // change seen there since that one began matters to `judge`. False whenever the watch
    // cannot vouch for it: nothing watched, the last Read() failed, the system dropped changes
    // (a full event queue), the folder itself was changed, removed, moved or replaced, or the
    // text now names another folder; it stays false until the next Read(). The watch lasts
    // from one Read() to the next: each call takes the changes seen since the last one, and
    // costs no read of the folder. The watch turns the changes it saw into names and
    // NameChanges for `judge`, and voids itself on any that matters. Always false while tests
    // withhold every watch's trust (FolderWatchesTrusted), as on a network file system.
    bool Unchanged(const std::filesystem::path& folder, const ChangeJudge& judge);

    // The folder that the last Read() or Unchanged() found the text to name, when it found one
    // and the platform numbers its folders; unknown otherwise.
    FolderIdentity Identity() const;
    // True while the folder lies where every change of it is seen by this machine (the watch
    // vouches for it), so that looking at it never waits on another machine.
    bool Local() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// False while tests withhold every watch's trust (SetFolderWatchesTrusted in listing.h): then
// every folder counts as one whose changes may come from another machine, for the listings'
// watches and for the move's evidence alike.
bool FolderWatchesTrusted();

// The name bytes that a folder read passes to a NameSink (native on POSIX, UTF-8 on Windows)
// as a path in the system's native form.
std::filesystem::path PathOfName(std::string_view bytes);

// True when `c` may not stand in a file's name joined to a folder text, as it would make the
// path name something other than a file in that folder: a separator, and on Windows a colon
// (after a name it opens a stream of the file, or it makes a drive of what comes before).
bool BreaksName(std::filesystem::path::value_type c);

// ---- Moving files (src/posix/move_*.cpp, src/windows/move_io.cpp) ----

// This process's id, which with a random number keeps the move's hidden names apart.
std::uint64_t ProcessId();

// Begins, or goes on, watching who opens the files of `folder` (the shared folder), so that a
// file opened between two passes by another user's program is known to be open. `known`: the
// folder's identity as the caller has just found it, which spares looking at it again. Best
// effort.
void WatchOpeners(const std::filesystem::path& folder, const FolderIdentity& known = {});
// Puts back into `folder` every file that a pass which has ended left taken aside there: under
// its own name, or beside it as "name (2).mp3" when that name is taken. Best effort, silent.
void PutBackAsideFiles(const std::filesystem::path& folder);

// What taking one file into a batch came to.
enum class Staged {
    kCopied,   // copied into a hidden temporary beside its destination, to be put in place
    kToRename, // to be moved by one rename when the batch puts its files in place
    kRenamed,  // moved already, by one rename: nothing before it in the batch was waiting
    kWaits,    // still being written (or only just changed): left for a later pass
    kLeft,     // left as it was, as it changed under the move: the pass ends here, with nothing
               // to tell, and a later pass takes the file up again
};

// The platform's part of a MoveBatch (move_batch.h, which describes the steps and what each
// promises): the files taken, in order, each either copied into a hidden temporary beside its
// destination or moved by one rename (at once, or when the batch puts its files in place).
// Every step fails with the failure that ends the pass.
class StagedMoves {
  public:
    virtual ~StagedMoves() = default;

    // Takes one more file as MoveBatch::StageOrRename describes; a copy adds its size to `copied`.
    virtual Expected<Staged> StageOrRename(const std::filesystem::path& source,
                                           const std::filesystem::path& destination,
                                           std::uintmax_t& copied) = 0;
    // How many files are taken (those that wait are not).
    virtual std::size_t Count() const = 0;
    // True when no further file can be taken (a copy's temporary may have to stay open until it
    // has its name).
    virtual bool Full() const = 0;
    // Makes the data of every copy's temporary durable.
    virtual Expected<void> FlushCopies() = 0;
    // Puts file `index` under its destination's name (renames its temporary, or the file
    // itself), all before it being in place already. False, with nothing to tell, when it cannot
    // go there now as it changed meanwhile.
    virtual Expected<bool> PutInPlace(std::size_t index) = 0;
    // Removes the temporary of file `index`, where it still has one.
    virtual void Discard(std::size_t index) = 0;
    // Forgets every file from `count` on (discarded already).
    virtual void Keep(std::size_t count) = 0;
    // Makes the renames of the first `placed` files durable by flushing their folders.
    virtual Expected<void> FlushFolders(std::size_t placed) = 0;
    // True when file `index` is (or was) moved by a rename, which takes it out of its folder.
    virtual bool MovedByRename(std::size_t index) const = 0;
    // Deletes the source of the copied file `index`, in place already, as MoveBatch::DeleteSource
    // describes. False, with nothing to tell, when the source is kept.
    virtual Expected<bool> DeleteSource(std::size_t index) = 0;
};

// The platform's part of a new, empty batch.
std::unique_ptr<StagedMoves> NewStagedMoves();

} // namespace quenlith::platform
