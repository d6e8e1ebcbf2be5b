#include "test_support.h"

#include "quenlith/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quenlith {
namespace {

using test::FakeLiveSettings;
using test::NamesIn;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

const std::string kOldFile = "\"/old/shared/\",\"/old/mp3s/\",0,1\r\n";

// The exit status of a shell command, or -1 when it did not exit normally.
int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveTool(const std::string& name) {
    return Shell("command -v " + name + " >/dev/null 2>&1") == 0;
}

// ---- The record line ----

struct RecordCase {
    const char* what;
    std::string_view bytes;
    int fields;
    const char* shared = "";
    const char* mp3 = "";
    CheckState move = 0;
    CheckState alert = 0;
};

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
        if (c.fields == 0) {
            EXPECT_EQ(r.values, Settings{});
            continue;
        }
        EXPECT_EQ(r.values.SharedFolder.native(), c.shared);
        EXPECT_EQ(r.values.Mp3Folder.native(), c.mp3);
        EXPECT_EQ(r.values.MoveFiles, c.move);
        EXPECT_EQ(r.values.ShowAlert, c.alert);
    }
}

// ---- LoadSettings: applied in field order, stopping at the first fault ----

struct LoadCase {
    const char* what;
    const char* file; // nullptr: no file
    Settings after;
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto file = dir.path() / "qnlset.dat";
        if (c.file != nullptr) {
            WriteFile(file, c.file);
        }
        FakeLiveSettings live(file);
        LoadSettings(live, file);
        EXPECT_EQ(live.values, c.after);
        EXPECT_EQ(live.saves, c.saves);
        if (c.file == nullptr) {
            EXPECT_TRUE(NamesIn(dir.path()).empty());
        } else if (c.saves.empty()) {
            EXPECT_EQ(ReadFile(file), c.file);
        }
    }
}

TEST(LoadSettings, FilesThatAreNotSmallRegularFilesApplyNothing) {
    TempDir dir;
    const std::string valid = "\"a\",\"b\",0,0\r\n";
    const auto big = dir.path() / "big";
    WriteFile(big, valid + std::string(kMaxSettingsFileSize, '\n'));
    const auto folder = dir.path() / "folder";
    std::filesystem::create_directory(folder);
    const auto fifo = dir.path() / "fifo"; // would block an ordinary open for reading
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    for (const auto& file : {big, folder, fifo}) {
        SCOPED_TRACE(file.filename().native());
        FakeLiveSettings live(file);
        LoadSettings(live, file);
        EXPECT_EQ(live.values, Settings{});
        EXPECT_TRUE(live.saves.empty());
    }
}

TEST(LoadSettings, DefaultFileIsInTheWorkingDirectory) {
    TempDir dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    FakeLiveSettings live;
    live.values = {"/s/", "/m/", 1, 0};
    const bool saved = SaveSettings(live);
    FakeLiveSettings loaded;
    LoadSettings(loaded);
    std::filesystem::current_path(previous);

    EXPECT_TRUE(saved);
    EXPECT_EQ(ReadFile(dir.path() / "qnlset.dat"), "\"/s/\",\"/m/\",1,0\r\n");
    EXPECT_EQ(loaded.values, live.values);
}

// ---- SaveSettings ----

TEST(SaveSettings, WritesExactlyOneRecordLine) {
    TempDir dir;
    const auto file = dir.path() / "qnlset.dat";
    WriteFile(file, "\"x\",\"y\",0,0\r\nsecond line\r\nthird line, much longer than the record\r\n");
    FakeLiveSettings live(file);
    live.values.MoveFiles = kChecked;

    ASSERT_TRUE(SaveSettings(live, file));
    EXPECT_EQ(ReadFile(file), "\"c:\\incoming\\\",\"c:\\mp3s\\\",1,0\r\n");
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"qnlset.dat"});
}

// Every folder text here is legal on Linux and must come back byte for byte, whichever of the
// two folders holds it.
TEST(SaveSettings, FolderTextsReadBackByteForByte) {
    const char* texts[] = {
        "/home/zo\xc3\xab/mp3s/", // UTF-8
        "/raw/\xff\xfe\x80/",     // not UTF-8 at all: still just bytes
        "/a,b/,/",                // commas
        "/say \"hi\"/",           // quotes
        "/x\",1,0/",              // a quote followed by what looks like numbers
        "\"/leading quote/",
        "/trailing quote\"",
        " /blanks around/\t",
        "c:\\with\\backslashes\\",
        "",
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
            LoadSettings(loaded, file);
            EXPECT_EQ(loaded.values, live.values);
        }
    }
}

TEST(SaveSettings, RefusesValuesThatWouldReadBackOtherwise) {
    const Settings cases[] = {
        {"/line\nend/", "/m/", 0, 0}, {"/s/", "/carriage\rreturn/", 0, 0},
        {"/a\",\"b/", "/m/", 0, 0}, // a second separator: the split would be ambiguous
        {"/s/", "\" , \"", 0, 0},     {"/s/", "/m/", 3, 0},
        {"/s/", "/m/", 0, -1},
    };
    for (const auto& values : cases) {
        SCOPED_TRACE(values.SharedFolder.native() + " | " + values.Mp3Folder.native());
        TempDir dir;
        const auto file = dir.path() / "qnlset.dat";
        WriteFile(file, kOldFile);
        FakeLiveSettings live(file);
        live.values = values;

        EXPECT_FALSE(SaveSettings(live, file));
        EXPECT_EQ(ReadFile(file), kOldFile);
        EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"qnlset.dat"});
        EXPECT_EQ(live.values, values);
    }
}

TEST(SaveSettings, KeepsPermissionBitsAndSymbolicLink) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "elsewhere");
    const auto real = dir.path() / "elsewhere" / "real.dat";
    WriteFile(real, kOldFile);
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    const auto file = dir.path() / "qnlset.dat";
    std::filesystem::create_symlink("elsewhere/real.dat", file);
    FakeLiveSettings live(file);

    ASSERT_TRUE(SaveSettings(live, file));
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(ReadFile(real), "\"c:\\incoming\\\",\"c:\\mp3s\\\",0,0\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(NamesIn(dir.path() / "elsewhere"), std::vector<std::string>{"real.dat"});
}

// ---- Real faults: the previous file stays whole and no temporary is left ----

TEST(SaveSettingsFaults, UnwritableFolder) {
    if (!HaveTool("chattr")) {
        GTEST_SKIP() << "chattr is not installed";
    }
    TempDir dir;
    const auto file = dir.path() / "qnlset.dat";
    WriteFile(file, kOldFile);
    // Immutable stops root too, where permission bits would not.
    if (Shell("chattr +i '" + dir.path().native() + "' 2>/dev/null") != 0) {
        GTEST_SKIP() << "this file system does not support chattr +i";
    }
    FakeLiveSettings live(file);
    live.values = {"/new/", "/new/", 1, 1};
    const bool saved = SaveSettings(live, file);
    Shell("chattr -i '" + dir.path().native() + "'");

    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadFile(file), kOldFile);
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"qnlset.dat"});
    EXPECT_EQ(live.values, (Settings{"/new/", "/new/", 1, 1}));
}

TEST(SaveSettingsFaults, FullDisk) {
    if (!HaveTool("unshare")) {
        GTEST_SKIP() << "unshare is not installed";
    }
    TempDir dir;
    const auto mount = dir.path() / "mnt";
    const auto out = dir.path() / "out";
    std::filesystem::create_directory(mount);
    std::filesystem::create_directory(out);
    WriteFile(out / "old", kOldFile);
    // The small file system exists only inside the child's mount namespace, so the child copies
    // out what the test checks.
    const std::string script = R"(
        mount --make-rprivate / && mount -t tmpfs -o size=64k tmpfs "$1" || exit 77
        cp "$2/old" "$1/qnlset.dat"
        dd if=/dev/zero of="$1/filler" bs=4096 2>/dev/null
        "$3" "$1/qnlset.dat" /new/ /new/ 1 1; echo $? > "$2/rc"
        cp "$1/qnlset.dat" "$2/after"; ls -A "$1" > "$2/names")";
    const int rc = Shell("unshare -m sh -c '" + script + "' sh '" + mount.native() + "' '" + out.native() +
                         "' '" QUENLITH_SAVE_PROBE "' 2>/dev/null");
    if (rc == 77) {
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(ReadFile(out / "rc"), "1\n");
    EXPECT_EQ(ReadFile(out / "after"), kOldFile);
    EXPECT_EQ(ReadFile(out / "names"), "filler\nqnlset.dat\n");
}

struct InjectCase {
    const char* what;
    const char* inject; // strace -e inject=...
    bool crash;         // the process is killed: a temporary may stay, the previous file must
    bool replaced;      // the new line is in place (the failure came after the rename)
};

TEST(SaveSettingsFaults, FailingAndInterruptedSystemCalls) {
    if (!HaveTool("strace")) {
        GTEST_SKIP() << "strace is not installed";
    }
    // Not write: sanitizer runtimes write too, and a full disk is shown on a real one above.
    const InjectCase cases[] = {
        {"flushing the temporary fails", "fsync:error=EIO", false, false},
        {"the rename fails", "rename,renameat,renameat2:error=EIO", false, false},
        {"flushing the folder fails after the rename", "fsync:error=EIO:when=2", false, true},
        {"killed at the flush", "fsync:signal=KILL", true, false},
        {"killed at the rename", "rename,renameat,renameat2:signal=KILL", true, false},
    };
    const std::string newFile = "\"/new/\",\"/new/\",1,1\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto file = dir.path() / "qnlset.dat";
        WriteFile(file, kOldFile);
        // The leak checker cannot run under a tracer (sanitizer builds).
        const int rc = Shell(std::string("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
                                         "strace -f -o /dev/null -e inject=") +
                             c.inject + " '" QUENLITH_SAVE_PROBE "' '" + file.native() +
                             "' /new/ /new/ 1 1 2>/dev/null");
        if (c.crash) {
            EXPECT_NE(rc, 0);
            EXPECT_NE(rc, 1);
        } else {
            EXPECT_EQ(rc, 1) << "the failure must be reported";
            EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"qnlset.dat"});
        }
        EXPECT_EQ(ReadFile(file), c.replaced ? newFile : kOldFile);
    }
}

} // namespace
} // namespace quenlith
