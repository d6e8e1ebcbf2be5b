#include "quenlith/settings.h"

namespace quenlith {
void LoadSettings(LiveSettings&, const std::filesystem::path&) {}
bool SaveSettings(const LiveSettings&, const std::filesystem::path&) { return false; }
} // namespace quenlith
