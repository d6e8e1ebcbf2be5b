// The settings file on Windows holds the folder texts in the ANSI code page.
#include "test_support.h"

#include "quenlith/failure.h"
#include "quenlith/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <windows.h>

namespace quenlith {
namespace {

using test::FakeLiveSettings;
using test::NamesIn;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

class AnsiSettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The byte values below are those of code page 1252, which the test runner pins.
        if (::GetACP() != 1252) {
            GTEST_SKIP() << "the ANSI code page is " << ::GetACP() << ", not 1252";
        }
    }

    TempDir dir;
    const std::filesystem::path file = dir.path() / "qnlset.dat";
};

// A file as the program always wrote it: bytes of the code page, read back as the same folders,
// and written again byte for byte.
TEST_F(AnsiSettingsFile, ReadsAndWritesCodePageBytes) {
    const std::string bytes = "\"c:\\\xd6"
                              "ffentlich\\\",\"c:\\m\xfasica \x80\\\",0,0\r\n";
    WriteFile(file, bytes);
    FakeLiveSettings live(file);
    (void)LoadSettings(live, file);
    EXPECT_EQ(live.values.SharedFolder.native(), L"c:\\\u00d6ffentlich\\");
    EXPECT_EQ(live.values.Mp3Folder.native(), L"c:\\m\u00fasica \u20ac\\");

    ASSERT_TRUE(SaveSettings(live, file));
    EXPECT_EQ(ReadFile(file), bytes);
}

// A folder text that the code page cannot hold is refused by the save rather than stored with
// "?" or a look-alike letter, which would read back as another folder; and it is told as a
// character the file cannot hold, not as a text that would split the record (the read-back
// check alone refuses a look-alike too, but for the wrong reason).
TEST_F(AnsiSettingsFile, SaveRefusesTextsOutsideTheCodePage) {
    const std::string old = "\"c:\\incoming\\\",\"c:\\mp3s\\\",1,0\r\n";
    const wchar_t* texts[] = {
        L"c:\\\u043c\u0443\u0437\u044b\u043a\u0430\\", // Cyrillic
        L"c:\\\u0101\\",                               // a with macron: "best fit" would make it "a"
        L"c:\\\u0142\\",                               // l with stroke: "best fit" makes it "l"
        L"c:\\\u03a9\\",                               // capital omega: "best fit" makes it "O"
        L"c:\\\U0001f3b5\\",                           // beyond the Basic Multilingual Plane
    };
    for (const wchar_t* text : texts) {
        for (const bool inShared : {true, false}) {
            SCOPED_TRACE(test::Bytes(text) + (inShared ? " as shared folder" : " as mp3 folder"));
            WriteFile(file, old);
            FakeLiveSettings live(file);
            live.values.MoveFiles = kChecked;
            (inShared ? live.values.SharedFolder : live.values.Mp3Folder) = text;
            const Settings values = live.values;

            EXPECT_EQ(FolderTextsFault(values.SharedFolder, values.Mp3Folder), FolderTextFault::kEncoding);
            EXPECT_FALSE(SaveSettings(live, file));
            EXPECT_EQ(ReadFile(file), old);
            EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"qnlset.dat"});
            EXPECT_EQ(live.values, values);
        }
    }
}

// A settings file that another program holds open without sharing it cannot be replaced: the
// save fails, the file stays whole, and no temporary is left.
TEST_F(AnsiSettingsFile, SaveOverALockedFileFailsCleanly) {
    const std::string old = "\"a\\\",\"b\\\",0,0\r\n";
    WriteFile(file, old);
    HANDLE lock =
        ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    FakeLiveSettings live(file);

    const bool saved = SaveSettings(live, file).has_value();
    ::CloseHandle(lock);
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadFile(file), old);
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"qnlset.dat"});
}

// A read-only settings file still loads, and a save over it never leaves a file that a start
// cannot load: Windows refuses to replace a read-only file (the save fails, says why, and the
// file stays as it was), Wine replaces it with a plain file. Either way no temporary is left
// and the next start loads the old values or the new ones, never the defaults.
TEST_F(AnsiSettingsFile, ASaveOverAReadOnlyFileLeavesAFileThatLoads) {
    const std::string old = "\"a\\\",\"b\\\",0,0\r\n";
    const std::string saved = "\"a\\\",\"b\\\",1,0\r\n";
    WriteFile(file, old);
    ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    FakeLiveSettings live(file);
    (void)LoadSettings(live, file);
    EXPECT_EQ(live.values.SharedFolder.native(), L"a\\");
    live.values.MoveFiles = kChecked;

    const Expected<void> save = SaveSettings(live, file);
    const Failure& why = save.error();
    const bool replaced = save.has_value();
    FakeLiveSettings next(file);
    const Failure loaded = LoadSettings(next, file).error();
    ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadFile(file), replaced ? saved : old);
    if (!replaced) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        EXPECT_EQ(Describe(why), Describe({"save the settings to", file, platform::LastErrorText()}));
    }
    EXPECT_FALSE(loaded.Failed()) << Describe(loaded);
    EXPECT_EQ(next.values.MoveFiles, replaced ? kChecked : kUnchecked);
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"qnlset.dat"});
}

// A settings name that leads to a device is not read, and the load says so rather than passing
// on whatever error an earlier call left.
TEST(LoadSettingsReasons, ADeviceIsNotARegularFile) {
    FakeLiveSettings live(L"NUL");
    const Failure why = LoadSettings(live, L"NUL").error();
    EXPECT_EQ(Describe(why), Describe({"read", L"NUL", "it is not a regular file"}));
    EXPECT_EQ(live.values, Settings{});
}

// A save killed midway leaves its temporary: the next start-up removes it once the process
// that wrote it has ended, and leaves that of a running process (this one) and other names.
TEST(SaveTemporaries, StartUpRemovesThoseOfEndedProcessesOnly) {
    // A child that has exited; the handle kept open keeps its id from being given to another.
    std::wstring self(MAX_PATH, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::wstring command = L"\"" + self + L"\" --gtest_filter=-*";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(::CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &startup, &child));
    ::CloseHandle(child.hThread);
    EXPECT_EQ(::WaitForSingleObject(child.hProcess, INFINITE), WAIT_OBJECT_0);

    TempDir dir;
    const auto file = dir.path() / "qnlset.dat";
    WriteFile(file, "\"a\\\",\"b\\\",0,0\r\n");
    const std::string dead = std::to_string(child.dwProcessId);
    const std::string live = std::to_string(::GetCurrentProcessId());
    WriteFile(dir.path() / (".qnlset.dat." + dead + ".3.tmp"), "half a line");
    std::vector<std::string> kept = {
        ".qnlset.dat." + dead + ".03.tmp",
        ".qnlset.dat." + live + ".0.tmp",
        "qnlset.dat",
    };
    std::sort(kept.begin(), kept.end());
    for (const auto& name : kept) {
        if (name != "qnlset.dat") {
            WriteFile(dir.path() / name, "not a temporary of an ended save");
        }
    }

    FakeLiveSettings loaded(file);
    (void)LoadSettings(loaded, file);
    ::CloseHandle(child.hProcess);
    EXPECT_EQ(NamesIn(dir.path()), kept);
    EXPECT_EQ(loaded.values.SharedFolder.native(), L"a\\");
}

} // namespace
} // namespace quenlith
