#include "quenlith/settings.h"

#include "quenlith/failure.h"
#include "quenlith/file_system.h"
#include "quenlith/save_temporaries.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>

namespace quenlith {

// The record line: "SharedFolder","Mp3Folder",MoveFiles,ShowAlert followed by CR LF, with no
// escaping inside the quotes. How it is read, so that a quote or a comma in a folder text never
// makes the file read back other values:
//   - Only the first line counts: it ends at the first CR or LF, and later lines are ignored.
//   - The line's last two commas split off the two numbers, so the folder texts may hold commas
//     and quotes. What is left must begin and end with a double quote, and between those two the
//     field break quote-comma-quote must occur exactly once; the texts split there. No field
//     break, or more than one, is not a record.
//   - Spaces and tabs around a value, outside its quotes, are ignored (hand-edited files); nothing
//     inside the quotes is changed. A fifth value is not a record: it would be read as a number.
//   - A number is an optional sign and decimal digits that fit 16 bits, and a check state only
//     when 0, 1 or 2.
//   - A line with nothing but blanks after its last comma was cut off before its fourth value:
//     it holds fewer than four values and is not a record, so nothing of it applies.
// SaveSettings refuses values that would not read back the same under these rules (a line end
// in a folder text, a text that makes the field break ambiguous, a check state other than 0..2)
// and leaves the previous file as it is.

namespace {

// Why a load left the file alone, or took it only in part.
constexpr const char* kLoadStep = "load the settings from";
constexpr const char* kNoRecord =
    "its first line is not two quoted folder texts and two values, so the defaults are used";
constexpr const char* kBadThirdValue = "its third value is not 0, 1 or 2, so only the two folders were taken";
constexpr const char* kUnstorable = "a folder text cannot be stored so that it reads back the same";
constexpr const char* kBadFourthValue = "its fourth value is not 0, 1 or 2, so \"Show alert\" was not taken";

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

bool ParseCheckState(std::string_view field, CheckState& state) {
    field = Trim(field);
    if (!field.empty() && field.front() == '+') {
        field.remove_prefix(1);
        if (!field.empty() && field.front() == '-') {
            return false;
        }
    }
    long value = 0;
    const auto* end = field.data() + field.size();
    const auto [ptr, ec] = std::from_chars(field.data(), end, value);
    if (field.empty() || ec != std::errc{} || ptr != end) {
        return false;
    }
    if (value < std::numeric_limits<CheckState>::min() || value > std::numeric_limits<CheckState>::max()) {
        return false;
    }
    if (value < kUnchecked || value > kGrayed) {
        return false;
    }
    state = static_cast<CheckState>(value);
    return true;
}

// Length of a field break (quote, blanks, comma, blanks, quote) starting at `at`, or 0.
std::size_t FieldBreakAt(std::string_view s, std::size_t at) {
    if (s[at] != '"') {
        return 0;
    }
    std::size_t i = at + 1;
    while (i < s.size() && kBlanks.find(s[i]) != std::string_view::npos) {
        ++i;
    }
    if (i >= s.size() || s[i] != ',') {
        return 0;
    }
    ++i;
    while (i < s.size() && kBlanks.find(s[i]) != std::string_view::npos) {
        ++i;
    }
    if (i >= s.size() || s[i] != '"') {
        return 0;
    }
    return i + 1 - at;
}

bool SplitTexts(std::string_view texts, std::string_view& first, std::string_view& second) {
    texts = Trim(texts);
    if (texts.size() < 2 || texts.front() != '"' || texts.back() != '"') {
        return false;
    }
    const std::string_view inner = texts.substr(1, texts.size() - 2);
    std::size_t found = 0;
    std::size_t at = 0;
    std::size_t length = 0;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (const auto n = FieldBreakAt(inner, i); n != 0) {
            if (++found > 1) {
                return false;
            }
            at = i;
            length = n;
        }
    }
    if (found != 1) {
        return false;
    }
    first = inner.substr(0, at);
    second = inner.substr(at + length);
    return true;
}

} // namespace

SettingsRecord ParseSettingsRecord(std::string_view fileBytes) {
    SettingsRecord record;
    const std::string_view line = fileBytes.substr(0, fileBytes.find_first_of("\r\n"));
    if (line.find('\0') != std::string_view::npos) {
        return record;
    }
    const auto lastComma = line.rfind(',');
    if (lastComma == std::string_view::npos || lastComma == 0 || Trim(line.substr(lastComma + 1)).empty()) {
        return record;
    }
    const auto middleComma = line.rfind(',', lastComma - 1);
    if (middleComma == std::string_view::npos) {
        return record;
    }
    std::string_view shared;
    std::string_view mp3;
    if (!SplitTexts(line.substr(0, middleComma), shared, mp3)) {
        return record;
    }
    record.values.SharedFolder = platform::FileBytesToText(shared);
    record.values.Mp3Folder = platform::FileBytesToText(mp3);
    record.fields = 2;
    if (!ParseCheckState(line.substr(middleComma + 1, lastComma - middleComma - 1),
                         record.values.MoveFiles)) {
        return record;
    }
    record.fields = 3;
    if (!ParseCheckState(line.substr(lastComma + 1), record.values.ShowAlert)) {
        return record;
    }
    record.fields = 4;
    return record;
}

bool FormatSettingsRecord(const Settings& values, std::string& line) {
    std::string shared;
    std::string mp3;
    if (!platform::TextToFileBytes(values.SharedFolder, shared) ||
        !platform::TextToFileBytes(values.Mp3Folder, mp3)) {
        return false;
    }
    line.clear();
    line += '"';
    line += shared;
    line += "\",\"";
    line += mp3;
    line += "\",";
    line += std::to_string(values.MoveFiles);
    line += ',';
    line += std::to_string(values.ShowAlert);
    line += "\r\n";
    // The rules above have no escape, so the one sure check is to read the line back.
    const SettingsRecord back = ParseSettingsRecord(line);
    return back.fields == 4 && back.values == values;
}

FolderTextFault FolderTextsFault(const std::filesystem::path& shared, const std::filesystem::path& mp3) {
    std::string bytes;
    if (!platform::TextToFileBytes(shared, bytes) || !platform::TextToFileBytes(mp3, bytes)) {
        return FolderTextFault::kEncoding;
    }
    std::string line;
    return FormatSettingsRecord({shared, mp3, kUnchecked, kUnchecked}, line) ? FolderTextFault::kNone
                                                                             : FolderTextFault::kFieldBreak;
}

Expected<void> LoadSettings(LiveSettings& live, const std::filesystem::path& file) {
    // Loading is the program's start-up: what a save killed in an earlier run left goes now.
    platform::RemoveEndedSaveTemporaries(file);
    // Only the first line counts, so no more than the longest line and one byte past it is
    // read, however long the file: a first line that fills all of it is too long.
    const Expected<std::string> bytes = platform::ReadFileStart(file, kMaxSettingsLineLength + 1);
    if (!bytes) {
        return bytes.error();
    }
    if (std::min(bytes->find_first_of("\r\n"), bytes->size()) > kMaxSettingsLineLength) {
        return Failure{kLoadStep, file, "its first line is longer than 64 KiB"};
    }
    const SettingsRecord record = ParseSettingsRecord(*bytes);
    if (record.fields < 2) {
        return Failure{kLoadStep, file, kNoRecord};
    }
    // In field order; a changed check state saves the file at once, as the user's click would.
    live.SetSharedFolder(record.values.SharedFolder);
    live.SetMp3Folder(record.values.Mp3Folder);
    if (record.fields < 3) {
        return Failure{kLoadStep, file, kBadThirdValue};
    }
    live.SetMoveFiles(record.values.MoveFiles);
    if (record.fields < 4) {
        return Failure{kLoadStep, file, kBadFourthValue};
    }
    live.SetShowAlert(record.values.ShowAlert);
    return {};
}

Expected<void> SaveSettings(const LiveSettings& live, const std::filesystem::path& file) {
    std::string line;
    if (!FormatSettingsRecord(live.Snapshot(), line)) {
        return Failure{"save the settings to", file, kUnstorable};
    }
    // A file that holds these very bytes already (as a start-up that applies the file it read
    // finds) needs no write, nor the flushes of one. One byte more is read, so that a longer
    // file is told apart; anything that cannot be read is replaced as ever.
    if (const Expected<std::string> held = platform::ReadFileStart(file, line.size() + 1);
        held && *held == line) {
        return {};
    }
    return platform::ReplaceFileDurably(file, line);
}

namespace platform {

namespace {

using NativeView = std::basic_string_view<std::filesystem::path::value_type>;

// A decimal number as std::to_string writes it: digits only, no leading zero, at most `max`.
bool ParseCanonicalNumber(NativeView digits, std::uint64_t max, std::uint64_t& value) {
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) {
        return false;
    }
    value = 0;
    for (const auto c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    return true;
}

// Removes the ASCII `prefix` from the front of `s`; false, leaving `s`, when it is not there.
bool ConsumePrefix(NativeView& s, std::string_view prefix) {
    if (s.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), s.begin())) {
        return false;
    }
    s.remove_prefix(prefix.size());
    return true;
}

bool ConsumeSuffix(NativeView& s, std::string_view suffix) {
    if (s.size() < suffix.size() || !std::equal(suffix.begin(), suffix.end(), s.end() - suffix.size())) {
        return false;
    }
    s.remove_suffix(suffix.size());
    return true;
}

} // namespace

std::filesystem::path SaveTemporaryName(const std::filesystem::path& name, std::uint64_t process,
                                        unsigned counter) {
    std::filesystem::path temp(".");
    temp += name;
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) about "." + std::string, a
    // false positive in its inlined insert.
    temp += ".";
    temp += std::to_string(process);
    temp += ".";
    temp += std::to_string(counter);
    temp += ".tmp";
    return temp;
}

std::filesystem::path NextSaveTemporaryName(const std::filesystem::path& name, std::uint64_t process) {
    static std::atomic<unsigned> counter{0};
    return SaveTemporaryName(name, process, counter++);
}

std::uint64_t SaveTemporaryProcess(const std::filesystem::path& name, const std::filesystem::path& entry) {
    NativeView rest(entry.native());
    const NativeView base(name.native());
    if (!ConsumePrefix(rest, ".") || rest.substr(0, base.size()) != base) {
        return 0;
    }
    rest.remove_prefix(base.size());
    if (!ConsumePrefix(rest, ".") || !ConsumeSuffix(rest, ".tmp")) {
        return 0;
    }
    const auto dot = rest.find('.');
    std::uint64_t process = 0;
    std::uint64_t counter = 0;
    if (dot == NativeView::npos ||
        !ParseCanonicalNumber(rest.substr(0, dot), std::numeric_limits<std::uint64_t>::max(), process) ||
        !ParseCanonicalNumber(rest.substr(dot + 1), std::numeric_limits<unsigned>::max(), counter)) {
        return 0;
    }
    return process;
}

} // namespace platform

} // namespace quenlith
