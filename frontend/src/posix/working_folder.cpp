#include "quenlith/frontend/working_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quenlith::frontend {

std::filesystem::path SettingsFolder() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base(configHome != nullptr ? configHome : "");
    if (base.empty() || !base.is_absolute()) {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') {
            return {};
        }
        base = std::filesystem::path(home) / ".config";
    }
    return base / "quenlith-helper";
}

bool EnterSettingsFolder(const char* program) {
    const std::filesystem::path folder = SettingsFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "%s: --settings-folder: neither XDG_CONFIG_HOME nor HOME is set\n", program);
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error && ::chdir(folder.c_str()) != 0) {
        error.assign(errno, std::generic_category());
    }
    if (error) {
        std::fprintf(stderr, "%s: --settings-folder: cannot work in %s: %s\n", program, folder.c_str(),
                     error.message().c_str());
        return false;
    }
    return true;
}

bool LockWorkingFolder() {
    const int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return true;
    }
    int locked = 0;
    while ((locked = ::flock(folder, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(folder);
        return !held;
    }
    // Kept open, and so locked, for the whole run.
    return true;
}

} // namespace quenlith::frontend
