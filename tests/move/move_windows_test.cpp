// Move pass cases that only Windows can show: share modes, attributes, and file names that
// differ only in case.
#include "move_fixture.h"
#include "quenlith/listing.h"
#include "quenlith/move_pass.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cwctype>
#include <string>
#include <vector>

#include <windows.h>

namespace quenlith {
namespace {

using test::NamesIn;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using Names = std::vector<std::string>;
namespace stdfs = std::filesystem;

class Win32Handle {
  public:
    explicit Win32Handle(HANDLE handle) : handle_(handle) {}
    ~Win32Handle() { Close(); }
    Win32Handle(const Win32Handle&) = delete;
    Win32Handle& operator=(const Win32Handle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    void Close() {
        if (valid()) {
            ::CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
        }
    }

  private:
    HANDLE handle_;
};

// Another program's handle on `file`, as a client holds a download or an upload.
Win32Handle Hold(const stdfs::path& file, DWORD access, DWORD share) {
    return Win32Handle(
        ::CreateFileW(file.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The file's identity on its volume: a copy put in its place has another.
std::uint64_t FileIndex(const stdfs::path& file) {
    Win32Handle handle(::CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle.valid() || !::GetFileInformationByHandle(handle.get(), &info)) {
        return 0;
    }
    return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

using MoveWindowsTest = test::MovePassFixture;

// A download in progress: the client has the file open for writing (and lets others read it).
// It cannot be opened without sharing write access, so it stays, nothing of it is copied, and
// the pass goes on with the files after it.
TEST_F(MoveWindowsTest, FileOpenForWritingStaysUntilItIsClosed) {
    WriteFile(Shared("a.mp3"), "first");
    WriteFile(Shared("b.mp3"), "partial");
    WriteFile(Shared("c.mp3"), "third");
    Win32Handle writer =
        Hold(Shared("b.mp3"), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_TRUE(writer.valid());

    Pass();
    EXPECT_EQ(NamesIn(shared.path()), Names{"b.mp3"});
    EXPECT_EQ(NamesIn(mp3.path()), (Names{"a.mp3", "c.mp3"}));

    writer.Close();
    Pass();
    EXPECT_TRUE(NamesIn(shared.path()).empty());
    EXPECT_EQ(NamesIn(mp3.path()), (Names{"a.mp3", "b.mp3", "c.mp3"}));
    EXPECT_EQ(ReadFile(Mp3("b.mp3")), "partial");
}

// A reader that does not share deletion (an upload to another user) refuses the rename that
// moves the file within its volume: it stays in the shared folder, the pass ends, and a later
// pass moves it.
TEST_F(MoveWindowsTest, ReaderThatRefusesDeletionKeepsTheFileForTheNextPass) {
    WriteFile(Shared("a.mp3"), "busy");
    WriteFile(Shared("b.mp3"), "waits");
    live.values.ShowAlert = kChecked;
    Win32Handle reader = Hold(Shared("a.mp3"), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(reader.valid());

    Pass();
    EXPECT_EQ(NamesIn(shared.path()), (Names{"a.mp3", "b.mp3"}));
    EXPECT_TRUE(NamesIn(mp3.path()).empty());
    EXPECT_TRUE(alerts.empty());

    reader.Close();
    Pass();
    EXPECT_TRUE(NamesIn(shared.path()).empty());
    EXPECT_EQ(NamesIn(mp3.path()), (Names{"a.mp3", "b.mp3"}));
    EXPECT_EQ(alerts, (Names{"a.mp3 has been transfered.", "b.mp3 has been transfered."}));
}

// Within one volume the file itself moves: it keeps its file index.
TEST_F(MoveWindowsTest, MoveWithinAVolumeRenamesTheFile) {
    WriteFile(Shared("a.mp3"), "a");
    const std::uint64_t index = FileIndex(Shared("a.mp3"));
    ASSERT_NE(index, 0u);
    Pass();
    EXPECT_TRUE(NamesIn(shared.path()).empty());
    EXPECT_EQ(FileIndex(Mp3("a.mp3")), index);
    EXPECT_EQ(ReadFile(Mp3("a.mp3")), "a");
}

// Names are compared without regard to case here, so the same folder spelt in another case is
// the same folder: copying a file over itself and deleting the source would lose it.
TEST_F(MoveWindowsTest, SharedFolderSpeltInAnotherCaseIsLeftAlone) {
    WriteFile(Shared("song.mp3"), "only copy");
    std::wstring other = shared.text().native();
    for (wchar_t& c : other) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    ASSERT_NE(other, shared.text().native());
    live.values.Mp3Folder = other;
    const std::uint64_t index = FileIndex(Shared("song.mp3"));
    ASSERT_NE(index, 0u);

    Pass();
    EXPECT_EQ(NamesIn(shared.path()), Names{"song.mp3"});
    EXPECT_EQ(ReadFile(Shared("song.mp3")), "only copy");
    EXPECT_EQ(FileIndex(Shared("song.mp3")), index); // not even replaced by a copy of itself
}

// The copy keeps the modification time and the read-only attribute, and is not hidden like
// the temporary it was written to.
TEST_F(MoveWindowsTest, CopyKeepsTimeAndAttributesButIsNotHidden) {
    WriteFile(Shared("a.mp3"), "data");
    HANDLE raw = ::CreateFileW(Shared("a.mp3").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(raw, INVALID_HANDLE_VALUE);
    FILETIME old{};
    old.dwHighDateTime = 0x01D00000; // in 2014
    ASSERT_TRUE(::SetFileTime(raw, nullptr, nullptr, &old));
    ::CloseHandle(raw);
    // Read-only files cannot be deleted, so this one is copied and stays; its copy shows the
    // attributes.
    ASSERT_TRUE(::SetFileAttributesW(Shared("a.mp3").c_str(), FILE_ATTRIBUTE_READONLY));

    Pass();
    WIN32_FILE_ATTRIBUTE_DATA copy{};
    ASSERT_TRUE(::GetFileAttributesExW(Mp3("a.mp3").c_str(), GetFileExInfoStandard, &copy));
    EXPECT_EQ(::CompareFileTime(&copy.ftLastWriteTime, &old), 0);
    EXPECT_NE(copy.dwFileAttributes & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(copy.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(ReadFile(Mp3("a.mp3")), "data");
    EXPECT_EQ(NamesIn(mp3.path()), Names{"a.mp3"}); // no temporary left
    EXPECT_EQ(NamesIn(shared.path()), Names{"a.mp3"});

    ::SetFileAttributesW(Shared("a.mp3").c_str(), FILE_ATTRIBUTE_NORMAL);
    ::SetFileAttributesW(Mp3("a.mp3").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A destination that another program holds open (a player playing it) cannot be replaced: the
// old copy and the source both stay as they were.
TEST_F(MoveWindowsTest, DestinationInUseKeepsBothFiles) {
    WriteFile(Shared("a.mp3"), "new");
    WriteFile(Mp3("a.mp3"), "old");
    Win32Handle player = Hold(Mp3("a.mp3"), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(player.valid());

    Pass();
    player.Close();
    EXPECT_EQ(ReadFile(Mp3("a.mp3")), "old");
    EXPECT_EQ(ReadFile(Shared("a.mp3")), "new");
    EXPECT_EQ(NamesIn(mp3.path()), Names{"a.mp3"});
}

} // namespace
} // namespace quenlith
