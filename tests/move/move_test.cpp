#include "move_fixture.h"
#include "quenlith/listing.h"
#include "quenlith/move_batch.h"
#include "quenlith/move_pass.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace quenlith {
namespace {

using test::NamesIn;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

using MovePassTest = test::MovePassFixture;

TEST_F(MovePassTest, MovesOnlyMp3FilesInNameOrderAnnouncingEachAfterItsDelete) {
    for (const char* name : {"b.mp3", "A.mp3", "c.mp3", "D.MP3", "song.txt"}) {
        WriteFile(Shared(name), std::string("data of ") + name);
    }
    live.values.ShowAlert = kChecked;
    std::vector<std::string> seen;
    MovePass(live, file1, [&](const std::filesystem::path& text) {
        const std::string name = text.string().substr(0, text.string().find(' '));
        // By the time the user reads the alert the file has left the shared folder.
        EXPECT_FALSE(std::filesystem::exists(Shared(name))) << name;
        EXPECT_EQ(ReadFile(Mp3(name)), "data of " + name);
        seen.push_back(text.string());
        return true;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"A.mp3 has been transfered.", "b.mp3 has been transfered.",
                                              "c.mp3 has been transfered.", "D.MP3 has been transfered."}));
    EXPECT_EQ(NamesIn(shared.path()), std::vector<std::string>{"song.txt"});
    EXPECT_EQ(NamesIn(mp3.path()), (std::vector<std::string>{"A.mp3", "D.MP3", "b.mp3", "c.mp3"}));
}

TEST_F(MovePassTest, EmptySharedFolderDoesNothing) {
    live.values.ShowAlert = kChecked;
    Pass();
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(NamesIn(mp3.path()).empty());
}

// The pass refreshes its listing every time, but moves nothing unless "Move files" is
// exactly 1 and the source paths are right.
TEST_F(MovePassTest, CasesThatMoveNothing) {
    struct Case {
        const char* what;
        CheckState move_files;
        bool drop_separator;
    };
    const Case cases[] = {
        {"move files off", kUnchecked, false},
        {"move files grayed", kGrayed, false},
        {"shared folder without its trailing separator", kChecked, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        Listing listing(kMp3Pattern);
        ASSERT_TRUE(listing.SetFolder(folder.text()));
        WriteFile(folder.path() / "a.mp3", "a");
        live.values = {c.drop_separator ? folder.path() : folder.text(), mp3.text(), c.move_files, kChecked};
        MovePass(live, listing, [this](const std::filesystem::path& text) {
            alerts.push_back(text.string());
            return true;
        });
        EXPECT_EQ(listing.Count(), 1u);
        EXPECT_EQ(ReadFile(folder.path() / "a.mp3"), "a");
        EXPECT_TRUE(NamesIn(mp3.path()).empty());
        EXPECT_TRUE(alerts.empty());
    }
}

// The pass reads only files that its listing found in the shared folder and writes only into
// the mp3 folder. A folder text without its trailing separator still lists the folder, but
// joined to a name it names a file beside the folder ("sh" and "a.mp3" make "sha.mp3"): such a
// text moves nothing, and so does a shared text that the listing has not followed. The folder
// texts are read for every file, so a text that loses its separator mid-pass ends the pass
// there, the files before it moved.
TEST_F(MovePassTest, ReadsAndWritesOnlyInsideTheTwoFolders) {
    struct Case {
        const char* what;
        const char* listed;    // the listing's folder, each text inside the top folder
        const char* shared;    // SharedFolder
        const char* mp3;       // Mp3Folder
        const char* mp3_later; // Mp3Folder from the first alert on, if not null
        std::size_t moved;     // of a.mp3 and b.mp3, in order
    };
    const Case cases[] = {
        {"shared text without its separator, beside sha.mp3", "sh", "sh", "m/", nullptr, 0},
        {"mp3 text without its separator, beside ma.mp3", "sh/", "sh/", "m", nullptr, 0},
        {"shared text changed to a folder the listing has not followed", "sh/", "other/", "m/", nullptr, 0},
        {"mp3 text loses its separator after the first file", "sh/", "sh/", "m/", "m", 1},
        {"both texts with their separators", "sh/", "sh/", "m/", nullptr, 2},
    };
    const std::vector<std::string> names = {"a.mp3", "b.mp3"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir top;
        const auto text = [&top](const char* inside) {
            std::filesystem::path folder = top.text();
            folder += inside;
            return folder;
        };
        std::filesystem::create_directory(top.path() / "sh");
        std::filesystem::create_directory(top.path() / "m");
        std::filesystem::create_directory(top.path() / "other");
        for (const auto& name : names) {
            WriteFile(top.path() / "sh" / name, "listed " + name);
            WriteFile(top.path() / "other" / name, "other " + name);
            WriteFile(top.path() / ("sh" + name), "beside " + name);
            WriteFile(top.path() / ("m" + name), "beside " + name);
        }
        Listing listing(kMp3Pattern);
        ASSERT_TRUE(listing.SetFolder(text(c.listed)));
        live.values = {text(c.shared), text(c.mp3), kChecked, kChecked};
        alerts.clear();
        MovePass(live, listing, [&](const std::filesystem::path& shown) {
            alerts.push_back(shown.string());
            if (c.mp3_later != nullptr) {
                live.values.Mp3Folder = text(c.mp3_later);
            }
            return true;
        });

        EXPECT_EQ(NamesIn(top.path()),
                  (std::vector<std::string>{"m", "ma.mp3", "mb.mp3", "other", "sh", "sha.mp3", "shb.mp3"}));
        std::vector<std::string> moved, stayed, shown;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[i];
            EXPECT_EQ(ReadFile(top.path() / ("sh" + name)), "beside " + name);
            EXPECT_EQ(ReadFile(top.path() / ("m" + name)), "beside " + name);
            EXPECT_EQ(ReadFile(top.path() / "other" / name), "other " + name);
            const std::filesystem::path now = top.path() / (i < c.moved ? "m" : "sh") / name;
            EXPECT_EQ(ReadFile(now), "listed " + name);
            (i < c.moved ? moved : stayed).push_back(name);
            if (i < c.moved) {
                shown.push_back(name + kMovedSuffix);
            }
        }
        EXPECT_EQ(NamesIn(top.path() / "m"), moved);
        EXPECT_EQ(NamesIn(top.path() / "sh"), stayed);
        EXPECT_EQ(alerts, shown);
    }
}

// Where a folder text joined to a name stays inside the folder. A root is a folder ending in its
// separator; on Windows "\" and "/" both separate, and "C:" is a drive's current folder, which
// no separator ends.
TEST(JoinsInside, TheTextEndsInASeparatorAndTheNameIsPlain) {
    struct Case {
        const char* what;
        const char* folder;
        const char* name;
        bool inside;
    };
    const Case cases[] = {
        {"folder with its separator", "/music/", "a.mp3", true},
        {"root", "/", "a.mp3", true},
        {"doubled separator", "/music//", "a.mp3", true},
        {"relative folder with its separator", "music/", "a.mp3", true},
        {"folder without its separator", "/music", "a.mp3", false},
        {"empty text", "", "a.mp3", false},
        {"text ending in a dot", "/music/.", "a.mp3", false},
        {"empty name", "/music/", "", false},
        {"dot", "/music/", ".", false},
        {"dot dot", "/music/", "..", false},
        {"name with a separator", "/music/", "sub/a.mp3", false},
#ifdef _WIN32
        {"backslash", "C:\\music\\", "a.mp3", true},
        {"drive root", "C:\\", "a.mp3", true},
        {"drive root with a slash", "C:/", "a.mp3", true},
        {"server share", "\\\\server\\share\\", "a.mp3", true},
        {"drive alone", "C:", "a.mp3", false},
        {"drive-relative folder without its separator", "C:music", "a.mp3", false},
        {"name with a backslash", "C:\\music\\", "sub\\a.mp3", false},
        {"name with a drive or stream colon", "C:\\music\\", "a.mp3:b", false},
#else
        {"backslash is a name's character", "/music\\", "a.mp3", false},
        {"name with a backslash", "/music/", "a\\b.mp3", true},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(JoinsInside(test::FromBytes(c.folder), test::FromBytes(c.name)), c.inside);
    }
}

TEST_F(MovePassTest, ReplacesAFileOfTheSameNameInTheMp3Folder) {
    WriteFile(Mp3("song.mp3"), "an older and longer song");
    WriteFile(Shared("song.mp3"), "new");
    Pass();
    EXPECT_EQ(ReadFile(Mp3("song.mp3")), "new");
    EXPECT_TRUE(NamesIn(shared.path()).empty());
    EXPECT_EQ(NamesIn(mp3.path()), std::vector<std::string>{"song.mp3"});
}

// A copy that fails at file k ends the pass: the files before k are moved, k and every later
// one stay where they were, and no temporary file is left. A folder of the file's name in the
// mp3 folder makes exactly that copy fail. Positions cover the first file, a batch's first
// file and the middle of a larger batch.
TEST_F(MovePassTest, CopyFailureAtOneFileMovesTheFilesBeforeItOnly) {
    struct Case {
        std::size_t failing;
        bool alerts;
    };
    const Case cases[] = {{0, false}, {1, false}, {1, true}, {17, false}, {29, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("failing file " + std::to_string(c.failing) + (c.alerts ? " with alerts" : ""));
        TempDir from;
        TempDir to;
        Listing listing(kMp3Pattern);
        ASSERT_TRUE(listing.SetFolder(from.text()));
        std::vector<std::string> names;
        for (int i = 0; i < 30; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%02d.mp3", i);
            names.emplace_back(name);
            WriteFile(from.path() / name, name);
        }
        std::filesystem::create_directory(to.path() / names[c.failing]);
        live.values = {from.text(), to.text(), kChecked, c.alerts ? kChecked : kUnchecked};
        alerts.clear();
        MovePass(live, listing, [this](const std::filesystem::path& text) {
            alerts.push_back(text.string());
            return true;
        });

        std::vector<std::string> moved(names.begin(), names.begin() + static_cast<long>(c.failing));
        std::vector<std::string> stayed(names.begin() + static_cast<long>(c.failing), names.end());
        EXPECT_EQ(NamesIn(from.path()), stayed);
        std::vector<std::string> in_mp3 = moved;
        in_mp3.push_back(names[c.failing]); // the folder that blocked it
        EXPECT_EQ(NamesIn(to.path()), in_mp3);
        for (const auto& name : moved) {
            EXPECT_EQ(ReadFile(to.path() / name), name);
        }
        for (const auto& name : stayed) {
            EXPECT_EQ(ReadFile(from.path() / name), name);
        }
        EXPECT_EQ(alerts.size(), c.alerts ? c.failing : 0u);
    }
}

// While alerts are on, each file is committed alone and announced before the next one is
// copied, so an alert that cannot be shown leaves every later file in the shared folder, with
// no copy or temporary of it in the mp3 folder.
TEST_F(MovePassTest, AlertThatCannotBeShownEndsThePassAfterItsFile) {
    struct Case {
        const char* what;
        int failing; // the alert that returns false, from 1
    };
    const Case cases[] = {
        {"the first alert fails", 1},
        {"the second alert fails, after a first file committed alone", 2},
        {"the last alert fails", 3},
    };
    const std::vector<std::string> names = {"a.mp3", "b.mp3", "c.mp3"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir from;
        TempDir to;
        Listing listing(kMp3Pattern);
        ASSERT_TRUE(listing.SetFolder(from.text()));
        for (const auto& name : names) {
            WriteFile(from.path() / name, name);
        }
        live.values = {from.text(), to.text(), kChecked, kChecked};
        int shown = 0;
        MovePass(live, listing, [&](const std::filesystem::path&) { return ++shown < c.failing; });
        EXPECT_EQ(shown, c.failing);
        const std::vector<std::string> moved(names.begin(), names.begin() + c.failing);
        const std::vector<std::string> stayed(names.begin() + c.failing, names.end());
        EXPECT_EQ(NamesIn(to.path()), moved);
        EXPECT_EQ(NamesIn(from.path()), stayed);
        for (const auto& name : stayed) {
            EXPECT_EQ(ReadFile(from.path() / name), name);
        }
    }
}

// Settings other than "Move files" are read again for every file: a change made while an
// alert waits applies to the next file.
TEST_F(MovePassTest, ReadsTheFoldersAndShowAlertAgainForEveryFile) {
    TempDir other;
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
        WriteFile(Shared(name), name);
    }
    live.values.ShowAlert = kChecked;
    MovePass(live, file1, [&](const std::filesystem::path& text) {
        alerts.push_back(text.string());
        live.values.Mp3Folder = other.text();
        live.values.ShowAlert = kUnchecked;
        return true;
    });
    EXPECT_EQ(alerts, std::vector<std::string>{"a.mp3 has been transfered."});
    EXPECT_EQ(NamesIn(mp3.path()), std::vector<std::string>{"a.mp3"});
    EXPECT_EQ(NamesIn(other.path()), (std::vector<std::string>{"b.mp3", "c.mp3"}));
    EXPECT_TRUE(NamesIn(shared.path()).empty());
}

// Past 32,767 entries a 16-bit count would wrap and stop every pass before its first file.
// A file whose status changed within the settle time may have a writer that the in-use checks
// cannot see yet (it has only just been created): it waits for a later pass, which moves it
// once it has settled. The pass goes on with the files after it.
TEST_F(MovePassTest, FileChangedWithinTheSettleTimeWaitsForALaterPass) {
    WriteFile(Shared("a.mp3"), "a");
    platform::SetSettleTime(std::chrono::hours(1));
    live.values.ShowAlert = kChecked;
    Pass();
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(NamesIn(shared.path()), std::vector<std::string>{"a.mp3"});
    EXPECT_TRUE(NamesIn(mp3.path()).empty());
    platform::SetSettleTime(std::chrono::nanoseconds::zero());
    Pass();
    EXPECT_EQ(alerts, std::vector<std::string>{"a.mp3 has been transfered."});
    EXPECT_EQ(ReadFile(Mp3("a.mp3")), "a");
}

TEST_F(MovePassTest, OnePassMovesFortyThousandFiles) {
#ifdef _WIN32
    GTEST_SKIP() << "creating 40,000 files under Wine takes many minutes: each new name is looked up "
                    "without regard to case by reading the whole folder";
#endif
    constexpr int kFiles = 40000;
    // Appended: GCC 12 at -O3 warns (-Wrestrict) about "s" + std::to_string(i), a false positive.
    const auto name = [](int i) { return std::string("s").append(std::to_string(i)).append(".mp3"); };
    for (int i = 0; i < kFiles; ++i) {
        WriteFile(Shared(name(i)), std::to_string(i));
    }
    Pass();
    EXPECT_TRUE(NamesIn(shared.path()).empty());
    EXPECT_EQ(NamesIn(mp3.path()).size(), static_cast<std::size_t>(kFiles));
    for (int i : {0, 32767, 32768, kFiles - 1}) {
        EXPECT_EQ(ReadFile(Mp3(name(i))), std::to_string(i));
    }
}

// A crash between copy and rename leaves a hidden temporary in the mp3 folder; the next pass
// that moves into that folder removes it. A user's own hidden file stays.
TEST_F(MovePassTest, RemovesStaleTemporariesLeftByACrash) {
    const std::string stale =
        std::string(platform::kMoveTempPrefix) + "0123456789abcdef" + platform::kMoveTempSuffix;
    WriteFile(Mp3(stale), "half a song");
    WriteFile(Mp3(".hidden"), "mine");
    WriteFile(Shared("a.mp3"), "a");
    Pass();
    EXPECT_EQ(NamesIn(mp3.path()), (std::vector<std::string>{".hidden", "a.mp3"}));
}

} // namespace
} // namespace quenlith
