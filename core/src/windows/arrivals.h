// The shared folder's watch for files that arrive whole: renamed into it, as most clients finish
// a download, and not written since.
#pragma once

#include <cstdint>
#include <filesystem>

namespace quenlith::platform {

// Begins watching `folder` for the mp3 files renamed into it, or goes on with the watch it has, and
// takes the changes seen since the last call. One folder is watched at a time; another folder
// text, or the text naming another folder now, starts afresh. A folder on a remote drive is not
// watched: its changes may come from another machine, unseen.
void WatchArrivals(const std::filesystem::path& folder);

// True when the file `source`, which lies in the watched folder, was renamed into it under its
// name while the watch ran, and the watch has seen neither a write, nor a change of its attributes,
// nor anything else put under that name since: `file` (its index on its volume) and `stamp` (the
// later of its change and write times) must still be what they were when the rename was seen.
bool ArrivedWhole(const std::filesystem::path& source, std::uint64_t file, std::int64_t stamp);

} // namespace quenlith::platform
