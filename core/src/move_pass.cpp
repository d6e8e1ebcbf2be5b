#include "quenlith/move_pass.h"

#include "quenlith/file_system.h"
#include "quenlith/listing.h"
#include "quenlith/move_batch.h"
#include "quenlith/settings.h"

#include <algorithm>
#include <vector>

namespace quenlith {

// A file is moved in one of two ways, file by file in name order:
//
//   - by one rename, where the shared folder and the mp3 folder lie on one mount: nothing is
//     read or written but the two folders, and nothing is left to delete;
//   - by a copy and then a delete of the source, elsewhere: the source is deleted only once its
//     copy is durable under its final name.
//
// Flushing each file on its own costs about three times the copy itself on small files, so the
// files are moved in batches that share their flushes, in these steps:
//
//   1. stage or rename (MoveBatch::StageOrRename): judge whether the file may move now
//      (JudgeSource); copy it into a hidden temporary beside its destination, or take it to be
//      renamed, or, while nothing before it in the batch waits, rename it at once;
//   2. flush the copies (FlushCopies): make the data of all temporaries durable at once;
//   3. put in place (PutInPlace): rename each temporary, or each file to be renamed, over its
//      destination, in order; then flush the folders (FlushFolders);
//   4. delete (DeleteSource): delete each copied file's source in order, and announce each
//      file, if alerts are on.
//
// The observable order is kept: a file that fails at k still ends the pass with the files
// before k moved and k and later ones untouched, since the batch is cut at k and only what was
// taken before k goes through the later steps. A failure in steps 2 to 4 also ends the pass; a
// source is then never deleted before its copy is durable, so at worst a file lies in both
// folders, as after a failed delete, and the next pass copies it again. The failure that the
// pass gives back is the first one that it met.
//
// A file still being written is no failure: it stays for a later pass, and the pass goes on
// with the next file.
//
// The first batch ends at its first copy, so that a pass which cannot delete its first source
// (a read-only shared folder) costs one copy, as a file-by-file pass would; later batches hold
// up to kMaxBatchCopies copies or about kMaxBatchBytes. A file moved by a rename copies nothing
// and has no source left to delete (a read-only shared folder refuses the rename itself), so
// renames do not end a batch before kMaxBatchFiles files: a pass that only renames flushes its
// two folders once per kMaxBatchFiles files, however few it moves. While alerts are on every
// batch holds one file: each alert waits for the user anyway, and a pass that ends at an alert
// then leaves no file moved ahead of it.
namespace {

constexpr std::size_t kMaxBatchCopies = 1024;
constexpr std::size_t kMaxBatchFiles = 16384;
constexpr std::uintmax_t kMaxBatchBytes = std::uintmax_t{1} << 30;

// '/' everywhere, and on Windows also '\\' (elsewhere the two tests below are the same one).
bool IsSeparator(std::filesystem::path::value_type c) {
    return c == std::filesystem::path::preferred_separator || c == '/'; // NOLINT(misc-redundant-expression)
}

struct Batch {
    platform::MoveBatch moves;
    std::vector<std::filesystem::path> names; // of the files taken, in order
    bool ended = false;                       // the pass ends after this batch
    Failure failure;                          // the first failure met, which ends the pass
    PassTally tally;                          // moved, and left waiting
};

// Keeps `met` as the pass's failure unless one came before it.
void KeepFirst(Failure& first, const Failure& met) {
    if (!first.Failed()) {
        first = met;
    }
}

// Takes the listed files from `next` on, up to `files` of them and `copies` copies, into
// `batch`. A file still being written is skipped; one that fails ends the batch and the pass.
void StageBatch(const Settings& settings, const Listing& mp3Files, std::size_t count, std::size_t files,
                std::size_t copies, const std::atomic<bool>* stop, std::size_t& next, Batch& batch) {
    while (next < count && batch.names.size() < files && batch.moves.Copies() < copies &&
           batch.moves.Bytes() < kMaxBatchBytes && !batch.moves.Full()) {
        if (stop != nullptr && stop->load()) {
            batch.ended = true;
            return;
        }
        // An alert lets another tick refresh the listing under this pass; an entry that is gone
        // by then is a failed read.
        if (next >= mp3Files.Count()) {
            batch.ended = true;
            return;
        }
        std::filesystem::path name = mp3Files.Entry(next);
        // The pass reads only what the listing found in its folder and writes only into the mp3
        // folder. The folder texts stay as typed, so one without its trailing separator, or a
        // shared folder the listing has not followed (one that does not exist), would join into
        // paths beside or outside the folders; the pass then ends here as at a failed copy.
        const std::filesystem::path& shared = settings.SharedFolder;
        const std::filesystem::path& mp3 = settings.Mp3Folder;
        if (shared.native() != mp3Files.Folder().native() || !JoinsInside(shared, name) ||
            !JoinsInside(mp3, name)) {
            batch.ended = true;
            return;
        }
        std::filesystem::path source = shared;
        source += name;
        std::filesystem::path destination = mp3;
        destination += name;
        const Expected<platform::Staged> staged = batch.moves.StageOrRename(source, destination);
        if (!staged || *staged == platform::Staged::kLeft) {
            batch.failure = staged.error();
            batch.ended = true;
            return;
        }
        ++next;
        if (*staged == platform::Staged::kWaits) {
            ++batch.tally.waiting;
        } else {
            platform::ForgetNotices(Utf8Text(name));
            batch.names.push_back(std::move(name));
        }
    }
}

// Makes the files taken durable under their names, deletes their sources and announces each.
// False when the pass ends here, with the batch's first failure in `batch.failure` (none when
// the pass ends as a file changed under it, or at an alert that could not be shown). The
// settings are read again after each alert: the user may have changed them while it waited.
bool FinishBatch(const LiveSettings& live, Settings& settings, Batch& batch, const AlertCallback& alert) {
    if (batch.names.empty()) {
        return false;
    }
    if (const Expected<void> flushed = batch.moves.FlushCopies(); !flushed) {
        KeepFirst(batch.failure, flushed.error());
        return false;
    }
    const platform::MoveBatch::Placed placed = batch.moves.PutInPlace();
    KeepFirst(batch.failure, placed.failure);
    if (placed.count == 0) {
        return false;
    }
    if (const Expected<void> flushed = batch.moves.FlushFolders(); !flushed) {
        KeepFirst(batch.failure, flushed.error());
        return false;
    }
    for (std::size_t i = 0; i < placed.count; ++i) {
        const Expected<bool> deleted = batch.moves.DeleteSource(i);
        if (!deleted || !*deleted) {
            KeepFirst(batch.failure, deleted.error());
            return false;
        }
        ++batch.tally.moved;
        if (settings.ShowAlert == kChecked) {
            std::filesystem::path text = batch.names[i];
            text += kMovedSuffix;
            if (!alert || !alert(text)) {
                return false;
            }
            settings = live.Snapshot();
        }
    }
    return !batch.ended && placed.count == batch.names.size();
}

} // namespace

bool JoinsInside(const std::filesystem::path& folder, const std::filesystem::path& name) {
    const auto& plain = name.native();
    if (!EndsInSeparator(folder) || plain.empty()) {
        return false;
    }
    using Char = std::filesystem::path::value_type;
    if (plain == std::filesystem::path::string_type(1, Char('.')) ||
        plain == std::filesystem::path::string_type(2, Char('.'))) {
        return false;
    }
    return std::none_of(plain.begin(), plain.end(), platform::BreaksName);
}

bool EndsInSeparator(const std::filesystem::path& folder) {
    return !folder.empty() && IsSeparator(folder.native().back());
}

bool PutBackWhatPassesLeftAside(const Listing& mp3Files) {
    if (!mp3Files.HoldsAsideFiles()) {
        return false;
    }
    platform::PutBackAsideFiles(mp3Files.Folder());
    return true;
}

Failure LookBeforePass(const LiveSettings& live, Listing& mp3Files, PassLook* look) {
    PassLook unused;
    PassLook& found = look != nullptr ? *look : unused;
    found = {};
    if (Expected<void> refreshed = mp3Files.Refresh(); !refreshed) {
        return refreshed.error();
    }
    // What a pass that ended midway (a crash, a kill) left taken aside goes back first, to be
    // listed again at once.
    if (PutBackWhatPassesLeftAside(mp3Files)) {
        if (Expected<void> refreshed = mp3Files.Refresh(); !refreshed) {
            return refreshed.error();
        }
    }
    // Watched from the first tick on, also while "Move files" is off, so that a file renamed in
    // whole meanwhile is known as one when moving begins. The listing has just looked at the
    // folder.
    platform::WatchOpeners(mp3Files.Folder(), mp3Files.Identity());
    if (live.MoveFiles() != kChecked) {
        found.local = mp3Files.Local(); // the only folder looked at
        return {};
    }
    if (Failure fault = PassFoldersFault(live, mp3Files, &found.local); fault.Failed()) {
        return fault;
    }
    found.filesToMove = mp3Files.Count() > 0;
    return {};
}

Failure MovePass(const LiveSettings& live, Listing& mp3Files, const AlertCallback& alert, PassTally* tally,
                 const std::atomic<bool>* stop, PassLook* look) {
    PassTally uncounted;
    PassTally& counted = tally != nullptr ? *tally : uncounted;
    counted = {};
    PassLook unlooked;
    PassLook& found = look != nullptr ? *look : unlooked;
    if (Failure fault = LookBeforePass(live, mp3Files, &found); fault.Failed() || !found.filesToMove) {
        return fault;
    }
    // Read once here, and again after each alert (FinishBatch); "Move files" is on, as the look
    // found it.
    Settings settings = live.Snapshot();
    const std::size_t count = mp3Files.Count();
    std::size_t next = 0;
    std::size_t batch_copies = 1;
    while (next < count) {
        Batch batch;
        StageBatch(settings, mp3Files, count, settings.ShowAlert == kChecked ? 1 : kMaxBatchFiles,
                   batch_copies, stop, next, batch);
        const bool goOn = FinishBatch(live, settings, batch, alert);
        counted.moved += batch.tally.moved;
        counted.waiting += batch.tally.waiting;
        if (!goOn) {
            return batch.failure;
        }
        batch_copies = kMaxBatchCopies;
    }
    return {};
}

std::vector<std::string> TakePassNotices() {
    return platform::TakeNotices();
}

} // namespace quenlith
