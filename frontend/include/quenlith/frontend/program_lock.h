// What keeps a second program out of a working folder, as both programs' start-ups share it.
#pragma once

#include <string>

namespace quenlith::frontend {

// The lock file beside the settings file, ".qnlset.dat.lock": held open by the running program,
// as older versions hold it alone, so that old and new keep each other out as well.
std::string LockFileName();

} // namespace quenlith::frontend
