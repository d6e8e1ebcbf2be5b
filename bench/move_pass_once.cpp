// One move pass as the program makes it on a tick, timed inside the process so that the start of
// the process is left out: the shared folder read into the mp3 listing, then MovePass with "Move
// files" on and alerts off, with the program's own settle, resume and quiet times (the fixtures
// are left alone long enough beforehand). Built for Windows and run under Wine by
// bench/wine_move.sh, against cmd's own `move` of the same files.
// With --floor, the least that any Windows program does to move the same files by rename, timed
// the same way: one read of the folder for its mp3 files, then for each file an open with delete
// access, a rename through that handle onto its name in the mp3 folder (only while that name is
// free) and the close; no check at all.
// Usage: move_pass_once [--floor] SHARED_FOLDER MP3_FOLDER   (each ends in its separator)
// Prints: pass SECONDS moved N waiting N failure TEXT
#include "quenlith/held_settings.h"
#include "quenlith/listing.h"
#include "quenlith/move_pass.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int Floor(const std::wstring& shared, const std::wstring& mp3) {
    const auto start = Clock::now();
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data{};
    const HANDLE find = ::FindFirstFileExW((shared + L"*.mp3").c_str(), FindExInfoBasic, &data,
                                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                names.emplace_back(data.cFileName);
            }
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
    }
    std::size_t moved = 0;
    std::vector<char> buffer;
    for (const std::wstring& name : names) {
        const HANDLE in =
            ::CreateFileW((shared + name).c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                          FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (in == INVALID_HANDLE_VALUE) {
            continue;
        }
        const std::wstring target = mp3 + name;
        buffer.assign(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t), 0);
        auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        rename->ReplaceIfExists = FALSE;
        rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
        std::copy(target.begin(), target.end(), rename->FileName);
        if (::SetFileInformationByHandle(in, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))) {
            ++moved;
        }
        ::CloseHandle(in);
    }
    std::printf("pass %.6f moved %zu waiting %zu failure none\n", Since(start), moved, names.size() - moved);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const bool floor = argc == 4 && std::strcmp(argv[1], "--floor") == 0;
    if (argc != 3 && !floor) {
        std::fprintf(stderr, "usage: move_pass_once [--floor] SHARED_FOLDER MP3_FOLDER\n");
        return 2;
    }
    const std::filesystem::path shared = argv[argc - 2];
    const std::filesystem::path mp3 = argv[argc - 1];
    if (floor) {
        return Floor(shared.native(), mp3.native());
    }
    const quenlith::HeldSettings live({shared, mp3, quenlith::kChecked, quenlith::kUnchecked});
    const auto start = Clock::now();
    quenlith::Listing mp3Files(quenlith::kMp3Pattern);
    if (!mp3Files.SetFolder(live.SharedFolder())) {
        std::fprintf(stderr, "cannot list %s\n", argv[1]);
        return 1;
    }
    quenlith::PassTally tally;
    const quenlith::Failure failure = quenlith::MovePass(live, mp3Files, nullptr, &tally);
    const double seconds = Since(start);
    std::printf("pass %.6f moved %zu waiting %zu failure %s\n", seconds, tally.moved, tally.waiting,
                failure.Failed() ? quenlith::Describe(failure).c_str() : "none");
    return 0;
}
