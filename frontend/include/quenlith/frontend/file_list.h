// The "current files" fill, written once for both front ends: the names of every file lying in
// the shared folder, into the toolkit's list through NameList.
#pragma once

#include "quenlith/listing.h"
#include "quenlith/settings.h"

#include <filesystem>

namespace quenlith::frontend {

// The names that "current files" shows.
class NameList {
  public:
    virtual ~NameList() = default;
    virtual void ClearNames() = 0;
    virtual void AddName(const std::filesystem::path& name) = 0;
};

// "current files": clears `list`, points `allFiles` and `mp3Files` at the live shared folder,
// refreshes `allFiles` and adds its names in index order. Returns true when the list is
// complete and the window is to be shown; false when the refresh or a read failed, leaving the
// names added so far and the window as it was. The list is a snapshot: it does not change
// until this runs again. `allFiles` holds nothing afterwards (Listing::Release).
bool FillCurrentFiles(const LiveSettings& live, Listing& allFiles, Listing& mp3Files, NameList& list);

} // namespace quenlith::frontend
