#include "quenlith/file_system.h"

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

} // namespace

bool IsFolder(const std::filesystem::path& folder) {
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool ListFiles(const std::filesystem::path& folder, std::vector<std::filesystem::path>& names) {
    if (folder.empty() || !IsFolder(folder)) {
        return false;
    }
    WIN32_FIND_DATAW data{};
    std::unique_ptr<void, FindCloser> find(::FindFirstFileExW(SearchPattern(folder).c_str(), FindExInfoBasic,
                                                              &data, FindExSearchNameMatch, nullptr,
                                                              FIND_FIRST_EX_LARGE_FETCH));
    std::vector<std::filesystem::path> found;
    if (find.get() == INVALID_HANDLE_VALUE) {
        find.release();
        // An empty root folder has not even "." and "..".
        if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
            return false;
        }
        names = std::move(found);
        return true;
    }
    do {
        if ((data.dwFileAttributes & kNotListed) == 0) {
            found.emplace_back(data.cFileName);
        }
    } while (::FindNextFileW(find.get(), &data));
    if (::GetLastError() != ERROR_NO_MORE_FILES) {
        return false; // a cut-short listing must not pass for the whole folder
    }
    names = std::move(found);
    return true;
}

} // namespace quenlith::fs
