#include "quenlith/failure.h"
#include "quenlith/file_system.h"
#include "quenlith/save_temporaries.h"

#include "handle.h"

#include <climits>
#include <cstdint>
#include <string>

#include <windows.h>

namespace quenlith::platform {

namespace {

// True only when process `id` is known to have ended: no process has the id, or the one that
// still holds it (kept by an open handle) has exited. Without the right to look, it may run.
bool ProcessHasEnded(DWORD id) {
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr) {
        return ::GetLastError() == ERROR_INVALID_PARAMETER;
    }
    DWORD code = 0;
    const bool ended = ::GetExitCodeProcess(process, &code) != 0 && code != STILL_ACTIVE;
    ::CloseHandle(process);
    return ended;
}

} // namespace

// The settings file holds the folder texts in the ANSI code page, as the program always wrote
// it. A text the code page cannot hold is refused rather than stored with replacement or
// "best fit" characters, which would read back as another folder.
bool TextToFileBytes(const std::filesystem::path& text, std::string& bytes) {
    const std::wstring& wide = text.native();
    bytes.clear();
    if (wide.empty()) {
        return true;
    }
    if (wide.size() > INT_MAX / 4) {
        return false;
    }
    const int length = static_cast<int>(wide.size());
    // UTF-8 as the ANSI code page holds every text but takes neither flag nor default char.
    const bool utf8 = ::GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultOut = utf8 ? nullptr : &usedDefault;
    const int size =
        ::WideCharToMultiByte(CP_ACP, flags, wide.data(), length, nullptr, 0, nullptr, usedDefaultOut);
    if (size <= 0 || usedDefault) {
        return false;
    }
    bytes.assign(static_cast<std::size_t>(size), '\0');
    if (::WideCharToMultiByte(CP_ACP, flags, wide.data(), length, bytes.data(), size, nullptr,
                              usedDefaultOut) != size ||
        usedDefault) {
        bytes.clear();
        return false;
    }
    return true;
}

std::filesystem::path FileBytesToText(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > INT_MAX) {
        return {};
    }
    const int length = static_cast<int>(bytes.size());
    const int size = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
    if (size <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, wide.data(), size);
    return std::filesystem::path(std::move(wide));
}

Expected<std::string> ReadFileStart(const std::filesystem::path& file, std::size_t limit) {
    Handle handle(::CreateFileW(file.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) {
        return LastError("read", file);
    }
    // A device or a pipe leaves no error of its own to tell.
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK) {
        return Failure{"read", file, "it is not a regular file"};
    }
    // The size is not trusted, as the file may grow meanwhile; a large file costs no more than
    // the limit's worth.
    std::string contents(limit, '\0');
    std::size_t got = 0;
    while (got < contents.size()) {
        const std::size_t left = contents.size() - got;
        const DWORD chunk = left > 1u << 20 ? 1u << 20 : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!::ReadFile(handle.get(), contents.data() + got, chunk, &n, nullptr)) {
            return LastError("read", file);
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    contents.resize(got);
    return contents;
}

Expected<void> ReplaceFileDurably(const std::filesystem::path& file, std::string_view contents) {
    constexpr const char* kSave = "save the settings to";
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) {
        folder = L".";
    }

    // The temporary lies beside the file so that the rename stays on one volume.
    std::filesystem::path temp;
    Handle handle = CreateExclusive(
        [&] { return folder / NextSaveTemporaryName(file.filename(), ::GetCurrentProcessId()); },
        FILE_ATTRIBUTE_NORMAL, temp);
    if (!handle.valid()) {
        return LastError(kSave, file);
    }

    // Flushed before the rename: otherwise a crash could leave the new name on empty data. The
    // failure is the first step's that failed.
    Failure failure;
    if (!WriteAll(handle.get(), contents) || !::FlushFileBuffers(handle.get())) {
        failure = LastError(kSave, file);
    }
    if (!handle.Close() && !failure.Failed()) {
        failure = LastError(kSave, file);
    }
    if (!failure.Failed() &&
        !::MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failure = LastError(kSave, file);
    }
    if (failure.Failed()) {
        ::DeleteFileW(temp.c_str());
        return failure;
    }
    return {};
}

void RemoveEndedSaveTemporaries(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) {
        folder = L".";
    }
    const std::filesystem::path name = file.filename();
    WIN32_FIND_DATAW found{};
    // The pattern may also match short (8.3) names: each long name is checked exactly below.
    const std::filesystem::path pattern = folder / (L"." + name.native() + L".*.tmp");
    HANDLE search =
        ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::uint64_t process = SaveTemporaryProcess(name, found.cFileName);
        if (process != 0 && process <= MAXDWORD &&
            (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
            ProcessHasEnded(static_cast<DWORD>(process))) {
            ::DeleteFileW((folder / found.cFileName).c_str());
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

} // namespace quenlith::platform
