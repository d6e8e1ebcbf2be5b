// Move pass cases that only Windows can show: share modes, attributes, file names that differ
// only in case or that Windows cannot open, a download that resumes, the files that arrive whole,
// and folders on file systems of their own (mounted from the Linux side of Wine).
#include "move_fixture.h"
#include "quenlith/listing.h"
#include "quenlith/move_batch.h"
#include "quenlith/move_pass.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cwctype>
#include <fstream>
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

// The file's path on the Linux side of Wine; empty when not under Wine.
std::string UnixPath(const stdfs::path& file) {
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* unix = to_unix != nullptr ? to_unix(stdfs::absolute(file).c_str()) : nullptr;
    if (unix == nullptr) {
        return {};
    }
    std::string path = unix;
    ::HeapFree(::GetProcessHeap(), 0, unix);
    return path;
}

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// Runs a shell script on the Linux side of Wine, which can make what Windows cannot (names it
// refuses, mounts), and waits until it has ended; its exit status as text, or "" when it could
// not be run or did not end within a minute. (Wine gives no handle to wait on for a Linux
// program: the script itself leaves its status in a file once done.)
std::string OnLinux(const std::string& script) {
    const TempDir scratch;
    const stdfs::path file = scratch.path() / "script.sh";
    const stdfs::path status = scratch.path() / "status";
    {
        std::ofstream out(file, std::ios::binary);
        out << "(\n"
            << script << "\n)\necho $? >" << Quoted(UnixPath(status) + ".new") << " && mv "
            << Quoted(UnixPath(status) + ".new") << " " << Quoted(UnixPath(status)) << "\n";
    }
    if (UnixPath(file).empty()) {
        return {};
    }
    std::wstring command = L"/bin/sh " + stdfs::path(UnixPath(file)).wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!stdfs::exists(status) && std::chrono::steady_clock::now() < deadline) {
        ::Sleep(10);
    }
    std::string result = ReadFile(status);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) {
        result.pop_back();
    }
    return result;
}

// A tmpfs of `size` mounted on `folder` from the Linux side (which takes root), so that it is a
// file system of its own though Windows sees one volume; unmounted at the end.
class Tmpfs {
  public:
    Tmpfs(const stdfs::path& folder, const std::string& size) : unix_(UnixPath(folder)) {
        mounted_ = !unix_.empty() &&
                   OnLinux("mount -t tmpfs -o size=" + size + " quenlith-test " + Quoted(unix_)) == "0";
    }
    ~Tmpfs() {
        if (mounted_) {
            OnLinux("umount -l " + Quoted(unix_));
        }
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool mounted() const { return mounted_; }

  private:
    std::string unix_;
    bool mounted_ = false;
};

// Appends `data` as a client writes a chunk: open, write at the end, close.
void AppendChunk(const stdfs::path& file, const std::string& data) {
    Win32Handle out(::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(out.valid()) << ::GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(out.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
    ASSERT_EQ(written, data.size());
}

// The test's own watch of a folder, as a barrier: once it has seen a file made after some
// changes, every watch of that folder has been handed those changes too.
class FolderEvents {
  public:
    explicit FolderEvents(const stdfs::path& folder)
        : folder_(folder),
          handle_(::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr)),
          event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        Request();
    }
    ~FolderEvents() {
        ::CancelIoEx(handle_.get(), &overlapped_);
        DWORD ignored = 0;
        ::GetOverlappedResult(handle_.get(), &overlapped_, &ignored, TRUE);
        ::CloseHandle(event_);
    }
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    // Makes a file that no pass moves and waits until the watch has seen it.
    void Barrier() {
        const std::wstring name = L"barrier" + std::to_wstring(++barriers_) + L".txt";
        WriteFile(folder_ / name, "");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (::WaitForSingleObject(event_, 100) != WAIT_OBJECT_0) {
                continue;
            }
            DWORD size = 0;
            ASSERT_TRUE(::GetOverlappedResult(handle_.get(), &overlapped_, &size, FALSE));
            bool seen = false;
            for (DWORD at = 0; size != 0 && at + sizeof(FILE_NOTIFY_INFORMATION) <= size;) {
                const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(
                    reinterpret_cast<const unsigned char*>(changes_) + at);
                seen = seen || std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t)) == name;
                if (info->NextEntryOffset == 0) {
                    break;
                }
                at += info->NextEntryOffset;
            }
            Request();
            if (seen) {
                return;
            }
        }
        FAIL() << "the folder's watch never saw the barrier's file";
    }

  private:
    void Request() {
        overlapped_ = {};
        overlapped_.hEvent = event_;
        ::ResetEvent(event_);
        DWORD ignored = 0;
        ::ReadDirectoryChangesW(handle_.get(), changes_, sizeof(changes_), FALSE,
                                FILE_NOTIFY_CHANGE_FILE_NAME, &ignored, &overlapped_, nullptr);
    }

    stdfs::path folder_;
    Win32Handle handle_;
    HANDLE event_;
    OVERLAPPED overlapped_{};
    DWORD changes_[4096]{};
    int barriers_ = 0;
};

bool Holds(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class MoveWindowsTest : public test::MovePassFixture {
  protected:
    void SetUp() override {
        test::MovePassFixture::SetUp();
        TakePassNotices(); // what earlier tests of this process were told
    }
    void TearDown() override {
        platform::SetQuietTime(platform::kDefaultQuietTime);
        test::MovePassFixture::TearDown();
    }

    // Points the pass at another shared folder.
    void ShareFrom(const TempDir& folder) {
        live.values.SharedFolder = folder.text();
        ASSERT_TRUE(file1.SetFolder(folder.text()));
    }

    // Passes until `name` has left the shared folder, at most for 20 s (a watch's changes come
    // in their own time under Wine); false when it stayed.
    bool PassUntilMoved(const stdfs::path& source) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            Pass();
        } while (stdfs::exists(source) && std::chrono::steady_clock::now() < deadline);
        return !stdfs::exists(source);
    }
};

// Where the mp3 folder lies: on the shared folder's volume (a rename moves the file) or on
// another drive (a copy and a delete).
struct Where {
    const char* what;
    bool other_drive;
};
const Where kBothWays[] = {{"within one volume", false}, {"onto another drive", true}};

class MoveWindowsBothWaysTest : public MoveWindowsTest, public ::testing::WithParamInterface<Where> {
  protected:
    void SetUp() override {
        MoveWindowsTest::SetUp();
        if (GetParam().other_drive) {
            live.values.Mp3Folder = elsewhere.text();
        }
    }
    stdfs::path Mp3(const std::string& name) const {
        return (GetParam().other_drive ? elsewhere.path() : mp3.path()) / name;
    }
    stdfs::path Mp3Folder() const { return GetParam().other_drive ? elsewhere.path() : mp3.path(); }

    TempDir elsewhere{L"Z:\\tmp"};
};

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

// A reader that does not share deletion (an upload to another user) would refuse the move's
// delete, or its rename: that file waits alone, nothing of it is copied (on another drive it
// would be copied on every pass only to stay), the user is told once, and the pass goes on with
// the next file. Once the reader has closed it, it moves.
TEST_P(MoveWindowsBothWaysTest, ReaderThatRefusesDeletionHoldsOnlyThatFile) {
    WriteFile(Shared("held.mp3"), "busy");
    WriteFile(Shared("next.mp3"), "goes on");
    Win32Handle reader = Hold(Shared("held.mp3"), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(reader.valid());

    Pass();
    EXPECT_EQ(NamesIn(shared.path()), Names{"held.mp3"});
    EXPECT_EQ(NamesIn(Mp3Folder()), Names{"next.mp3"}); // no copy of held.mp3, nor a temporary
    EXPECT_EQ(TakePassNotices(),
              Names{"held.mp3 waits: another program has it open and does not let it be deleted (an upload "
                    "of it, say); it moves once that program has closed it"});
    Pass();
    EXPECT_TRUE(TakePassNotices().empty()); // told once

    reader.Close();
    Pass();
    EXPECT_TRUE(NamesIn(shared.path()).empty());
    EXPECT_EQ(NamesIn(Mp3Folder()), (Names{"held.mp3", "next.mp3"}));
    EXPECT_EQ(ReadFile(Mp3("held.mp3")), "busy");
}

// A download that resumes: the client opens the file, appends a chunk, closes it and comes back
// after a pause, holding nothing open meanwhile. No pass within the resume time after a chunk
// moves it, so every chunk arrives, in one file; once the resume time has passed (set to 0
// here, for the time gone by) it moves whole.
TEST_P(MoveWindowsBothWaysTest, ResumedDownloadWaitsForTheResumeTimeAfterEachChunk) {
    platform::SetResumeTime(std::chrono::seconds(60));
    std::string whole;
    for (int chunk = 0; chunk < 8; ++chunk) {
        const std::string data(1000, static_cast<char>('a' + chunk));
        AppendChunk(Shared("resumed.mp3"), data);
        whole += data;
        Pass();
        ASSERT_EQ(NamesIn(shared.path()), Names{"resumed.mp3"}) << "after chunk " << chunk;
        ASSERT_TRUE(NamesIn(Mp3Folder()).empty()) << "after chunk " << chunk;
    }
    platform::SetResumeTime(std::chrono::nanoseconds::zero());
    Pass();
    EXPECT_TRUE(NamesIn(shared.path()).empty());
    EXPECT_EQ(NamesIn(Mp3Folder()), Names{"resumed.mp3"});
    EXPECT_EQ(ReadFile(Mp3("resumed.mp3")), whole);
}

// A file that this run put into the mp3 folder a moment ago (within the quiet time) may be the
// first part of a download moved too early: a new file of its name goes beside it, as
// "name (2).mp3", then "name (3).mp3", each told. A file of that name that someone else put
// there, or that this run put there longer ago than the quiet time, is replaced as before.
TEST_P(MoveWindowsBothWaysTest, NewFileBesideOneThisRunPutThereAMomentAgo) {
    WriteFile(Shared("twice.mp3"), "first part");
    Pass();
    ASSERT_EQ(NamesIn(Mp3Folder()), Names{"twice.mp3"});
    EXPECT_TRUE(TakePassNotices().empty());

    WriteFile(Shared("twice.mp3"), "second part");
    Pass();
    WriteFile(Shared("twice.mp3"), "third part");
    Pass();
    EXPECT_TRUE(NamesIn(shared.path()).empty());
    EXPECT_EQ(NamesIn(Mp3Folder()), (Names{"twice (2).mp3", "twice (3).mp3", "twice.mp3"}));
    EXPECT_EQ(ReadFile(Mp3("twice.mp3")), "first part");
    EXPECT_EQ(ReadFile(Mp3("twice (2).mp3")), "second part");
    EXPECT_EQ(ReadFile(Mp3("twice (3).mp3")), "third part");
    EXPECT_EQ(TakePassNotices(),
              (Names{"twice.mp3 is put into the mp3 folder as twice (2).mp3: a file of that name was moved "
                     "there a moment ago, and is kept",
                     "twice.mp3 is put into the mp3 folder as twice (3).mp3: a file of that name was moved "
                     "there a moment ago, and is kept"}));

    // Someone else's file of the name is replaced.
    WriteFile(Mp3("theirs.mp3"), "old");
    WriteFile(Shared("theirs.mp3"), "new");
    Pass();
    EXPECT_EQ(NamesIn(Mp3Folder()), (Names{"theirs.mp3", "twice (2).mp3", "twice (3).mp3", "twice.mp3"}));
    EXPECT_EQ(ReadFile(Mp3("theirs.mp3")), "new");

    // And so is this run's, once the quiet time has passed.
    platform::SetQuietTime(std::chrono::nanoseconds::zero());
    WriteFile(Shared("twice.mp3"), "much later");
    Pass();
    EXPECT_EQ(ReadFile(Mp3("twice.mp3")), "much later");
    EXPECT_EQ(NamesIn(Mp3Folder()), (Names{"theirs.mp3", "twice (2).mp3", "twice (3).mp3", "twice.mp3"}));
}

// A read-only file cannot be deleted: it stays in the shared folder, uncopied, and is told once;
// the files after it move.
TEST_P(MoveWindowsBothWaysTest, ReadOnlyFileStaysAndIsNotCopied) {
    WriteFile(Shared("locked.mp3"), "read-only");
    WriteFile(Shared("other.mp3"), "moves");
    ASSERT_TRUE(::SetFileAttributesW(Shared("locked.mp3").c_str(), FILE_ATTRIBUTE_READONLY));

    Pass();
    Pass();
    EXPECT_EQ(NamesIn(shared.path()), Names{"locked.mp3"});
    EXPECT_EQ(NamesIn(Mp3Folder()), Names{"other.mp3"});
    EXPECT_EQ(TakePassNotices(),
              Names{"locked.mp3 stays in the shared folder: it is read-only, so it cannot be "
                    "deleted there; it moves once its read-only attribute is cleared"});

    ASSERT_TRUE(::SetFileAttributesW(Shared("locked.mp3").c_str(), FILE_ATTRIBUTE_NORMAL));
    Pass();
    EXPECT_EQ(NamesIn(Mp3Folder()), (Names{"locked.mp3", "other.mp3"}));
    EXPECT_EQ(ReadFile(Mp3("locked.mp3")), "read-only");
}

INSTANTIATE_TEST_SUITE_P(Ways, MoveWindowsBothWaysTest, ::testing::ValuesIn(kBothWays), test::ByWhat());

// A file renamed into the shared folder under its name while the folder was watched (the way most
// clients finish a download) arrived whole: it moves at once, without the resume time. One that
// was written after it arrived (seen by a pass in between or not), or that came in from another
// folder (which a watch cannot tell from a file made there), waits for the resume time.
TEST_F(MoveWindowsTest, FileRenamedIntoTheFolderArrivedWholeAndMovesAtOnce) {
    platform::SetResumeTime(std::chrono::seconds(60));
    FolderEvents events(shared.path());
    Pass(); // the watch begins

    WriteFile(Shared("done.part"), "finished download");
    ASSERT_TRUE(::MoveFileExW(Shared("done.part").c_str(), Shared("done.mp3").c_str(), 0));
    EXPECT_TRUE(PassUntilMoved(Shared("done.mp3")));
    EXPECT_EQ(ReadFile(Mp3("done.mp3")), "finished download");

    // Renamed in, then written again once a pass had seen it arrive (kept by a writer meanwhile).
    WriteFile(Shared("more.part"), "first");
    ASSERT_TRUE(::MoveFileExW(Shared("more.part").c_str(), Shared("more.mp3").c_str(), 0));
    {
        Win32Handle writer = Hold(Shared("more.mp3"), FILE_APPEND_DATA, FILE_SHARE_READ);
        ASSERT_TRUE(writer.valid());
        events.Barrier();
        Pass();
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(writer.get(), " and more", 9, &written, nullptr));
    }
    // Renamed in and written again before any pass looked: the pass takes both changes at once.
    WriteFile(Shared("late.part"), "first");
    ASSERT_TRUE(::MoveFileExW(Shared("late.part").c_str(), Shared("late.mp3").c_str(), 0));
    {
        Win32Handle writer = Hold(Shared("late.mp3"), FILE_APPEND_DATA, FILE_SHARE_READ);
        ASSERT_TRUE(writer.valid());
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(writer.get(), " and more", 9, &written, nullptr));
    }
    // From another folder: the watch sees it added, as a file made there.
    const TempDir downloads;
    WriteFile(downloads.path() / "moved in.mp3", "from elsewhere");
    ASSERT_TRUE(
        ::MoveFileExW((downloads.path() / "moved in.mp3").c_str(), Shared("moved in.mp3").c_str(), 0));
    events.Barrier();
    Pass();
    Pass();
    EXPECT_EQ(NamesIn(shared.path()),
              (Names{"barrier1.txt", "barrier2.txt", "late.mp3", "more.mp3", "moved in.mp3"}));
    EXPECT_EQ(NamesIn(mp3.path()), Names{"done.mp3"});
}

// Names that Windows cannot open, made by a Linux client in the folder it shares: device names
// with any extension (opening one would open the device) and characters that Windows refuses.
// Each stays with one line saying so, and the pass goes on with the next file.
TEST_F(MoveWindowsTest, NameWindowsCannotOpenStaysAndThePassGoesOn) {
    const std::vector<std::string> refused = {"nul.mp3",      "CON.mp3",  "prn.live.mp3",    "aux .mp3",
                                              "com1.mp3",     "LPT9.mp3", "COM\xc2\xb9.mp3", "say \"hi\".mp3",
                                              "a<b.mp3",      "a|b.mp3",  "why?.mp3",        "star*.mp3",
                                              "tab\tname.mp3"};
    std::string script = "cd " + Quoted(UnixPath(shared.path()));
    for (const std::string& name : refused) {
        script += " && printf x > \"$(printf '" + name + "')\"";
    }
    WriteFile(Shared("a.mp3"), "first");
    WriteFile(Shared("zz.mp3"), "last");
    if (UnixPath(shared.path()).empty()) {
        GTEST_SKIP() << "not under Wine";
    }
    // Nor can Windows remove them: the Linux side does, whatever the test came to.
    const struct Cleanup {
        std::string folder;
        ~Cleanup() { OnLinux("find " + Quoted(folder) + " -mindepth 1 -delete"); }
    } cleanup{UnixPath(shared.path())};
    ASSERT_EQ(OnLinux(script), "0");
    ASSERT_EQ(NamesIn(shared.path()).size(), refused.size() + 2);

    Pass();
    EXPECT_EQ(NamesIn(mp3.path()), (Names{"a.mp3", "zz.mp3"}));
    EXPECT_EQ(NamesIn(shared.path()).size(), refused.size());
    const std::vector<std::string> lines = TakePassNotices();
    for (const std::string& name : refused) {
        EXPECT_TRUE(
            Holds(lines, name + " stays in the shared folder: Windows cannot open a file of that name"))
            << name;
    }
    EXPECT_EQ(lines.size(), refused.size());
}

// Two file systems that Windows sees as one volume (two tmpfs under one Wine drive; cloned
// disks): the rename is refused as "not the same device", and the file is copied instead, at
// once and from then on.
TEST_F(MoveWindowsTest, RenameRefusedAcrossFileSystemsOfOneVolumeFallsBackToACopy) {
    const Tmpfs shared_fs(shared.path(), "1m");
    const Tmpfs mp3_fs(mp3.path(), "1m");
    if (!shared_fs.mounted() || !mp3_fs.mounted()) {
        GTEST_SKIP() << "needs Wine, and root to mount a tmpfs";
    }
    WriteFile(Shared("a.mp3"), "first");
    WriteFile(Shared("b.mp3"), "second");
    const Failure failure = MovePass(live, file1, nullptr);
    EXPECT_FALSE(failure.Failed()) << Describe(failure);
    EXPECT_TRUE(NamesIn(shared.path()).empty());
    EXPECT_EQ(NamesIn(mp3.path()), (Names{"a.mp3", "b.mp3"}));
    EXPECT_EQ(ReadFile(Mp3("a.mp3")), "first");
    EXPECT_EQ(ReadFile(Mp3("b.mp3")), "second");

    WriteFile(Shared("c.mp3"), "third");
    Pass();
    EXPECT_EQ(NamesIn(mp3.path()), (Names{"a.mp3", "b.mp3", "c.mp3"}));
}

// A file larger than the room left on the mp3 folder's disk (with the reserve) is a failure
// with its reason, as on Linux, and leaves both folders as they were.
TEST_F(MoveWindowsTest, FullMp3DiskFailsWithItsReason) {
    const Tmpfs small(mp3.path(), "64k");
    if (!small.mounted()) {
        GTEST_SKIP() << "needs Wine, and root to mount a tmpfs";
    }
    const TempDir elsewhere{L"Z:\\tmp"};
    ShareFrom(elsewhere);
    WriteFile(elsewhere.path() / "big.mp3", std::string(100 * 1024, 'x'));
    const Failure failure = MovePass(live, file1, nullptr);
    EXPECT_EQ(failure.step, "copy a file into");
    EXPECT_EQ(failure.path, mp3.path());
    EXPECT_EQ(failure.reason, "its disk lacks room for the file and the reserve a move leaves free");
    EXPECT_TRUE(NamesIn(mp3.path()).empty());
    EXPECT_EQ(NamesIn(elsewhere.path()), Names{"big.mp3"});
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

// The destination's name may hold the source itself: a hard link of it in the mp3 folder, or the
// source under its own name when the mp3 folder is the shared folder spelt otherwise. A rename
// onto it would move nothing and report the file moved (and a copy would be deleted with its
// source): the pass fails there, as at a folder of the name, and both names keep the one file.
TEST_F(MoveWindowsTest, DestinationThatIsTheSourceItselfFailsThePass) {
    struct Case {
        const char* what;
        bool hard_link; // else the mp3 folder is the shared folder in capitals
    };
    for (const Case& c : {Case{"a hard link of the source in the mp3 folder", true},
                          Case{"the shared folder spelt in capitals", false}}) {
        SCOPED_TRACE(c.what);
        const TempDir from;
        const TempDir to;
        Listing listing(kMp3Pattern);
        ASSERT_TRUE(listing.SetFolder(from.text()));
        const stdfs::path source = from.path() / "song.mp3";
        WriteFile(source, "only copy");
        std::wstring mp3_text = to.text().native();
        stdfs::path there = to.path() / "song.mp3";
        if (c.hard_link) {
            ASSERT_TRUE(::CreateHardLinkW(there.c_str(), source.c_str(), nullptr)) << ::GetLastError();
        } else {
            mp3_text = from.text().native();
            for (wchar_t& ch : mp3_text) {
                ch = static_cast<wchar_t>(std::towupper(ch));
            }
            there = source;
        }
        const std::uint64_t index = FileIndex(source);
        ASSERT_NE(index, 0u);
        live.values = {from.text(), mp3_text, kChecked, kUnchecked};

        // One folder under two spellings is found before any file is touched.
        const Failure failure = MovePass(live, listing, nullptr);
        EXPECT_EQ(failure.step, c.hard_link ? "replace" : "move files into the mp3 folder");
        EXPECT_EQ(failure.reason, c.hard_link ? "it is the very file to be moved, or a folder" : kSameFolder);
        EXPECT_EQ(NamesIn(from.path()), Names{"song.mp3"});
        EXPECT_EQ(FileIndex(source), index);
        EXPECT_EQ(FileIndex(there), index);
        EXPECT_EQ(ReadFile(source), "only copy");
    }
}

// The copy onto another drive keeps the modification time, and is not hidden like the
// temporary it was written to.
TEST_F(MoveWindowsTest, CopyKeepsTimeButIsNotHidden) {
    const TempDir elsewhere{L"Z:\\tmp"};
    live.values.Mp3Folder = elsewhere.text();
    WriteFile(Shared("a.mp3"), "data");
    HANDLE raw = ::CreateFileW(Shared("a.mp3").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(raw, INVALID_HANDLE_VALUE);
    FILETIME old{};
    old.dwHighDateTime = 0x01D00000; // in 2014
    ASSERT_TRUE(::SetFileTime(raw, nullptr, nullptr, &old));
    ::CloseHandle(raw);
    const std::uint64_t index = FileIndex(Shared("a.mp3"));

    Pass();
    const stdfs::path copy = elsewhere.path() / "a.mp3";
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(::GetFileAttributesExW(copy.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(::CompareFileTime(&data.ftLastWriteTime, &old), 0);
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_NE(FileIndex(copy), index); // a copy, not the file renamed
    EXPECT_EQ(ReadFile(copy), "data");
    EXPECT_EQ(NamesIn(elsewhere.path()), Names{"a.mp3"}); // no temporary left
    EXPECT_TRUE(NamesIn(shared.path()).empty());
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
