#include "program.h"

#include "main_window.h"

#include "quenlith/frontend/design.h"
#include "quenlith/frontend/program_lock.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quenlith::win32 {

namespace {

// 16 hex digits of an FNV-1a hash of `text`: a short name that stands for a long one.
std::wstring HashDigits(const std::wstring& text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const wchar_t c : text) {
        hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211ULL;
    }
    std::wstring digits(16, L'0');
    for (int i = 15; i >= 0; --i) {
        digits[static_cast<std::size_t>(i)] = L"0123456789ABCDEF"[hash & 0xF];
        hash >>= 4;
    }
    return digits;
}

} // namespace

std::wstring FolderMutexName(const std::wstring& fullPath) {
    // "\\" separates the parts of an object's name, so the path's separators become "/", which
    // no folder name holds.
    std::wstring folder = fullPath;
    for (wchar_t& c : folder) {
        if (c == L'\\') {
            c = L'/';
        }
    }
    while (!folder.empty() && folder.back() == L'/') {
        folder.pop_back();
    }
    // Folder names differ only in case; the invariant upper case folds them as file systems do.
    if (!folder.empty()) {
        const int length = static_cast<int>(folder.size());
        std::wstring upper(folder.size(), L'\0');
        if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, folder.c_str(), length, upper.data(),
                            length, nullptr, nullptr, 0) == length) {
            folder = std::move(upper);
        }
    }
    // A name holds at most MAX_PATH - 1 characters.
    constexpr std::size_t kLongest = MAX_PATH - 1;
    const std::wstring prefix = L"Local\\Quenlith Helper ";
    if (prefix.size() + folder.size() <= kLongest) {
        return prefix + folder;
    }
    // Too long for a name: a hash of the whole path and as much of its end as fits.
    const std::wstring head = prefix + HashDigits(folder) + L" ";
    return head + folder.substr(folder.size() - (kLongest - head.size()));
}

namespace {

std::wstring WorkingFolder() {
    const DWORD length = ::GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(length, L'\0');
    if (length == 0 || ::GetCurrentDirectoryW(length, folder.data()) != length - 1) {
        return {};
    }
    folder.resize(length - 1);
    return folder;
}

constexpr const wchar_t* kMainClass = L"QuenlithHelperMain";

struct Search {
    std::wstring property;
    HWND found = nullptr;
};

BOOL CALLBACK FindFolderWindow(HWND window, LPARAM lParam) {
    auto* search = reinterpret_cast<Search*>(lParam);
    wchar_t className[32] = {};
    ::GetClassNameW(window, className, 32);
    if (std::wstring_view(className) == kMainClass &&
        ::GetPropW(window, search->property.c_str()) != nullptr) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

std::wstring FolderPropertyName(const std::wstring& mutexName) {
    // A property's name is an atom, at most 255 characters: a hash of the mutex name.
    return L"Quenlith Helper folder " + HashDigits(mutexName);
}

void MarkFolderWindow(HWND window) {
    const std::wstring folder = WorkingFolder();
    if (!folder.empty()) {
        ::SetPropW(window, FolderPropertyName(FolderMutexName(folder)).c_str(), reinterpret_cast<HANDLE>(1));
    }
}

bool BringRunningForward() {
    const std::wstring folder = WorkingFolder();
    if (folder.empty()) {
        return false;
    }
    Search search{FolderPropertyName(FolderMutexName(folder))};
    ::EnumWindows(&FindFolderWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) {
        return false;
    }
    // Only a program in the foreground may give the foreground away: this start has it.
    DWORD process = 0;
    ::GetWindowThreadProcessId(search.found, &process);
    ::AllowSetForegroundWindow(process);
    DWORD_PTR answer = 0;
    return ::SendMessageTimeoutW(search.found, BringForwardMessage(), 0, 0, SMTO_ABORTIFHUNG, 15000,
                                 &answer) != 0 &&
           answer == static_cast<DWORD_PTR>(kBroughtForward);
}

FolderLock::~FolderLock() {
    if (file_ != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file_);
    }
    if (mutex_ != nullptr) {
        ::CloseHandle(mutex_);
    }
}

bool FolderLock::Take() {
    if (const std::wstring folder = WorkingFolder(); !folder.empty()) {
        ::SetLastError(ERROR_SUCCESS);
        mutex_ = ::CreateMutexW(nullptr, FALSE, FolderMutexName(folder).c_str());
        const DWORD error = ::GetLastError();
        // Another program's mutex, or one of another user that this one may not open.
        if (error == ERROR_ALREADY_EXISTS || (mutex_ == nullptr && error == ERROR_ACCESS_DENIED)) {
            // Not kept open meanwhile: it would outlive the program that made it.
            if (mutex_ != nullptr) {
                ::CloseHandle(mutex_);
                mutex_ = nullptr;
            }
            return false;
        }
    }
    file_ = ::CreateFileW(Widen(frontend::LockFileName().c_str()).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    return file_ != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_SHARING_VIOLATION;
}

int RunProgram() {
    // One program per settings file: two would both move from the same folder.
    FolderLock lock;
    if (!lock.Take()) {
        // The running program brings its panel forward; only one that cannot be reached (an
        // older version, one that does not answer) leaves the message to this start.
        if (BringRunningForward()) {
            return 0;
        }
        ::MessageBoxW(nullptr, Widen(frontend::kAlreadyRunning).c_str(),
                      Widen(frontend::kApplicationTitle).c_str(), MB_OK);
        return 0;
    }
    // A folder that cannot take the lock file (a read-only one) cannot take the settings file
    // either; the mutex keeps a second program out, and the program runs as before: each save
    // fails, leaving the panel's values for this run only.

    int status = 1;
    {
        MainWindow window;
        if (window.Create()) {
            MarkFolderWindow(window.Handle());
            window.StartUp();
            window.Show();
            MSG message;
            BOOL got;
            while ((got = ::GetMessageW(&message, nullptr, 0, 0)) != 0 && got != -1) {
                // Tab moves between the panel's controls, Space and Return press the focused one.
                if (window.FocusNext(message) || PressFocusedButton(message) ||
                    ::IsDialogMessageW(window.Handle(), &message)) {
                    continue;
                }
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
            status = got == 0 ? static_cast<int>(message.wParam) : 1;
        }
    }
    return status;
}

} // namespace quenlith::win32
