#include "arrivals.h"

#include "quenlith/failure.h"
#include "quenlith/listing.h"

#include "folder_changes.h"
#include "handle.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <windows.h>

namespace quenlith::platform {

namespace {

// Names made, removed and renamed, writes (the size, the last write time) and attributes: any
// of them after a file's arrival means that it is not the file that arrived whole.
constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE |
                          FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_ATTRIBUTES;

// A folder's names hold no case: "Song.mp3" and "song.MP3" are one file.
struct NoCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                      static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
    }
};

// What the file was when its rename into the folder was seen.
struct Arrival {
    std::uint64_t file = 0;
    std::int64_t stamp = 0;
};

// A folder has few files at once; a watch that somehow holds more than this many starts afresh,
// which only makes the files that arrived before wait as any other file does.
constexpr std::size_t kMaxArrivals = 16384;

// The folder's changes, taken on every question; should they not all fit between two questions,
// every arrival is forgotten.
class Watch {
  public:
    // At every tick, a moment after the listing's watch looked at the same folder.
    void Follow(const std::filesystem::path& folder) {
        if (changes_.Watching() &&
            (folder.native() != text_.native() || !changes_.StillNamed(folder, Look::kRecent) ||
             !Drain(FolderChanges::Handover::kDone))) {
            Stop();
        }
        if (!changes_.Watching()) {
            Start(folder);
        }
    }

    bool Whole(const std::filesystem::path& source, std::uint64_t file, std::int64_t stamp) {
        if (!changes_.Watching() || source.parent_path().native() != parent_.native()) {
            return false;
        }
        // Asked of a file about to move: also what the system is handing over now.
        if (!Drain(FolderChanges::Handover::kAwaited)) {
            Stop();
            return false;
        }
        const auto found = arrivals_.find(source.filename().native());
        return found != arrivals_.end() && found->second.file == file && found->second.stamp == stamp;
    }

  private:
    void Start(const std::filesystem::path& folder) {
        if (changes_.Start(folder)) {
            text_ = folder;
            parent_ = (folder / L"x").parent_path(); // as the folder of a file joined to the text
        }
    }

    void Stop() {
        changes_.Stop();
        Forget();
    }

    // Takes every completed request, without waiting; false when the watch has ended. A name
    // renamed in is looked at once the changes are taken, and only where no later change named
    // it: a download client renames its file on and on, and under Wine the open of a name that
    // is gone reads the whole folder, looking for it in another case.
    bool Drain(FolderChanges::Handover handover) {
        const auto seen = [this](std::wstring_view name, DWORD action) {
            if (action == FILE_ACTION_RENAMED_NEW_NAME) {
                // Only an mp3 file is ever asked about; a download's .part name renamed on is not
                // looked at, and its rename to an mp3 name is an arrival of its own.
                if (MatchesPattern(kMp3Pattern, Utf8Text(std::filesystem::path(name)))) {
                    renamed_in_.emplace(name);
                }
            } else {
                Changed(std::wstring(name));
            }
            return true;
        };
        for (;;) {
            switch (changes_.Take(seen, handover)) {
            case FolderChanges::Taken::kAll:
                for (const std::wstring& name : renamed_in_) {
                    Arrived(name);
                }
                renamed_in_.clear();
                return true;
            case FolderChanges::Taken::kLost:
                Forget(); // changes were lost
                break;
            case FolderChanges::Taken::kStopped:
            case FolderChanges::Taken::kEnded:
                renamed_in_.clear();
                return false;
            }
        }
    }

    void Forget() {
        arrivals_.clear();
        renamed_in_.clear();
    }

    // What lies under `name` now is what arrived, as far as the watch can tell: the rename came
    // before anything that the changes after it name.
    void Arrived(const std::wstring& name) {
        Handle file(::CreateFileW((text_ / name).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        Arrival arrival;
        if (!file.valid() || !IndexOfHandle(file.get(), arrival.file) ||
            !ChangeStamp(file.get(), arrival.stamp)) {
            arrivals_.erase(name);
            return;
        }
        if (arrivals_.size() >= kMaxArrivals) {
            arrivals_.clear();
        }
        arrivals_[name] = arrival;
    }

    // A name with a tilde may be the short alias of a long one, under which the arrival is kept:
    // the long name, where it can still be found, is forgotten too, and every arrival where not.
    void Changed(const std::wstring& name) {
        arrivals_.erase(name);
        renamed_in_.erase(name);
        if (name.find(L'~') == std::wstring::npos || (arrivals_.empty() && renamed_in_.empty())) {
            return;
        }
        const std::wstring path = (text_ / name).native();
        std::wstring long_path(path.size() + MAX_PATH + 1, L'\0');
        const DWORD length =
            ::GetLongPathNameW(path.c_str(), long_path.data(), static_cast<DWORD>(long_path.size()));
        if (length == 0 || length >= long_path.size()) {
            Forget();
            return;
        }
        long_path.resize(length);
        const std::wstring long_name = std::filesystem::path(long_path).filename().native();
        arrivals_.erase(long_name);
        renamed_in_.erase(long_name);
    }

    FolderChanges changes_{kFilter, 64 * 1024};
    std::filesystem::path text_;
    std::filesystem::path parent_;
    std::map<std::wstring, Arrival, NoCase> arrivals_;
    std::set<std::wstring, NoCase> renamed_in_; // in the changes being taken, not changed since
};

std::mutex g_mutex;

Watch& TheWatch() {
    static Watch* watch = new Watch; // lives to the process's end: no destructor races its exit
    return *watch;
}

} // namespace

void WatchArrivals(const std::filesystem::path& folder) {
    const std::lock_guard lock(g_mutex);
    TheWatch().Follow(folder);
}

bool ArrivedWhole(const std::filesystem::path& source, std::uint64_t file, std::int64_t stamp) {
    const std::lock_guard lock(g_mutex);
    return TheWatch().Whole(source, file, stamp);
}

} // namespace quenlith::platform
