// Runs one SaveSettings in a process of its own, so that a test can run it inside a full file
// system, under injected system call failures, or kill it halfway.
// Usage: settings_save_probe FILE SHARED MP3 MOVE ALERT; exit status 0 when saved, 1 when not.
#include "quenlith/held_settings.h"
#include "quenlith/settings.h"

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 6) {
        return 2;
    }
    const quenlith::HeldSettings live({argv[2], argv[3],
                                            static_cast<quenlith::CheckState>(std::atoi(argv[4])),
                                            static_cast<quenlith::CheckState>(std::atoi(argv[5]))});
    return quenlith::SaveSettings(live, argv[1]) ? 0 : 1;
}
