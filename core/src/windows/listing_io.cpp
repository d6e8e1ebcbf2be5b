#include "quenlith/failure.h"
#include "quenlith/file_system.h"

#include "folder_changes.h"
#include "handle.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace quenlith::platform {

namespace {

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

} // namespace

// The watch lasts from one read to the next. Each question takes the changes seen since the
// last one and asks the judge about every change they name; once any matters, or changes were
// lost, the watch cannot vouch past that and ends.
struct WatchedFolder::Impl {
    FolderChanges changes{kWatchFilter, 16 * 1024};
    bool vouches = false; // the last read succeeded, and no change that matters was seen since

    void Stop() {
        changes.Stop();
        vouches = false;
    }

    // Takes every completed request; true when a change in one matters to `judge`, or the
    // watch cannot tell (lost changes, a failed request).
    bool Changed(const ChangeJudge& judge) {
        std::string name;
        const auto seen = [&](std::wstring_view wide, DWORD action) {
            // A name with a tilde may be the short alias of a long one, which is the name the
            // listing holds; such a change cannot be judged by its name.
            if (wide.find(L'~') != std::wstring_view::npos) {
                return false;
            }
            // A name that is not valid UTF-16 is never listed, whatever happens to it.
            return !(ToUtf8(wide.data(), static_cast<int>(wide.size()), name) &&
                     judge.Matters(name, ChangeOf(action)));
        };
        // A change that the system has yet to hand over is taken at the next question.
        return changes.Take(seen, FolderChanges::Handover::kDone) != FolderChanges::Taken::kAll;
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

bool WatchedFolder::Unchanged(const std::filesystem::path& folder, const ChangeJudge& judge) {
    Impl& w = *impl_;
    if (!FolderWatchesTrusted() || !w.vouches || !w.changes.Watching()) {
        return false;
    }
    // A folder no longer named by the text is let go at once: the handle would keep a folder
    // that was removed from going away.
    if (!w.changes.StillNamed(folder) || w.Changed(judge)) {
        w.Stop();
        return false;
    }
    return true;
}

FolderIdentity WatchedFolder::Identity() const {
    return {}; // numbered alike for the roots of two file systems under Wine: not to be told apart by it
}

bool WatchedFolder::Local() const {
    return FolderWatchesTrusted() && impl_->changes.Watching();
}

namespace {

constexpr const char* kReadFolder = "read the folder";

// Succeeds when `folder` names a folder; otherwise fails as a read would: with the system's
// reason, or for a name of something else than a folder the system's text for a folder name
// that names none (the attributes alone leave no error to tell).
Expected<void> IsFolder(const std::filesystem::path& folder) {
    if (folder.empty()) {
        ::SetLastError(ERROR_PATH_NOT_FOUND); // the empty text names no path at all
        return LastError(kReadFolder, folder);
    }
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return LastError(kReadFolder, folder);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::SetLastError(ERROR_DIRECTORY);
        return LastError(kReadFolder, folder);
    }
    return {};
}

} // namespace

Expected<void> WatchedFolder::Read(const std::filesystem::path& folder, NameSink& sink) {
    Impl& w = *impl_;
    if (Expected<void> is_folder = IsFolder(folder); !is_folder) {
        return is_folder; // the folder watched, if any, is still as it was
    }
    // A fresh watch for every read, made before it begins: whatever changes from then on is
    // seen by the read or reported by the watch. Letting the old handle go first also lets a
    // folder that was removed meanwhile go away (it lingers while a handle to it is open).
    w.Stop();
    w.changes.Start(folder);

    // The folder's entries, as many as 64 KiB hold a query: the query that FindFirstFileEx makes,
    // without the copy of each entry into a find record (a quarter of the read's time under Wine).
    const Handle entries(::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!entries.valid()) {
        return LastError(kReadFolder, folder);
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
        return LastError(kReadFolder, folder);
    }
    // The folder was read by its text, so the text must still name the folder watched.
    w.vouches = w.changes.StillNamed(folder);
    return {};
}

bool HiddenName(std::string_view) {
    return false;
}

bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
    // Two folders of other indices are two folders. A pass asks this of the shared folder a
    // moment after its listing's watch looked at it, which stands for a look now.
    std::uint64_t first_index = 0;
    std::uint64_t second_index = 0;
    if (!IndexOfFolderNamed(a, Look::kRecent, first_index) ||
        !IndexOfFolderNamed(b, Look::kRecent, second_index) || first_index != second_index) {
        return false;
    }
    // Of one index, they are known by the path the system resolves each to, which every
    // spelling of one folder (case, "." and "..", a junction) comes to. Not by volume and index:
    // Wine gives folders of two file systems under one drive the same volume, and their roots
    // the same index.
    const auto resolved = [](const std::filesystem::path& folder) {
        const Handle handle(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        // The attributes alone: GetFileInformationByHandle asks for the volume too, which Wine
        // answers through another process, and a pass asks this at every tick.
        FILE_BASIC_INFO basic{};
        if (!handle.valid() ||
            !::GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic, sizeof(basic)) ||
            (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return std::wstring();
        }
        std::wstring path(MAX_PATH, L'\0');
        DWORD length = ::GetFinalPathNameByHandleW(handle.get(), path.data(), static_cast<DWORD>(path.size()),
                                                   FILE_NAME_NORMALIZED);
        if (length >= path.size()) {
            path.resize(length + 1);
            length = ::GetFinalPathNameByHandleW(handle.get(), path.data(), static_cast<DWORD>(path.size()),
                                                 FILE_NAME_NORMALIZED);
        }
        path.resize(length < path.size() ? length : 0);
        return path;
    };
    const std::wstring first = resolved(a);
    const std::wstring second = resolved(b);
    return !first.empty() &&
           ::CompareStringOrdinal(first.data(), static_cast<int>(first.size()), second.data(),
                                  static_cast<int>(second.size()), TRUE) == CSTR_EQUAL;
}

Expected<void> FolderOpens(const std::filesystem::path& folder) {
    if (Expected<void> is_folder = IsFolder(folder); !is_folder) {
        return is_folder;
    }
    WIN32_FIND_DATAW data{};
    const HANDLE find = ::FindFirstFileExW(SearchPattern(folder).c_str(), FindExInfoBasic, &data,
                                           FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        // An empty root folder has no entry to find; anything else fails as a read would.
        if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
            return {};
        }
        return LastError(kReadFolder, folder);
    }
    ::FindClose(find);
    return {};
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
