#include "folder_changes.h"

#include <mutex>
#include <string>

namespace quenlith::platform {

namespace {

// The index of the folder open as `folder` on its volume; false for no folder. Its volume is not
// asked: Wine answers that through another process on every call, and this is asked at every
// tick. While a watch holds the folder open its volume stays mounted, so the text can come to
// name a folder of the same index elsewhere only through a link turned to another volume; that
// folder's files would then be listed at its next change seen, and each file is judged by itself
// before it moves.
bool IndexOfFolder(HANDLE folder, std::uint64_t& index) {
    FILE_BASIC_INFO basic{};
    return ::GetFileInformationByHandleEx(folder, FileBasicInfo, &basic, sizeof(basic)) &&
           (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && IndexOfHandle(folder, index);
}

// What the last look at a folder found, and when.
struct LastLook {
    std::mutex mutex;
    std::wstring text; // empty: none, or it found no folder
    std::uint64_t index = 0;
    ULONGLONG at = 0; // GetTickCount64
};

// How long a look stands for a kRecent one: the questions of one pass come within microseconds of
// each other, those of two passes seconds apart.
constexpr ULONGLONG kMomentMs = 100;

} // namespace

bool IndexOfFolderNamed(const std::filesystem::path& folder, Look look, std::uint64_t& index) {
    static LastLook* const last = new LastLook; // lives to the process's end, as the watches may
    if (folder.empty()) {
        return false;
    }
    if (look == Look::kRecent) {
        const std::lock_guard lock(last->mutex);
        if (last->text == folder.native() && ::GetTickCount64() - last->at < kMomentMs) {
            index = last->index;
            return true;
        }
    }
    const Handle now(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const bool found = now.valid() && IndexOfFolder(now.get(), index);
    const std::lock_guard lock(last->mutex);
    last->text = found ? folder.native() : std::wstring();
    last->index = index;
    last->at = ::GetTickCount64();
    return found;
}

FolderChanges::FolderChanges(DWORD filter, std::size_t buffer_bytes)
    : filter_(filter), event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      changes_((buffer_bytes + sizeof(DWORD) - 1) / sizeof(DWORD)) {}

FolderChanges::~FolderChanges() {
    Stop();
    if (event_ != nullptr) {
        ::CloseHandle(event_);
    }
}

bool FolderChanges::Start(const std::filesystem::path& folder) {
    Stop();
    if (event_ == nullptr || folder.empty() || !OnLocalDrive(folder)) {
        return false;
    }
    folder_ = Handle(::CreateFileW(
        folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!folder_.valid()) {
        return false;
    }
    if (!IndexOfFolder(folder_.get(), index_) || !Request()) {
        Stop();
        return false;
    }
    return true;
}

void FolderChanges::Stop() {
    if (folder_.valid()) {
        // The request writes into the buffer until it has ended.
        DWORD ignored = 0;
        ::CancelIoEx(folder_.get(), &overlapped_);
        ::GetOverlappedResult(folder_.get(), &overlapped_, &ignored, TRUE);
        folder_.Close();
    }
}

bool FolderChanges::StillNamed(const std::filesystem::path& folder, Look look) const {
    std::uint64_t index = 0;
    return Watching() && IndexOfFolderNamed(folder, look, index) && index == index_;
}

FolderChanges::Taken
FolderChanges::Take(const std::function<bool(std::wstring_view name, DWORD action)>& seen,
                    Handover handover) {
    while (Watching()) {
        if (handover == Handover::kDone ? !HasOverlappedIoCompleted(&overlapped_)
                                        : ::WaitForSingleObject(event_, 0) != WAIT_OBJECT_0) {
            return Taken::kAll;
        }
        DWORD size = 0;
        if (!::GetOverlappedResult(folder_.get(), &overlapped_, &size, FALSE)) {
            if (::GetLastError() == ERROR_IO_INCOMPLETE) {
                return Taken::kAll;
            }
            if (::GetLastError() != ERROR_NOTIFY_ENUM_DIR) {
                Stop();
                return Taken::kEnded;
            }
            size = 0;
        }
        // A request that completes with nothing in its buffer lost what did not fit in it.
        const bool lost = size == 0;
        if (!lost && !Pass(size, seen)) {
            Stop();
            return Taken::kStopped;
        }
        if (!Request()) {
            Stop();
            return Taken::kEnded;
        }
        if (lost) {
            return Taken::kLost;
        }
    }
    return Taken::kEnded;
}

bool FolderChanges::Request() {
    overlapped_ = {};
    // The request itself resets the event, as every overlapped request does.
    overlapped_.hEvent = event_;
    DWORD ignored = 0;
    return ::ReadDirectoryChangesW(folder_.get(), changes_.data(),
                                   static_cast<DWORD>(changes_.size() * sizeof(DWORD)), FALSE, filter_,
                                   &ignored, &overlapped_, nullptr) != 0;
}

bool FolderChanges::Pass(DWORD size, const std::function<bool(std::wstring_view, DWORD)>& seen) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(changes_.data());
    for (DWORD at = 0; at + sizeof(FILE_NOTIFY_INFORMATION) <= size;) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(bytes + at);
        if (!seen(std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)), info->Action)) {
            return false;
        }
        if (info->NextEntryOffset == 0) {
            break;
        }
        at += info->NextEntryOffset;
    }
    return true;
}

} // namespace quenlith::platform
