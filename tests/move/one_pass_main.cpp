// Runs a move pass with "Move files" on, for tests that need it inside another process (a
// private mount, dropped capabilities, another user, injected system call errors).
// Usage: move_one_pass SHARED_FOLDER MP3_FOLDER [alert] [--quiet-ms N] [--resume-ms N] [--program-times]
//                      [--passes DIR]
// Each alert text is printed on its own line, each line the pass tells on standard error. Exits 0 after the
// pass, 2 on bad arguments.
// --quiet-ms sets the quiet time that a file nothing can vouch for waits (default the
// program's own); --resume-ms the time a file waits after its last write (default 0, as the
// tests' files are finished when written); --program-times keeps the program's own settle and
// resume times, as a measurement of how long a file waits wants them. --passes keeps the process, and so its
// watch of the shared folder, between passes: after pass N it makes DIR/done-N, then runs pass N + 1 once
// DIR/go-(N + 1) exists, and ends once DIR/stop exists.
#include "quenlith/held_settings.h"
#include "quenlith/listing.h"
#include "quenlith/move_batch.h"
#include "quenlith/move_pass.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

int Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s SHARED_FOLDER MP3_FOLDER [alert] [--quiet-ms N] [--resume-ms N] "
                 "[--program-times] [--passes DIR]\n",
                 program);
    return 2;
}

// Waits for DIR/go-N (true) or DIR/stop (false); a DIR that is gone (its test ended) stops it.
bool WaitForTurn(const std::filesystem::path& dir, int n) {
    for (;;) {
        if (std::filesystem::exists(dir / ("go-" + std::to_string(n)))) {
            return true;
        }
        if (std::filesystem::exists(dir / "stop") || !std::filesystem::exists(dir)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return Usage(argv[0]);
    }
    bool alert = false;
    bool program_times = false;
    std::chrono::nanoseconds resume{};
    std::filesystem::path passes;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "alert") == 0) {
            alert = true;
        } else if (std::strcmp(argv[i], "--quiet-ms") == 0 && i + 1 < argc) {
            quenlith::platform::SetQuietTime(std::chrono::milliseconds(std::atoll(argv[++i])));
        } else if (std::strcmp(argv[i], "--program-times") == 0) {
            program_times = true;
        } else if (std::strcmp(argv[i], "--resume-ms") == 0 && i + 1 < argc) {
            resume = std::chrono::milliseconds(std::atoll(argv[++i]));
        } else if (std::strcmp(argv[i], "--passes") == 0 && i + 1 < argc) {
            passes = argv[++i];
        } else {
            return Usage(argv[0]);
        }
    }
    // The tests' files are brand new: waiting for them to settle would only slow the tests.
    if (!program_times) {
        quenlith::platform::SetSettleTime(std::chrono::nanoseconds::zero());
        quenlith::platform::SetResumeTime(resume);
    }
    const quenlith::HeldSettings live(
        {argv[1], argv[2], quenlith::kChecked, alert ? quenlith::kChecked : quenlith::kUnchecked});
    quenlith::Listing file1(quenlith::kMp3Pattern);
    if (!file1.SetFolder(live.SharedFolder())) {
        return 0;
    }
    for (int n = 1;; ++n) {
        quenlith::MovePass(live, file1, [](const std::filesystem::path& text) {
            std::printf("%s\n", text.c_str());
            return std::fflush(stdout) == 0;
        });
        for (const std::string& line : quenlith::TakePassNotices()) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        if (passes.empty()) {
            return 0;
        }
        std::ofstream(passes / ("done-" + std::to_string(n))).close();
        if (!WaitForTurn(passes, n + 1)) {
            return 0;
        }
    }
}
