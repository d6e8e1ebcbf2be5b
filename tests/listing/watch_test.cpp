// The watch that lets a refresh skip reading a folder in which nothing changed.
#include "quenlith/file_system.h"
#include "quenlith/listing.h"
#include "quenlith/move_batch.h"
#include "quenlith/move_pass.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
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

// Judges for a bare watch: every named change matters, or none does.
struct EveryChange : platform::ChangeJudge {
    bool Matters(std::string_view, platform::NameChange) const override { return true; }
};
struct NoChange : platform::ChangeJudge {
    bool Matters(std::string_view, platform::NameChange) const override { return false; }
};

bool Read(platform::WatchedFolder& watch, const stdfs::path& folder) {
    AllNames sink;
    return watch.Read(folder, sink).has_value();
}

// A file open for writing, written to while it stays open.
class Writer {
  public:
    explicit Writer(const stdfs::path& file) {
#ifdef _WIN32
        handle_ = ::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
#else
        fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        EXPECT_GE(fd_, 0);
#endif
    }
    ~Writer() {
#ifdef _WIN32
        ::CloseHandle(handle_);
#else
        ::close(fd_);
#endif
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void Write() {
#ifdef _WIN32
        DWORD written = 0;
        EXPECT_TRUE(::WriteFile(handle_, "data", 4, &written, nullptr));
#else
        EXPECT_EQ(::write(fd_, "data", 4), 4);
#endif
    }

  private:
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
};

// What a download client does to a file: chunks appended, the file closed after each.
void AppendInChunks(const stdfs::path& file) {
    for (int chunk = 0; chunk < 3; ++chunk) {
        Writer(file).Write();
    }
}

TEST(FolderWatch, VouchesForAnUnchangedFolderUntilAChangeAReadWouldSee) {
    struct Case {
        const char* what;
        std::function<void(const stdfs::path&)> change;
    };
    const Case cases[] = {
        {"new file", [](const stdfs::path& d) { WriteFile(d / "new.mp3", "x"); }},
        {"removed file", [](const stdfs::path& d) { stdfs::remove(d / "old.mp3"); }},
        {"renamed file", [](const stdfs::path& d) { stdfs::rename(d / "old.mp3", d / "renamed.mp3"); }},
        {"file moved in",
         [](const stdfs::path& d) { stdfs::rename(d / ".." / "outside.mp3", d / "in.mp3"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const stdfs::path folder = dir.path() / "shared";
        stdfs::create_directory(folder);
        WriteFile(folder / "old.mp3", "x");
        WriteFile(dir.path() / "outside.mp3", "x");

        platform::WatchedFolder watch;
        const EveryChange every;
        ASSERT_TRUE(Read(watch, folder));
        EXPECT_TRUE(watch.Unchanged(folder, every));
        EXPECT_TRUE(watch.Unchanged(folder, every)) << "looking changes nothing";

        c.change(folder);
        EXPECT_TRUE(Eventually([&] { return !watch.Unchanged(folder, every); }));
        EXPECT_FALSE(watch.Unchanged(folder, every)) << "a change stands until the next read";

        // Wine may hand on a change in parts, so there a late part can end the next watch's
        // vouching too; it settles at a read after the last part.
        EXPECT_TRUE(Eventually([&] { return Read(watch, folder) && watch.Unchanged(folder, every); }));
    }
}

// Some losses no judge is asked about: the watch cannot name what it lost, nor tell what a
// change to the folder itself did to a read of it.
TEST(FolderWatch, ChangesTheWatchCannotNameVoidItWhateverTheJudgeSays) {
    struct Case {
        const char* what;
        std::function<void(const stdfs::path&)> change;
    };
    const Case cases[] = {
#ifndef _WIN32
        {"more changes than the kernel keeps",
         [](const stdfs::path& d) {
             std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
             long events = 16384;
             limit >> events;
             // Each round queues two events, a create and a delete.
             for (long i = 0; i < events / 2 + 1; ++i) {
                 WriteFile(d / "x.part", "");
                 stdfs::remove(d / "x.part");
             }
         }},
        {"the folder's own permissions",
         [](const stdfs::path& d) {
             stdfs::permissions(d, stdfs::perms::others_read, stdfs::perm_options::remove);
         }},
#endif
        {"the folder replaced under its text",
         [](const stdfs::path& d) {
             stdfs::rename(d, d.string() + ".old");
             stdfs::create_directory(d);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const stdfs::path folder = dir.path() / "shared";
        stdfs::create_directory(folder);
        platform::WatchedFolder watch;
        const NoChange none;
        ASSERT_TRUE(Read(watch, folder));
        WriteFile(folder / "judged.mp3", "x");
        ASSERT_TRUE(watch.Unchanged(folder, none)) << "a named change that does not matter";

        c.change(folder);
        EXPECT_TRUE(Eventually([&] { return !watch.Unchanged(folder, none); }));
    }
}

// Which changes make the next refresh read the folder: those that could alter what the listing
// holds, and no others. A download client writing beside the listed files changes nothing
// that a listing of mp3 files holds.
TEST(ListingWatch, ARefreshReadsTheFolderOnlyAfterAChangeThatCouldAlterTheListing) {
    struct Case {
        const char* what;
        const char* pattern;
        std::function<void(const stdfs::path& folder, const stdfs::path& outside)> change;
        bool reads;
    };
    using P = const stdfs::path&;
    const Case cases[] = {
        // Names the listing wants, made or gone.
        {"mp3 file made", kMp3Pattern, [](P d, P) { WriteFile(d / "new.mp3", "x"); }, true},
        {"mp3 file made, upper case", kMp3Pattern, [](P d, P) { WriteFile(d / "NEW.MP3", "x"); }, true},
        {"listed file removed", kMp3Pattern, [](P d, P) { stdfs::remove(d / "held.mp3"); }, true},
        {"listed file renamed", kMp3Pattern, [](P d, P) { stdfs::rename(d / "held.mp3", d / "other.mp3"); },
         true},
        {"listed file renamed out of the pattern", kMp3Pattern,
         [](P d, P) { stdfs::rename(d / "held.mp3", d / "held.txt"); }, true},
        {"file renamed into the pattern", kMp3Pattern,
         [](P d, P) { stdfs::rename(d / "notes.txt", d / "notes.mp3"); }, true},
        {"finished download renamed into the pattern", kMp3Pattern,
         [](P d, P) { stdfs::rename(d / "song.mp3.part", d / "song.mp3"); }, true},
        {"mp3 file moved in", kMp3Pattern, [](P d, P o) { stdfs::rename(o / "in.mp3", d / "in.mp3"); }, true},
        {"listed file moved out", kMp3Pattern,
         [](P d, P o) { stdfs::rename(d / "held.mp3", o / "held.mp3"); }, true},
        {"listed file replaced by a rename over it", kMp3Pattern,
         [](P d, P o) { stdfs::rename(o / "in.mp3", d / "held.mp3"); }, true},
        {"other file made, where all files are listed", kAllFilesPattern,
         [](P d, P) { WriteFile(d / "new.txt", "x"); }, true},
        {"other file removed, where all files are listed", kAllFilesPattern,
         [](P d, P) { stdfs::remove(d / "song.mp3.part"); }, true},
#ifndef _WIN32
        {"file taken aside by a move", kMp3Pattern,
         [](P d, P) {
             stdfs::rename(d / "held.mp3", d / (std::string(platform::kAsidePrefix) + "1-held.mp3"));
         },
         true},
        {"aside file made", kMp3Pattern,
         [](P d, P) { WriteFile(d / (std::string(platform::kAsidePrefix) + "1-x.txt"), "x"); }, true},
#endif
        // Changes that no listing of mp3 files can show.
        {"download appended to and closed, chunk after chunk", kMp3Pattern,
         [](P d, P) { AppendInChunks(d / "song.mp3.part"); }, false},
        {"download written while it stays open", kMp3Pattern,
         [](P d, P) {
             Writer writer(d / "song.mp3.part");
             writer.Write();
             writer.Write();
         },
         false},
        {"listed file appended to and closed", kMp3Pattern, [](P d, P) { AppendInChunks(d / "held.mp3"); },
         false},
        {"other file made, renamed and removed", kMp3Pattern,
         [](P d, P) {
             WriteFile(d / "a.txt", "x");
             stdfs::rename(d / "a.txt", d / "b.txt");
             stdfs::remove(d / "b.txt");
         },
         false},
        {"folder made beside the files", kMp3Pattern, [](P d, P) { stdfs::create_directory(d / "sub"); },
         false},
        {"file made in a folder inside", kMp3Pattern,
         [](P d, P) { WriteFile(d / "inner" / "deep.mp3", "x"); }, false},
#ifndef _WIN32
        // Under Wine a change of times comes as one of attributes, which may hide a file.
        {"listed file's times changed", kMp3Pattern,
         [](P d, P) {
             stdfs::last_write_time(d / "held.mp3",
                                    stdfs::last_write_time(d / "held.mp3") - std::chrono::hours(1));
         },
         false},
        {"listed file's permissions changed", kMp3Pattern,
         [](P d, P) {
             stdfs::permissions(d / "held.mp3", stdfs::perms::others_read, stdfs::perm_options::remove);
         },
         false},
        {"hidden file made, written and removed", kMp3Pattern,
         [](P d, P) {
             AppendInChunks(d / ".hidden.mp3");
             stdfs::remove(d / ".hidden.mp3");
         },
         false},
        {"hidden file, where all files are listed", kAllFilesPattern,
         [](P d, P) { WriteFile(d / ".hidden", "x"); }, false},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const stdfs::path folder = dir.path() / "shared";
        const stdfs::path outside = dir.path() / "outside";
        stdfs::create_directories(folder / "inner");
        stdfs::create_directory(outside);
        WriteFile(folder / "held.mp3", "x");
        WriteFile(folder / "notes.txt", "x");
        WriteFile(folder / "song.mp3.part", "x");
        WriteFile(outside / "in.mp3", "x");
        Listing listing(c.pattern);
        ASSERT_TRUE(listing.SetFolder(folder));
        // A bare watch beside it, which every named change voids: once it has seen the mark
        // made after the change, the change has reached the listing's watch as well.
        platform::WatchedFolder marked;
        ASSERT_TRUE(Read(marked, folder));
        ASSERT_TRUE(listing.Refresh());
        const std::uint64_t reads = listing.Reads();
        ASSERT_TRUE(listing.Refresh());
        ASSERT_EQ(listing.Reads(), reads) << "an unchanged folder is not read";

        c.change(folder, outside);
        if (c.reads) {
            EXPECT_TRUE(Eventually([&] { return listing.Refresh() && listing.Reads() > reads; }));
        } else {
#ifdef _WIN32
            // The mark must not count for the listing itself.
            const EveryChange every;
            WriteFile(folder / "inner" / "mark", "");
            stdfs::rename(folder / "inner" / "mark", folder / "mark.txt");
            ASSERT_TRUE(Eventually([&] { return !marked.Unchanged(folder, every); }));
#endif
            ASSERT_TRUE(listing.Refresh());
            EXPECT_EQ(listing.Reads(), reads);
        }
        // Whatever it did, the listing holds what a read finds now.
        Listing fresh(c.pattern);
        ASSERT_TRUE(fresh.SetFolder(folder));
        EXPECT_EQ(EntriesOf(listing), EntriesOf(fresh));
        EXPECT_EQ(listing.HoldsAsideFiles(), fresh.HoldsAsideFiles());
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
    EXPECT_FALSE(watch.Unchanged(dir.path(), NoChange()));
    ASSERT_TRUE(Read(watch, dir.path()));
    EXPECT_FALSE(watch.Unchanged(dir.path(), NoChange()));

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
    platform::SetResumeTime(std::chrono::nanoseconds::zero());
    struct Restore {
        ~Restore() {
            platform::SetSettleTime(platform::kDefaultSettleTime);
            platform::SetResumeTime(platform::kDefaultResumeTime);
        }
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
