#include "quenlith/listing.h"

#include "quenlith/failure.h"
#include "quenlith/move_pass.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quenlith {
namespace {

using test::EntriesOf;
using test::TempDir;
using test::WriteFile;
using Names = std::vector<std::string>;
namespace stdfs = std::filesystem;

Names Listed(const stdfs::path& folder, const char* pattern) {
    Listing listing(pattern);
    EXPECT_TRUE(listing.SetFolder(folder));
    return EntriesOf(listing);
}

TEST(MatchesPattern, Cases) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const std::string manyA(60, 'a');
    const Case cases[] = {
        {"*.mp3", "song.mp3", true},
        {"*.mp3", "SONG.MP3", true}, // case folded on both sides
        {"*.MP3", "song.Mp3", true},
        {"*.mp3", ".mp3", true}, // the pattern itself does not hide dot names
        {"*.mp3", "mp3", false},
        {"*.mp3", "song.mp3.txt", false}, // anchored at the end
        {"*.mp3", "a.mp3.mp3", true},     // `*` backtracks past the first ".mp3"
        {"*.mp3", "song.mp4", false},
        {"*.mp3", "", false},
        {"*", "README", true}, // every name, with or without extension
        {"*", "", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"?.mp3", "a.mp3", true},
        {"?.mp3", "ab.mp3", false},
        {"?.mp3", ".mp3", false},
        {"?.mp3", "\xc3\xa9.mp3", true},      // `?` is one character of UTF-8, not one byte
        {"\xc3\xa9*", "\xc3\x89.mp3", false}, // non-ASCII letters are not folded
        {"\xc3\xa9*", "\xc3\xa9.MP3", true},
        {"**.mp3", "x.mp3", true},
        {"*a*a*a*a*a*a*b", manyA.c_str(), false}, // no blow-up
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
    }
}

#ifndef _WIN32
// The folder that shows every rule at once. Every name below that ends in ".mp3" except
// a.mp3, hard.mp3 and song.MP3 must stay out of both listings.
class ListingRules : public ::testing::Test {
  protected:
    void SetUp() override {
        const stdfs::path d = dir.path();
        for (const char* name : {"a.mp3", "song.MP3", "notes.txt", "README", "song.mp3.txt", "mp3",
                                 ".hidden.mp3", ".mp3", ".quenlith-1a2b3c.part"}) {
            WriteFile(d / name, "x");
        }
        stdfs::create_hard_link(d / "a.mp3", d / "hard.mp3");
        stdfs::create_directory(d / "x.mp3");
        WriteFile(d / "x.mp3" / "inner.mp3", "x"); // not directly in the folder
        stdfs::create_symlink("a.mp3", d / "link.mp3");
        stdfs::create_symlink("gone.mp3", d / "dangling.mp3");
        stdfs::create_directory_symlink("x.mp3", d / "dirlink.mp3");
        ASSERT_EQ(::mkfifo((d / "fifo.mp3").c_str(), 0644), 0);
        BindSocket(d / "socket.mp3");
        // A device node needs CAP_MKNOD, which a container may lack; the other kinds still count.
        ::mknod((d / "device.mp3").c_str(), S_IFCHR | 0644, makedev(1, 3));
    }

    static void BindSocket(const stdfs::path& where) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(where.native().size(), sizeof(addr.sun_path));
        where.native().copy(addr.sun_path, sizeof(addr.sun_path) - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);
    }

    TempDir dir;
};

TEST_F(ListingRules, OnlyVisibleRegularFilesDirectlyInTheFolder) {
    EXPECT_EQ(Listed(dir.text(), kMp3Pattern), (Names{"a.mp3", "hard.mp3", "song.MP3"}));
    EXPECT_EQ(Listed(dir.text(), kAllFilesPattern),
              (Names{"a.mp3", "hard.mp3", "mp3", "notes.txt", "README", "song.MP3", "song.mp3.txt"}));

    // Run again from a child in which readdir reports no file types, so each entry is judged
    // by fstatat instead; the shim proves it was in the way, the mark that this test ran.
    if (const char* mark = std::getenv("QUENLITH_DTYPE_SHIM_MARK")) {
        WriteFile(mark, "ran");
        using Calls = int (*)();
        const auto calls = reinterpret_cast<Calls>(::dlsym(RTLD_DEFAULT, "quenlith_dtype_shim_calls"));
        ASSERT_NE(calls, nullptr) << "shim not loaded";
        EXPECT_GT(calls(), 0);
    }
}

TEST(ListingStatFallback, SameRulesWhenTheFileSystemGivesNoTypes) {
    TempDir marks;
    const stdfs::path mark = marks.path() / "ran";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        asan += (asan.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        ::setenv("LD_PRELOAD", QUENLITH_DTYPE_SHIM, 1);
        ::setenv("QUENLITH_DTYPE_SHIM_MARK", mark.c_str(), 1);
        ::execl("/proc/self/exe", "listing_test",
                "--gtest_filter=ListingRules.OnlyVisibleRegularFilesDirectlyInTheFolder", nullptr);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the listing differs when judged by fstatat";
    EXPECT_TRUE(stdfs::exists(mark)) << "the child ran no test";
}
#else
// Hidden and system files are known by their attributes here, not by their names.
TEST(ListingRules, HiddenAndSystemAttributesAndFoldersAreNotListed) {
    TempDir dir;
    const stdfs::path& d = dir.path();
    for (const char* name : {"a.mp3", "song.MP3", "kept.mp3", "hidden.mp3", "system.mp3", "notes.txt"}) {
        WriteFile(d / name, "x");
    }
    ASSERT_TRUE(
        ::SetFileAttributesW((d / "kept.mp3").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_TRUE(::SetFileAttributesW((d / "hidden.mp3").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(::SetFileAttributesW((d / "system.mp3").c_str(), FILE_ATTRIBUTE_SYSTEM));
    stdfs::create_directory(d / "x.mp3");
    WriteFile(d / "x.mp3" / "inner.mp3", "x");

    EXPECT_EQ(Listed(dir.text(), kMp3Pattern), (Names{"a.mp3", "kept.mp3", "song.MP3"}));
    EXPECT_EQ(Listed(dir.text(), kAllFilesPattern), (Names{"a.mp3", "kept.mp3", "notes.txt", "song.MP3"}));
    ::SetFileAttributesW((d / "kept.mp3").c_str(), FILE_ATTRIBUTE_NORMAL);
}
#endif

TEST(ListingOrder, CaseFoldedWithByteOrderForTies) {
    Names expected = {
        "1.txt",
        "_x",
        "a",
        "AB",
        "Ab",
        "ab",
        "B.MP3",
        "b.mp3",
        "song 2.mp3",
        "song10.mp3",
        "zo\xc3\xab.mp3",
        "zz",
        "\xc3\x89.mp3",
        "\xc3\xa9.mp3",
    };
#ifdef _WIN32
    // Names equal but for case are one and the same name here.
    std::erase_if(expected, [](const std::string& name) {
        return name == "Ab" || name == "ab" || name == "b.mp3" || name == "\xc3\xa9.mp3";
    });
#endif
    TempDir dir;
    Names shuffled = expected;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    for (const std::string& name : shuffled) {
        WriteFile(dir.path() / test::FromBytes(name), "");
    }
    EXPECT_EQ(Listed(dir.path(), kAllFilesPattern), expected);
}

// More entries than a 16-bit count holds: the count and the order must both stay right.
TEST(ListingOrder, FortyThousandEntries) {
#ifdef _WIN32
    GTEST_SKIP() << "creating 40,000 files under Wine takes minutes: each new name is looked up "
                    "without regard to case by reading the whole folder";
#endif
    constexpr std::size_t kFiles = 40'000;
    TempDir dir;
    Names expected;
    for (std::size_t i = 0; i < kFiles; ++i) {
        std::string number = std::to_string(i);
        number.insert(0, 5 - number.size(), '0');
        expected.push_back((i % 2 ? "Track " : "track ") + number + (i % 3 ? ".mp3" : ".MP3"));
    }
    for (auto i = expected.rbegin(); i != expected.rend(); ++i) {
        WriteFile(dir.path() / *i, "");
    }
    WriteFile(dir.path() / "cover.jpg", "");

    Listing mp3Files(kMp3Pattern);
    ASSERT_TRUE(mp3Files.SetFolder(dir.path()));
    ASSERT_EQ(mp3Files.Count(), kFiles);
    EXPECT_EQ(EntriesOf(mp3Files), expected);
}

// A folder whose entries take several of the system's reads (on Windows 64 KiB of entries
// each, some 250 of these long names): none may be lost or doubled where one read ends and
// the next begins. Few enough to be made under Wine in seconds (each new name there is looked
// up by reading the whole folder).
TEST(ListingOrder, EntriesOfSeveralReads) {
    constexpr std::size_t kFiles = 700;
    const std::string longName(90, 'n');
    TempDir dir;
    Names expected;
    for (std::size_t i = 0; i < kFiles; ++i) {
        std::string number = std::to_string(i);
        number.insert(0, 3 - number.size(), '0');
        expected.push_back("download " + number + " " + longName + ".mp3");
    }
    for (auto i = expected.rbegin(); i != expected.rend(); ++i) {
        WriteFile(dir.path() / *i, "");
    }
    WriteFile(dir.path() / "notes.txt", "");

    Listing mp3Files(kMp3Pattern);
    ASSERT_TRUE(mp3Files.SetFolder(dir.path()));
    EXPECT_EQ(EntriesOf(mp3Files), expected);
    Listing allFiles(kAllFilesPattern);
    ASSERT_TRUE(allFiles.SetFolder(dir.path()));
    EXPECT_EQ(allFiles.Count(), kFiles + 1);
}

TEST(ListingFolder, StartsAtTheWorkingDirectory) {
    TempDir dir;
    WriteFile(dir.path() / "here.mp3", "");
    const stdfs::path before = stdfs::current_path();
    stdfs::current_path(dir.path());
    Listing mp3Files(kMp3Pattern);
    const bool refreshed = mp3Files.Refresh().has_value();
    stdfs::current_path(before);

    EXPECT_EQ(mp3Files.Folder(), dir.path());
    EXPECT_TRUE(refreshed);
    EXPECT_EQ(EntriesOf(mp3Files), Names{"here.mp3"});
}

TEST(ListingFolder, AcceptsAnyTextNamingAFolder) {
    TempDir dir;
    WriteFile(dir.path() / "a.mp3", "");
    std::vector<stdfs::path> texts = {dir.text(), dir.path()};
#ifndef _WIN32
    stdfs::create_directory_symlink(dir.path(), dir.path() / "via-link");
    texts.push_back(dir.path() / "via-link");
#endif
    for (const stdfs::path& text : texts) {
        Listing mp3Files(kMp3Pattern);
        EXPECT_TRUE(mp3Files.SetFolder(text)) << text;
        EXPECT_EQ(mp3Files.Folder(), text); // kept as given
        EXPECT_EQ(EntriesOf(mp3Files), Names{"a.mp3"}) << text;
    }
}

TEST(ListingFolder, FailedSetFolderKeepsFolderAndEntries) {
    TempDir dir;
    WriteFile(dir.path() / "a.mp3", "");
    Listing allFiles(kAllFilesPattern);
    ASSERT_TRUE(allFiles.SetFolder(dir.text()));
    std::vector<stdfs::path> bad_texts = {dir.path() / "missing/", dir.path() / "a.mp3", stdfs::path("")};
#ifndef _WIN32
    bad_texts.emplace_back("c:\\incoming\\"); // the default names nothing here (on Windows it may exist)
#endif
    for (const stdfs::path& bad : bad_texts) {
        EXPECT_FALSE(allFiles.SetFolder(bad)) << bad;
        EXPECT_EQ(allFiles.Folder(), dir.text());
        EXPECT_EQ(EntriesOf(allFiles), Names{"a.mp3"});
        // Pointing without reading fails the same way.
        EXPECT_FALSE(allFiles.PointAt(bad)) << bad;
        EXPECT_EQ(allFiles.Folder(), dir.text());
        EXPECT_EQ(EntriesOf(allFiles), Names{"a.mp3"});
    }
}

TEST(ListingFolder, SameTextDoesNotRereadButRefreshDoes) {
    TempDir dir;
    const stdfs::path sub = dir.path() / "shared";
    stdfs::create_directory(sub);
    WriteFile(sub / "a.mp3", "");
    Listing mp3Files(kMp3Pattern);
    ASSERT_TRUE(mp3Files.SetFolder(sub));

    WriteFile(sub / "b.mp3", "");
    EXPECT_TRUE(mp3Files.SetFolder(sub));
    EXPECT_EQ(EntriesOf(mp3Files), Names{"a.mp3"});
    // Another spelling of the same folder is another text, so it is read.
    EXPECT_TRUE(mp3Files.SetFolder(sub / ""));
    EXPECT_EQ(EntriesOf(mp3Files), (Names{"a.mp3", "b.mp3"}));

    // Same text again with the folder gone: not even its existence is checked.
    stdfs::remove_all(sub);
    EXPECT_TRUE(mp3Files.SetFolder(sub / ""));
    EXPECT_EQ(mp3Files.Count(), 2u);
    // A refresh does read, fails, and leaves the entries as they were.
    EXPECT_FALSE(mp3Files.Refresh());
    EXPECT_EQ(EntriesOf(mp3Files), (Names{"a.mp3", "b.mp3"}));
}

#ifndef _WIN32
// A folder that exists but cannot be read fails like a missing one. Root reads anything, so
// the child gives up the capabilities that let it.
TEST(ListingFolder, UnreadableFolderFailsAndKeepsEntries) {
    TempDir dir;
    const stdfs::path readable = dir.path() / "readable";
    const stdfs::path locked = dir.path() / "locked";
    stdfs::create_directory(readable);
    stdfs::create_directory(locked);
    WriteFile(readable / "a.mp3", "");
    WriteFile(locked / "b.mp3", "");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0) {
            ::_exit(2);
        }
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            data[cap / 32].effective &= ~(1u << (cap % 32));
        }
        if (::syscall(SYS_capset, &header, data) != 0) {
            ::_exit(2);
        }
        Listing mp3Files(kMp3Pattern);
        const bool ok = mp3Files.SetFolder(readable) && !mp3Files.SetFolder(locked) &&
                        mp3Files.Folder() == readable && EntriesOf(mp3Files) == Names{"a.mp3"};
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::chmod(locked.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) {
        GTEST_SKIP() << "cannot drop capabilities here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

// Live settings whose SharedFolder answers from a script, one text per read, to show how
// often and in which order the follow step reads it.
class ScriptedShared : public test::FakeLiveSettings {
  public:
    const stdfs::path& SharedFolder() const override {
        ++reads;
        if (script.empty()) {
            return values.SharedFolder;
        }
        read = script.front();
        script.pop_front();
        return read;
    }
    mutable std::deque<stdfs::path> script;
    mutable stdfs::path read; // the text of the last read from the script
    mutable int reads = 0;
};

TEST(FollowSharedFolder, FollowsChangesAndKeepsTheLastFolderThatExisted) {
    TempDir dir;
    const stdfs::path first = dir.text() / "first" / "";
    const stdfs::path second = dir.text() / "second" / "";
    stdfs::create_directory(first);
    WriteFile(first / "one.mp3", "");
    WriteFile(first / "one.txt", "");
    ScriptedShared live;
    Listing mp3Files(kMp3Pattern);
    Listing allFiles(kAllFilesPattern);

    live.values.SharedFolder = first;
    ASSERT_TRUE(FollowSharedFolder(live, allFiles, mp3Files));
    EXPECT_EQ(EntriesOf(mp3Files), Names{"one.mp3"});
    // All files are read only when they are refreshed, to be shown.
    EXPECT_EQ(allFiles.Folder(), first);
    EXPECT_EQ(allFiles.Reads(), 0u);
    EXPECT_EQ(allFiles.Count(), 0u);
    ASSERT_TRUE(allFiles.Refresh());
    EXPECT_EQ(EntriesOf(allFiles), (Names{"one.mp3", "one.txt"}));

    // Not there yet: both keep listing the first folder.
    live.values.SharedFolder = second;
    EXPECT_FALSE(FollowSharedFolder(live, allFiles, mp3Files));
    EXPECT_EQ(mp3Files.Folder(), first);
    EXPECT_EQ(allFiles.Folder(), first);
    EXPECT_EQ(EntriesOf(mp3Files), Names{"one.mp3"});

    // Created later: picked up by the next follow.
    stdfs::create_directory(second);
    WriteFile(second / "two.mp3", "");
    ASSERT_TRUE(FollowSharedFolder(live, allFiles, mp3Files));
    EXPECT_EQ(EntriesOf(mp3Files), Names{"two.mp3"});
    EXPECT_EQ(allFiles.Count(), 0u) << "the first folder's names are let go";
    ASSERT_TRUE(allFiles.Refresh());
    EXPECT_EQ(EntriesOf(allFiles), Names{"two.mp3"});
    EXPECT_EQ(allFiles.Reads(), 2u);
}

TEST(FollowSharedFolder, TakesTheFolderForEachListingAndStopsAtTheFirstFailure) {
    TempDir dir;
    const stdfs::path a = dir.text() / "a" / "";
    const stdfs::path b = dir.text() / "b" / "";
    stdfs::create_directory(a);
    stdfs::create_directory(b);
    ScriptedShared live;
    Listing mp3Files(kMp3Pattern);
    Listing allFiles(kAllFilesPattern);

    live.script = {a, b};
    EXPECT_TRUE(FollowSharedFolder(live, allFiles, mp3Files));
    EXPECT_EQ(allFiles.Folder(), a);
    EXPECT_EQ(mp3Files.Folder(), b);

    live.reads = 0;
    live.script = {dir.text() / "missing" / "", a};
    EXPECT_FALSE(FollowSharedFolder(live, allFiles, mp3Files));
    EXPECT_EQ(live.reads, 1);
    EXPECT_EQ(mp3Files.Folder(), b);
}

// The system's text for error `code` (errno; on Windows a system error code).
std::string SystemText(int code) {
#ifdef _WIN32
    ::SetLastError(static_cast<DWORD>(code));
#else
    errno = code;
#endif
    return platform::LastErrorText();
}

#ifdef _WIN32
constexpr int kNotFound = ERROR_FILE_NOT_FOUND;
constexpr int kNotAFolder = ERROR_DIRECTORY;
#else
constexpr int kNotFound = ENOENT;
constexpr int kNotAFolder = ENOTDIR;
#endif

// A shared folder that cannot be followed is told with the system's reason, by the follow
// (whichever listing's step failed) and by the pass's judgement of the folders alike.
TEST(FollowSharedFolder, SaysTheSystemsReasonForAFolderItCannotFollow) {
    TempDir dir;
    WriteFile(dir.path() / "a.mp3", "");
    struct Case {
        const char* what;
        stdfs::path text;
        int error; // 0: whatever the system says, as long as it says something
    };
    const Case cases[] = {
        {"a missing folder", dir.text() / "missing" / "", kNotFound},
        {"a file", dir.path() / "a.mp3", kNotAFolder},
#ifndef _WIN32
        {"a file, with a separator", dir.text() / "a.mp3" / "", kNotAFolder},
#else
        {"a file, with a separator", dir.text() / "a.mp3" / "", 0},
#endif
        {"the empty text", stdfs::path(), 0},
    };
    const std::string unknown = "the reason is not known";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto check = [&](const Failure& why, const char* step) {
            EXPECT_EQ(why.step, step);
            EXPECT_EQ(why.path, c.text);
            if (c.error != 0) {
                EXPECT_EQ(why.reason, SystemText(c.error));
            } else {
                EXPECT_NE(why.reason, unknown);
                EXPECT_NE(why.reason, SystemText(0));
                EXPECT_FALSE(why.reason.empty());
            }
        };
        Listing mp3Files(kMp3Pattern);
        Listing allFiles(kAllFilesPattern);
        // The listing of all files fails first, as it is pointed first.
        test::FakeLiveSettings live;
        live.values.SharedFolder = c.text;
        live.values.Mp3Folder = dir.text();
        Expected<void> followed = FollowSharedFolder(live, allFiles, mp3Files);
        EXPECT_FALSE(followed);
        check(followed.error(), "read the shared folder");
        // The mp3 listing's read fails, the other listing having taken its text already.
        ScriptedShared scripted;
        scripted.script = {dir.text(), c.text};
        followed = FollowSharedFolder(scripted, allFiles, mp3Files);
        EXPECT_FALSE(followed);
        check(followed.error(), "read the shared folder");
        // A pass judges a folder only once its text ends in the separator.
        if (!c.text.empty() && c.text.native().back() == stdfs::path::preferred_separator) {
            check(PassFoldersFault(live, mp3Files), "read the shared folder");
        }
    }
}

#ifndef _WIN32
// A folder that this user may not read: the follow and the pass say so. Root reads anything, so
// the child gives up the capabilities that let it.
TEST(FollowSharedFolder, SaysPermissionDeniedForAFolderItMayNotRead) {
    TempDir dir;
    const stdfs::path locked = dir.text() / "locked" / "";
    stdfs::create_directory(locked);
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0) {
            ::_exit(2);
        }
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            data[cap / 32].effective &= ~(1u << (cap % 32));
        }
        if (::syscall(SYS_capset, &header, data) != 0) {
            ::_exit(2);
        }
        const Failure denied{"read the shared folder", locked, "Permission denied"};
        test::FakeLiveSettings live;
        live.values = {locked, dir.text(), kChecked, kUnchecked};
        Listing mp3Files(kMp3Pattern);
        Listing allFiles(kAllFilesPattern);
        const Expected<void> followed = FollowSharedFolder(live, allFiles, mp3Files);
        const Failure& why = followed.error();
        const bool ok = !followed && why == denied && PassFoldersFault(live, mp3Files) == denied;
        if (!ok) {
            std::fprintf(stderr, "follow: %s\npass: %s\n", Describe(why).c_str(),
                         Describe(PassFoldersFault(live, mp3Files)).c_str());
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::chmod(locked.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) {
        GTEST_SKIP() << "cannot drop capabilities here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

} // namespace
} // namespace quenlith
