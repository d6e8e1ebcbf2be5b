// Reading a folder of 100,000 entries into each listing against `ls -1 -U` of the same folder,
// both timed in this run, and what a listing keeps on the heap afterwards. Two folders, made
// in temporary folders and removed at the end: a mixed one (70,000 mp3 files of mixed case,
// 5,000 dot-files, 1,000 folders, 1,000 links, the rest other files) and one of 100,000 other
// files, which the mp3 listing drops one and all. A refresh that finds the folder unchanged
// reads nothing, so the reads are timed with the watch distrusted; the unchanged refresh is
// timed too. Usage: listing_bench [folder] [runs] (a folder given is measured alone).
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
#include <malloc.h>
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

void MakeMixedFolder(const std::string& dir) {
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

void MakeOtherFilesFolder(const std::string& dir) {
    for (int i = 0; i < 100'000; ++i) {
        Touch(dir + "/Notes_" + std::to_string(i) + (i % 2 ? ".txt" : ""));
    }
}

std::string MakeTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quenlith-bench-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

// Bytes the heap holds for the program: small blocks and mapped ones.
double HeapKiB() {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / 1024.0;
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

void Measure(const char* title, const std::string& folder, int runs) {
    std::printf("== %s (%s)\n", title, folder.c_str());
    // What each listing keeps, read once into a fresh one and measured from a heap without it.
    double kept[2] = {};
    const char* patterns[2] = {quenlith::kMp3Pattern, quenlith::kAllFilesPattern};
    std::size_t counts[2] = {};
    for (int i = 0; i < 2; ++i) {
        const double before = HeapKiB();
        quenlith::Listing listing(patterns[i]);
        if (!listing.SetFolder(folder)) {
            std::fprintf(stderr, "cannot list %s\n", folder.c_str());
            std::exit(1);
        }
        kept[i] = HeapKiB() - before;
        counts[i] = listing.Count();
    }

    quenlith::Listing mp3Files(quenlith::kMp3Pattern);
    quenlith::Listing allFiles(quenlith::kAllFilesPattern);
    if (!mp3Files.SetFolder(folder) || !allFiles.SetFolder(folder)) {
        std::fprintf(stderr, "cannot list %s\n", folder.c_str());
        std::exit(1);
    }
    // Interleaved so that a change of machine load hits all three alike.
    std::vector<double> ls, f1, f2, unchanged;
    for (int i = 0; i < runs; ++i) {
        ls.push_back(TimeLs(folder));
        quenlith::platform::SetFolderWatchesTrusted(false);
        f1.push_back(TimeRefresh(mp3Files));
        f2.push_back(TimeRefresh(allFiles));
        quenlith::platform::SetFolderWatchesTrusted(true);
        TimeRefresh(mp3Files); // the watch vouches again only after a read of its own
        unchanged.push_back(TimeRefresh(mp3Files));
    }
    const double base = Median(ls);
    std::printf("median of %d runs: ls -1 -U %.1f ms\n", runs, base);
    std::printf("  mp3 files (*.mp3) read %7.1f ms, ratio %.2f (goal <= 2); %zu entries, %.0f KiB kept\n",
                Median(f1), Median(f1) / base, counts[0], kept[0]);
    std::printf("  all files (*)     read %7.1f ms, ratio %.2f (goal <= 2); %zu entries, %.0f KiB kept\n",
                Median(f2), Median(f2) / base, counts[1], kept[1]);
    std::printf("  refresh of the unchanged folder (watched): %.3f ms\n", Median(unchanged));
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
    if (argc > 1) {
        Measure("the folder given", argv[1], runs);
        return 0;
    }
    const std::string mixed = MakeTempFolder();
    const std::string other = MakeTempFolder();
    std::printf("making 2 x 100,000 entries in %s and %s ...\n", mixed.c_str(), other.c_str());
    MakeMixedFolder(mixed);
    MakeOtherFilesFolder(other);
    Measure("100,000 entries, 70,000 of them mp3 files", mixed, runs);
    Measure("100,000 other files, no mp3 file", other, runs);
    std::error_code ec;
    std::filesystem::remove_all(mixed, ec);
    std::filesystem::remove_all(other, ec);
    return 0;
}
