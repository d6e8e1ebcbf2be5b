#include "quenlith/frontend/file_list.h"

#include <exception>

namespace quenlith::frontend {

bool NameList::ListFolder(const std::filesystem::path& folder) {
    ClearNames();
    Listing names(kAllFilesPattern);
    if (!names.SetFolder(folder)) {
        return false;
    }
    try {
        const std::size_t count = names.Count();
        for (std::size_t i = 0; i < count; ++i) {
            AddName(names.Entry(i));
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool FillCurrentFiles(const LiveSettings& live, Listing& allFiles, Listing& mp3Files, NameList& list) {
    // A shared folder that does not exist leaves the listings on the last one that did, just as
    // the pass does.
    (void)quenlith::FollowSharedFolder(live, allFiles, mp3Files);
    return list.ListFolder(allFiles.Folder());
}

} // namespace quenlith::frontend
