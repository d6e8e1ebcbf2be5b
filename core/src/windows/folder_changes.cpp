#include "folder_changes.h"

namespace quenlith::platform {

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

bool FolderChanges::StillNamed(const std::filesystem::path& folder) const {
    if (!Watching() || folder.empty()) {
        return false;
    }
    const Handle now(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    std::uint64_t index = 0;
    return now.valid() && IndexOfFolder(now.get(), index) && index == index_;
}

FolderChanges::Taken
FolderChanges::Take(const std::function<bool(std::wstring_view name, DWORD action)>& seen) {
    while (Watching()) {
        // A wait, even of no time, lets the system hand over a completed request's changes.
        if (::WaitForSingleObject(event_, 0) != WAIT_OBJECT_0) {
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

bool FolderChanges::IndexOfFolder(HANDLE folder, std::uint64_t& index) {
    FILE_BASIC_INFO basic{};
    return ::GetFileInformationByHandleEx(folder, FileBasicInfo, &basic, sizeof(basic)) &&
           (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && IndexOfHandle(folder, index);
}

bool FolderChanges::Request() {
    overlapped_ = {};
    overlapped_.hEvent = event_;
    ::ResetEvent(event_);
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
