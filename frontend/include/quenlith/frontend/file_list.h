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

    // Shows the files lying in `folder` in place of the names shown: reads them into a listing of
    // their own (kAllFilesPattern) and adds its names in index order. Returns true when the list
    // is complete and the window is to be shown; false when the read failed, leaving the list
    // empty. By default here and now, through ClearNames and AddName. A list on a window's thread
    // may take the folder instead, read it beside that thread (a listing owned by that read) and
    // show the names once they are read; it returns true then.
    virtual bool ListFolder(const std::filesystem::path& folder);
};

// "current files": points `allFiles` and `mp3Files` at the live shared folder and has `list`
// show the files of the folder that `allFiles` is on then (NameList::ListFolder); returns what
// that returns. The list is a snapshot: it does not change until this runs again. `allFiles`
// reads nothing here and holds no entries (Listing::PointAt): a folder of many files costs
// nothing while its files are not shown.
bool FillCurrentFiles(const LiveSettings& live, Listing& allFiles, Listing& mp3Files, NameList& list);

} // namespace quenlith::frontend
