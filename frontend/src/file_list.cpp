#include "quenlith/frontend/file_list.h"

#include <exception>

namespace quenlith::frontend {

bool FillCurrentFiles(const LiveSettings& live, Listing& allFiles, Listing& mp3Files, NameList& list) {
    list.ClearNames();
    // A shared folder that does not exist leaves the listings on the last one that did, just as
    // the pass does; only a failed refresh ends the command.
    (void)quenlith::FollowSharedFolder(live, allFiles, mp3Files);
    if (!allFiles.Refresh()) {
        return false;
    }
    // The list holds the names from here on; the listing lets go of them, so that a folder of
    // many files costs nothing while its files are not shown.
    struct Release {
        Listing& listing;
        ~Release() { listing.Release(); }
    } release{allFiles};
    try {
        const std::size_t count = allFiles.Count();
        for (std::size_t i = 0; i < count; ++i) {
            list.AddName(allFiles.Entry(i));
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace quenlith::frontend
