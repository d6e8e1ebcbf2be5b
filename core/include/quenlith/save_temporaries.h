// The names of the settings save's temporaries, the same on every platform (settings.cpp); the
// platform's save (file_system.h) makes them and removes those that a killed save left.
#pragma once

#include <cstdint>
#include <filesystem>

namespace quenlith::platform {

// The name of a save's temporary beside a file named `name`: "." + name + "." + process id + "."
// + counter + ".tmp", hidden on POSIX.
std::filesystem::path SaveTemporaryName(const std::filesystem::path& name, std::uint64_t process,
                                        unsigned counter);
// SaveTemporaryName with the next number of this run's counter, so that each try of each save
// of process `process` gets a name of its own.
std::filesystem::path NextSaveTemporaryName(const std::filesystem::path& name, std::uint64_t process);
// The process id in `entry` when it is exactly such a name for `name` (as written, with no sign
// or leading zero), else 0.
std::uint64_t SaveTemporaryProcess(const std::filesystem::path& name, const std::filesystem::path& entry);

} // namespace quenlith::platform
