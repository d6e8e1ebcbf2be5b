// The watch that lets a refresh skip reading a folder in which nothing changed.
#include "quenlith/file_system.h"
#include "quenlith/listing.h"
#include "quenlith/move_batch.h"
#include "quenlith/move_pass.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quenlith {
namespace {

using test::EntriesOf;
using test::TempDir;
using test::WriteFile;
using Names = std::vector<std::string>;
namespace stdfs = std::filesystem;

// inotify queues a change within the call that makes it, so on Linux the first look must see
// it. Wine hands changes on through its server, so there a test waits for them, up to a bound
// that only a fault reaches.
bool Eventually(const std::function<bool()>& done) {
#ifdef _WIN32
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
#else
    return done();
#endif
}

bool RefreshedTo(Listing& listing, const Names& expected) {
    return Eventually([&] { return listing.Refresh() && EntriesOf(listing) == expected; });
}

struct AllNames : platform::NameSink {
    bool Wants(std::string_view) override { return true; }
    void Add(std::string_view name) override { names.emplace_back(name); }
    Names names;
};

bool Read(platform::WatchedFolder& watch, const stdfs::path& folder) {
    AllNames sink;
    return watch.Read(folder, sink);
}

// A file held open for writing, to be written and closed later.
class Writer {
  public:
    explicit Writer(const stdfs::path& file) {
#ifdef _WIN32
        handle_ = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
#else
        fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd_, 0);
#endif
    }
    ~Writer() {
        Close();
    }
    void WriteAndClose() {
#ifdef _WIN32
        DWORD written = 0;
        EXPECT_TRUE(::WriteFile(handle_, "data", 4, &written, nullptr));
#else
        EXPECT_EQ(::write(fd_, "data", 4), 4);
#endif
        Close();
    }

  private:
    void Close() {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
        }
#else
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
#endif
    }
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
};

TEST(FolderWatch, VouchesForAnUnchangedFolderUntilAChangeAReadWouldSee) {
    struct Case {
        const char* what;
        std::function<void(const stdfs::path&)> change;
    };
    std::unique_ptr<Writer> writer;
    const Case cases[] = {
        {"new file", [](const stdfs::path& d) { WriteFile(d / "new.mp3", "x"); }},
        {"removed file", [](const stdfs::path& d) { stdfs::remove(d / "old.mp3"); }},
        {"renamed file", [](const stdfs::path& d) { stdfs::rename(d / "old.mp3", d / "renamed.mp3"); }},
        {"file moved in",
         [](const stdfs::path& d) { stdfs::rename(d / ".." / "outside.mp3", d / "in.mp3"); }},
        {"file closed after writing", [&writer](const stdfs::path&) { writer->WriteAndClose(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const stdfs::path folder = dir.path() / "shared";
        stdfs::create_directory(folder);
        WriteFile(folder / "old.mp3", "x");
        WriteFile(dir.path() / "outside.mp3", "x");
        writer = std::make_unique<Writer>(folder / "growing.mp3");

        platform::WatchedFolder watch;
        ASSERT_TRUE(Read(watch, folder));
        EXPECT_TRUE(watch.Unchanged(folder));
        EXPECT_TRUE(watch.Unchanged(folder)) << "looking changes nothing";

        c.change(folder);
        EXPECT_TRUE(Eventually([&] { return !watch.Unchanged(folder); }));
        EXPECT_FALSE(watch.Unchanged(folder)) << "a change stands until the next read";

        // Wine may hand on a change in parts (a write, then the close), so there a late part
        // can end the next watch's vouching too; it settles at a read after the last part.
        EXPECT_TRUE(Eventually([&] { return Read(watch, folder) && watch.Unchanged(folder); }));
        writer.reset();
    }
}

TEST(FolderWatch, DistrustedWatchNeverVouchesAndAListingReadsOnEveryRefresh) {
    TempDir dir;
    WriteFile(dir.path() / "a.mp3", "x");
    platform::SetFolderWatchesTrusted(false);
    struct Restore {
        ~Restore() { platform::SetFolderWatchesTrusted(true); }
    } restore;

    platform::WatchedFolder watch;
    ASSERT_TRUE(Read(watch, dir.path()));
    EXPECT_FALSE(watch.Unchanged(dir.path()));
    ASSERT_TRUE(Read(watch, dir.path()));
    EXPECT_FALSE(watch.Unchanged(dir.path()));

    Listing file1(kMp3Pattern);
    ASSERT_TRUE(file1.SetFolder(dir.text()));
    WriteFile(dir.path() / "b.mp3", "x");
    ASSERT_TRUE(file1.Refresh());
    EXPECT_EQ(EntriesOf(file1), (Names{"a.mp3", "b.mp3"}));
}

TEST(ListingWatch, ChangesMadeWhileWatchedAreListedAtTheNextRefresh) {
    TempDir dir;
    WriteFile(dir.path() / "a.mp3", "x");
    WriteFile(dir.path() / "b.txt", "x");
    Listing file1(kMp3Pattern);
    ASSERT_TRUE(file1.SetFolder(dir.text()));
    ASSERT_TRUE(file1.Refresh());
    EXPECT_EQ(EntriesOf(file1), Names{"a.mp3"});

    WriteFile(dir.path() / "c.mp3", "x");
    EXPECT_TRUE(RefreshedTo(file1, {"a.mp3", "c.mp3"}));
    stdfs::remove(dir.path() / "a.mp3");
    EXPECT_TRUE(RefreshedTo(file1, {"c.mp3"}));
    stdfs::rename(dir.path() / "b.txt", dir.path() / "b.mp3");
    EXPECT_TRUE(RefreshedTo(file1, {"b.mp3", "c.mp3"}));
    stdfs::rename(dir.path() / "c.mp3", dir.path() / "c.txt");
    EXPECT_TRUE(RefreshedTo(file1, {"b.mp3"}));
}

// Each case leaves the folder text naming another folder than the one read, holding new.mp3.
TEST(ListingWatch, AFolderReplacedUnderTheSameTextIsRead) {
    struct Case {
        const char* what;
        std::function<void(const stdfs::path& parent)> replace;
    };
    const Case cases[] = {
        {"folder renamed, another made under its name",
         [](const stdfs::path& parent) {
             stdfs::rename(parent / "shared", parent / "shared.old");
             stdfs::create_directory(parent / "shared");
         }},
        {"folder removed, another made under its name",
         [](const stdfs::path& parent) {
             stdfs::remove_all(parent / "shared");
             stdfs::create_directory(parent / "shared");
         }},
        // Nothing happens to the folder read: only its parent's name changes.
        {"parent renamed, another made under its name",
         [](const stdfs::path& parent) {
             stdfs::rename(parent, parent.string() + ".old");
             stdfs::create_directories(parent / "shared");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const stdfs::path parent = dir.path() / "parent";
        const stdfs::path text = parent / "shared" / "";
        stdfs::create_directories(text);
        WriteFile(text / "old.mp3", "x");
        Listing file1(kMp3Pattern);
        ASSERT_TRUE(file1.SetFolder(text));
        ASSERT_TRUE(file1.Refresh());
        ASSERT_EQ(EntriesOf(file1), Names{"old.mp3"});

        c.replace(parent);
        WriteFile(text / "new.mp3", "x");
        EXPECT_TRUE(RefreshedTo(file1, {"new.mp3"}));
        // And the new folder is watched in turn.
        WriteFile(text / "newer.mp3", "x");
        EXPECT_TRUE(RefreshedTo(file1, {"new.mp3", "newer.mp3"}));
    }
}

#ifndef _WIN32
TEST(ListingWatch, ALinkRepointedUnderTheSameTextIsRead) {
    TempDir dir;
    stdfs::create_directory(dir.path() / "one");
    stdfs::create_directory(dir.path() / "two");
    WriteFile(dir.path() / "one" / "one.mp3", "x");
    WriteFile(dir.path() / "two" / "two.mp3", "x");
    stdfs::create_directory_symlink("one", dir.path() / "shared");
    Listing file1(kMp3Pattern);
    ASSERT_TRUE(file1.SetFolder(dir.path() / "shared" / ""));
    ASSERT_EQ(EntriesOf(file1), Names{"one.mp3"});

    // Swapped in one step, as a user's `ln -sfn` does.
    stdfs::create_directory_symlink("two", dir.path() / "shared.new");
    stdfs::rename(dir.path() / "shared.new", dir.path() / "shared");
    ASSERT_TRUE(file1.Refresh());
    EXPECT_EQ(EntriesOf(file1), Names{"two.mp3"});
}
#endif

// The move pass on top: a file that arrives between ticks is moved at the next one, and a
// file whose move failed is tried again at the next tick, though nothing in the shared folder
// changed meanwhile.
TEST(ListingWatch, EveryTickMovesWhatLiesInTheFolderAndRetriesWhatFailed) {
    TempDir shared;
    TempDir top;
    const stdfs::path mp3 = top.path() / "mp3";
    test::FakeLiveSettings live((top.path() / "qnlset.dat"));
    live.values = {shared.text(), mp3 / "", kChecked, kUnchecked};
    platform::SetSettleTime(std::chrono::nanoseconds::zero());
    struct Restore {
        ~Restore() { platform::SetSettleTime(platform::kDefaultSettleTime); }
    } restore;
    Listing file1(kMp3Pattern);
    ASSERT_TRUE(file1.SetFolder(shared.text()));
    const auto tick = [&] { MovePass(live, file1, [](const stdfs::path&) { return true; }); };

    // No mp3 folder yet: the move fails, and the file stays listed.
    WriteFile(shared.path() / "a.mp3", "a");
    EXPECT_TRUE(Eventually([&] {
        tick();
        return EntriesOf(file1) == Names{"a.mp3"};
    }));
    EXPECT_EQ(test::NamesIn(shared.path()), Names{"a.mp3"});

    stdfs::create_directory(mp3);
    tick();
    EXPECT_EQ(test::NamesIn(shared.path()), Names{});
    EXPECT_EQ(test::NamesIn(mp3), Names{"a.mp3"});

    WriteFile(shared.path() / "b.mp3", "b");
    EXPECT_TRUE(Eventually([&] {
        tick();
        return test::NamesIn(shared.path()).empty();
    }));
    EXPECT_EQ(test::NamesIn(mp3), (Names{"a.mp3", "b.mp3"}));
}

} // namespace
} // namespace quenlith
