// What makes every pass fail before it touches a file, found up front so that the reason given
// is the user's mistake, or the system's reason about the folder itself, and not a confusing
// refusal further down.
#include "quenlith/failure.h"
#include "quenlith/file_system.h"
#include "quenlith/listing.h"
#include "quenlith/move_pass.h"
#include "quenlith/settings.h"

#include <system_error>

namespace quenlith {

namespace {

// Why the listing could not follow the shared folder, from a read of it made now on a listing
// of its own (the pass's keeps what it holds): the system's reason, as the follow's was. A
// folder that reads now came, or came back, since the follow tried it.
Failure Unfollowed(const std::filesystem::path& shared) {
    Listing probe(kMp3Pattern);
    const Expected<void> read = probe.SetFolder(shared);
    if (read) {
        return {kReadSharedFolder, shared, "it could be read only after the listing had tried it"};
    }
    Failure why = read.error();
    why.step = kReadSharedFolder;
    return why;
}

} // namespace

std::string SeparatorFault(const std::filesystem::path& folder) {
    if (EndsInSeparator(folder)) {
        return {};
    }
    return "the folder text \"" + Utf8Text(folder) + "\" does not end in " + kFolderSeparatorText;
}

Failure PassFoldersFault(const LiveSettings& live, const Listing& mp3Files, bool* local) {
    if (local != nullptr) {
        *local = false;
    }
    const std::filesystem::path& shared = live.SharedFolder();
    const std::filesystem::path& mp3 = live.Mp3Folder();
    for (const std::filesystem::path* folder : {&shared, &mp3}) {
        if (std::string fault = SeparatorFault(*folder); !fault.empty()) {
            return {"move files", {}, std::move(fault)};
        }
    }
    // The listing follows the shared folder whenever it can be read; one that it could not
    // follow is missing, no folder, or cannot be read, and the system says which.
    if (shared.native() != mp3Files.Folder().native()) {
        return Unfollowed(shared);
    }
    // One look at the mp3 folder, each pass; the shared folder's the listing took a moment ago.
    platform::FolderLook look = platform::LookAtTargetFolder(mp3);
    if (look.fault.Failed()) {
        return look.fault;
    }
    // Two texts of one folder: each file would be moved onto itself. Folders known to differ
    // need no second look.
    if (!look.identity.DiffersFrom(mp3Files.Identity()) && platform::SameFolder(shared, mp3)) {
        return {"move files into the mp3 folder", mp3, kSameFolder};
    }
    if (local != nullptr) {
        *local = look.local && mp3Files.Local();
    }
    return {};
}

} // namespace quenlith
