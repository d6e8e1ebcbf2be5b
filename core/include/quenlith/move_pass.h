// One pass that moves every mp3 file out of the shared folder into the mp3 folder.
#pragma once

#include "quenlith/failure.h"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quenlith {

class LiveSettings;
class Listing;

inline constexpr const char* kMovedSuffix = " has been transfered.";

// Shows one alert and waits until it is dismissed; the text is the moved file's bare name
// followed by kMovedSuffix. Returns false when the alert could not be shown, which ends the pass.
using AlertCallback = std::function<bool(const std::filesystem::path& text)>;

// True when `folder` followed by `name` (plain concatenation, as the pass joins them) names the
// entry `name` directly in that folder: the folder text ends in a separator ("/", on Windows
// "\" or "/"; a root such as "/" or "C:\" does) and the name is a plain one (not empty, not
// "." or "..", no separator, and on Windows no ":"). A text without its separator would join
// into a path beside the folder: "sh" and "a.mp3" make "sha.mp3". The disk is not touched.
bool JoinsInside(const std::filesystem::path& folder, const std::filesystem::path& name);

// True when the folder text ends in a separator ("/", on Windows "\" or "/"), as a text must for
// a file's name to join inside the folder. The disk is not touched.
bool EndsInSeparator(const std::filesystem::path& folder);

// The separator a folder text must end in, as the user is told it.
inline constexpr const char* kFolderSeparatorText =
    std::filesystem::path::preferred_separator == '\\' ? "\\" : "/";

// "the folder text "..." does not end in /" when `folder` does not end in its separator, else "".
std::string SeparatorFault(const std::filesystem::path& folder);

// What keeps every pass from moving anything, whatever the shared folder holds, found before any
// file is touched: a folder text without its trailing separator, a shared folder that the
// listing could not follow, an mp3 folder that is missing, no folder, refuses this process its
// writes, or is the shared folder itself (kSameFolder). No failure when the folders can take a
// move.
// `local`, where given: both folders lie on this machine's own file systems, so that looking at
// them never waits on another machine (false on a failure).
Failure PassFoldersFault(const LiveSettings& live, const Listing& mp3Files, bool* local = nullptr);
inline constexpr const char* kSameFolder = "it is the shared folder itself";
// The reason a copy fails with where its disk lacks room (LeavesReserve).
inline constexpr const char* kNoRoom = "its disk lacks room for the file and the reserve a move leaves free";

// When the last read of `mp3Files` saw files that a pass took aside in its folder, puts back
// those whose pass has ended (a crash, a kill: platform::PutBackAsideFiles) and returns true. The
// start-up's first read of the shared folder and every pass run it.
bool PutBackWhatPassesLeftAside(const Listing& mp3Files);

// What a pass did: the files it moved, and those it left for a later pass as they may still be
// written.
struct PassTally {
    std::size_t moved = 0;
    std::size_t waiting = 0;
};

// What a pass's look before its first file found (LookBeforePass).
struct PassLook {
    // Files are listed and "Move files" is on, the folders can take a move: the pass would go
    // on to move them.
    bool filesToMove = false;
    // Every folder looked at lies on this machine's own file systems (with "Move files" on both,
    // PassFoldersFault's `local`; else the shared folder), so that a look never waits on another
    // machine.
    bool local = false;
};

// The part of MovePass before its first file, which moves nothing and costs a waiting pass
// only a look at each folder: refreshes `mp3Files`, puts back what a pass that ended midway
// left aside, watches the shared folder's openers and, with "Move files" on, judges the folders
// (PassFoldersFault). Returns the failure that MovePass would return at that point.
Failure LookBeforePass(const LiveSettings& live, Listing& mp3Files, PassLook* look);

// Refreshes `mp3Files`; while MoveFiles is exactly 1, moves each listed file in index order from
// SharedFolder + name to Mp3Folder + name and, while ShowAlert is exactly 1, announces it. The
// settings are read once, and again after each alert: the user may change them while it waits,
// and a change applies to the next file.
// A file is moved only while SharedFolder is the very text the listing read and both folder
// texts join inside their folders (JoinsInside); otherwise the pass ends there as at a failed
// copy, so it never reads outside the listed folder nor writes outside the mp3 folder.
// Ends at the first failure, which it returns (with "Move files" on, PassFoldersFault first);
// files moved before it stay moved. A pass can also end with no failure to tell: at a file that
// changed under the move, which a later pass takes up again, or at an alert not shown. A file
// still being written is no failure: it is left for a later pass and the pass goes on. Shows
// nothing itself; counts into `tally`, where given. Once `stop` (where given) is set, from any
// thread, no further file is begun: the files taken so far are finished, so that the program can
// end with every file whole in one of the two folders. What its look before the first file found
// goes into `look`, where given (LookBeforePass).
Failure MovePass(const LiveSettings& live, Listing& mp3Files, const AlertCallback& alert,
                 PassTally* tally = nullptr, const std::atomic<bool>* stop = nullptr,
                 PassLook* look = nullptr);

// The lines (UTF-8, no line end) that passes told since the last call without failing: a file
// that waits for a reason the user may want to know (a gap before its end, nothing that can tell
// whether it is still written), or one put beside a file of its name. Each is told once.
std::vector<std::string> TakePassNotices();

} // namespace quenlith
