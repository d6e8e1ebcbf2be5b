#include "quenlith/move_batch.h"

#include <random>
#include <set>
#include <unordered_map>
#include <utility>

namespace quenlith::platform {

namespace {

constexpr std::size_t kUniqueDigits = 16;

// 16 hexadecimal digits, from a generator seeded once per process with the process id mixed in,
// so that two processes whose random devices agree still make other names.
std::string UniquePart() {
    static std::mt19937_64 random{std::random_device{}() ^ ProcessId()};
    static const char digits[] = "0123456789abcdef";
    std::uint64_t value = random();
    std::string part;
    for (std::size_t i = 0; i < kUniqueDigits; ++i) {
        part += digits[value & 0xF];
        value >>= 4;
    }
    return part;
}

std::set<FolderKey> g_cleaned;

std::chrono::nanoseconds g_settle_time = kDefaultSettleTime;
std::chrono::nanoseconds g_resume_time = kDefaultResumeTime;
std::chrono::nanoseconds g_quiet_time = kDefaultQuietTime;

// Lines told, so that each is told once; and those waiting for the pass's caller.
std::set<std::string> g_told;
std::vector<std::string> g_notices;
constexpr std::size_t kMaxTold = 4096;

// What this run put where, for PutRecently.
struct Put {
    std::uint64_t file = 0;
    Contents contents;
    std::chrono::steady_clock::time_point when;
};
// Keyed by the folder's identity and the name, in one string.
std::unordered_map<std::string, Put> g_put;

std::string PutName(const FolderKey& folder, std::string_view name) {
    std::string key = std::to_string(folder.volume) + ':' + std::to_string(folder.file) + '/';
    key.append(name);
    return key;
}
constexpr std::size_t kMaxPut = 65536; // past it, the oldest go first (those past QuietTime)

std::string Minutes(std::chrono::nanoseconds span) {
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(span).count();
    if (minutes >= 1) {
        return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

} // namespace

std::string MoveTemporaryName() {
    return kMoveTempPrefix + UniquePart() + kMoveTempSuffix;
}

std::string AsideName(const std::string& name, std::size_t name_max) {
    std::string aside = kAsidePrefix + UniquePart() + "-";
    if (aside.size() + name.size() > name_max) {
        return {};
    }
    return aside + name;
}

std::string AsideFolderName() {
    return kAsidePrefix + UniquePart() + kAsideFolderSuffix;
}

bool IsAsideFolderName(std::string_view entry) {
    const std::string_view prefix = kAsidePrefix;
    const std::string_view suffix = kAsideFolderSuffix;
    return entry.size() == prefix.size() + kUniqueDigits + suffix.size() && entry.starts_with(prefix) &&
           entry.ends_with(suffix);
}

std::string NameOfAside(std::string_view entry) {
    const std::string_view prefix = kAsidePrefix;
    if (entry.size() <= prefix.size() + kUniqueDigits || !entry.starts_with(prefix)) {
        return {};
    }
    const std::string_view unique = entry.substr(prefix.size(), kUniqueDigits);
    const std::string_view rest = entry.substr(prefix.size() + kUniqueDigits);
    if (rest == kMoveTempSuffix) {
        return "recovered " + std::string(unique) + ".mp3";
    }
    if (rest.size() < 2 || rest[0] != '-' || rest[1] == '.') {
        return {};
    }
    return std::string(rest.substr(1));
}

std::string AlternativeName(const std::string& name, int n) {
    const std::size_t dot = name.rfind('.');
    const std::size_t split = dot == std::string::npos || dot == 0 ? name.size() : dot;
    return name.substr(0, split) + " (" + std::to_string(n) + ")" + name.substr(split);
}

bool IsPlainName(const std::filesystem::path& name) {
    const auto& text = name.native();
    using Text = std::filesystem::path::string_type;
    using Char = std::filesystem::path::value_type;
    return !text.empty() && text != Text(1, Char('.')) && text != Text(2, Char('.'));
}

bool StaleTemporariesRemoved(const FolderKey& folder) {
    return g_cleaned.count(folder) != 0;
}

void MarkStaleTemporariesRemoved(const FolderKey& folder) {
    g_cleaned.insert(folder);
}

void ForgetCleaned(const FolderKey& folder) {
    g_cleaned.erase(folder);
}

void SetSettleTime(std::chrono::nanoseconds age) {
    g_settle_time = age;
}

std::chrono::nanoseconds SettleTime() {
    return g_settle_time;
}

void SetResumeTime(std::chrono::nanoseconds age) {
    g_resume_time = age;
}

std::chrono::nanoseconds ResumeTime() {
    return g_resume_time;
}

void SetQuietTime(std::chrono::nanoseconds age) {
    g_quiet_time = age;
}

std::chrono::nanoseconds QuietTime() {
    return g_quiet_time;
}

bool ChangedWithin(std::chrono::nanoseconds age, std::chrono::nanoseconds span) {
    return span > std::chrono::nanoseconds::zero() && age < span && age > -span;
}

Verdict JudgeSource(const SourceFacts& facts) {
    if (facts.writers == Writers::kSome) {
        return Verdict::kWriting;
    }
    if (ChangedWithin(facts.since_change, SettleTime())) {
        return Verdict::kSettling;
    }
    // A file renamed in whole has no writer pausing between chunks: it was finished where it was
    // written.
    if (!facts.arrived_whole && ChangedWithin(facts.since_change, ResumeTime())) {
        return Verdict::kWriting;
    }
    if (facts.has_hole) {
        return Verdict::kUnfinished;
    }
    if (facts.writers == Writers::kNone || facts.by_rename) {
        return Verdict::kMove;
    }
    if (ChangedWithin(facts.since_change, QuietTime()) || ChangedWithin(facts.since_activity, QuietTime())) {
        return Verdict::kUnvouched;
    }
    return Verdict::kMove;
}

void Notice(const std::string& name, Verdict verdict) {
    switch (verdict) {
    case Verdict::kUnfinished:
        Notice(name + " waits: it has a gap before its end, so its download is not finished yet");
        break;
    case Verdict::kUnvouched:
        Notice(name +
               " waits: nothing here can tell whether another program still writes it (a network or "
               "FUSE folder, or another user's file), so it moves once it has been left alone for " +
               Minutes(QuietTime()));
        break;
    case Verdict::kMove:
    case Verdict::kSettling:
    case Verdict::kWriting:
        break;
    }
}

void Notice(std::string line) {
    if (g_told.size() >= kMaxTold) {
        g_told.clear();
    }
    if (g_told.insert(line).second) {
        g_notices.push_back(std::move(line));
    }
}

std::vector<std::string> TakeNotices() {
    return std::exchange(g_notices, {});
}

void ForgetNotices(const std::string& name) {
    // Every line about a file begins with its name and a space.
    const std::string start = name + " ";
    for (auto it = g_told.lower_bound(start); it != g_told.end() && it->starts_with(start);) {
        it = g_told.erase(it);
    }
}

void RecordPut(const FolderKey& folder, std::string_view name, std::uint64_t file, Contents contents) {
    const auto now = std::chrono::steady_clock::now();
    if (g_put.size() >= kMaxPut) {
        std::erase_if(g_put, [&](const auto& entry) { return now - entry.second.when >= QuietTime(); });
        if (g_put.size() >= kMaxPut) {
            g_put.clear();
        }
    }
    g_put[PutName(folder, name)] = {file, contents, now};
}

bool PutRecently(const FolderKey& folder, std::string_view name, std::uint64_t file, Contents incoming) {
    const auto found = g_put.find(PutName(folder, name));
    return found != g_put.end() && found->second.file == file && found->second.contents != incoming &&
           std::chrono::steady_clock::now() - found->second.when < QuietTime();
}

bool LeavesReserve(std::uintmax_t total, std::uintmax_t free, std::uintmax_t needed) {
    const std::uintmax_t reserve = std::min<std::uintmax_t>(total / 100, std::uintmax_t{64} << 20);
    return free >= needed + reserve;
}

MoveBatch::MoveBatch() : staged_(NewStagedMoves()) {}

MoveBatch::~MoveBatch() {
    for (std::size_t i = 0; i < staged_->Count(); ++i) {
        staged_->Discard(i);
    }
}

Expected<Staged> MoveBatch::StageOrRename(const std::filesystem::path& source,
                                          const std::filesystem::path& destination) {
    Expected<Staged> staged = staged_->StageOrRename(source, destination, bytes_);
    if (staged && *staged == Staged::kCopied) {
        ++copies_;
    }
    return staged;
}

std::uintmax_t MoveBatch::Bytes() const {
    return bytes_;
}

std::size_t MoveBatch::Copies() const {
    return copies_;
}

bool MoveBatch::Full() const {
    return staged_->Full();
}

Expected<void> MoveBatch::FlushCopies() {
    return staged_->FlushCopies();
}

MoveBatch::Placed MoveBatch::PutInPlace() {
    Placed placed{placed_, {}};
    while (placed.count < staged_->Count()) {
        const Expected<bool> put = staged_->PutInPlace(placed.count);
        if (!put || !*put) {
            placed.failure = put.error();
            break;
        }
        ++placed.count;
    }
    for (std::size_t j = placed.count; j < staged_->Count(); ++j) {
        staged_->Discard(j);
    }
    staged_->Keep(placed.count);
    placed_ = placed.count;
    return placed;
}

Expected<void> MoveBatch::FlushFolders() {
    return staged_->FlushFolders(placed_);
}

Expected<bool> MoveBatch::DeleteSource(std::size_t index) {
    if (index >= placed_) {
        return false;
    }
    if (staged_->MovedByRename(index)) {
        return true; // the rename took it out of its folder
    }
    return staged_->DeleteSource(index);
}

} // namespace quenlith::platform
