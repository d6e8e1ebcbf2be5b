#include "quenlith/failure.h"
#include "quenlith/file_system.h"
#include "quenlith/move_batch.h"

#include "handle.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

namespace quenlith::platform {

namespace {

constexpr DWORD kChunk = DWORD{1} << 20;

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

std::uint64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

// The same file with the same contents as far as its metadata can tell.
bool Unchanged(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return SameFile(a, b) && SizeOf(a) == SizeOf(b) &&
           ::CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0;
}

// Opens a source for reading so that nobody may write it while the handle is held. While another
// process has it open for writing (a download still in progress) this fails with a sharing
// violation: that is the in-use check. Links are opened as themselves and refused, as in the
// listings.
Handle OpenSource(const std::filesystem::path& source, DWORD access, BY_HANDLE_FILE_INFORMATION& info) {
    Handle in(::CreateFileW(source.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    constexpr DWORD kNotAFile =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if (!in.valid() || ::GetFileType(in.get()) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(in.get(), &info) || (info.dwFileAttributes & kNotAFile) != 0) {
        return {};
    }
    return in;
}

// True when the file's status changed within the settle time (FILETIME counts 100 ns).
bool ChangedRecently(HANDLE file) {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof(basic))) {
        return false;
    }
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const std::int64_t now_ticks =
        static_cast<std::int64_t>((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime);
    return ChangedWithin(std::chrono::nanoseconds((now_ticks - basic.ChangeTime.QuadPart) * 100),
                         SettleTime());
}

// Whether the destination's volume has room for a copy of `source` and the reserve beside it.
bool HasRoomFor(const std::filesystem::path& folder, const BY_HANDLE_FILE_INFORMATION& source) {
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, &total, nullptr)) {
        return true; // nothing to judge by; a full disk still fails the copy cleanly
    }
    return LeavesReserve(total.QuadPart, available.QuadPart, SizeOf(source));
}

bool FolderIdentity(const std::filesystem::path& folder, FolderKey& key) {
    Handle dir(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!dir.valid() || !::GetFileInformationByHandle(dir.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    key = {folder.native(), info.dwVolumeSerialNumber,
           (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return true;
}

// Removes the temporaries that a crash left in `folder`; true when all of them went.
bool RemoveStaleTemporaries(const std::filesystem::path& folder) {
    WIN32_FIND_DATAW data{};
    const std::filesystem::path pattern = folder / (std::string(kMoveTempPrefix) + "*" + kMoveTempSuffix);
    HANDLE find =
        ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    bool clean = true;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            // Checked by name as well: the search pattern also matches short (8.3) names. A
            // temporary that another pass still has open cannot be deleted, and is not stale.
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                IsMoveTemporaryName(std::wstring_view(data.cFileName)) &&
                !::DeleteFileW((folder / data.cFileName).c_str()) &&
                ::GetLastError() != ERROR_FILE_NOT_FOUND) {
                clean = false;
            }
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
    }
    return clean;
}

// Renames the staged source over the destination through a handle that refuses writers, while
// it is still the file that was staged: a download in progress (a writer has it open) stays,
// and so does a new file put under its name. The destination is replaced as a name.
bool MoveByRename(const std::filesystem::path& source, const std::filesystem::path& destination,
                  const BY_HANDLE_FILE_INFORMATION& staged) {
    BY_HANDLE_FILE_INFORMATION now{};
    Handle in = OpenSource(source, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, now);
    if (!in.valid() || !Unchanged(staged, now)) {
        return false;
    }
    const std::wstring& target = destination.native();
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), rename->FileName);
    return ::SetFileInformationByHandle(in.get(), FileRenameInfo, rename,
                                        static_cast<DWORD>(buffer.size())) &&
           in.Close();
}

// False when the destination's name may not be replaced by `source`: the same file under that
// name (one folder spelt twice, a hard link), whose delete after the move would destroy the
// only copy, or a folder.
bool DestinationTakes(const std::filesystem::path& destination, const BY_HANDLE_FILE_INFORMATION& source) {
    Handle existing(::CreateFileW(
        destination.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    return !existing.valid() || !::GetFileInformationByHandle(existing.get(), &info) ||
           (!SameFile(info, source) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0);
}

// Copies `in` from its position to its end into `out`; the bytes copied, or UINT64_MAX on an error.
std::uint64_t CopyData(HANDLE in, HANDLE out, std::vector<char>& buffer) {
    buffer.resize(kChunk);
    std::uint64_t copied = 0;
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(in, buffer.data(), kChunk, &n, nullptr)) {
            return UINT64_MAX;
        }
        if (n == 0) {
            return copied;
        }
        if (!WriteAll(out, std::string_view(buffer.data(), n))) {
            return UINT64_MAX;
        }
        copied += n;
    }
}

// A copy of a staged source, or a source to be renamed, and where it goes.
struct Item {
    std::filesystem::path source;
    std::filesystem::path destination;
    std::size_t folder = 0;
    std::filesystem::path temporary;     // empty once renamed
    Handle out;                          // the temporary, open until flushed
    BY_HANDLE_FILE_INFORMATION copied{}; // the source as it was staged
    bool by_rename = false;              // moved by renaming it, in Commit
};

struct Folder {
    std::filesystem::path path;
    FolderKey key;
};

class Moves final : public StagedMoves {
  public:
    StageResult Stage(const std::filesystem::path& source, const std::filesystem::path& destination,
                      std::uintmax_t& copied) override {
        Item item;
        item.source = source;
        item.destination = destination;
        if (!IsPlainName(destination.filename()) || OpenFolder(destination, item.folder) == nullptr) {
            return StageResult::kFailed;
        }
        const Folder& folder = folders_[item.folder];

        Handle in = OpenSource(source, GENERIC_READ, item.copied);
        if (!in.valid()) {
            return ::GetLastError() == ERROR_SHARING_VIOLATION
                       ? StageResult::kInProgress
                       : (RecordFailure("open", source), StageResult::kFailed);
        }
        if (ChangedRecently(in.get())) {
            return StageResult::kInProgress;
        }
        if (!DestinationTakes(destination, item.copied)) {
            return StageResult::kFailed;
        }
        // On one volume a rename moves the file at no cost; the share mode that refuses writers
        // is held again across it. A read-only file is copied as before: it cannot be deleted, so
        // its copy is made and it stays, as the move always treated it.
        if (item.copied.dwVolumeSerialNumber == folder.key.volume &&
            (item.copied.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
            item.by_rename = true;
        } else if (!HasRoomFor(folder.path, item.copied) || !Copy(in, item)) {
            return StageResult::kFailed;
        } else {
            copied += SizeOf(item.copied);
        }
        items_.push_back(std::move(item));
        return StageResult::kStaged;
    }

    std::size_t Count() const override { return items_.size(); }

    bool Full() const override {
        return false; // handles are plentiful here
    }

    bool Flush() override {
        for (auto& item : items_) {
            if (item.out.valid() && !(::FlushFileBuffers(item.out.get()) && item.out.Close())) {
                return false;
            }
        }
        return true;
    }

    bool Place(std::size_t index) override {
        Item& item = items_[index];
        if (item.by_rename) {
            return MoveByRename(item.source, item.destination, item.copied);
        }
        if (item.out.valid() && !item.out.Close()) {
            return false;
        }
        // The copy replaces the destination only while its source is still the file that was
        // copied, held open so that no writer can start meanwhile: another program may have
        // moved that one already, and a newer download of the same name have arrived and moved
        // too, which an old copy must not replace.
        BY_HANDLE_FILE_INFORMATION now{};
        const Handle source = OpenSource(item.source, GENERIC_READ, now);
        if (!source.valid() || !Unchanged(item.copied, now)) {
            return false;
        }
        // Write-through: the rename is on disk when it returns. A destination that is open
        // elsewhere or read-only refuses to be replaced, and the pass ends there.
        if (!::MoveFileExW(item.temporary.c_str(), item.destination.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return RecordFailure("put the copy in place as", item.destination);
        }
        item.temporary.clear();
        // Until this succeeds the copy is hidden and its source is kept, so the next pass copies it
        // again.
        const DWORD attributes =
            item.copied.dwFileAttributes &
            (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        return ::SetFileAttributesW(item.destination.c_str(),
                                    attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes);
    }

    void Discard(std::size_t index) override {
        Item& item = items_[index];
        if (item.out.valid()) {
            item.out.Close();
        }
        if (!item.temporary.empty()) {
            if (!::DeleteFileW(item.temporary.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
                ForgetCleaned(folders_[item.folder].key); // the next pass that uses this folder removes it
            }
            item.temporary.clear();
        }
    }

    void Keep(std::size_t count) override { items_.resize(count); }

    bool FlushFolders(std::size_t) override {
        return true; // each rename was written through
    }

    bool Renamed(std::size_t index) const override { return items_[index].by_rename; }

    bool DeleteSource(std::size_t index) override {
        const Item& item = items_[index];
        // Opened again, sharing reading only: while the client still has the file open for writing
        // the open fails and the file waits for the next pass, as a refused delete always did. Once
        // open, nobody can start writing it, so the check below holds until the delete.
        BY_HANDLE_FILE_INFORMATION now{};
        Handle in = OpenSource(item.source, DELETE | FILE_READ_ATTRIBUTES, now);
        if (!in.valid() || !Unchanged(item.copied, now)) {
            return false;
        }
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        return ::SetFileInformationByHandle(in.get(), FileDispositionInfo, &disposition,
                                            sizeof(disposition)) &&
               in.Close();
    }

  private:
    Folder* OpenFolder(const std::filesystem::path& destination, std::size_t& index) {
        std::filesystem::path parent = destination.parent_path();
        if (parent.empty()) {
            parent = L".";
        }
        for (std::size_t i = 0; i < folders_.size(); ++i) {
            if (folders_[i].path.native() == parent.native()) {
                index = i;
                return &folders_[i];
            }
        }
        Folder folder;
        folder.path = parent;
        if (!FolderIdentity(parent, folder.key)) {
            return RecordFailure("open the folder", parent), nullptr;
        }
        RemoveStaleTemporariesOnce(folder.key, [&] { return RemoveStaleTemporaries(parent); });
        folders_.push_back(std::move(folder));
        index = folders_.size() - 1;
        return &folders_.back();
    }

    // Copies the open source into a new hidden file that only this pass knows; it replaces the
    // destination as a name once its data is durable, so a link of that name is never written
    // through. The modification time goes with the copy; the attributes are set once it has its
    // name.
    bool Copy(const Handle& in, Item& item) {
        Handle out = CreateExclusive(
            [&] { return folders_[item.folder].path / std::filesystem::path(MoveTemporaryName()); },
            FILE_ATTRIBUTE_HIDDEN, item.temporary, 8);
        if (!out.valid()) {
            item.temporary.clear();
            return RecordFailure("create a file in", folders_[item.folder].path);
        }
        BY_HANDLE_FILE_INFORMATION after{};
        const bool ok = CopyData(in.get(), out.get(), buffer_) == SizeOf(item.copied) &&
                        ::GetFileInformationByHandle(in.get(), &after) && Unchanged(item.copied, after) &&
                        ::SetFileTime(out.get(), nullptr, nullptr, &item.copied.ftLastWriteTime);
        if (!ok) {
            out.Close();
            ::DeleteFileW(item.temporary.c_str());
            item.temporary.clear();
            return false;
        }
        item.out = std::move(out);
        return true;
    }

    std::vector<Folder> folders_;
    std::vector<Item> items_;
    std::vector<char> buffer_;
};

} // namespace

std::unique_ptr<StagedMoves> NewStagedMoves() {
    return std::make_unique<Moves>();
}

std::uint64_t ProcessId() {
    return ::GetCurrentProcessId();
}

// A writer is seen here by the share mode that it holds, on every volume, local or remote, so
// no file waits for a quiet time, and sources are deleted in place, never taken aside, nor
// does anything need watching.
void WatchOpeners(const std::filesystem::path&) {}
void PutBackAsideFiles(const std::filesystem::path&) {}

} // namespace quenlith::platform
