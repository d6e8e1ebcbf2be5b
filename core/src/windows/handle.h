// The Windows implementation's file handle, its write loop, its exclusive temporaries and the
// facts of an open file that the move judges it by.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <windows.h>
#include <winternl.h>

namespace quenlith::platform {

// Owns a handle and closes it on every path out of a function.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    ~Handle() { Reset(); }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Closes now and reports the result.
    bool Close() { return ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

  private:
    void Reset() {
        if (valid()) {
            ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
        }
    }
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Writes all of `data` at the file's position, in pieces a single call can take.
inline bool WriteAll(HANDLE file, std::string_view data) {
    while (!data.empty()) {
        const DWORD chunk = data.size() > 1u << 20 ? 1u << 20 : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!::WriteFile(file, data.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        data.remove_prefix(written);
    }
    return true;
}

// Creates a new file, opened for writing and shared with nobody, under a path that `next_path`
// makes up; tries further paths while one is taken. Leaves the path used in `path`.
inline Handle CreateExclusive(const std::function<std::filesystem::path()>& next_path, DWORD attributes,
                              std::filesystem::path& path, int attempts = 100) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        path = next_path();
        Handle out(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr));
        if (out.valid() || ::GetLastError() != ERROR_FILE_EXISTS) {
            return out;
        }
    }
    return Handle();
}

// The file's index on its volume: another file put under its name has another.
inline std::uint64_t FileIndexOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

// The later of a file's change time and last write time (100 ns units since 1601): a write, a
// rename or a change of its attributes moves it on. Either one alone can be set back by a
// program, so the later of the two is taken.
inline std::int64_t ChangeStampOf(const FILE_BASIC_INFO& basic) {
    return basic.ChangeTime.QuadPart > basic.LastWriteTime.QuadPart ? basic.ChangeTime.QuadPart
                                                                    : basic.LastWriteTime.QuadPart;
}

// The same, of the file open as `file`.
inline bool ChangeStamp(HANDLE file, std::int64_t& stamp) {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof(basic))) {
        return false;
    }
    stamp = ChangeStampOf(basic);
    return true;
}

// The index on its volume of the file open as `file`, asked of the file alone: the system's
// query of that one fact (NtQueryInformationFile, always in ntdll). GetFileInformationByHandle
// asks for the file's volume as well, which Wine answers through another process on every call.
inline bool IndexOfHandle(HANDLE file, std::uint64_t& index) {
    using Query = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
    static const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    if (query == nullptr) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(file, &info)) {
            return false;
        }
        index = FileIndexOf(info);
        return true;
    }
    IO_STATUS_BLOCK io{};
    FILE_INTERNAL_INFORMATION internal{};
    if (query(file, &io, &internal, sizeof(internal), FileInternalInformation) < 0) {
        return false;
    }
    index = static_cast<std::uint64_t>(internal.IndexNumber.QuadPart);
    return true;
}

// What GetFileInformationByHandle tells of the file open as `file`, but for its volume, which is
// `volume`, that of the folder it lies in (the caller's to know, once per folder); and the
// file's ChangeStamp in `stamp`, where given. Reads only the file's own status.
inline bool InfoOfHandle(HANDLE file, DWORD volume, BY_HANDLE_FILE_INFORMATION& info,
                         std::int64_t* stamp = nullptr) {
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    std::uint64_t index = 0;
    if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof(basic)) ||
        !::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof(standard)) ||
        !IndexOfHandle(file, index)) {
        return false;
    }
    const auto time = [](const LARGE_INTEGER& t) {
        return FILETIME{static_cast<DWORD>(t.QuadPart & 0xFFFFFFFF), static_cast<DWORD>(t.QuadPart >> 32)};
    };
    info.dwFileAttributes = basic.FileAttributes;
    info.ftCreationTime = time(basic.CreationTime);
    info.ftLastAccessTime = time(basic.LastAccessTime);
    info.ftLastWriteTime = time(basic.LastWriteTime);
    info.dwVolumeSerialNumber = volume;
    info.nFileSizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(standard.EndOfFile.QuadPart) >> 32);
    info.nFileSizeLow = static_cast<DWORD>(standard.EndOfFile.QuadPart & 0xFFFFFFFF);
    info.nNumberOfLinks = standard.NumberOfLinks;
    info.nFileIndexHigh = static_cast<DWORD>(index >> 32);
    info.nFileIndexLow = static_cast<DWORD>(index & 0xFFFFFFFF);
    if (stamp != nullptr) {
        *stamp = ChangeStampOf(basic);
    }
    return true;
}

// True when `path` lies on a drive of this machine, where every open of a file passes through
// this system and its share modes: not on a network drive or a UNC path, whose server may let
// its own programs, or other clients, write without heeding them. False when it cannot tell.
inline bool OnLocalDrive(const std::filesystem::path& path) {
    // A UNC path (\\server\share, \\?\UNC\server\share) names a network share, whatever its
    // server; told by its text, before any call is made.
    const std::wstring& text = path.native();
    const auto separator = [&](std::size_t i) {
        return i < text.size() && (text[i] == L'\\' || text[i] == L'/');
    };
    if (separator(0) && separator(1)) {
        const bool device = text.size() >= 4 && (text[2] == L'?' || text[2] == L'.') && separator(3);
        if (!device ||
            (text.size() >= 7 && ::CompareStringOrdinal(text.data() + 4, 3, L"UNC", 3, TRUE) == CSTR_EQUAL)) {
            return false;
        }
    }
    std::wstring root(path.native().size() + MAX_PATH + 1, L'\0');
    if (!::GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
        return false;
    }
    switch (::GetDriveTypeW(root.c_str())) {
    case DRIVE_FIXED:
    case DRIVE_REMOVABLE:
    case DRIVE_CDROM:
    case DRIVE_RAMDISK:
        return true;
    default:
        return false;
    }
}

} // namespace quenlith::platform
