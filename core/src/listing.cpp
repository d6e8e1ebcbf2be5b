#include "quenlith/listing.h"

#include "quenlith/file_system.h"
#include "quenlith/settings.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace quenlith {

namespace {

unsigned char Fold(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

// Index just past the character starting at `i`: one byte and its UTF-8 continuation bytes.
std::size_t NextChar(std::string_view s, std::size_t i) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
        ++i;
    }
    return i;
}

std::filesystem::path StartFolder() {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path(".") : cwd;
}

// Names are matched and ordered as bytes: their native bytes, or on Windows, whose native
// names are UTF-16, their UTF-8 form, so that both platforms follow the same rules.
#ifdef _WIN32
std::string NameBytes(const std::filesystem::path& name) {
    const std::u8string bytes = name.u8string();
    return {bytes.begin(), bytes.end()};
}
#else
const std::string& NameBytes(const std::filesystem::path& name) {
    return name.native();
}
#endif

} // namespace

// Iterative matching with backtracking to the last `*` only: linear in practice, never
// exponential whatever the pattern.
bool MatchesPattern(std::string_view pattern, std::string_view name) {
    constexpr std::size_t kNone = std::string_view::npos;
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = kNone;
    std::size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
            continue;
        }
        if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n = NextChar(name, n);
            continue;
        }
        if (p < pattern.size() && Fold(pattern[p]) == Fold(name[n])) {
            ++p;
            ++n;
            continue;
        }
        if (star == kNone) {
            return false;
        }
        p = star + 1;
        resume = NextChar(name, resume);
        n = resume;
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool NameLess(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char fa = Fold(a[i]);
        const unsigned char fb = Fold(b[i]);
        if (fa != fb) {
            return fa < fb;
        }
    }
    if (a.size() != b.size()) {
        return a.size() < b.size();
    }
    return a < b; // equal but for case: raw bytes, unsigned
}

Listing::Listing(std::string pattern) : pattern_(std::move(pattern)), folder_(StartFolder()) {}

bool Listing::SetFolder(const std::filesystem::path& folder) {
    // The follow step calls this very often with an unchanged text; the entries only need to
    // be current when a user refreshes, which every user does before reading.
    if (listed_ && folder.native() == folder_.native()) {
        return true;
    }
    if (!Read(folder)) {
        return false;
    }
    folder_ = folder;
    listed_ = true;
    return true;
}

bool Listing::Refresh() {
    if (!Read(folder_)) {
        return false;
    }
    listed_ = true;
    return true;
}

bool Listing::Read(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> names;
    if (!fs::ListFiles(folder, names)) {
        return false;
    }
    std::erase_if(names, [this](const std::filesystem::path& name) {
        return !MatchesPattern(pattern_, NameBytes(name));
    });
    std::sort(names.begin(), names.end(), [](const std::filesystem::path& a, const std::filesystem::path& b) {
        return NameLess(NameBytes(a), NameBytes(b));
    });
    entries_ = std::move(names);
    return true;
}

bool FollowSharedFolder(const LiveSettings& live, Listing& allFiles, Listing& mp3Files) {
    if (!allFiles.SetFolder(live.SharedFolder())) {
        return false;
    }
    return mp3Files.SetFolder(live.SharedFolder());
}

} // namespace quenlith
