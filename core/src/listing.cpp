#include "quenlith/listing.h"

namespace quenlith {
Listing::Listing(std::string pattern) : pattern_(std::move(pattern)) {}
bool Listing::SetFolder(const std::filesystem::path&) { return false; }
bool Listing::Refresh() { return false; }
bool MatchesPattern(std::string_view, std::string_view) { return false; }
bool FollowSharedFolder(const LiveSettings&, Listing&, Listing&) { return false; }
} // namespace quenlith
