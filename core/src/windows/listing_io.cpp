#include "quenlith/file_system.h"

#include <cwchar>
#include <memory>
#include <string>

#include <windows.h>

namespace quenlith::fs {

namespace {

struct FindCloser {
    void operator()(HANDLE find) const { ::FindClose(find); }
};

// Hidden and system files are not listed, nor folders, devices, or reparse points: a link is
// not a file of the folder (moving one would copy whatever it points at and delete only the
// link), exactly as on POSIX.
constexpr DWORD kNotListed = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                             FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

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

// The name as UTF-8, in `bytes`; false for a name that is not valid UTF-16, which no byte
// name could spell.
bool ToUtf8(const wchar_t* name, std::string& bytes) {
    const int wide = static_cast<int>(std::wcslen(name));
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

bool ListFiles(const std::filesystem::path& folder, NameSink& sink) {
    if (folder.empty() || !IsFolder(folder)) {
        return false;
    }
    WIN32_FIND_DATAW data{};
    std::unique_ptr<void, FindCloser> find(::FindFirstFileExW(SearchPattern(folder).c_str(), FindExInfoBasic,
                                                              &data, FindExSearchNameMatch, nullptr,
                                                              FIND_FIRST_EX_LARGE_FETCH));
    if (find.get() == INVALID_HANDLE_VALUE) {
        find.release();
        // An empty root folder has not even "." and "..".
        if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
            return false;
        }
    } else {
        std::string name;
        do {
            if ((data.dwFileAttributes & kNotListed) == 0 && ToUtf8(data.cFileName, name) &&
                sink.Wants(name)) {
                sink.Add(name);
            }
        } while (::FindNextFileW(find.get(), &data));
        if (::GetLastError() != ERROR_NO_MORE_FILES) {
            return false; // a cut-short listing must not pass for the whole folder
        }
    }
    return true;
}

bool IsFolder(const std::filesystem::path& folder) {
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace quenlith::fs
