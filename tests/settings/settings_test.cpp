#include "test_support.h"

#include "quenlith/failure.h"
#include "quenlith/settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quenlith {
namespace {

using test::FakeLiveSettings;
using test::NamesIn;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// A valid record that differs from the defaults in both folders and in the last value, so an
// unwanted overwrite by a save cannot go unnoticed.
const std::string kOldFile = "\"/old/shared/\",\"/old/mp3s/\",0,1\r\n";

// ---- The record line ----

struct RecordCase {
    const char* what;
    // A string_view rather than a C string, because one case holds a NUL byte and needs its length
    // of 12 given explicitly.
    std::string_view bytes;
    // How many leading values are valid: 0, 2, 3 or 4 in the table. There is no row with 1, since
    // the two folders are accepted or rejected together.
    int fields;
    const char* shared = "";
    const char* mp3 = "";
    // Values not reached keep 0, so rows with fewer than four fields can leave these out and still
    // have them checked.
    CheckState move = 0;
    CheckState alert = 0;
};

// Only a faulty number gives a partial result; a line of the wrong shape gives 0 fields. An empty
// third value with a fourth after it, as in "a","b",,1, still yields the folders, but an empty
// last value means a line cut short and rejects everything. The number rows guard against
// wrapping: 65537 cut to 16 bits would be 1 and pass as a check state. The row with
// "a",1,0","b",1,0 shows that a quote inside a folder ends it only when a comma and another quote
// follow, which gives the folder a",1,0.
const RecordCase kRecords[] = {
    {"written form", "\"c:\\incoming\\\",\"c:\\mp3s\\\",1,0\r\n", 4, "c:\\incoming\\", "c:\\mp3s\\", 1, 0},
    {"grayed states, no line end", "\"a\",\"b\",2,2", 4, "a", "b", 2, 2},
    {"LF line end, later lines ignored", "\"a\",\"b\",1,0\n\"x\",\"y\",0,0\n", 4, "a", "b", 1, 0},
    {"blanks around values", " \"a\" ,\t\"b\" ,\t1 , 0 \r\n", 4, "a", "b", 1, 0},
    {"blanks inside quotes kept", "\" a \",\"b \",0,0", 4, " a ", "b ", 0, 0},
    {"commas in folders", "\"a,b\",\"c,,d\",1,1", 4, "a,b", "c,,d", 1, 1},
    {"quotes in folders", "\"say \"hi\"\",\"x\"y\",0,1", 4, "say \"hi\"", "x\"y", 0, 1},
    {"folder that looks like a record", "\"a\",1,0\",\"b\",1,0", 4, "a\",1,0", "b", 1, 0},
    {"empty folders", "\"\",\"\",0,0", 4, "", "", 0, 0},
    {"sign and leading zeros", "\"a\",\"b\",+01,-0", 4, "a", "b", 1, 0},

    {"empty file", "", 0},
    {"only the folder texts", "\"a\",\"b\"\r\n", 0},
    {"three values", "\"a\",\"b\",1\r\n", 0},
    {"cut off after the third comma", "\"/tmp/x/\",\"/tmp/y/\",1,", 0},
    {"cut off after the third comma, then blanks and a line end", "\"a\",\"b\",1, \r\n", 0},
    {"cut off after the second number's comma", "\"a\",\"b\",,", 0},
    {"five values", "\"a\",\"b\",1,0,1\r\n", 0},
    {"record on the second line", "\r\n\"a\",\"b\",1,0\r\n", 0},
    {"unquoted folders", "a,b,1,0", 0},
    {"separator twice", "\"a\",\"b\",\"c\",1,0", 0},
    {"missing closing quote", "\"a\",\"b,1,0", 0},
    {"lone quote", "\",1,0", 0},
    {"NUL byte", std::string_view("\"a\",\"b\0\",1,0", 12), 0},

    {"third value text", "\"a\",\"b\",abc,1", 2, "a", "b"},
    {"third value empty", "\"a\",\"b\",,1", 2, "a", "b"},
    {"third value beyond 16 bits", "\"a\",\"b\",65537,1", 2, "a", "b"},
    {"third value not a check state", "\"a\",\"b\",3,1", 2, "a", "b"},
    {"third value negative", "\"a\",\"b\",-1,1", 2, "a", "b"},
    {"third value with a point", "\"a\",\"b\",1.0,1", 2, "a", "b"},
    {"third value with two signs", "\"a\",\"b\",+-1,1", 2, "a", "b"},
    {"fourth value 32768", "\"a\",\"b\",1,32768", 3, "a", "b", 1},
    {"fourth value far beyond", "\"a\",\"b\",1,99999999999999999999999", 3, "a", "b", 1},
    {"fourth value quoted", "\"a\",\"b\",1,\"1\"", 3, "a", "b", 1},
};

TEST(SettingsRecord, ReadsAsFarAsValid) {
    for (const auto& c : kRecords) {
        SCOPED_TRACE(c.what);
        const SettingsRecord r = ParseSettingsRecord(c.bytes);
        ASSERT_EQ(r.fields, c.fields);
        // A rejected record must hold the default settings, not the empty folder texts that the
        // row's own defaults would give, so it is compared separately.
        if (c.fields == 0) {
            EXPECT_EQ(r.values, Settings{});
            continue;
        }
        EXPECT_EQ(r.values.SharedFolder, std::filesystem::path(c.shared));
        EXPECT_EQ(r.values.Mp3Folder, std::filesystem::path(c.mp3));
        EXPECT_EQ(r.values.MoveFiles, c.move);
        EXPECT_EQ(r.values.ShowAlert, c.alert);
    }
}

// ---- LoadSettings: applied in field order, stopping at the first fault ----

struct LoadCase {
    const char* what;
    const char* file; // nullptr: no file
    Settings after;
    // The lines saved during the load, oldest first. Each option whose value changes causes one
    // save, made before the next option is applied.
    std::vector<std::string> saves;
};

TEST(LoadSettings, AppliesInOrderAndSavesOnCheckChanges) {
    const Settings defaults;
    const LoadCase cases[] = {
        {"no file", nullptr, defaults, {}},
        {"both options off: not rewritten", "\"a\",\"b\",0,0\r\n", {"a", "b", 0, 0}, {}},
        {"both options on: written twice",
         "\"a\",\"b\",1,1",
         {"a", "b", 1, 1},
         {"\"a\",\"b\",1,0\r\n", "\"a\",\"b\",1,1\r\n"}},
        {"grayed alert: written once", "\"a\",\"b\",0,2", {"a", "b", 0, 2}, {"\"a\",\"b\",0,2\r\n"}},
        {"bad third value: folders only", "\"a\",\"b\",abc,1", {"a", "b", 0, 0}, {}},
        {"bad fourth value: folders and Move files",
         "\"a\",\"b\",1,x",
         {"a", "b", 1, 0},
         {"\"a\",\"b\",1,0\r\n"}},
        {"only the folder texts: nothing", "\"a\",\"b\"\r\n", defaults, {}},
        {"cut off before the fourth value: nothing, file left alone",
         "\"/tmp/x/\",\"/tmp/y/\",1,",
         defaults,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto file = dir.path() / "qnlset.dat";
        if (c.file != nullptr) {
            WriteFile(file, c.file);
        }
        FakeLiveSettings live(file);
        (void)LoadSettings(live, file);
        EXPECT_EQ(live.values, c.after);
        EXPECT_EQ(live.saves, c.saves);
        if (c.file == nullptr) {
            EXPECT_TRUE(NamesIn(dir.path()).empty());
        } else if (c.saves.empty()) {
            EXPECT_EQ(ReadFile(file), c.file);
        }
    }
}

// Only the first line is read: a file of any length loads when its first line is a record no
// longer than 64 KiB; a longer first line, or a folder, applies nothing, and the load says why.
// The limit is spelled out here, as the user is told it, so that a limit off by one fails.
TEST(LoadSettings, ReadsOnlyTheFirstLineUpToTheLimit) {
    constexpr std::size_t kLimit = 64 * 1024;
    // A record line of exactly `length` bytes, its mp3 folder "b..." filling it up, and
    // `tail` after the fourth value (blanks, which the value's own rules would ignore).
    const auto line = [](std::size_t length, const std::string& tail = {}) {
        return "\"a\",\"" + std::string(length - 10 - tail.size(), 'b') + "\",0,1" + tail;
    };
    const std::string mib(1024 * 1024, 'x');
    const char* tooLong = "its first line is longer than 64 KiB";
    struct Case {
        const char* what;
        std::string contents;  // empty: the file is a folder
        std::size_t mp3Length; // of the record loaded; 0: nothing applies
        const char* reason;    // why nothing applied; "" when it loaded; nullptr: the system's
    };
    const Case cases[] = {
        {"1 MiB file, first line a record with CR LF", line(20) + "\r\n" + mib, 10, ""},
        {"1 MiB file, first line a record with LF", line(20) + "\n" + mib + "\n", 10, ""},
        {"file of 64 KiB line ends after the record", line(20) + "\r\n" + std::string(kLimit, '\n'), 10, ""},
        {"first line exactly the limit, then a line end and more", line(kLimit) + "\r\n" + mib, kLimit - 10,
         ""},
        {"first line exactly the limit, no line end", line(kLimit), kLimit - 10, ""},
        {"first line exactly the limit, ending in a blank", line(kLimit, " "), kLimit - 11, ""},
        {"first line one byte over the limit", line(kLimit + 1) + "\r\n", 0, tooLong},
        {"first line one byte over the limit, no line end", line(kLimit + 1), 0, tooLong},
        // Cut at the limit, what is left would be a whole record.
        {"first line one byte over the limit, its last a blank", line(kLimit + 1, " "), 0, tooLong},
        {"first line of 1 MiB", line(mib.size()) + "\r\n", 0, tooLong},
        {"a folder", "", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto file = dir.path() / "qnlset.dat";
        if (c.contents.empty()) {
            std::filesystem::create_directory(file);
        } else {
            WriteFile(file, c.contents);
        }
        FakeLiveSettings live(file);
        const Failure why = LoadSettings(live, file).error();
        const Settings expected =
            c.mp3Length == 0 ? Settings{} : Settings{"a", std::string(c.mp3Length, 'b'), 0, 1};
        EXPECT_TRUE(live.values == expected)
            << "shared folder " << live.values.SharedFolder << ", mp3 folder of "
            << live.values.Mp3Folder.native().size() << " characters";
        EXPECT_EQ(live.saves.size(), c.mp3Length == 0 ? 0U : 1U);
        if (c.reason != nullptr) {
            EXPECT_EQ(why.reason, c.reason);
        } else {
            EXPECT_TRUE(why.Failed());
        }
    }
}

TEST(LoadSettings, DefaultFileIsInTheWorkingDirectory) {
    TempDir dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    FakeLiveSettings live;
    live.values = {"/s/", "/m/", 1, 0};
    const bool saved = SaveSettings(live).has_value();
    FakeLiveSettings loaded;
    (void)LoadSettings(loaded);
    std::filesystem::current_path(previous);

    EXPECT_TRUE(saved);
    EXPECT_EQ(ReadFile(dir.path() / "qnlset.dat"), "\"/s/\",\"/m/\",1,0\r\n");
    EXPECT_EQ(loaded.values, live.values);
}

// ---- SaveSettings ----

TEST(SaveSettings, WritesExactlyOneRecordLine) {
    TempDir dir;
    const auto file = dir.path() / "qnlset.dat";
    // The old contents are longer than the new record, so writing over them without cutting off
    // the rest would leave old lines behind.
    WriteFile(file, "\"x\",\"y\",0,0\r\nsecond line\r\nthird line, much longer than the record\r\n");
    FakeLiveSettings live(file);
    live.values.MoveFiles = kChecked;

    ASSERT_TRUE(SaveSettings(live, file));
    EXPECT_EQ(ReadFile(file), "\"c:\\incoming\\\",\"c:\\mp3s\\\",1,0\r\n");
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"qnlset.dat"});
}

// A save whose record the file holds already, byte for byte, leaves the file as it is (a
// start-up that applies the file saves what it read); anything else is replaced.
TEST(SaveSettings, WritesNothingWhenTheFileHoldsTheRecordAlready) {
    const std::string record = "\"c:\\incoming\\\",\"c:\\mp3s\\\",1,0\r\n";
    struct Case {
        const char* what;
        std::string held;
        // Whether the save must replace the file, judged by its modification time, because the
        // contents end up the same in every case.
        bool written;
    };
    const Case cases[] = {
        {"the same record", record, false},
        {"the record and another line", record + "\"x\",\"y\",0,0\r\n", true},
        {"the record without its line end", record.substr(0, record.size() - 2), true},
        {"another record", "\"c:\\incoming\\\",\"c:\\mp3s\\\",1,1\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto file = dir.path() / "qnlset.dat";
        WriteFile(file, c.held);
        // An hour back: a file written anew has the time of now.
        const auto before = std::filesystem::last_write_time(file) - std::chrono::hours(1);
        std::filesystem::last_write_time(file, before);
        FakeLiveSettings live(file);
        live.values.MoveFiles = kChecked;

        ASSERT_TRUE(SaveSettings(live, file));
        EXPECT_EQ(ReadFile(file), record);
        EXPECT_EQ(std::filesystem::last_write_time(file) != before, c.written);
        EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"qnlset.dat"});
    }
}

// Every folder text here is a legal folder name and must come back byte for byte, whichever of
// the two folders holds it. (Characters beyond ASCII depend on the platform's encoding: see the
// POSIX tests.)
TEST(SaveSettings, FolderTextsReadBackByteForByte) {
    const char* texts[] = {
        "/a,b/,/",      // commas
        "/say \"hi\"/", // quotes
        "/x\",1,0/",    // a quote followed by what looks like numbers
        "\"/leading quote/", "/trailing quote\"", " /blanks around/\t", "c:\\with\\backslashes\\", "",
    };
    for (const char* text : texts) {
        for (const bool inShared : {true, false}) {
            SCOPED_TRACE(std::string(text) + (inShared ? " as shared folder" : " as mp3 folder"));
            TempDir dir;
            const auto file = dir.path() / "qnlset.dat";
            FakeLiveSettings live(file);
            live.values = {inShared ? text : "/s/", inShared ? "/m/" : text, 1, 2};

            ASSERT_TRUE(SaveSettings(live, file));
            const std::string shared = inShared ? text : "/s/";
            const std::string mp3 = inShared ? "/m/" : text;
            EXPECT_EQ(ReadFile(file), "\"" + shared + "\",\"" + mp3 + "\",1,2\r\n");
            FakeLiveSettings loaded(file);
            (void)LoadSettings(loaded, file);
            EXPECT_EQ(loaded.values, live.values);
        }
    }
}

// A save refuses what a later load would split or read differently. A line break would end the
// record early, and 3 and -1 lie outside the check states 0 to 2. The text " , " with its quotes
// is refused as well, since blanks around the comma are allowed when reading and it would
// therefore count as a separator.
TEST(SaveSettings, RefusesValuesThatWouldReadBackOtherwise) {
    const Settings cases[] = {
        {"/line\nend/", "/m/", 0, 0}, {"/s/", "/carriage\rreturn/", 0, 0},
        {"/a\",\"b/", "/m/", 0, 0}, // a second separator: the split would be ambiguous
        {"/s/", "\" , \"", 0, 0},     {"/s/", "/m/", 3, 0},
        {"/s/", "/m/", 0, -1},
    };
    for (const auto& values : cases) {
        SCOPED_TRACE(values.SharedFolder.string() + " | " + values.Mp3Folder.string());
        TempDir dir;
        const auto file = dir.path() / "qnlset.dat";
        WriteFile(file, kOldFile);
        FakeLiveSettings live(file);
        live.values = values;

        EXPECT_FALSE(SaveSettings(live, file));
        EXPECT_EQ(ReadFile(file), kOldFile);
        EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"qnlset.dat"});
        // A refused save must not correct or reset the live values either.
        EXPECT_EQ(live.values, values);
    }
}

} // namespace
} // namespace quenlith
