// Runs one move pass with "Move files" on, for tests that need it inside another process
// (a private mount, dropped capabilities, injected system call errors).
// Usage: move_one_pass SHARED_FOLDER MP3_FOLDER [alert]
// Each alert text is printed on its own line. Exits 0 after the pass, 2 on bad arguments.
#include "fixed_live_settings.h"
#include "quenlith/file_system.h"
#include "quenlith/listing.h"
#include "quenlith/move_pass.h"

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "alert") != 0)) {
        std::fprintf(stderr, "usage: %s SHARED_FOLDER MP3_FOLDER [alert]\n", argv[0]);
        return 2;
    }
    // The tests' files are brand new: waiting for them to settle would only slow the tests.
    quenlith::fs::SetSettleTime(std::chrono::nanoseconds::zero());
    const quenlith::test::FixedLiveSettings live(
        {argv[1], argv[2], quenlith::kChecked, argc == 4 ? quenlith::kChecked : quenlith::kUnchecked});
    quenlith::Listing file1(quenlith::kMp3Pattern);
    if (!file1.SetFolder(live.SharedFolder())) {
        return 0;
    }
    quenlith::MovePass(live, file1, [](const std::filesystem::path& text) {
        std::printf("%s\n", text.c_str());
        return std::fflush(stdout) == 0;
    });
    return 0;
}
