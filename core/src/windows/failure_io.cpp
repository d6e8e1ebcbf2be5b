// The system's reason for a failure on Windows: FormatMessage's text for GetLastError().
#include "quenlith/failure.h"
#include "quenlith/file_system.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <system_error>

namespace quenlith::platform {

std::string LastErrorText() {
    const DWORD code = ::GetLastError();
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide(text != nullptr ? text : L"", length);
    if (text != nullptr) {
        ::LocalFree(text);
    }
    // Without the line end and the full stop that the system's texts end in.
    while (!wide.empty() &&
           (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' || wide.back() == L'.')) {
        wide.pop_back();
    }
    if (wide.empty()) {
        return "error " + std::to_string(code);
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr,
                          nullptr);
    return utf8;
}

std::string WriteRefusal(const std::filesystem::path& /*folder*/) {
    return {}; // the folder's access list tells only the try itself
}

FolderLook LookAtTargetFolder(const std::filesystem::path& folder) {
    constexpr const char* kStep = "move files into the mp3 folder";
    FolderLook look;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(folder, error);
    if (error) {
        look.fault = {kStep, folder, error.message()};
        return look;
    }
    if (!std::filesystem::is_directory(status)) {
        look.fault = {kStep, folder, "it is not a folder"};
        return look;
    }
    // The drive's kind, asked once for each root: a fixed or RAM disk is this machine's own.
    static std::mutex mutex;
    static std::wstring lastRoot;
    static bool lastLocal = false;
    const std::wstring root = folder.root_path().native();
    const std::lock_guard<std::mutex> lock(mutex);
    if (root.empty()) {
        return look;
    }
    if (root != lastRoot) {
        const UINT type = ::GetDriveTypeW(root.c_str());
        lastRoot = root;
        lastLocal = type == DRIVE_FIXED || type == DRIVE_RAMDISK;
    }
    look.local = lastLocal && FolderWatchesTrusted();
    return look;
}

} // namespace quenlith::platform
