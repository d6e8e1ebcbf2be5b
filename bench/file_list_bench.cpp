// "current files" on a shared folder of many files, in the real program on an X display, driven
// by the pointer (the X server's XTEST input) and watched through the X server:
//   - open: from the click on "current files" until the list's first row shows on the screen,
//     against the folder read beside it in the same pair: `ls -1 -U FOLDER | wc -l`, and a
//     fresh all-files listing's read of the folder in this process; ratios of each pair, min
//     and median;
//   - the panel meanwhile: "/\" clicked 20 ms after "current files" (where the list, once shown,
//     does not cover it), and the time until the panel has left the screen (collapsed).
// A click's time is when the X server has taken it. The shared folder holds `files`
// other files ("Move files" off, so that no pass runs), made in a temporary folder and removed
// at the end. Runs on the X display in DISPLAY:
//   tests/x11/with_x11.sh build/release/bench/file_list_bench
//       build/release/qt/quenlith-helper [pairs = 7] [files = 100000]
#include "x_probe.h"

#include "quenlith/listing.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace quenlith::bench;

namespace {

using namespace std::chrono_literals;

// Places in pixels. In the panel: "current files". On the screen: the file list's first row
// (its client area lies at the design's 1140, 1515 twips: 76, 101 pixels).
constexpr int kCurrentFilesX = 339, kCurrentFilesY = 61;
constexpr int kRowX = 78, kRowY = 102, kRowWidth = 150, kRowHeight = 13;

// The screen's pixels of the file list's first row.
std::vector<std::uint8_t> Row(X& x) {
    return x.Pixels(kRowX, kRowY, kRowWidth, kRowHeight);
}

double TimeLs(const fs::path& shared) {
    const auto start = Clock::now();
    if (Run({"sh", "-c", "ls -1 -U \"$0\" | wc -l", shared.native()}) != 0) {
        Fail("ls failed");
    }
    return Ms(Clock::now() - start);
}

double TimeListingRead(const fs::path& shared) {
    const auto start = Clock::now();
    quenlith::Listing listing(quenlith::kAllFilesPattern);
    if (!listing.SetFolder(shared)) {
        Fail("the listing cannot read " + shared.native());
    }
    return Ms(Clock::now() - start);
}

// The list's first row as it is once shown, from a first opening; every measured one must
// show the same.
std::vector<std::uint8_t> ShownRow(X& x, const Program& program) {
    program.Click(x, kCurrentFilesX, kCurrentFilesY);
    const xcb_window_t list = FindWindow("File list");
    std::vector<std::uint8_t> row = Row(x);
    // Settled: the same for half a second.
    for (auto stable = Clock::now(); Clock::now() - stable < 500ms;) {
        std::this_thread::sleep_for(20ms);
        if (std::vector<std::uint8_t> now = Row(x); now != row) {
            row = std::move(now);
            stable = Clock::now();
        }
    }
    x.Close(list);
    if (!Until([&] { return !x.Viewable(list); })) {
        Fail("the file list stays open");
    }
    return row;
}

// Waits until the file list shows `row`, then closes it; the time it was first seen.
Clock::time_point ShownThenClosed(X& x, const std::vector<std::uint8_t>& row) {
    if (!Until([&] { return Row(x) == row; })) {
        Fail("the file list does not show its names");
    }
    const Clock::time_point shown = Clock::now();
    const xcb_window_t list = FindWindow("File list");
    x.Close(list);
    if (!Until([&] { return !x.Viewable(list) && Row(x) != row; })) {
        Fail("the file list stays open");
    }
    return shown;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [pairs] [files]\n", argv[0]);
        return 2;
    }
    const std::string programPath = fs::absolute(argv[1]);
    const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const int files = argc > 3 ? std::max(1, std::atoi(argv[3])) : 100'000;

    X x;
    const fs::path folder = MakeSetup(files, false).folder;
    const fs::path shared = folder / "shared";
    std::vector<double> ls, listing, open, toLs, toListing, clickAt, clickDelay;
    {
        Program program(x, programPath, folder);
        const std::vector<std::uint8_t> row = ShownRow(x, program);
        for (int pair = 0; pair < pairs; ++pair) {
            ls.push_back(TimeLs(shared));
            listing.push_back(TimeListingRead(shared));
            const Clock::time_point clicked = program.Click(x, kCurrentFilesX, kCurrentFilesY);
            open.push_back(Ms(ShownThenClosed(x, row) - clicked));
            toLs.push_back(open.back() / ls.back());
            toListing.push_back(open.back() / listing.back());

            // The panel while the list opens: "/\" 20 ms after "current files".
            const Clock::time_point opened = program.Click(x, kCurrentFilesX, kCurrentFilesY);
            std::this_thread::sleep_until(opened + 20ms);
            const Answer collapse = Fold(x, program);
            clickDelay.push_back(collapse.Milliseconds());
            clickAt.push_back(Ms(collapse.asked - opened));
            // The panel back, then the list, shown by now, closed.
            Unfold(x, program);
            ShownThenClosed(x, row);
        }
    }
    std::error_code ec;
    fs::remove_all(folder, ec);

    std::printf("\"current files\" on %d files, %d pairs; medians, ms\n", files, pairs);
    std::printf("  ls -1 -U | wc -l %8.1f\n", Median(ls));
    std::printf("  listing's read   %8.1f\n", Median(listing));
    std::printf("  open until shown %8.1f\n", Median(open));
    std::printf("%-34s %8s %8s  goal\n", "ratio of each pair", "min", "median");
    std::printf("%-34s %8.2f %8.2f  <= 2\n", "  open / ls -1 -U | wc -l", Min(toLs), Median(toLs));
    std::printf("%-34s %8.2f %8.2f  <= 2\n", "  open / listing's read", Min(toListing), Median(toListing));
    std::printf("%-34s %8.1f %8.1f  <= 50 ms (clicked %.1f ms after \"current files\")\n",
                "  \"/\\\" answered after, ms", Min(clickDelay), Median(clickDelay), Median(clickAt));
    return 0;
}
