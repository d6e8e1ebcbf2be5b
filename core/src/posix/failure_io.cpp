// The system's reason for a failure on POSIX: errno's text.
#include "quenlith/failure.h"

#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace quenlith::platform {

std::string LastErrorText() {
    return std::generic_category().message(errno);
}

std::string WriteRefusal(const std::filesystem::path& folder) {
    // Asked as the process's real user, which is the one it runs as.
    if (::access(folder.c_str(), W_OK | X_OK) == 0 || (errno != EACCES && errno != EROFS && errno != EPERM)) {
        return {};
    }
    return LastErrorText();
}

} // namespace quenlith::platform
