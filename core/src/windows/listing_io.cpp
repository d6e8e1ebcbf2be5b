#include "quenlith/failure.h"
#include "quenlith/file_system.h"

#include "handle.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace quenlith::platform {

namespace {

struct FindCloser {
    void operator()(HANDLE find) const { ::FindClose(find); }
};

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};

// Hidden and system files are not listed, nor folders, devices, or reparse points: a link is
// not a file of the folder (moving one would copy whatever it points at and delete only the
// link), exactly as on POSIX.
constexpr DWORD kNotListed = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                             FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

// Every change that can alter what a read finds: names made, removed or renamed, and attributes
// (hidden, system, a reparse point). Writes are not asked for: they never change what a read
// finds, and a download client writes all the time.
constexpr DWORD kWatchFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES;

// "folder\*", without doubling a separator the folder text already ends in. "c:" stays
// drive-relative ("c:*"), as the text means.
std::wstring SearchPattern(const std::filesystem::path& folder) {
    std::wstring pattern = folder.native();
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/' && pattern.back() != L':') {
        pattern += L'\\';
    }
    pattern += L'*';
    return pattern;
}

// The name of `wide` UTF-16 units as UTF-8, in `bytes`; false for a name that is not valid
// UTF-16, which no byte name could spell.
bool ToUtf8(const wchar_t* name, int wide, std::string& bytes) {
    bytes.resize(static_cast<std::size_t>(wide) * 3);
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, wide, bytes.data(),
                                           static_cast<int>(bytes.size()), nullptr, nullptr);
    if (size <= 0 && wide > 0) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    return true;
}

struct FolderId {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    bool operator==(const FolderId&) const = default;
};

bool IdOf(HANDLE handle, FolderId& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

// The folder that `folder` names now; false when it names none.
bool IdOf(const std::filesystem::path& folder, FolderId& id) {
    if (folder.empty()) {
        return false;
    }
    HANDLE handle = ::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool ok = IdOf(handle, id);
    ::CloseHandle(handle);
    return ok;
}

// A remote drive may be changed by another machine, whose changes no notification reports.
bool ChangesAreAllSeen(const std::filesystem::path& folder) {
    return OnLocalDrive(folder);
}

} // namespace

// The watch is a directory handle with one ReadDirectoryChangesW always outstanding on it, from
// one read to the next; the system keeps the changes that come between two requests. Each
// question takes the requests that have completed, without waiting, and asks the judge about
// every change they name. A request that completes with nothing in its buffer means that the
// changes did not fit in it: the watch cannot vouch past that.
struct WatchedFolder::Impl {
    HANDLE folder = INVALID_HANDLE_VALUE; // the folder watched; INVALID: none
    FolderId id;
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped{};
    std::array<DWORD, 4096> changes{};
    bool vouches = false; // the last read succeeded, and no change that matters was seen since

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        Stop();
        if (event != nullptr) {
            ::CloseHandle(event);
        }
    }

    void Stop() {
        if (folder != INVALID_HANDLE_VALUE) {
            // The request writes into `changes` until it has ended.
            DWORD ignored = 0;
            ::CancelIoEx(folder, &overlapped);
            ::GetOverlappedResult(folder, &overlapped, &ignored, TRUE);
            ::CloseHandle(folder);
            folder = INVALID_HANDLE_VALUE;
        }
        vouches = false;
    }

    bool Request() {
        overlapped = {};
        overlapped.hEvent = event;
        ::ResetEvent(event);
        DWORD ignored = 0;
        return ::ReadDirectoryChangesW(folder, changes.data(), static_cast<DWORD>(sizeof changes), FALSE,
                                       kWatchFilter, &ignored, &overlapped, nullptr) != 0;
    }

    // Watches the folder that `folder_text` names now, on a handle of its own.
    void Start(const std::filesystem::path& folder_text) {
        if (event == nullptr || !ChangesAreAllSeen(folder_text)) {
            return;
        }
        folder = ::CreateFileW(folder_text.c_str(), FILE_LIST_DIRECTORY,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
        if (folder == INVALID_HANDLE_VALUE) {
            return;
        }
        if (!IdOf(folder, id) || !Request()) {
            Stop();
        }
    }

    // Takes every completed request; true when a change in one matters to `judge`, or the
    // watch cannot tell (an overflow, a failed request).
    bool Changed(const ChangeJudge& judge) {
        for (;;) {
            DWORD size = 0;
            if (!::GetOverlappedResult(folder, &overlapped, &size, FALSE)) {
                return ::GetLastError() != ERROR_IO_INCOMPLETE;
            }
            if (size == 0 || Matters(size, judge) || !Request()) {
                return true;
            }
        }
    }

    bool Matters(DWORD size, const ChangeJudge& judge) const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(changes.data());
        std::string name;
        for (DWORD at = 0; at + sizeof(FILE_NOTIFY_INFORMATION) <= size;) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(bytes + at);
            const std::wstring_view wide(info->FileName, info->FileNameLength / sizeof(wchar_t));
            // A name with a tilde may be the short alias of a long one, which is the name the
            // listing holds; such a change cannot be judged by its name.
            if (wide.find(L'~') != std::wstring_view::npos) {
                return true;
            }
            // A name that is not valid UTF-16 is never listed, whatever happens to it.
            if (ToUtf8(wide.data(), static_cast<int>(wide.size()), name) &&
                judge.Matters(name, ChangeOf(info->Action))) {
                return true;
            }
            if (info->NextEntryOffset == 0) {
                break;
            }
            at += info->NextEntryOffset;
        }
        return false;
    }

    static NameChange ChangeOf(DWORD action) {
        switch (action) {
        case FILE_ACTION_ADDED:
        case FILE_ACTION_RENAMED_NEW_NAME:
            return NameChange::kAppeared;
        case FILE_ACTION_REMOVED:
        case FILE_ACTION_RENAMED_OLD_NAME:
            return NameChange::kVanished;
        default:
            return NameChange::kShownOrHidden; // attributes: the only other change asked for
        }
    }
};

WatchedFolder::WatchedFolder() : impl_(std::make_unique<Impl>()) {}
WatchedFolder::~WatchedFolder() = default;

bool WatchedFolder::WatchVouches(const std::filesystem::path& folder, const ChangeJudge& judge) {
    Impl& w = *impl_;
    if (!w.vouches || w.folder == INVALID_HANDLE_VALUE) {
        return false;
    }
    // A folder no longer named by the text is let go at once: the handle would keep a folder
    // that was removed from going away.
    FolderId now;
    if (!IdOf(folder, now) || !(now == w.id)) {
        w.Stop();
        return false;
    }
    if (w.Changed(judge)) {
        w.Stop();
        return false;
    }
    return true;
}

namespace {

// True when `folder` names a folder; otherwise records why not, as a read's failure: the
// system's reason, or for a name of something else than a folder the system's text for a
// folder name that names none (the attributes alone leave no error to tell).
bool IsFolder(const std::filesystem::path& folder) {
    if (folder.empty()) {
        ::SetLastError(ERROR_PATH_NOT_FOUND); // the empty text names no path at all
        return RecordFailure("read the folder", folder);
    }
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return RecordFailure("read the folder", folder);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::SetLastError(ERROR_DIRECTORY);
        return RecordFailure("read the folder", folder);
    }
    return true;
}

} // namespace

bool WatchedFolder::Read(const std::filesystem::path& folder, NameSink& sink) {
    Impl& w = *impl_;
    if (!IsFolder(folder)) {
        return false; // the folder watched, if any, is still as it was
    }
    // A fresh watch for every read, made before it begins: whatever changes from then on is
    // seen by the read or reported by the watch. Letting the old handle go first also lets a
    // folder that was removed meanwhile go away (it lingers while a handle to it is open).
    w.Stop();
    w.Start(folder);

    // The folder's entries, as many as 64 KiB hold a query: the query that FindFirstFileEx makes,
    // without the copy of each entry into a find record (a quarter of the read's time under Wine).
    std::unique_ptr<void, HandleCloser> entries(::CreateFileW(
        folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (entries.get() == INVALID_HANDLE_VALUE) {
        entries.release();
        return RecordFailure("read the folder", folder);
    }
    std::vector<LONGLONG> buffer(64 * 1024 / sizeof(LONGLONG)); // aligned as the entries are
    const auto bufferSize = static_cast<DWORD>(buffer.size() * sizeof(LONGLONG));
    FILE_INFO_BY_HANDLE_CLASS query = FileFullDirectoryRestartInfo;
    std::string name;
    while (::GetFileInformationByHandleEx(entries.get(), query, buffer.data(), bufferSize)) {
        query = FileFullDirectoryInfo;
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
        for (std::size_t at = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(bytes + at);
            if ((entry->FileAttributes & kNotListed) == 0 &&
                ToUtf8(entry->FileName, static_cast<int>(entry->FileNameLength / sizeof(wchar_t)), name) &&
                sink.Wants(name)) {
                sink.Add(name);
            }
            if (entry->NextEntryOffset == 0) {
                break;
            }
            at += entry->NextEntryOffset;
        }
    }
    // The end of the entries; a root folder without any (not even "." and "..") has none to
    // begin with. Anything else cut the listing short, which must not pass for the whole folder.
    const DWORD end = ::GetLastError();
    if (end != ERROR_NO_MORE_FILES &&
        !(end == ERROR_FILE_NOT_FOUND && query == FileFullDirectoryRestartInfo)) {
        return RecordFailure("read the folder", folder);
    }
    // The folder was read by its text, so the text must still name the folder watched.
    FolderId now;
    w.vouches = w.folder != INVALID_HANDLE_VALUE && IdOf(folder, now) && now == w.id;
    return true;
}

bool HiddenName(std::string_view) {
    return false;
}

bool FolderOpens(const std::filesystem::path& folder) {
    if (!IsFolder(folder)) {
        return false;
    }
    WIN32_FIND_DATAW data{};
    const HANDLE find = ::FindFirstFileExW(SearchPattern(folder).c_str(), FindExInfoBasic, &data,
                                           FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        // An empty root folder has no entry to find; anything else fails as a read would.
        return ::GetLastError() == ERROR_FILE_NOT_FOUND || RecordFailure("read the folder", folder);
    }
    ::FindClose(find);
    return true;
}

// Names are passed on as UTF-8 (ToUtf8 above); the native form is UTF-16.
std::filesystem::path PathOfName(std::string_view bytes) {
    return std::filesystem::path(std::u8string(bytes.begin(), bytes.end()));
}

// A colon after a name opens a stream of the file, or makes a drive of what comes before.
bool BreaksName(std::filesystem::path::value_type c) {
    return c == L'\\' || c == L'/' || c == L':';
}

} // namespace quenlith::platform
