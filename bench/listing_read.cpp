// Reads one folder into each listing, the mp3 one and the all-files one, `runs` times with the
// watch distrusted (so that every refresh reads), and prints the fastest read of each in
// microseconds per entry of the folder. The same source runs on Linux and, built for Windows,
// under Wine, so that bench/wine_listing.sh can put the two side by side.
// Usage: listing_read FOLDER ENTRIES [runs = 3]   (FOLDER ends in the separator)
// Prints: mp3 US_PER_ENTRY all US_PER_ENTRY listed MP3_COUNT ALL_COUNT
#include "quenlith/listing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

using Clock = std::chrono::steady_clock;

// The fastest of `runs` reads, in microseconds.
double FastestRead(quenlith::Listing& listing, int runs) {
    double best = 0;
    for (int i = 0; i < runs; ++i) {
        quenlith::platform::SetFolderWatchesTrusted(false);
        const auto start = Clock::now();
        if (!listing.Refresh()) {
            std::fprintf(stderr, "the read failed\n");
            std::exit(1);
        }
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        best = i == 0 ? us : std::min(best, us);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: listing_read FOLDER ENTRIES [runs]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const double entries = std::atof(argv[2]);
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    quenlith::Listing mp3Files(quenlith::kMp3Pattern);
    quenlith::Listing allFiles(quenlith::kAllFilesPattern);
    if (entries <= 0 || !mp3Files.SetFolder(folder) || !allFiles.SetFolder(folder)) {
        std::fprintf(stderr, "cannot list %s\n", argv[1]);
        return 1;
    }
    const double mp3 = FastestRead(mp3Files, runs);
    const double all = FastestRead(allFiles, runs);
    std::printf("mp3 %.3f all %.3f listed %zu %zu\n", mp3 / entries, all / entries, mp3Files.Count(),
                allFiles.Count());
    return 0;
}
