// The core's operations with the reason of their failure given back to the caller.
#include "quenlith/failure.h"
#include "quenlith/listing.h"
#include "quenlith/settings.h"

namespace quenlith {

bool FollowSharedFolder(const LiveSettings& live, Listing& allFiles, Listing& mp3Files, Failure& why) {
    const FailureScope scope;
    const bool followed = FollowSharedFolder(live, allFiles, mp3Files);
    if (followed) {
        why = {};
        return true;
    }
    // Whichever listing failed, it failed to read the shared folder: told by the folder's role,
    // as a pass tells it, with the path and the reason recorded where it failed.
    why = scope.Take(kReadSharedFolder, live.SharedFolder());
    why.step = kReadSharedFolder;
    return false;
}

void LoadSettings(LiveSettings& live, const std::filesystem::path& file, Failure& why) {
    const FailureScope scope;
    LoadSettings(live, file);
    why = scope.Recorded();
}

bool SaveSettings(const LiveSettings& live, const std::filesystem::path& file, Failure& why) {
    const FailureScope scope;
    const bool saved = SaveSettings(live, file);
    why = saved ? Failure{} : scope.Take("save the settings to", file);
    return saved;
}

} // namespace quenlith
