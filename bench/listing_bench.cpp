// Refresh of a listing of a folder with 100,000 entries against `ls -1 -U` of the same folder,
// both timed in this run. Usage: listing_bench [folder] [runs]
// Without a folder the fixture is made in a temporary folder and removed at the end: 70,000
// mp3 files of mixed case, 5,000 dot-files, 1,000 folders, 1,000 links, the rest other files.
#include "quenlith/listing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

void Touch(const std::string& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::close(fd) != 0) {
        std::perror(file.c_str());
        std::exit(1);
    }
}

void MakeFixture(const std::string& dir) {
    constexpr int kMp3 = 70'000, kDot = 5'000, kFolders = 1'000, kLinks = 1'000;
    constexpr int kOther = 100'000 - kMp3 - kDot - kFolders - kLinks;
    const char* mp3Case[] = {"song", "Song", "SONG", "sOnG"};
    const char* extCase[] = {".mp3", ".MP3", ".Mp3"};
    for (int i = 0; i < kMp3; ++i) {
        const auto n = static_cast<unsigned>(i);
        Touch(dir + "/" + mp3Case[n % 4] + " " + std::to_string(i * 7919 % kMp3) + extCase[n % 3]);
    }
    for (int i = 0; i < kDot; ++i) {
        Touch(dir + "/.quenlith-" + std::to_string(i) + ".part");
    }
    for (int i = 0; i < kFolders; ++i) {
        ::mkdir((dir + "/folder" + std::to_string(i) + ".mp3").c_str(), 0755);
    }
    for (int i = 0; i < kLinks; ++i) {
        ::symlink("song 1.mp3", (dir + "/link" + std::to_string(i) + ".mp3").c_str());
    }
    for (int i = 0; i < kOther; ++i) {
        Touch(dir + "/Notes_" + std::to_string(i) + (i % 2 ? ".txt" : ""));
    }
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One run of `ls -1 -U folder` with its output thrown away, in milliseconds.
double TimeLs(const std::string& folder) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string a0 = "ls", a1 = "-1", a2 = "-U";
    std::string a3 = folder;
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ls", &actions, nullptr, argv, environ) != 0) {
        std::perror("ls");
        std::exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto end = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ls failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double TimeRefresh(quenlith::Listing& listing) {
    const auto start = Clock::now();
    if (!listing.Refresh()) {
        std::fprintf(stderr, "refresh failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    std::string folder;
    std::string made;
    if (argc > 1) {
        folder = argv[1];
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / "quenlith-bench-XXXXXX").native();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        made = folder = pattern;
        std::printf("making 100,000 entries in %s ...\n", folder.c_str());
        MakeFixture(folder);
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;

    quenlith::Listing mp3Files(quenlith::kMp3Pattern);
    quenlith::Listing allFiles(quenlith::kAllFilesPattern);
    if (!mp3Files.SetFolder(folder) || !allFiles.SetFolder(folder)) {
        std::fprintf(stderr, "cannot list %s\n", folder.c_str());
        return 1;
    }
    // Interleaved so that a change of machine load hits all three alike.
    std::vector<double> ls, mp3, all;
    for (int i = 0; i < runs; ++i) {
        ls.push_back(TimeLs(folder));
        mp3.push_back(TimeRefresh(mp3Files));
        all.push_back(TimeRefresh(allFiles));
    }
    const double base = Median(ls);
    std::printf("entries listed: mp3 files %zu, all files %zu\n", mp3Files.Count(), allFiles.Count());
    std::printf("median of %d runs: ls -1 -U %.1f ms\n", runs, base);
    std::printf("  mp3 files (*.mp3) refresh %.1f ms, ratio %.2f (goal <= 2)\n", Median(mp3),
                Median(mp3) / base);
    std::printf("  all files (*) refresh     %.1f ms, ratio %.2f (goal <= 2)\n", Median(all),
                Median(all) / base);

    if (!made.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    }
    return 0;
}
