#include "quenlith/move_pass.h"

#include "quenlith/file_system.h"
#include "quenlith/listing.h"
#include "quenlith/move_batch.h"
#include "quenlith/settings.h"

#include <algorithm>
#include <vector>

namespace quenlith {

// A move is a copy and then a delete of the source, file by file in name order, and a source
// is deleted only once its copy is durable under its final name. Flushing each file on its
// own costs about three times the copy itself on small files, so the files are moved in
// batches that share their flushes, in four phases:
//
//   1. stage: copy each file of the batch into a hidden temporary beside its destination;
//   2. flush: make the data of all temporaries durable at once;
//   3. commit: rename each temporary over its destination, then flush the folders;
//   4. delete: delete each source in order and announce it, if alerts are on.
//
// The observable order is kept: a copy that fails at file k still ends the pass with the files
// before k moved and k and later ones untouched, since the batch is cut at k and only what
// was staged before k goes through the later phases. A failure in phases 2 to 4 also ends the
// pass; a source is then never deleted before its copy is durable, so at worst a file lies in
// both folders, as after a failed delete, and the next pass copies it again.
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

// '/' everywhere, and on Windows also '\\'.
bool IsSeparator(std::filesystem::path::value_type c) {
    return c == std::filesystem::path::preferred_separator || c == '/';
}

struct Batch {
    platform::MoveBatch moves;
    std::vector<std::filesystem::path> names; // of the files staged, in order
    bool ended = false;                       // the pass ends after this batch
};

// Stages the listed files from `next` on, up to `files` of them and `copies` copies, into
// `batch`. A file still being written is skipped; one that fails ends the batch and the pass.
void StageBatch(const LiveSettings& live, const Listing& mp3Files, std::size_t count, std::size_t files,
                std::size_t copies, std::size_t& next, Batch& batch) {
    while (next < count && batch.names.size() < files && batch.moves.Copies() < copies &&
           batch.moves.Bytes() < kMaxBatchBytes && !batch.moves.Full()) {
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
        const std::filesystem::path shared = live.SharedFolder();
        const std::filesystem::path mp3 = live.Mp3Folder();
        if (shared.native() != mp3Files.Folder().native() || !JoinsInside(shared, name) ||
            !JoinsInside(mp3, name)) {
            batch.ended = true;
            return;
        }
        std::filesystem::path source = shared;
        source += name;
        std::filesystem::path destination = mp3;
        destination += name;
        const platform::StageResult staged = batch.moves.Stage(source, destination);
        if (staged == platform::StageResult::kFailed) {
            batch.ended = true;
            return;
        }
        ++next;
        if (staged == platform::StageResult::kStaged) {
            platform::ForgetNotices(Utf8Text(name));
            batch.names.push_back(std::move(name));
        }
    }
}

// Makes the staged files durable under their names, deletes their sources and announces each.
// False when the pass ends here.
bool FinishBatch(const LiveSettings& live, Batch& batch, const AlertCallback& alert) {
    if (batch.names.empty() || !batch.moves.Flush()) {
        return false;
    }
    const std::size_t committed = batch.moves.Commit();
    if (committed == 0 || !batch.moves.FlushFolders()) {
        return false;
    }
    for (std::size_t i = 0; i < committed; ++i) {
        if (!batch.moves.DeleteSource(i)) {
            return false;
        }
        if (live.ShowAlert() == kChecked) {
            std::filesystem::path text = batch.names[i];
            text += kMovedSuffix;
            if (!alert || !alert(text)) {
                return false;
            }
        }
    }
    return !batch.ended && committed == batch.names.size();
}

} // namespace

bool JoinsInside(const std::filesystem::path& folder, const std::filesystem::path& name) {
    const auto& text = folder.native();
    const auto& plain = name.native();
    if (text.empty() || !IsSeparator(text.back()) || plain.empty()) {
        return false;
    }
    using Char = std::filesystem::path::value_type;
    if (plain == std::filesystem::path::string_type(1, Char('.')) ||
        plain == std::filesystem::path::string_type(2, Char('.'))) {
        return false;
    }
    return std::none_of(plain.begin(), plain.end(), platform::BreaksName);
}

bool PutBackAsideFiles(const Listing& mp3Files) {
    if (!mp3Files.HoldsAsideFiles()) {
        return false;
    }
    platform::PutBackAsideFiles(mp3Files.Folder());
    return true;
}

Failure MovePass(const LiveSettings& live, Listing& mp3Files, const AlertCallback& alert) {
    const FailureScope scope;
    if (!mp3Files.Refresh()) {
        return scope.Take("read the folder", mp3Files.Folder());
    }
    // What a pass that ended midway (a crash, a kill) left taken aside goes back first, to be
    // listed again at once.
    if (PutBackAsideFiles(mp3Files) && !mp3Files.Refresh()) {
        return scope.Take("read the folder", mp3Files.Folder());
    }
    // Watched from the first tick on, also while "Move files" is off, so that a file renamed in
    // whole meanwhile is known as one when moving begins.
    platform::WatchOpeners(mp3Files.Folder());
    if (live.MoveFiles() != kChecked) {
        return {};
    }
    if (Failure fault = PassFoldersFault(live, mp3Files); fault.Failed()) {
        return fault;
    }
    const std::size_t count = mp3Files.Count();
    std::size_t next = 0;
    std::size_t batch_copies = 1;
    while (next < count) {
        Batch batch;
        StageBatch(live, mp3Files, count, live.ShowAlert() == kChecked ? 1 : kMaxBatchFiles, batch_copies,
                   next, batch);
        if (!FinishBatch(live, batch, alert)) {
            return scope.Recorded();
        }
        batch_copies = kMaxBatchCopies;
    }
    return {};
}

std::vector<std::string> TakePassNotices() {
    return platform::TakeNotices();
}

} // namespace quenlith
