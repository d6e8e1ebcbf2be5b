#include "quenlith/failure.h"
#include "quenlith/file_system.h"
#include "quenlith/move_batch.h"
#include "quenlith/move_pass.h"

#include "arrivals.h"
#include "handle.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <windows.h>
#include <winioctl.h>

namespace quenlith::platform {

namespace {

constexpr DWORD kChunk = DWORD{1} << 20;
constexpr const char* kNotReplaced = "it is the very file to be moved, or a folder";

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

std::uint64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

// Its size and last write time, as the record of what this run put where compares them.
Contents ContentsOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return {SizeOf(info),
            static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                      info.ftLastWriteTime.dwLowDateTime)};
}

// The same file with the same contents as far as its metadata can tell.
bool Unchanged(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return SameFile(a, b) && SizeOf(a) == SizeOf(b) &&
           ::CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0;
}

enum class Opened {
    kFile,     // a regular file, open
    kRefused,  // not opened: GetLastError() says why
    kDevice,   // the name opened a device (a name such as "nul.mp3" names one)
    kNotAFile, // a folder or a link
};

// Opens a source sharing only `share`, so that nobody may write it while the handle is held:
// while another process has it open for writing (a download still in progress) this is refused
// with a sharing violation, which is the in-use check. Nor may anybody rename or delete it
// meanwhile, as the delete is not shared. Links are opened as themselves and refused, as in the
// listings. The facts are read from the handle alone; the file lies on `volume`, its folder's.
Opened OpenSource(const std::filesystem::path& source, DWORD access, DWORD share, DWORD volume, Handle& in,
                  BY_HANDLE_FILE_INFORMATION& info, std::int64_t* stamp = nullptr) {
    in = Handle(::CreateFileW(source.c_str(), access, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in.valid()) {
        return Opened::kRefused;
    }
    constexpr DWORD kNotAFile =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    Opened opened = Opened::kFile;
    if (::GetFileType(in.get()) != FILE_TYPE_DISK) {
        opened = Opened::kDevice;
    } else if (!InfoOfHandle(in.get(), volume, info, stamp)) {
        opened = Opened::kRefused;
    } else if ((info.dwFileAttributes & kNotAFile) != 0) {
        opened = Opened::kNotAFile;
    }
    if (opened != Opened::kFile) {
        const DWORD error = ::GetLastError();
        in.Close();
        ::SetLastError(error);
    }
    return opened;
}

// The same, for the callers that only need to know that the file is open.
Handle OpenSource(const std::filesystem::path& source, DWORD access, DWORD volume,
                  BY_HANDLE_FILE_INFORMATION& info) {
    Handle in;
    OpenSource(source, access, FILE_SHARE_READ, volume, in, info);
    return in;
}

// True when the name is one that Windows' own calls take for something other than this file
// of the folder, or refuse: a device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9,
// whatever follows a dot, and with spaces before it), a character that no Windows name may
// hold, or a trailing dot or space, which the calls drop and so would open another file. Such a
// file can be made on another system (a Linux client writing into a folder that it shares).
bool WindowsCannotOpen(std::wstring_view name) {
    if (name.empty() || name.back() == L'.' || name.back() == L' ') {
        return true;
    }
    for (const wchar_t c : name) {
        if (c < 32 || std::wstring_view(L"\"*<>?|").find(c) != std::wstring_view::npos) {
            return true;
        }
    }
    std::wstring_view base = name.substr(0, name.find(L'.'));
    while (!base.empty() && base.back() == L' ') {
        base.remove_suffix(1);
    }
    const auto starts = [&](std::wstring_view device) {
        return base.size() >= device.size() &&
               ::CompareStringOrdinal(base.data(), static_cast<int>(device.size()), device.data(),
                                      static_cast<int>(device.size()), TRUE) == CSTR_EQUAL;
    };
    if (base.size() == 3) {
        return starts(L"CON") || starts(L"PRN") || starts(L"AUX") || starts(L"NUL");
    }
    // The digits 1 to 9, and the superscripts one, two and three, which Windows takes for them.
    const auto port = [](wchar_t c) {
        return (c >= L'1' && c <= L'9') || c == L'\u00B9' || c == L'\u00B2' || c == L'\u00B3';
    };
    return base.size() == 4 && (starts(L"COM") || starts(L"LPT")) && port(base[3]);
}

// Now, in the 100 ns units of the file times.
std::int64_t Now() {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return static_cast<std::int64_t>((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime);
}

// True when a sparse file has a range that holds no data before its end: a client that writes
// pieces out of order, or that made the file at its full size first, has not written it all.
// Only a file marked sparse can have one; where the file system cannot tell, nothing is known.
bool HasHole(const std::filesystem::path& source, const BY_HANDLE_FILE_INFORMATION& info) {
    const std::uint64_t size = SizeOf(info);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) == 0 || size == 0) {
        return false;
    }
    const Handle file(::CreateFileW(source.c_str(), FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        return false;
    }
    std::array<FILE_ALLOCATED_RANGE_BUFFER, 64> ranges{};
    std::uint64_t covered = 0; // every byte before this one holds data
    for (;;) {
        FILE_ALLOCATED_RANGE_BUFFER query{};
        query.FileOffset.QuadPart = static_cast<LONGLONG>(covered);
        query.Length.QuadPart = static_cast<LONGLONG>(size - covered);
        DWORD bytes = 0;
        const bool all =
            ::DeviceIoControl(file.get(), FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof(query), ranges.data(),
                              static_cast<DWORD>(sizeof(ranges)), &bytes, nullptr);
        if (!all && ::GetLastError() != ERROR_MORE_DATA) {
            return false;
        }
        const std::uint64_t before = covered;
        for (DWORD i = 0; i < bytes / sizeof(FILE_ALLOCATED_RANGE_BUFFER); ++i) {
            const auto offset = static_cast<std::uint64_t>(ranges[i].FileOffset.QuadPart);
            if (offset > covered) {
                return true;
            }
            covered = std::max(covered, offset + static_cast<std::uint64_t>(ranges[i].Length.QuadPart));
        }
        if (all || covered >= size) {
            return covered < size;
        }
        if (covered == before) {
            return false; // no progress: nothing to judge by
        }
    }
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

// The folder's text and identity; fails when it cannot be opened, or names something else than
// a folder (told by the system's text for a folder name that names none).
Expected<FolderKey> FolderKeyOf(const std::filesystem::path& folder) {
    constexpr const char* kOpenFolder = "open the folder";
    const Handle dir(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!dir.valid() || !::GetFileInformationByHandle(dir.get(), &info)) {
        return LastError(kOpenFolder, folder);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::SetLastError(ERROR_DIRECTORY);
        return LastError(kOpenFolder, folder);
    }
    return FolderKey{folder.native(), info.dwVolumeSerialNumber, FileIndexOf(info)};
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

enum class Renamed {
    kMoved,
    kTaken,           // nothing moved: the name to be kept free is taken
    kOtherFileSystem, // the two folders lie on different file systems, whatever their volumes say
};

// Renames the source open as `in` (with DELETE access, sharing no delete) to `destination`: over
// what lies there, or, with `replace` false, only while nothing does. The destination is
// replaced as a name.
Expected<Renamed> RenameOpen(HANDLE in, const std::filesystem::path& destination, bool replace) {
    const std::wstring& target = destination.native();
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), rename->FileName);
    if (::SetFileInformationByHandle(in, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))) {
        return Renamed::kMoved;
    }
    const DWORD error = ::GetLastError();
    if (!replace && error == ERROR_ALREADY_EXISTS) {
        return Renamed::kTaken;
    }
    // One volume serial does not make one file system: two that share one (cloned disks, two
    // folders of one drive under Wine on different Linux file systems) refuse the rename.
    if (error == ERROR_NOT_SAME_DEVICE) {
        return Renamed::kOtherFileSystem;
    }
    return LastError("move a file to", destination);
}

// True when nothing lies under `path`.
bool NameIsFree(const std::filesystem::path& path) {
    return ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
           ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

// Pairs of a source folder and an mp3 folder that refused a rename in this run, for lying on
// different file systems: their files are copied from then on.
std::set<std::pair<std::wstring, FolderKey>> g_copied_only;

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

// The source's open for a rename, and for a copy, which reads it too and deletes it at the end.
constexpr DWORD kRenameAccess = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kCopyAccess = GENERIC_READ | DELETE;

// A batch keeps the source of each of its first files open, from its judging to the end of its
// move (a copy's through its delete), so that it is opened once; the sources of later files are
// opened again for each step, with the same checks, so that a batch of thousands of renames
// does not hold thousands of files open.
constexpr std::size_t kMaxHeldSources = 256;

// A file of the batch, copied into a temporary or to be renamed, and where it goes.
struct Item {
    std::filesystem::path source;
    std::filesystem::path destination;
    std::size_t folder = 0;        // its destination's, in folders_
    std::size_t source_folder = 0; // its source's, in sources_
    Handle in;                     // the source, while it is held (kMaxHeldSources)
    Handle out;                    // the copy's temporary, until it is flushed
    std::filesystem::path temporary;
    std::uint64_t temporary_index = 0;  // the temporary's file index, the copy's under its name too
    BY_HANDLE_FILE_INFORMATION taken{}; // the source as it was taken into the batch
    bool by_rename = false;             // moved by renaming it
    bool replace = true;                // false: put under a free name, which must stay free
};

// A destination folder of the batch.
struct Folder {
    std::filesystem::path path;
    FolderKey key;
};

// A source folder of the batch: the volume its files lie on, and whether that is a drive of this
// machine (asked once per folder and batch, not per file).
struct SourceFolder {
    std::filesystem::path path;
    FolderKey key;
    bool local = false;
};

// A file that Windows cannot open under its name stays where it is, told once; the pass goes on
// with the next file.
Staged WaitsUnopenable(const std::string& name) {
    Notice(name + " stays in the shared folder: Windows cannot open a file of that name");
    return Staged::kWaits;
}

constexpr const char* kNotARegularFile = "it is not a regular file";

// The folder that `file` lies in, "." for a bare name.
std::filesystem::path FolderOf(const std::filesystem::path& file) {
    std::filesystem::path parent = file.parent_path();
    if (parent.empty()) {
        parent = L".";
    }
    return parent;
}

class Moves final : public StagedMoves {
  public:
    Expected<Staged> StageOrRename(const std::filesystem::path& source,
                                   const std::filesystem::path& destination,
                                   std::uintmax_t& copied) override {
        Item item;
        item.source = source;
        item.destination = destination;
        if (!IsPlainName(destination.filename())) {
            return Staged::kLeft;
        }
        const Expected<std::size_t> folder_index = OpenFolder(destination);
        if (!folder_index) {
            return folder_index.error();
        }
        item.folder = *folder_index;
        const std::string name = Utf8Text(source.filename());
        if (WindowsCannotOpen(source.filename().native())) {
            return WaitsUnopenable(name);
        }
        const Expected<std::size_t> source_index = OpenSourceFolder(source);
        if (!source_index) {
            return source_index.error();
        }
        item.source_folder = *source_index;
        const Folder& folder = folders_[item.folder];
        const SourceFolder& from = sources_[item.source_folder];
        const bool one_volume = from.key.volume == folder.key.volume &&
                                g_copied_only.count({from.path.native(), folder.key}) == 0;

        // The delete's own open, DELETE access sharing reading only, comes first, and is the one
        // the move goes on with: it is refused while a writer has the file (a download in
        // progress) and while any other program has it open without letting it be deleted (an
        // upload of it). Either file waits, alone, and nothing of it is copied: a file whose
        // delete would be refused is not copied on every pass only to stay.
        SourceFacts facts;
        BY_HANDLE_FILE_INFORMATION& info = item.taken;
        std::int64_t stamp = 0;
        switch (OpenSource(source, one_volume ? kRenameAccess : kCopyAccess, FILE_SHARE_READ,
                           static_cast<DWORD>(from.key.volume), item.in, info, &stamp)) {
        case Opened::kFile:
            break;
        case Opened::kDevice:
            return WaitsUnopenable(name);
        case Opened::kNotAFile:
            return Failure{"open", source, kNotARegularFile};
        case Opened::kRefused:
            if (::GetLastError() == ERROR_SHARING_VIOLATION) {
                if (HeldByReader(source)) {
                    Notice(name + " waits: another program has it open and does not let it be deleted (an "
                                  "upload of it, say); it moves once that program has closed it");
                    return Staged::kWaits;
                }
                facts.writers = Writers::kSome;
                Notice(name, JudgeSource(facts));
                return Staged::kWaits;
            }
            if (::GetLastError() == ERROR_INVALID_NAME || ::GetLastError() == ERROR_BAD_PATHNAME) {
                return WaitsUnopenable(name);
            }
            return LastError("open", source);
        }
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
            Notice(name + " stays in the shared folder: it is read-only, so it cannot be deleted there; it "
                          "moves once its read-only attribute is cleared");
            return Staged::kWaits;
        }

        // Once open sharing reading only, no writer can have it. On a local drive every open
        // passes through this system, so that proves there is none. A network drive's server
        // keeps the share modes of its clients, but whether its own programs, or an NFS or Samba
        // server's users on the other side, heed them nobody here can tell: the file is taken
        // to be unvouched for, and it moves once it has been quiet for the quiet time.
        // The file's age is that of its data: a rename (the one that brought a finished download
        // in) or new attributes make it no newer.
        const std::int64_t written = static_cast<std::int64_t>(
            (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime);
        facts.writers = from.local ? Writers::kNone : Writers::kUnknown;
        facts.since_change = std::chrono::nanoseconds(Now() - written) * 100;
        facts.since_activity = facts.since_change;
        // Whether it arrived whole decides only for a file written within the resume time, and
        // only such a file asks the watch.
        facts.arrived_whole = from.local && ChangedWithin(facts.since_change, ResumeTime()) &&
                              ArrivedWhole(source, FileIndexOf(info), stamp);
        facts.has_hole = HasHole(source, info);
        facts.by_rename = from.local && one_volume;
        if (const Verdict verdict = JudgeSource(facts); verdict != Verdict::kMove) {
            Notice(name, verdict);
            return Staged::kWaits;
        }

        // On one volume a rename moves the file at no cost, through the open that judged it.
        // When nothing staged before it waits to be put in place, it is renamed at once;
        // otherwise in its turn, when the batch puts its files in place.
        if (one_volume) {
            item.by_rename = true;
            if (Count() > moved_) {
                Hold(item);
                items_.push_back(std::move(item));
                return Staged::kToRename;
            }
            const Expected<Renamed> renamed = RenameOnto(item, item.in.get());
            if (!renamed) {
                return renamed.error();
            }
            if (*renamed == Renamed::kMoved) {
                item.in.Close();
                RecordPutInPlace(item, FileIndexOf(item.taken));
                ++moved_;
                return Staged::kRenamed;
            }
            // Copied instead, and from now on for these two folders.
            g_copied_only.insert({from.path.native(), folder.key});
            item.by_rename = false;
            item.in.Close();
        }
        if (Expected<void> takes = CheckDestination(item); !takes) {
            return takes.error();
        }
        const Expected<Staged> copy = CopySource(item);
        if (!copy || *copy != Staged::kCopied) {
            return copy;
        }
        copied += SizeOf(item.taken);
        Hold(item);
        items_.push_back(std::move(item));
        return Staged::kCopied;
    }

    std::size_t Count() const override { return moved_ + items_.size(); }

    bool Full() const override {
        return false; // the sources held open are capped (kMaxHeldSources)
    }

    Expected<void> FlushCopies() override {
        for (auto& item : items_) {
            if (item.out.valid() && !(::FlushFileBuffers(item.out.get()) && item.out.Close())) {
                return LastError("flush to disk the files copied into", folders_[item.folder].path);
            }
        }
        return {};
    }

    Expected<bool> PutInPlace(std::size_t index) override {
        if (index < moved_) {
            return true;
        }
        Item& item = At(index);
        if (item.by_rename) {
            // Through the open held since its judging, or one made now, while it is still the file
            // that was taken: a download in progress (a writer has it open) stays, and so does a
            // new file put under its name.
            Handle reopened;
            if (!Source(item, kRenameAccess, reopened)) {
                return false;
            }
            const Expected<Renamed> renamed =
                RenameOnto(item, item.in.valid() ? item.in.get() : reopened.get());
            if (!renamed) {
                return renamed.error();
            }
            CloseIfOpen(item.in);
            CloseIfOpen(reopened);
            if (*renamed == Renamed::kMoved) {
                RecordPutInPlace(item, FileIndexOf(item.taken));
                return true;
            }
            // Copied instead, now, and from now on for these two folders.
            g_copied_only.insert({sources_[item.source_folder].path.native(), folders_[item.folder].key});
            item.by_rename = false;
            if (const Expected<Staged> copy = CopySource(item); !copy || *copy != Staged::kCopied) {
                return copy ? Expected<bool>(false) : copy.error();
            }
            if (Expected<void> flushed = FlushCopies(); !flushed) {
                return flushed.error();
            }
        }
        if (item.out.valid() && !item.out.Close()) {
            return false;
        }
        // The copy replaces the destination only while its source is still the file that was
        // copied, held open so that no writer can start meanwhile: another program may have
        // moved that one already, and a newer download of the same name have arrived and moved
        // too, which an old copy must not replace.
        Handle reopened;
        if (!Source(item, GENERIC_READ, reopened)) {
            return false;
        }
        // Write-through: the rename is on disk when it returns. A destination that is open
        // elsewhere or read-only refuses to be replaced, and the pass ends there; so does a free
        // name that something took meanwhile.
        if (!::MoveFileExW(item.temporary.c_str(), item.destination.c_str(),
                           (item.replace ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH)) {
            return LastError("put the copy in place as", item.destination);
        }
        item.temporary.clear();
        // Until this succeeds the copy is hidden and its source is kept, so the next pass copies it
        // again.
        const DWORD attributes =
            item.taken.dwFileAttributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        if (!::SetFileAttributesW(item.destination.c_str(),
                                  attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes)) {
            return false;
        }
        RecordPutInPlace(item, item.temporary_index);
        return true;
    }

    void Discard(std::size_t index) override {
        if (index < moved_) {
            return;
        }
        Item& item = At(index);
        if (item.out.valid()) {
            item.out.Close();
        }
        if (!item.temporary.empty()) {
            if (!::DeleteFileW(item.temporary.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
                ForgetCleaned(folders_[item.folder].key); // the next pass that uses this folder removes it
            }
            item.temporary.clear();
        }
        CloseIfOpen(item.in);
    }

    void Keep(std::size_t count) override { items_.resize(count - std::min(count, moved_)); }

    Expected<void> FlushFolders(std::size_t) override {
        return {}; // each rename was written through
    }

    bool MovedByRename(std::size_t index) const override {
        return index < moved_ || items_[index - moved_].by_rename;
    }

    Expected<bool> DeleteSource(std::size_t index) override {
        if (index < moved_) {
            return true; // the rename took it out of its folder
        }
        Item& item = At(index);
        // Through the open held since its judging, or one made now, both sharing reading only:
        // while the client still has the file open for writing the new open fails and the file
        // waits for the next pass, as a refused delete always did. Once open, nobody can start
        // writing it, so the check below holds until the delete.
        Handle reopened;
        if (!item.in.valid()) {
            BY_HANDLE_FILE_INFORMATION now{};
            reopened = OpenSource(item.source, DELETE | FILE_READ_ATTRIBUTES, SourceVolume(item), now);
            if (!reopened.valid()) {
                return LastError("delete", item.source);
            }
            if (!Unchanged(item.taken, now)) {
                return false; // a new file under its name: it stays
            }
        } else if (!StillAsTaken(item)) {
            return false;
        }
        Handle& in = item.in.valid() ? item.in : reopened;
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        if (!::SetFileInformationByHandle(in.get(), FileDispositionInfo, &disposition, sizeof(disposition))) {
            return LastError("delete", item.source);
        }
        return in.Close();
    }

  private:
    Item& At(std::size_t index) { return items_[index - moved_]; }

    static void CloseIfOpen(Handle& handle) {
        if (handle.valid()) {
            handle.Close();
        }
    }

    DWORD SourceVolume(const Item& item) const {
        return static_cast<DWORD>(sources_[item.source_folder].key.volume);
    }

    // Keeps the item's source open while the batch holds fewer than kMaxHeldSources.
    void Hold(Item& item) {
        if (held_ < kMaxHeldSources) {
            ++held_;
        } else {
            item.in.Close();
        }
    }

    // True when the source held open is still as it was taken: only its attributes could be
    // changed meanwhile (the share mode refuses writers, and nobody may rename or delete it),
    // among them its last write time.
    bool StillAsTaken(const Item& item) const {
        BY_HANDLE_FILE_INFORMATION now{};
        return InfoOfHandle(item.in.get(), SourceVolume(item), now) && Unchanged(item.taken, now);
    }

    // The item's source for a step: the open held since its judging, or else a new open with
    // `access`, in `reopened`, sharing reading only. False when it is no longer the file that
    // was taken, or cannot be opened so (a writer has it).
    bool Source(const Item& item, DWORD access, Handle& reopened) const {
        if (item.in.valid()) {
            return StillAsTaken(item);
        }
        BY_HANDLE_FILE_INFORMATION now{};
        reopened = OpenSource(item.source, access, SourceVolume(item), now);
        return reopened.valid() && Unchanged(item.taken, now);
    }

    // True when the destination may be the source itself under another name: a file with other
    // names (a hard link of it could lie there), or a destination folder that is the source's
    // own, spelt otherwise.
    bool MayBeItself(const Item& item) const {
        const FolderKey& from = sources_[item.source_folder].key;
        const FolderKey& to = folders_[item.folder].key;
        return item.taken.nNumberOfLinks > 1 || (from.volume == to.volume && from.file == to.file);
    }

    // Renames the source, open as `in`, to its destination: onto the name while it is free,
    // which needs no look at the destination, or, where the name is taken (or may hold the
    // source itself), over what lies there once CheckDestination lets it, or beside it.
    Expected<Renamed> RenameOnto(Item& item, HANDLE in) {
        if (!MayBeItself(item)) {
            const Expected<Renamed> onto_free = RenameOpen(in, item.destination, false);
            if (!onto_free || *onto_free != Renamed::kTaken) {
                return onto_free;
            }
        }
        if (Expected<void> takes = CheckDestination(item); !takes) {
            return takes.error();
        }
        const Expected<Renamed> renamed = RenameOpen(in, item.destination, item.replace);
        if (renamed && *renamed == Renamed::kTaken) {
            // The free name beside was taken meanwhile.
            ::SetLastError(ERROR_ALREADY_EXISTS);
            return LastError("move a file to", item.destination);
        }
        return renamed;
    }

    // Whatever lies under the destination's name may be replaced by the source, or else the item
    // goes elsewhere or fails: the same file under that name (one folder spelt twice, a hard
    // link), whose delete after the move would destroy the only copy, and a folder, are never
    // replaced (the pass ends there); what this run put under the name a moment ago may be the
    // first part of a download that was moved too early, and is kept, the item going beside it.
    Expected<void> CheckDestination(Item& item) {
        const Folder& folder = folders_[item.folder];
        const Handle existing(
            ::CreateFileW(item.destination.c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION there{};
        if (!existing.valid() ||
            !InfoOfHandle(existing.get(), static_cast<DWORD>(folder.key.volume), there)) {
            return {}; // nothing there, or nothing to tell: the rename or the copy's put says
        }
        if (SameFile(there, item.taken) || (there.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return Failure{"replace", item.destination, kNotReplaced};
        }
        if (PutRecently(folder.key, Utf8Text(item.destination.filename()), FileIndexOf(there),
                        ContentsOf(item.taken))) {
            return ToFreeNameBeside(item, Utf8Text(item.source.filename()));
        }
        return {};
    }

    // The folder of `destination` as an index into folders_, opened once per batch; the first
    // time in this run, the temporaries that a crash left there are removed.
    Expected<std::size_t> OpenFolder(const std::filesystem::path& destination) {
        const std::filesystem::path parent = FolderOf(destination);
        for (std::size_t i = 0; i < folders_.size(); ++i) {
            if (folders_[i].path.native() == parent.native()) {
                return i;
            }
        }
        Expected<FolderKey> key = FolderKeyOf(parent);
        if (!key) {
            return key.error();
        }
        // Once per folder and run: a large mp3 folder is not read for them on every pass.
        if (!StaleTemporariesRemoved(*key) && RemoveStaleTemporaries(parent)) {
            MarkStaleTemporariesRemoved(*key);
        }
        folders_.push_back({parent, std::move(*key)});
        return folders_.size() - 1;
    }

    // The folder of `source` as an index into sources_, looked at once per batch.
    Expected<std::size_t> OpenSourceFolder(const std::filesystem::path& source) {
        const std::filesystem::path parent = FolderOf(source);
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            if (sources_[i].path.native() == parent.native()) {
                return i;
            }
        }
        Expected<FolderKey> key = FolderKeyOf(parent);
        if (!key) {
            return key.error();
        }
        sources_.push_back({parent, std::move(*key), OnLocalDrive(parent)});
        return sources_.size() - 1;
    }

    // True when no writer has the source open, though something keeps it from being deleted.
    static bool HeldByReader(const std::filesystem::path& source) {
        Handle in;
        BY_HANDLE_FILE_INFORMATION info{};
        return OpenSource(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, 0, in, info) ==
               Opened::kFile;
    }

    // Points the item at the first free "name (n).mp3" beside the file of its name, and says so.
    Expected<void> ToFreeNameBeside(Item& item, const std::string& name) {
        const Folder& folder = folders_[item.folder];
        for (int n = 2; n < 10000; ++n) {
            const std::string other = AlternativeName(name, n);
            const std::filesystem::path path =
                folder.path / std::filesystem::path(std::u8string(other.begin(), other.end()));
            if (NameIsFree(path)) {
                item.destination = path;
                item.replace = false;
                Notice(name + " is put into the mp3 folder as " + other +
                       ": a file of that name was moved there a moment ago, and is kept");
                return {};
            }
        }
        return Failure{"put the copy in place as", item.destination, "every other name for it is taken"};
    }

    // A file in place in the mp3 folder: what lies there now (`file`) is what this run put there.
    void RecordPutInPlace(const Item& item, std::uint64_t file) {
        RecordPut(folders_[item.folder].key, Utf8Text(item.destination.filename()), file,
                  ContentsOf(item.taken));
        ForgetNotices(Utf8Text(item.source.filename()));
    }

    // Copies the source into a new hidden temporary in the mp3 folder, through the open that
    // judged it (made with read access for this) or, where none is held, an open made now,
    // sharing reading only, while it is still the file that was judged. A writer that came
    // meanwhile, or a change, leaves it for a later pass (kWaits).
    Expected<Staged> CopySource(Item& item) {
        if (!item.in.valid()) {
            BY_HANDLE_FILE_INFORMATION now{};
            switch (OpenSource(item.source, kCopyAccess, FILE_SHARE_READ, SourceVolume(item), item.in, now)) {
            case Opened::kFile:
                break;
            case Opened::kRefused:
                if (::GetLastError() == ERROR_SHARING_VIOLATION) {
                    return Staged::kWaits;
                }
                return LastError("open", item.source);
            case Opened::kDevice:
            case Opened::kNotAFile:
                return Failure{"open", item.source, kNotARegularFile};
            }
            if (!Unchanged(item.taken, now)) {
                item.in.Close();
                return Staged::kWaits;
            }
        }
        const Folder& folder = folders_[item.folder];
        if (!HasRoomFor(folder.path, item.taken)) {
            return Failure{"copy a file into", folder.path, kNoRoom};
        }
        return CopyIntoTemporary(item);
    }

    // Copies the open source into a new hidden file that only this pass knows; it replaces the
    // destination as a name once its data is durable, so a link of that name is never written
    // through. The modification time goes with the copy; the attributes are set once it has its
    // name. A read or write that fails (a full disk) fails with the system's reason.
    Expected<Staged> CopyIntoTemporary(Item& item) {
        constexpr const char* kCopyInto = "copy a file into";
        const std::filesystem::path& folder = folders_[item.folder].path;
        Handle out = CreateExclusive([&] { return folder / std::filesystem::path(MoveTemporaryName()); },
                                     FILE_ATTRIBUTE_HIDDEN, item.temporary, 8);
        if (!out.valid()) {
            const Failure failure = LastError("create a file in", folder);
            item.temporary.clear();
            return failure;
        }
        std::uint64_t made = 0;
        Expected<Staged> result = Staged::kCopied;
        if (!IndexOfHandle(out.get(), made)) {
            result = LastError(kCopyInto, folder);
        } else if (const std::uint64_t bytes = CopyData(item.in.get(), out.get(), buffer_);
                   bytes == UINT64_MAX) {
            result = LastError(kCopyInto, folder);
        } else if (bytes != SizeOf(item.taken) || !StillAsTaken(item)) {
            result = Staged::kWaits; // changed while it was read
        } else if (!::SetFileTime(out.get(), nullptr, nullptr, &item.taken.ftLastWriteTime)) {
            result = LastError(kCopyInto, folder);
        }
        if (!result || *result != Staged::kCopied) {
            out.Close();
            ::DeleteFileW(item.temporary.c_str());
            item.temporary.clear();
            return result;
        }
        item.out = std::move(out);
        item.temporary_index = made;
        return result;
    }

    std::vector<Folder> folders_;
    std::vector<SourceFolder> sources_;
    std::size_t moved_ = 0;   // the first files, renamed while they were staged
    std::vector<Item> items_; // the files after those
    std::size_t held_ = 0;    // sources kept open in this batch
    std::vector<char> buffer_;
};

} // namespace

std::unique_ptr<StagedMoves> NewStagedMoves() {
    return std::make_unique<Moves>();
}

std::uint64_t ProcessId() {
    return ::GetCurrentProcessId();
}

// A writer is seen here by the share mode that it holds, so nothing watches who opens the
// files; the shared folder is watched only for the files that arrive whole (arrivals.h).
// Sources are deleted in place, never taken aside.
void WatchOpeners(const std::filesystem::path& folder, const FolderIdentity& /*known*/) {
    WatchArrivals(folder);
}
void PutBackAsideFiles(const std::filesystem::path&) {}

} // namespace quenlith::platform
