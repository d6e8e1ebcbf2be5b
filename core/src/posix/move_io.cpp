// The move on POSIX: the platform's part of a batch (file_system.h, move_batch.h), from staging
// a file to deleting its source. The copy itself is in move_copy.cpp, the aside files (taken
// aside before a delete or a rename over a taken name, and put back after a crash) in
// move_aside.cpp.
#include "move_steps.h"

#include "openers.h"

#include "quenlith/failure.h"
#include "quenlith/move_batch.h"
#include "quenlith/move_pass.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace quenlith::platform {

std::uint64_t ProcessId() {
    return static_cast<std::uint64_t>(::getpid());
}

void WatchOpeners(const std::filesystem::path& folder, const FolderIdentity& known) {
    // The folder watched already is known by its status, without opening it again (which the
    // watch would see as an open of its own): the caller's, when it has just looked.
    struct stat st {};
    if (known.known) {
        st.st_dev = static_cast<dev_t>(known.volume);
        st.st_ino = static_cast<ino_t>(known.file);
    } else if (::stat(folder.c_str(), &st) != 0) {
        return;
    }
    OpenersWatch* watch = OpenersWatch::Watching(st);
    if (watch == nullptr) {
        const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.valid() && ::fstat(dir.get(), &st) == 0) {
            watch = OpenersWatch::For(dir.get(), st);
        }
    }
    if (watch != nullptr) {
        watch->Take(); // once a pass, so that the kernel's queue never fills between asks
    }
}

namespace {

// Temporaries stay open until they have their names; a batch holds at most this many, well
// within the usual limit of 1,024 open files.
constexpr std::size_t kMaxOpenTemporaries = 256;

constexpr const char* kNotReplaced = "it is the very file to be moved, or a folder";
constexpr const char* kNoFreeName =
    "a file of that name was moved there a moment ago, and no other name is free";

// How long ago the file's data last changed (its modification time). A rename, a link or new
// permission bits change no data, and a download moved into the folder whole is no newer for it.
std::chrono::nanoseconds SinceChange(const struct stat& st) {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return std::chrono::nanoseconds::max();
    }
    return std::chrono::seconds(now.tv_sec - st.st_mtim.tv_sec) +
           std::chrono::nanoseconds(now.tv_nsec - st.st_mtim.tv_nsec);
}

// True when the open file has a hole before its end: a client that writes pieces out of order,
// or set the file's size first, has not filled it yet. Where the file system keeps no holes the
// first hole is the end.
bool HasHole(int fd, const struct stat& st) {
    if (st.st_size == 0) {
        return false;
    }
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    return hole >= 0 && hole < st.st_size;
}

// Opens a listed source for reading as itself.
Expected<void> OpenSource(int dir_fd, const std::string& name, Fd& in, struct stat& st) {
    in = OpenInFolder(dir_fd, name);
    if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return LastError("open the file", name);
    }
    return {};
}

// Takes the lock that every program moving a file holds on it from the last check of its
// source to the end of its move, so that another program's old copy cannot be put in place
// between another's check and its rename, nor a source deleted there. Held through `fd`, which
// must still be the file under `name` once it is held. False when another pass holds it (or
// the name holds another file by now); where the file system has no such locks, the checks
// alone stand.
bool LockForMove(int dir_fd, const std::string& name, int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        return false;
    }
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && held.st_nlink > 0 &&
           ::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, named);
}

class Moves final : public StagedMoves {
  public:
    Expected<Staged> StageOrRename(const std::filesystem::path& source,
                                   const std::filesystem::path& destination,
                                   std::uintmax_t& copied) override {
        Item item;
        if (!IsPlainName(destination.filename()) || !IsPlainName(source.filename())) {
            return Failure{"move", source, "a file is moved only between two folders, by its plain name"};
        }
        item.name = destination.filename().native();
        item.source_name = source.filename().native();
        if (Expected<void> opened = OpenFolder(FolderOf(destination), true, item.folder); !opened) {
            return opened.error();
        }
        if (Expected<void> opened = OpenFolder(FolderOf(source), false, item.source_folder); !opened) {
            return opened.error();
        }
        const Folder& folder = folders_[item.folder];
        const Folder& source_folder = folders_[item.source_folder];

        Fd in;
        if (Expected<void> opened = OpenSource(source_folder.fd.get(), item.source_name, in, item.source);
            !opened) {
            return opened.error();
        }
        ReadLease lease(in.get());
        KeepOnlyWhereItVouches(lease, source_folder);
        const bool one_mount = OneMount(source_folder, folder);
        if (const Verdict verdict = Judge(source_folder, item, in.get(), lease, one_mount);
            verdict != Verdict::kMove) {
            Notice(item.source_name, verdict);
            return Staged::kWaits;
        }
        // Within one mount a rename moves the file at no cost, under the lease (held across it)
        // or what the open events showed. When nothing staged before it is still waiting, the
        // file is renamed at once and only its two folders are kept, for their flush; otherwise
        // it is renamed when the batch puts its files in place, in its turn.
        Staged staged = Staged::kToRename;
        if (one_mount) {
            if (items_.empty()) {
                const Expected<bool> renamed = Rename(item, in.get(), lease, item.source);
                if (!renamed || !*renamed) {
                    if (!lease.Intact()) {
                        return Staged::kWaits; // a writer opened it meanwhile
                    }
                    return renamed ? Expected<Staged>(Staged::kLeft) : renamed.error();
                }
                lease.EndByClosing(in);
                folders_[item.folder].renamed = true;
                folders_[item.source_folder].renamed = true;
                ++moved_;
                return Staged::kRenamed;
            }
            item.by_rename = true;
        } else if (!DestinationTakes(folder.fd.get(), item.name, item.source)) {
            return Failure{"replace", Path(folder, item.name), kNotReplaced};
        } else {
            Expected<Staged> copy = Copy(in, item.source, lease, item, copied);
            if (!copy || *copy != Staged::kCopied) {
                return copy;
            }
            staged = Staged::kCopied;
        }
        items_.push_back(std::move(item));
        return staged;
    }

    std::size_t Count() const override { return moved_ + items_.size(); }

    bool Full() const override { return open_temporaries_ >= kMaxOpenTemporaries; }

    Expected<void> FlushCopies() override {
        // One syncfs per file system that received a copy writes every temporary of the batch,
        // far cheaper than a flush per file. It also flushes other data on that file system; an
        // error from it fails the batch, which is safe whatever its cause. A rename writes no
        // data: its file's data is where its writer left it, and only the two folders change
        // (FlushFolders), so a batch that copied nothing flushes no file system.
        std::vector<dev_t> done;
        for (const auto& folder : folders_) {
            if (!folder.copied_into || std::find(done.begin(), done.end(), folder.st.st_dev) != done.end()) {
                continue;
            }
            if (::syncfs(folder.fd.get()) != 0) {
                return LastError("flush to disk the files copied into", folder.text);
            }
            done.push_back(folder.st.st_dev);
        }
        return {};
    }

    Expected<bool> PutInPlace(std::size_t index) override {
        if (index < moved_) {
            return true;
        }
        Item& item = At(index);
        if (item.by_rename) {
            return RenameStaged(item);
        }
        // The copy replaces the destination only while its source is still the file that was
        // copied: another program may have moved that one meanwhile, and a newer download of
        // the same name have arrived and moved too, which an old copy must not replace. The
        // source stays locked from this check to the rename, and another program deletes it
        // only under the same lock.
        Fd in;
        struct stat now {};
        std::optional<ReadLease> lease;
        if (!OpenStaged(item, in, now, lease, true)) {
            return false;
        }
        const Folder& folder = folders_[item.folder];
        const int dir = folder.fd.get();
        const std::string target = NameToPut(folder, item.source_name, item.name, item.source);
        if (target.empty()) {
            return Failure{"put the copy in place as", Path(folder, item.name), kNoFreeName};
        }
        const bool renamed = target == item.name
                                 ? ::renameat(dir, item.temporary.c_str(), dir, target.c_str()) == 0
                                 : RenameNoReplace(dir, item.temporary, dir, target);
        if (!renamed) {
            return LastError("put the copy in place as", Path(folder, target));
        }
        if (Exists(dir, item.temporary)) {
            return false; // done nothing: the destination had become another name of the temporary
        }
        struct stat put {};
        if (::fstat(item.out.get(), &put) == 0) {
            RecordPut(folder.key, target, put.st_ino, ContentsOf(item.source));
        }
        item.temporary.clear();
        CloseTemporary(item); // its data was flushed, and checked, by the flush; the lock goes
        return true;
    }

    void Discard(std::size_t index) override {
        if (index < moved_) {
            return;
        }
        Item& item = At(index);
        CloseTemporary(item);
        if (!item.temporary.empty()) {
            RemoveTemporary(folders_[item.folder], item.temporary);
            item.temporary.clear();
        }
    }

    void Keep(std::size_t count) override { items_.resize(count - std::min(count, moved_)); }

    Expected<void> FlushFolders(std::size_t placed) override {
        // The destination folders hold the new names; a folder that a file was renamed out of
        // holds its removal. Those of the files renamed while staged are marked already.
        std::vector<bool> used(folders_.size(), false);
        for (std::size_t f = 0; f < folders_.size(); ++f) {
            used[f] = folders_[f].renamed;
        }
        for (std::size_t i = moved_; i < placed; ++i) {
            const Item& item = At(i);
            used[item.folder] = true;
            if (item.by_rename) {
                used[item.source_folder] = true;
            }
        }
        for (std::size_t f = 0; f < used.size(); ++f) {
            if (used[f] && ::fsync(folders_[f].fd.get()) != 0) {
                return LastError("flush to disk the folder", folders_[f].text);
            }
        }
        return {};
    }

    bool MovedByRename(std::size_t index) const override { return index < moved_ || At(index).by_rename; }

    Expected<bool> DeleteSource(std::size_t index) override {
        if (index < moved_) {
            return true; // the rename took it out of its folder
        }
        const Item& item = At(index);
        const int dir = folders_[item.source_folder].fd.get();
        // Opened again to prove it is still the file that was copied: a new download of the same
        // name, or one that grew since, must stay.
        Fd in = OpenInFolder(dir, item.source_name);
        struct stat now {};
        if (!in.valid() || ::fstat(in.get(), &now) != 0 || !Unchanged(item.source, now) ||
            !LockForMove(dir, item.source_name, in.get())) {
            return false;
        }
        // Held to the end: a writer that opens the file now waits, and breaks it; one that has it
        // open refuses it. Without a lease, the open events must show no other opener, both
        // before the file is taken aside and once it is: then nobody can open it by its name.
        ReadLease lease(in.get());
        const Folder& folder = folders_[item.source_folder];
        KeepOnlyWhereItVouches(lease, folder);
        if (lease.result() == LeaseResult::kWriterOpen || WriterSeen(folder, item.source_name, lease, now)) {
            return false;
        }
        const AsideFile aside = TakeAside(dir, item.source_name, in.get(), lease, now, item.source);
        if (aside.empty()) {
            return false;
        }
        Failure failure;
        if (!WriterSeen(folder, aside.name(), lease, now)) {
            if (::unlinkat(aside.dir(), aside.name().c_str(), 0) == 0) {
                return true;
            }
            failure = LastError("delete", Path(folder, item.source_name));
        }
        PutBack(aside.dir(), aside.name(), dir, item.source_name);
        return KeptFor(failure);
    }

  private:
    struct Folder {
        std::string text;
        Fd fd;
        struct stat st {};
        FolderKey key;
        std::uint64_t mount = 0;  // mount id, 0 when the kernel does not tell
        bool local = false;       // every change of it passes through this kernel (ChangesAreAllSeen)
        bool destination = false; // receives files: its stale temporaries have been looked for
        bool copied_into = false; // holds a temporary of this batch
        bool renamed = false;     // a file was renamed into or out of it while staged
    };
    struct Item {
        std::size_t source_folder = 0;
        std::string source_name; // the source's name in its folder
        std::size_t folder = 0;
        std::string name;       // the destination's name in its folder
        std::string temporary;  // a copy's temporary in the destination folder; empty once renamed
        Fd out;                 // the temporary, open and locked until renamed
        bool by_rename = false; // moved by renaming it, when the batch puts its files in place
        struct stat source {};  // the source as it was staged
    };

    static std::filesystem::path Path(const Folder& folder, const std::string& name) {
        return std::filesystem::path(folder.text) / name;
    }

    std::vector<Folder> folders_;
    // The batch in staging order: first the files renamed while staged (only counted: what they
    // need later is their folders' flush), then the files that wait to be put in place.
    std::size_t moved_ = 0;
    std::vector<Item> items_;
    std::size_t open_temporaries_ = 0;   // of the items_, counted so that Full() costs nothing
    Method method_ = Method::kCopyRange; // stepped down once per batch where the kernel refuses it
    std::optional<ProcWriters> proc_;    // looked at once per batch, when needed

    // The rule of when a file may be moved (move_batch.h), with what this system can tell of the
    // source open as `fd` under `lease`.
    Verdict Judge(const Folder& folder, const Item& item, int fd, const ReadLease& lease, bool one_mount) {
        SourceFacts facts;
        facts.since_change = SinceChange(item.source);
        facts.since_activity = facts.since_change;
        facts.has_hole = HasHole(fd, item.source);
        facts.by_rename = one_mount && folder.local;
        facts.writers = WritersOf(folder, lease, item.source);
        // The folder's events are asked only where they can change the verdict: whether a file
        // written within the resume time arrived whole, and what may hold one that nothing
        // vouches for. A finished file under a lease costs no look at them.
        if (facts.writers == Writers::kUnknown || ChangedWithin(facts.since_change, ResumeTime())) {
            if (OpenersWatch* watch = Watch(folder)) {
                const OpenFiles::Seen seen = watch->Of(item.source_name, 1);
                facts.arrived_whole = seen.arrived_whole;
                if (seen.maybe_open && facts.writers == Writers::kUnknown) {
                    facts.writers = Writers::kSome;
                }
                if (seen.last_activity) {
                    facts.since_activity =
                        std::min(facts.since_activity, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                           OpenFiles::Clock::now() - *seen.last_activity));
                }
            }
        }
        return JudgeSource(facts);
    }

    // A lease granted on a file system whose changes may come from elsewhere (FUSE, a network)
    // says nothing, and may be broken by the view's own doings (a rename): it is let go at once.
    // A refused one still shows a writer.
    static void KeepOnlyWhereItVouches(ReadLease& lease, const Folder& folder) {
        if (!folder.local) {
            lease.Release();
        }
    }

    // Whether a process other than this one may have the source open for writing. Only what
    // cannot miss a writer vouches that none has: a lease, or every process's open files, on a
    // file system whose every change passes through this kernel. Elsewhere (a network or FUSE
    // file system, whose writers may be behind the view or on another machine) a lease is
    // granted whatever they do, and their descriptors are not in /proc. A refused lease shows a
    // writer wherever it happens, and so does an open that the folder's events saw unclosed.
    Writers WritersOf(const Folder& folder, const ReadLease& lease, const struct stat& st) {
        if (lease.result() == LeaseResult::kWriterOpen) {
            return Writers::kSome;
        }
        if (lease.result() == LeaseResult::kHeld) {
            return Writers::kNone; // held only where it vouches (KeepOnlyWhereItVouches)
        }
        if (folder.local) {
            if (!proc_) {
                proc_ = ScanProcForWriters(folder.st.st_dev);
            }
            if (proc_->writing.count(st.st_ino) != 0) {
                return Writers::kSome;
            }
            if (proc_->complete) {
                return Writers::kNone;
            }
        }
        return Writers::kUnknown;
    }

    // True when something shows that another process may be writing `name` (open as `st`, under
    // `lease`) now: a refused or broken lease, or, where no lease vouches, a writer in /proc or
    // an unclosed open among the folder's events.
    bool WriterSeen(const Folder& folder, const std::string& name, const ReadLease& lease,
                    const struct stat& st) {
        if (!lease.Intact()) {
            return true;
        }
        const Writers writers = WritersOf(folder, lease, st);
        if (writers != Writers::kUnknown) {
            return writers == Writers::kSome;
        }
        OpenersWatch* watch = Watch(folder);
        return watch != nullptr && watch->Of(name, 1).maybe_open;
    }

    // The watch of the folder's opens, where its events see every opener: on a local file system.
    static OpenersWatch* Watch(const Folder& folder) {
        return folder.local ? OpenersWatch::For(folder.fd.get(), folder.st) : nullptr;
    }

    // A folder of the batch, opened once, as `index` in folders_. A destination folder is opened
    // before any data is written, so that its flush reports every write-back error since.
    Expected<void> OpenFolder(const std::string& text, bool destination, std::size_t& index) {
        std::size_t i = 0;
        while (i < folders_.size() && folders_[i].text != text) {
            ++i;
        }
        if (i == folders_.size()) {
            Folder folder;
            folder.text = text;
            folder.fd = Fd(::open(text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!folder.fd.valid() || ::fstat(folder.fd.get(), &folder.st) != 0) {
                return LastError("open the folder", text);
            }
            struct statx stx {};
            if (::statx(folder.fd.get(), "", AT_EMPTY_PATH, STATX_MNT_ID, &stx) == 0 &&
                (stx.stx_mask & STATX_MNT_ID) != 0) {
                folder.mount = stx.stx_mnt_id;
            }
            folder.key = {folder.text, folder.st.st_dev, folder.st.st_ino};
            struct statfs sfs {};
            folder.local =
                FolderWatchesTrusted() && ::fstatfs(folder.fd.get(), &sfs) == 0 && ChangesAreAllSeen(sfs);
            folders_.push_back(std::move(folder));
        }
        if (destination && !folders_[i].destination) {
            // Once per folder and run: a large mp3 folder is not read for them on every pass.
            if (!StaleTemporariesRemoved(folders_[i].key) && RemoveStaleTemporaries(folders_[i].fd.get())) {
                MarkStaleTemporariesRemoved(folders_[i].key);
            }
            folders_[i].destination = true;
        }
        index = i;
        return {};
    }

    // Both on one mount: a rename moves the file without reading it.
    bool OneMount(const Folder& a, const Folder& b) const {
        return a.mount != 0 && a.mount == b.mount && a.st.st_dev == b.st.st_dev;
    }

    void RemoveTemporary(const Folder& folder, const std::string& name) {
        if (::unlinkat(folder.fd.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
            ForgetCleaned(folder.key); // the next pass that uses this folder removes it
        }
    }

    // Copies the open source into a new temporary beside the destination. The temporary is a
    // file that only this pass knows, so a link or file of the destination's name is never
    // written through; it replaces the destination as a name once its data is durable.
    Expected<Staged> Copy(const Fd& in, const struct stat& before, ReadLease& lease, Item& item,
                          std::uintmax_t& copied) {
        const Folder& folder = folders_[item.folder];
        if (!HasRoomFor(folder.fd.get(), before)) {
            return Failure{"copy a file into", folder.text, kNoRoom};
        }
        std::string temporary;
        Fd out = CreateTemporary(folder.fd.get(), temporary);
        if (!out.valid()) {
            return LastError("create a file in", folder.text);
        }
        CopyResult copy = CopyData(in.get(), out.get(), before, lease, method_);
        // Without a lease the metadata must show no write during the copy; with it, it must agree too.
        struct stat after {};
        if (copy == CopyResult::kCopied &&
            (!lease.Intact() || ::fstat(in.get(), &after) != 0 || !Unchanged(before, after))) {
            copy = CopyResult::kChanged;
        }
        lease.Release();
        if (copy == CopyResult::kCopied && !FinishCopy(in, out, before)) {
            copy = CopyResult::kFailed;
        }
        if (copy != CopyResult::kCopied) {
            const Failure failure =
                copy == CopyResult::kFailed ? LastError("copy a file into", folder.text) : Failure{};
            out.Close();
            RemoveTemporary(folder, temporary);
            if (failure.Failed()) {
                return failure;
            }
            return Staged::kWaits;
        }
        item.temporary = std::move(temporary);
        item.out = std::move(out);
        ++open_temporaries_;
        folders_[item.folder].copied_into = true;
        copied += static_cast<std::uintmax_t>(before.st_size);
        return Staged::kCopied;
    }

    // Renames a staged source over its destination while `in` (under `lease`, stat `now`) is
    // still the file that was staged and no writer has it. Where the name is free in the mp3
    // folder one rename moves the file, and what it moved is checked after it: should that not
    // be the staged file, it goes back, and nothing was replaced. Otherwise the source is taken
    // aside and checked first, as the delete does, so that only the staged file ever replaces
    // the old one. False, with nothing to tell, when the file is left as it was.
    Expected<bool> Rename(const Item& item, int in, const ReadLease& lease, const struct stat& now) {
        const Folder& folder = folders_[item.folder];
        const int from = folders_[item.source_folder].fd.get();
        const int to = folder.fd.get();
        // Where the name is free one rename moves the file; where it holds a file this run put
        // there a moment ago, the file goes beside it.
        // (Taken, or a file system that cannot promise not to replace: the name is looked at.)
        std::string target = item.name;
        bool renamed = ::renameat2(from, item.source_name.c_str(), to, target.c_str(), RENAME_NOREPLACE) == 0;
        if (!renamed) {
            target = NameToPut(folder, item.source_name, item.name, item.source);
            if (target.empty()) {
                return Failure{"move a file to", Path(folder, item.name), kNoFreeName};
            }
            renamed = target != item.name && RenameNoReplace(from, item.source_name, to, target);
        }
        if (renamed) {
            if (HoldsTheStagedFile(to, target, lease, now, item.source)) {
                RecordPut(folder.key, target, now.st_ino, ContentsOf(item.source));
                return true;
            }
            PutBack(to, target, from, item.source_name);
            return false;
        }
        if (target != item.name) {
            return LastError("move a file to", Path(folder, target)); // a free name, taken meanwhile
        }
        // The name is taken (or the rename could not promise not to replace): what holds it must
        // be one that the staged file may replace.
        if (!DestinationTakes(to, item.name, item.source)) {
            return Failure{"replace", Path(folder, item.name), kNotReplaced};
        }
        const AsideFile aside = TakeAside(from, item.source_name, in, lease, now, item.source);
        if (aside.empty()) {
            return false;
        }
        Failure failure;
        if (!WriterSeen(folders_[item.source_folder], aside.name(), lease, now)) {
            if (::renameat(aside.dir(), aside.name().c_str(), to, item.name.c_str()) != 0) {
                failure = LastError("move a file to", Path(folder, item.name));
            } else if (!Exists(aside.dir(), aside.name())) {
                RecordPut(folder.key, item.name, now.st_ino, ContentsOf(item.source));
                return true;
            }
        }
        // Refused, or done nothing: a rename onto another name of the same file (the name in the
        // mp3 folder became a hard link of it meanwhile) leaves both names as they were.
        PutBack(aside.dir(), aside.name(), from, item.source_name);
        return KeptFor(failure);
    }

    // The name a file goes under in `folder`: its own, unless that holds a file this run put
    // there a moment ago (PutRecently), which a later part of the same download must not
    // replace; then the first free AlternativeName, told in a line. "" when none is free.
    std::string NameToPut(const Folder& folder, const std::string& source_name, const std::string& name,
                          const struct stat& incoming) {
        struct stat there {};
        if (::fstatat(folder.fd.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
            !PutRecently(folder.key, name, there.st_ino, ContentsOf(incoming))) {
            return name;
        }
        for (int n = 2; n < 100; ++n) {
            std::string other = AlternativeName(name, n);
            if (!Exists(folder.fd.get(), other)) {
                Notice(source_name + " is put into the mp3 folder as " + other +
                       ": a file of that name was moved there a moment ago, and is kept");
                return other;
            }
        }
        return {};
    }

    static Contents ContentsOf(const struct stat& st) {
        return {static_cast<std::uint64_t>(st.st_size),
                static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }

    // The same for a source staged earlier, opened again to prove it unchanged.
    Expected<bool> RenameStaged(const Item& item) {
        Fd in;
        struct stat now {};
        std::optional<ReadLease> lease;
        if (!OpenStaged(item, in, now, lease, false)) {
            return false;
        }
        return Rename(item, in.get(), *lease, now);
    }

    // A file kept where it was: for `failure`, or with nothing to tell when none failed.
    static Expected<bool> KeptFor(const Failure& failure) {
        if (failure.Failed()) {
            return failure;
        }
        return false;
    }

    // Opens a staged source again and proves it is still the file that was staged, unchanged,
    // with no writer now; `lease` then holds it, where a lease can be had, until the caller ends.
    // With `lock`, it is also locked for the move (LockForMove).
    bool OpenStaged(const Item& item, Fd& in, struct stat& now, std::optional<ReadLease>& lease, bool lock) {
        const Folder& folder = folders_[item.source_folder];
        in = OpenInFolder(folder.fd.get(), item.source_name);
        if (!in.valid() || ::fstat(in.get(), &now) != 0 || !Unchanged(item.source, now) ||
            (lock && !LockForMove(folder.fd.get(), item.source_name, in.get()))) {
            return false;
        }
        lease.emplace(in.get());
        KeepOnlyWhereItVouches(*lease, folder);
        return lease->result() != LeaseResult::kWriterOpen &&
               !WriterSeen(folder, item.source_name, *lease, now);
    }

    Item& At(std::size_t index) { return items_[index - moved_]; }
    const Item& At(std::size_t index) const { return items_[index - moved_]; }

    // Closes a copy's temporary, which ends its lock.
    void CloseTemporary(Item& item) {
        if (item.out.valid()) {
            item.out = Fd();
            --open_temporaries_;
        }
    }
};

} // namespace

std::unique_ptr<StagedMoves> NewStagedMoves() {
    return std::make_unique<Moves>();
}

} // namespace quenlith::platform
