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

// Refreshes `mp3Files`; while MoveFiles is exactly 1, moves each listed file in index order from
// SharedFolder + name to Mp3Folder + name and, while ShowAlert is exactly 1, announces it.
// Ends silently at the first failure; files moved before it stay moved. A file still being
// written is no failure: it is left for a later pass and the pass goes on.
void MovePass(const LiveSettings& live, Listing& mp3Files, const AlertCallback& alert);

} // namespace quenlith
