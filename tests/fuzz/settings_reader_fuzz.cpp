// Feeds arbitrary file contents to the settings reader: nothing may crash it, and what it reads
// must hold together; and any two folder texts that the writer accepts must read back the same.
#include "quenlith/settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Both bounds are inclusive, so this holds only while kUnchecked and kGrayed are the lowest and
// highest states.
bool ValidState(quenlith::CheckState state) {
    return state >= quenlith::kUnchecked && state <= quenlith::kGrayed;
}

void CheckReader(std::string_view bytes) {
    const quenlith::SettingsRecord record = quenlith::ParseSettingsRecord(bytes);
    const quenlith::Settings defaults;
    // A count of 1 falls to the abort: the two folder texts are read together or not at all.
    switch (record.fields) {
    case 0:
        if (!(record.values == defaults)) {
            std::abort();
        }
        return;
    case 2:
    case 3:
    case 4:
        break;
    default:
        std::abort();
    }
    // A state that was read must be in range, and one that was not must keep its default: with 3
    // fields, MoveFiles is range-checked and ShowAlert must equal the default.
    if ((record.fields >= 3 && !ValidState(record.values.MoveFiles)) ||
        (record.fields < 3 && record.values.MoveFiles != defaults.MoveFiles) ||
        (record.fields == 4 && !ValidState(record.values.ShowAlert)) ||
        (record.fields < 4 && record.values.ShowAlert != defaults.ShowAlert)) {
        std::abort();
    }
    if (record.fields == 4) {
        std::string line;
        // The writer may refuse values the reader took, so only an accepted record has to survive
        // the round trip.
        if (quenlith::FormatSettingsRecord(record.values, line)) {
            const quenlith::SettingsRecord back = quenlith::ParseSettingsRecord(line);
            if (back.fields != 4 || !(back.values == record.values)) {
                std::abort();
            }
        }
    }
}

void CheckWriter(std::string_view bytes) {
    // An odd size gives the second text the extra byte: 5 bytes split into 2 and 3.
    const std::size_t half = bytes.size() / 2;
    // The two states differ, so swapping them would fail the comparison below.
    const quenlith::Settings values{std::string(bytes.substr(0, half)), std::string(bytes.substr(half)),
                                    quenlith::kChecked, quenlith::kGrayed};
    std::string line;
    if (!quenlith::FormatSettingsRecord(values, line)) {
        return;
    }
    const quenlith::SettingsRecord back = quenlith::ParseSettingsRecord(line);
    // The first CR or LF must be the second-to-last byte, index 8 in a line of 10, so neither text
    // can break the line early.
    if (back.fields != 4 || !(back.values == values) || line.find_first_of("\r\n") != line.size() - 2) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckReader(bytes);
    CheckWriter(bytes);
    return 0;
}
