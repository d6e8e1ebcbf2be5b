#include "quenlith/listing.h"

#include "quenlith/failure.h"
#include "quenlith/file_system.h"
#include "quenlith/move_batch.h"
#include "quenlith/settings.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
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

bool g_watches_trusted = true;

// Takes the names that match the pattern, end to end in the order the folder gives them; the
// others cost nothing but the match.
class MatchingNames : public platform::NameSink {
  public:
    struct Span {
        std::uint32_t begin;
        std::uint32_t size;
    };

    explicit MatchingNames(std::string_view pattern) : pattern_(pattern) {}

    bool Wants(std::string_view name) override { return !too_many_ && MatchesPattern(pattern_, name); }
    void Add(std::string_view name) override {
        // Offsets are 32 bits wide: a folder whose matching names pass 4 GiB cannot be listed.
        if (bytes.size() + name.size() > UINT32_MAX) {
            too_many_ = true;
            return;
        }
        spans.push_back({static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(name.size())});
        bytes.append(name);
    }
    void Hidden(std::string_view name) override {
        if (name.starts_with(platform::kAsidePrefix)) {
            aside = true;
        }
    }
    bool TooMany() const { return too_many_; }

    std::string_view Name(const Span& span) const {
        return std::string_view(bytes).substr(span.begin, span.size);
    }

    std::string bytes;
    std::vector<Span> spans;
    bool aside = false; // saw a file that a move took aside

  private:
    std::string_view pattern_;
    bool too_many_ = false;
};

// The order of names with ASCII letters folded to lower case: negative, zero or positive as `a`
// sorts before, with or after `b`. Zero: a name equal to the other but for ASCII case.
int FoldedCompare(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char fa = Fold(a[i]);
        const unsigned char fb = Fold(b[i]);
        if (fa != fb) {
            return fa < fb ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool FoldedLess(std::string_view a, std::string_view b) {
    return FoldedCompare(a, b) < 0;
}

} // namespace

// Which changes a listing's watch must not vouch past: those that could make a read find
// other names than the listing holds, or find that a move left files aside. A name the read
// hides never counts (but for the move's aside names, made or gone); a name outside the
// pattern never counts; a change to what a file holds never counts for a name the listing
// holds already (it stays a regular file). Everything else does, whatever kind of entry the
// name is: made or moved in where the pattern wants it, gone where the listing holds it,
// shown or hidden where the pattern wants it, and any change to a wanted name that it does not
// hold (it may be what a read was not sure of).
class Listing::Judge final : public platform::ChangeJudge {
  public:
    explicit Judge(const Listing& listing) : listing_(listing) {}

    bool Matters(std::string_view name, platform::NameChange change) const override {
        using platform::NameChange;
        if (platform::HiddenName(name)) {
            return name.starts_with(platform::kAsidePrefix) &&
                   (change == NameChange::kAppeared || change == NameChange::kVanished);
        }
        switch (change) {
        case NameChange::kVanished:
            return listing_.Holds(name);
        case NameChange::kContent:
            return MatchesPattern(listing_.pattern_, name) && !listing_.Holds(name);
        case NameChange::kAppeared:
        case NameChange::kShownOrHidden:
            break;
        }
        return MatchesPattern(listing_.pattern_, name);
    }

  private:
    const Listing& listing_;
};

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
    const int folded = FoldedCompare(a, b);
    return folded != 0 ? folded < 0 : a < b; // equal but for case: raw bytes, unsigned
}

Listing::Listing(std::string pattern)
    : pattern_(std::move(pattern)), folder_(StartFolder()),
      watch_(std::make_unique<platform::WatchedFolder>()) {}

Listing::~Listing() = default;

Expected<void> Listing::SetFolder(const std::filesystem::path& folder) {
    // The follow step calls this very often with an unchanged text; the entries only need to
    // be current when a user refreshes, which every user does before reading.
    if (listed_ && folder.native() == folder_.native()) {
        return {};
    }
    ++reads_;
    if (Expected<void> read = Read(folder); !read) {
        return read;
    }
    folder_ = folder;
    taken_ = true;
    listed_ = true;
    return {};
}

Expected<void> Listing::PointAt(const std::filesystem::path& folder) {
    if (taken_ && folder.native() == folder_.native()) {
        return {};
    }
    if (Expected<void> opens = platform::FolderOpens(folder); !opens) {
        return opens;
    }
    folder_ = folder;
    taken_ = true;
    Release();
    return {};
}

void Listing::Release() {
    listed_ = false;
    aside_ = false;
    std::string().swap(names_);
    std::vector<std::uint32_t>().swap(ends_);
    watch_ = std::make_unique<platform::WatchedFolder>();
}

FolderIdentity Listing::Identity() const {
    return watch_->Identity();
}

bool Listing::Local() const {
    return watch_->Local();
}

Expected<void> Listing::Refresh() {
    // Every tick refreshes; while nothing in the folder changes that a read would see, that
    // costs no read of it.
    if (listed_ && watch_->Unchanged(folder_, Judge(*this))) {
        return {};
    }
    ++reads_;
    if (Expected<void> read = Read(folder_); !read) {
        return read;
    }
    listed_ = true;
    return {};
}

std::string_view Listing::NameAt(std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(names_).substr(begin, ends_[index] - begin);
}

bool Listing::Holds(std::string_view name) const {
    // Entries equal but for case lie side by side, in NameLess order.
    std::size_t low = 0;
    std::size_t high = ends_.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (FoldedLess(NameAt(middle), name)) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low < ends_.size() && !FoldedLess(name, NameAt(low));
}

std::filesystem::path Listing::Entry(std::size_t index) const {
    if (index >= ends_.size()) {
        throw std::out_of_range("Listing::Entry: no entry at this index");
    }
    // Names are matched, ordered and kept as bytes: their native bytes, or on Windows, whose
    // native names are UTF-16, their UTF-8 form, so that both platforms follow the same rules.
    return platform::PathOfName(NameAt(index));
}

Expected<void> Listing::Read(const std::filesystem::path& folder) {
    MatchingNames found(pattern_);
    // A folder mostly keeps its size from one read to the next.
    found.bytes.reserve(names_.size());
    found.spans.reserve(ends_.size());
    if (Expected<void> read = watch_->Read(folder, found); !read) {
        return read;
    }
    if (found.TooMany()) {
        return Failure{"read the folder", folder, "the names it would list pass 4 GiB"};
    }
    std::sort(found.spans.begin(), found.spans.end(),
              [&found](const MatchingNames::Span& a, const MatchingNames::Span& b) {
                  return NameLess(found.Name(a), found.Name(b));
              });
    // Copied out in order, into blocks of just the size needed.
    std::string names;
    names.reserve(found.bytes.size());
    std::vector<std::uint32_t> ends;
    ends.reserve(found.spans.size());
    for (const MatchingNames::Span& span : found.spans) {
        names.append(found.Name(span));
        ends.push_back(static_cast<std::uint32_t>(names.size()));
    }
    names_.swap(names);
    ends_.swap(ends);
    aside_ = found.aside;
    return {};
}

namespace platform {

bool FolderWatchesTrusted() {
    return g_watches_trusted;
}

void SetFolderWatchesTrusted(bool trusted) {
    g_watches_trusted = trusted;
}

} // namespace platform

Expected<void> FollowSharedFolder(const LiveSettings& live, Listing& allFiles, Listing& mp3Files) {
    // All files are shown only by "current files", which refreshes the listing first: until
    // then it holds nothing.
    Expected<void> followed = allFiles.PointAt(live.SharedFolder());
    if (followed) {
        followed = mp3Files.SetFolder(live.SharedFolder());
    }
    if (followed) {
        return {};
    }
    // Whichever listing failed, it failed to read the shared folder: told by the folder's role,
    // as a pass tells it, with the path and the reason met where it failed.
    Failure why = followed.error();
    why.step = kReadSharedFolder;
    return why;
}

} // namespace quenlith
