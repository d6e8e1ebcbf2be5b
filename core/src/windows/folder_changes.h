// The changes that the system reports of one folder, for the watches of the listings and of the
// files that arrive whole: a directory handle with one ReadDirectoryChangesW always outstanding on
// it, so that the system keeps what changes between two requests.
#pragma once

#include "handle.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include <windows.h>

namespace quenlith::platform {

// How a question about the folder that a text names is answered.
enum class Look {
    kNow,    // by a look at the folder made now
    kRecent, // by a look at it through the same text made a moment ago, where there was one: a
             // pass asks of the shared folder for its listing's watch, for the watch of the files
             // that arrive whole and for the check that the mp3 folder is another folder, one
             // right after the other
};

// The index on its volume of the folder that `folder` names (false when it names none). Every
// look made records what it found, for a kRecent look after it.
bool IndexOfFolderNamed(const std::filesystem::path& folder, Look look, std::uint64_t& index);

class FolderChanges {
  public:
    // Asks for the changes of `filter` (FILE_NOTIFY_CHANGE_ flags), with room for `buffer_bytes`
    // of them between two takes: more are lost, which Take() then says.
    FolderChanges(DWORD filter, std::size_t buffer_bytes);
    ~FolderChanges();
    FolderChanges(const FolderChanges&) = delete;
    FolderChanges& operator=(const FolderChanges&) = delete;

    // Lets go of the folder watched, if any, and watches the folder that `folder` names now, on a
    // handle of its own. Only a folder on a drive of this machine is watched: a remote drive's
    // changes may come from another machine, which no notification reports. False when nothing is
    // watched.
    bool Start(const std::filesystem::path& folder);
    // Ends the watch, if any.
    void Stop();
    bool Watching() const { return folder_.valid(); }
    // True when `folder` names the folder watched, now (or, for kRecent, a moment ago).
    bool StillNamed(const std::filesystem::path& folder, Look look = Look::kNow) const;

    enum class Taken {
        kAll,     // every request that had completed is taken; the watch goes on
        kLost,    // one held more changes than fit: they are gone. The watch goes on, and the
                  // requests after that one are left for the next take
        kStopped, // `seen` stopped the take: the watch has ended
        kEnded,   // nothing is watched, or the watch failed and has ended
    };
    // Which completed requests a take sees.
    enum class Handover {
        kAwaited, // also those whose changes the system is handing over now: a wait of no time
                  // first (under Wine a request of its server, at every take)
        kDone,    // those handed over already: a thread that waits between takes, as every
                  // thread of the program does, is handed each one as it completes
    };
    // Takes the requests that have completed, without waiting, and passes each change they hold, in
    // order, to `seen`: the name as the system gives it (maybe a short alias of a long one) and
    // its FILE_ACTION_. `seen` returns false to stop there.
    Taken Take(const std::function<bool(std::wstring_view name, DWORD action)>& seen,
               Handover handover = Handover::kAwaited);

  private:
    bool Request();
    // Passes the changes of a completed request, `size` bytes of them; false when `seen` stopped.
    bool Pass(DWORD size, const std::function<bool(std::wstring_view, DWORD)>& seen) const;

    DWORD filter_;
    HANDLE event_;
    Handle folder_; // not valid: nothing watched
    std::uint64_t index_ = 0;
    OVERLAPPED overlapped_{};
    std::vector<DWORD> changes_; // aligned as the changes are
};

} // namespace quenlith::platform
