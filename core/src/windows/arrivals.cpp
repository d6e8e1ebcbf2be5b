#include "arrivals.h"

#include "handle.h"

#include <array>
#include <map>
#include <mutex>
#include <string>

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

bool IdentityOf(HANDLE handle, std::uint64_t& volume, std::uint64_t& file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        return false;
    }
    volume = info.dwVolumeSerialNumber;
    file = FileIndexOf(info);
    return true;
}

// The directory handle with one ReadDirectoryChangesW always outstanding on it; the system keeps
// what changes between two requests. A request that completes with nothing in its buffer means
// that the changes did not fit in it: every arrival is forgotten then.
class Watch {
  public:
    ~Watch() {
        Stop();
        if (event_ != nullptr) {
            ::CloseHandle(event_);
        }
    }

    void Follow(const std::filesystem::path& folder) {
        if (folder_ != INVALID_HANDLE_VALUE &&
            (folder.native() != text_.native() || !StillNamed(folder) || !Drain())) {
            Stop();
        }
        if (folder_ == INVALID_HANDLE_VALUE) {
            Start(folder);
        }
    }

    bool Whole(const std::filesystem::path& source, std::uint64_t file, std::int64_t stamp) {
        if (folder_ == INVALID_HANDLE_VALUE || source.parent_path().native() != parent_.native()) {
            return false;
        }
        if (!Drain()) {
            Stop();
            return false;
        }
        const auto found = arrivals_.find(source.filename().native());
        return found != arrivals_.end() && found->second.file == file && found->second.stamp == stamp;
    }

  private:
    void Start(const std::filesystem::path& folder) {
        if (event_ == nullptr || folder.empty() || !OnLocalDrive(folder)) {
            return;
        }
        folder_ = ::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
        if (folder_ == INVALID_HANDLE_VALUE) {
            return;
        }
        text_ = folder;
        parent_ = (folder / L"x").parent_path(); // as the folder of a file joined to the text
        if (!IdentityOf(folder_, volume_, index_) || !Request()) {
            Stop();
        }
    }

    void Stop() {
        if (folder_ != INVALID_HANDLE_VALUE) {
            // The request writes into the buffer until it has ended.
            DWORD ignored = 0;
            ::CancelIoEx(folder_, &overlapped_);
            ::GetOverlappedResult(folder_, &overlapped_, &ignored, TRUE);
            ::CloseHandle(folder_);
            folder_ = INVALID_HANDLE_VALUE;
        }
        arrivals_.clear();
    }

    bool Request() {
        overlapped_ = {};
        overlapped_.hEvent = event_;
        ::ResetEvent(event_);
        DWORD ignored = 0;
        return ::ReadDirectoryChangesW(folder_, changes_.data(), static_cast<DWORD>(sizeof changes_), FALSE,
                                       kFilter, &ignored, &overlapped_, nullptr) != 0;
    }

    // True when the text still names the folder watched.
    bool StillNamed(const std::filesystem::path& folder) const {
        Handle now(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        std::uint64_t volume = 0;
        std::uint64_t index = 0;
        return now.valid() && IdentityOf(now.get(), volume, index) && volume == volume_ && index == index_;
    }

    // Takes every completed request, without waiting; false when the watch has ended.
    bool Drain() {
        for (;;) {
            // A wait, even of no time, lets the system hand over a completed request's changes.
            if (::WaitForSingleObject(event_, 0) != WAIT_OBJECT_0) {
                return true;
            }
            DWORD size = 0;
            if (!::GetOverlappedResult(folder_, &overlapped_, &size, FALSE)) {
                if (::GetLastError() == ERROR_IO_INCOMPLETE) {
                    return true;
                }
                if (::GetLastError() != ERROR_NOTIFY_ENUM_DIR) {
                    return false;
                }
                size = 0;
            }
            if (size == 0) {
                arrivals_.clear(); // changes were lost
            } else {
                Take(size);
            }
            if (!Request()) {
                return false;
            }
        }
    }

    void Take(DWORD size) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(changes_.data());
        for (DWORD at = 0; at + sizeof(FILE_NOTIFY_INFORMATION) <= size;) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(bytes + at);
            const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (info->Action == FILE_ACTION_RENAMED_NEW_NAME) {
                Arrived(name);
            } else {
                Changed(name);
            }
            if (info->NextEntryOffset == 0) {
                break;
            }
            at += info->NextEntryOffset;
        }
    }

    // What lies under `name` now is what arrived, as far as the watch can tell: the rename came
    // before anything that the changes after it name.
    void Arrived(const std::wstring& name) {
        Handle file(::CreateFileW((text_ / name).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        Arrival arrival;
        std::uint64_t volume = 0;
        if (!file.valid() || !IdentityOf(file.get(), volume, arrival.file) ||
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
        if (name.find(L'~') == std::wstring::npos || arrivals_.empty()) {
            return;
        }
        const std::wstring path = (text_ / name).native();
        std::wstring long_path(path.size() + MAX_PATH + 1, L'\0');
        const DWORD length =
            ::GetLongPathNameW(path.c_str(), long_path.data(), static_cast<DWORD>(long_path.size()));
        if (length == 0 || length >= long_path.size()) {
            arrivals_.clear();
            return;
        }
        long_path.resize(length);
        arrivals_.erase(std::filesystem::path(long_path).filename().native());
    }

    HANDLE event_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE folder_ = INVALID_HANDLE_VALUE;
    std::filesystem::path text_;
    std::filesystem::path parent_;
    std::uint64_t volume_ = 0;
    std::uint64_t index_ = 0;
    OVERLAPPED overlapped_{};
    std::array<DWORD, 16384> changes_{};
    std::map<std::wstring, Arrival, NoCase> arrivals_;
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
