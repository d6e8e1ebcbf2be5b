/*
 * Builds the lock file's name from the settings file's: dot, name, ".lock".
 */
#include "quenlith/frontend/program_lock.h"

#include "quenlith/settings.h"

namespace quenlith::frontend {

std::string LockFileName() {
    return "." + std::string(kSettingsFileName) + ".lock";
}

} // namespace quenlith::frontend
