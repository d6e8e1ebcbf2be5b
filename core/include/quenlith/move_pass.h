// One pass that moves every mp3 file out of the shared folder into the mp3 folder.
#pragma once

#include <filesystem>
#include <functional>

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

// When the last read of `mp3Files` saw files that a pass took aside in its folder, puts back
// those whose pass has ended (a crash, a kill) and returns true. The start-up's first read of
// the shared folder and every pass run it.
bool PutBackAsideFiles(const Listing& mp3Files);

// Refreshes `mp3Files`; while MoveFiles is exactly 1, moves each listed file in index order from
// SharedFolder + name to Mp3Folder + name and, while ShowAlert is exactly 1, announces it.
// A file is moved only while SharedFolder is the very text the listing read and both folder
// texts join inside their folders (JoinsInside); otherwise the pass ends there as at a failed
// copy, so it never reads outside the listed folder nor writes outside the mp3 folder.
// Ends silently at the first failure; files moved before it stay moved. A file still being
// written is no failure: it is left for a later pass and the pass goes on.
void MovePass(const LiveSettings& live, Listing& mp3Files, const AlertCallback& alert);

} // namespace quenlith
