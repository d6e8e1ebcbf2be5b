#include "quenlith/frontend/program_lock.h"

#include "quenlith/settings.h"

namespace quenlith::frontend {

std::string LockFileName() {
    // Appended, not "." + std::string: GCC 12 at -O3 warns (-Wrestrict) about that insert, a
    // false positive.
    std::string name(".");
    name.append(kSettingsFileName).append(".lock");
    return name;
}

} // namespace quenlith::frontend
