// The move pass against real links, real writers in other processes and real faults: a full
// file system, missing privileges, an undeletable file and failing system calls.
#include "move_fixture.h"
#include "processes.h"
#include "quenlith/file_system.h"
#include "quenlith/listing.h"
#include "quenlith/move_pass.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quenlith {
namespace {

using test::Bytes;
using test::Child;
using test::HasTool;
using test::NamesIn;
using test::Quote;
using test::ReadFile;
using test::Shell;
using test::TempDir;
using test::WaitFor;
using test::WriteFile;

// strace before a command: the leak checker of a sanitizer build cannot run under ptrace.
const std::string kStrace = "env ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" strace -f -qq ";

std::string OnePass(const TempDir& shared, const TempDir& mp3) {
    return std::string(QUENLITH_ONE_PASS) + " " + Quote(shared.text()) + " " + Quote(mp3.text());
}

// Waits until the marker file exists.
bool WaitFor(const std::filesystem::path& marker) {
    return test::WaitFor([&] { return std::filesystem::exists(marker); });
}

// A folder on another file system than the temporary folder (a tmpfs at /dev/shm), where a move
// has to copy.
class OtherFileSystemDir {
  public:
    OtherFileSystemDir() {
        struct stat shm {};
        struct stat tmp {};
        if (::stat("/dev/shm", &shm) == 0 &&
            ::stat(std::filesystem::temp_directory_path().c_str(), &tmp) == 0 && shm.st_dev != tmp.st_dev &&
            ::access("/dev/shm", W_OK) == 0) {
            dir_.emplace("/dev/shm");
        }
    }
    bool valid() const { return dir_.has_value(); }
    const TempDir& dir() const { return *dir_; }

  private:
    std::optional<TempDir> dir_;
};

class MovePosixTest : public test::MovePassFixture {
  protected:
    // The mp3 folder: on the shared folder's file system, where a move renames, or on another,
    // where it copies.
    const TempDir& Mp3Folder(bool across) {
        if (across && !other.valid()) {
            ADD_FAILURE() << "no second file system (/dev/shm) to test the copy on";
        }
        return across && other.valid() ? other.dir() : mp3;
    }

    TempDir outside; // a folder beside both, for links that lead out of them
    OtherFileSystemDir other;
};

// Within one file system the file itself moves (it keeps its inode, so no byte is read or
// written); onto another it is copied, with its time and permission bits.
TEST_F(MovePosixTest, OneFileSystemRenamesAndAnotherCopies) {
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "another file system" : "one file system");
        const TempDir& to = Mp3Folder(across);
        live.values.Mp3Folder = to.text();
        WriteFile(Shared("a.mp3"), "a");
        ASSERT_EQ(::chmod(Shared("a.mp3").c_str(), 0640), 0);
        struct stat before {};
        ASSERT_EQ(::stat(Shared("a.mp3").c_str(), &before), 0);
        Pass();
        struct stat after {};
        ASSERT_EQ(::stat((to.path() / "a.mp3").c_str(), &after), 0);
        EXPECT_EQ(after.st_dev == before.st_dev && after.st_ino == before.st_ino, !across);
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_TRUE(NamesIn(shared.path()).empty());
        EXPECT_EQ(NamesIn(to.path()), std::vector<std::string>{"a.mp3"});
    }
}

// What a pass flushes, counted by strace: a rename writes no data, so a pass that only renames
// flushes no file system and its two folders once, however many files it moves; a pass that
// copies flushes the mp3 folder's file system and folder after its first copy (which the pass
// makes alone, as a read-only shared folder then costs one copy) and once for the rest.
TEST_F(MovePosixTest, FlushesOfAPass) {
    if (!HasTool("strace")) {
        GTEST_SKIP() << "needs strace";
    }
    const struct {
        const char* what;
        bool across;
        int files;
        int syncfs;
        int fsync;
    } cases[] = {
        {"one file renamed", false, 1, 0, 2},
        {"three files renamed: one round of flushes", false, 3, 0, 2},
        {"one file copied", true, 1, 1, 1},
        {"three files copied: the first alone, then the rest", true, 3, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir from;
        const TempDir& parent = Mp3Folder(c.across);
        TempDir to(parent.path());
        for (int i = 0; i < c.files; ++i) {
            WriteFile(from.path() / (std::to_string(i) + ".mp3"), "x");
        }
        const TempDir trace;
        const std::filesystem::path log = trace.path() / "trace";
        ASSERT_EQ(
            Shell(kStrace + "-e trace=syncfs,fsync -o " + Quote(log.native()) + " " + OnePass(from, to)), 0);
        EXPECT_EQ(NamesIn(to.path()).size(), static_cast<std::size_t>(c.files));
        const std::string calls = ReadFile(log);
        const auto count = [&](const std::regex& call) {
            return std::distance(std::sregex_iterator(calls.begin(), calls.end(), call),
                                 std::sregex_iterator());
        };
        EXPECT_EQ(count(std::regex(R"(\bsyncfs\()")), c.syncfs) << calls;
        EXPECT_EQ(count(std::regex(R"(\bfsync\()")), c.fsync) << calls;
    }
}

// Programs started in different folders may share one mp3 folder. The clean-up of temporaries
// left by a crash leaves alone the one that another running pass holds locked while it copies.
TEST_F(MovePosixTest, CleanUpLeavesTheTemporaryOfARunningPassAlone) {
    if (!HasTool("flock")) {
        GTEST_SKIP() << "needs flock";
    }
    const std::string prefix = platform::kMoveTempPrefix;
    const auto busy = Mp3(prefix + "0123456789abcdef" + platform::kMoveTempSuffix);
    const auto stale = Mp3(prefix + "fedcba9876543210" + platform::kMoveTempSuffix);
    WriteFile(busy, "being copied");
    WriteFile(stale, "left by a crash");
    // The lock is held by the child itself, so that stopping it lets the lock go.
    Child copier("exec 9<" + Quote(busy) + "; flock -x 9; touch " + Quote(outside.path() / "locked") +
                 "; exec sleep 30");
    ASSERT_TRUE(copier.started());
    ASSERT_TRUE(WaitFor(outside.path() / "locked"));
    WriteFile(Shared("a.mp3"), "a");
    Pass();
    EXPECT_EQ(NamesIn(mp3.path()), (std::vector<std::string>{Bytes(busy.filename()), "a.mp3"}));
    EXPECT_EQ(ReadFile(busy), "being copied");
}

// When the destination is the source itself, copy-then-delete would destroy the only copy:
// such a copy fails and ends the pass, whatever spelling or link leads there.
TEST_F(MovePosixTest, SourceAndDestinationThatAreOneFileAreLeftAlone) {
    struct Case {
        const char* what;
        std::string mp3_folder;
    };
    std::filesystem::create_directory_symlink(shared.path(), outside.path() / "link");
    const Case cases[] = {
        {"same folder text", shared.text().native()},
        {"second spelling", shared.path().native() + "/./"},
        {"doubled separators", shared.path().native() + "//"},
        {"link to the folder", (outside.path() / "link").native() + "/"},
    };
    WriteFile(Shared("a.mp3"), "only copy of a");
    WriteFile(Shared("b.mp3"), "only copy of b");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        live.values.Mp3Folder = c.mp3_folder;
        Pass();
        EXPECT_EQ(NamesIn(shared.path()), (std::vector<std::string>{"a.mp3", "b.mp3"}));
        EXPECT_EQ(ReadFile(Shared("a.mp3")), "only copy of a");
        EXPECT_EQ(ReadFile(Shared("b.mp3")), "only copy of b");
    }
}

TEST_F(MovePosixTest, DestinationThatIsAHardLinkToTheSourceIsLeftAlone) {
    WriteFile(Shared("a.mp3"), "only copy");
    std::filesystem::create_hard_link(Shared("a.mp3"), Mp3("a.mp3"));
    Pass();
    EXPECT_EQ(ReadFile(Shared("a.mp3")), "only copy");
    EXPECT_EQ(NamesIn(mp3.path()), std::vector<std::string>{"a.mp3"});
}

// A link in the mp3 folder named like the file is replaced by the file; what it points at is
// never written.
TEST_F(MovePosixTest, LinkAtTheDestinationIsReplacedAsAName) {
    WriteFile(outside.path() / "target.mp3", "not to be touched");
    std::filesystem::create_symlink(outside.path() / "target.mp3", Mp3("a.mp3"));
    std::filesystem::create_symlink(outside.path() / "nowhere.mp3", Mp3("b.mp3"));
    WriteFile(Shared("a.mp3"), "new a");
    WriteFile(Shared("b.mp3"), "new b");
    Pass();
    EXPECT_TRUE(NamesIn(shared.path()).empty());
    for (const char* name : {"a.mp3", "b.mp3"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(Mp3(name)))) << name;
    }
    EXPECT_EQ(ReadFile(Mp3("a.mp3")), "new a");
    EXPECT_EQ(ReadFile(Mp3("b.mp3")), "new b");
    EXPECT_EQ(ReadFile(outside.path() / "target.mp3"), "not to be touched");
    EXPECT_FALSE(std::filesystem::exists(outside.path() / "nowhere.mp3"));
}

TEST_F(MovePosixTest, CopyKeepsModificationTimeAndPermissionBits) {
    WriteFile(Shared("a.mp3"), "a");
    const timespec times[2] = {{1000000000, 5}, {1234567890, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Shared("a.mp3").c_str(), times, 0), 0);
    ASSERT_EQ(::chmod(Shared("a.mp3").c_str(), 0640), 0);
    // Run as root, the copy goes to the file's owner, who can then still read a file only the
    // owner may read.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(Shared("a.mp3").c_str(), 65534, 65534), 0);
    }
    Pass();
    struct stat st {};
    ASSERT_EQ(::stat(Mp3("a.mp3").c_str(), &st), 0);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
}

// A download still in progress must not be moved: once it is deleted, whatever the writer adds
// later is lost. A writer that holds the file open keeps it in place until it closes it, and
// the pass goes on with the files after it.
TEST_F(MovePosixTest, FileHeldOpenByAWriterWaitsUntilItIsClosed) {
    WriteFile(Shared("a.mp3"), "first half");
    WriteFile(Shared("b.mp3"), "whole b");
    Child writer("exec 3>>" + Quote(Shared("a.mp3")) + "; touch " + Quote(outside.path() / "ready") +
                 "; exec sleep 30");
    ASSERT_TRUE(writer.started());
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(outside.path() / "ready"); }));
    Pass();
    EXPECT_EQ(ReadFile(Shared("a.mp3")), "first half");
    EXPECT_EQ(NamesIn(mp3.path()), std::vector<std::string>{"b.mp3"});
    EXPECT_EQ(ReadFile(Mp3("b.mp3")), "whole b");
    writer.Stop();
    Pass();
    EXPECT_TRUE(NamesIn(shared.path()).empty());
    EXPECT_EQ(ReadFile(Mp3("a.mp3")), "first half");
}

// A real child appends to a file slowly while passes run often: in the end the mp3 folder holds
// the whole file and the shared folder nothing. The settle time is the program's own here: a
// file only just created is not yet counted as open for writing, and only its change time
// shows that it is new.
TEST_F(MovePosixTest, SlowlyAppendedFileArrivesWhole) {
    platform::SetSettleTime(platform::kDefaultSettleTime);
    const auto reference = outside.path() / "reference";
    const auto enough = outside.path() / "enough";
    // The writer goes on until the test has run its passes beside it, however slow they are.
    Child writer("exec 3>>" + Quote(Shared("song.mp3")) + "; i=0; while [ $i -lt 30 ] || [ ! -e " +
                 Quote(enough) + " ]; do head -c 4096 /dev/urandom | tee -a " + Quote(reference) +
                 " >&3; sleep 0.03; i=$((i+1)); done");
    ASSERT_TRUE(writer.started());
    int passes = 0;
    while (writer.Running()) {
        Pass();
        // Running before and after the pass: the writer had the file open all through it.
        const bool writing_throughout = writer.Running();
        if (++passes == 11) {
            WriteFile(enough, "");
        }
        if (writing_throughout) {
            EXPECT_TRUE(NamesIn(mp3.path()).empty()) << "moved while still being written";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    platform::SetSettleTime(std::chrono::nanoseconds::zero());
    Pass();
    EXPECT_GT(passes, 10);
    EXPECT_TRUE(NamesIn(shared.path()).empty());
    const std::string whole = ReadFile(reference);
    EXPECT_GE(whole.size(), 30u * 4096u);
    EXPECT_EQ(whole.size() % 4096u, 0u);
    EXPECT_EQ(ReadFile(Mp3("song.mp3")), whole);
}

// Onto another file system: a writer that opens the file while it is being copied breaks the lease: the copy
// is dropped and the lease released at once, so the writer goes on and nothing of its data is lost. The
// break's signal must not end the program. strace holds the copy up, and the writer opens the
// file once the pass holds its lease.
TEST_F(MovePosixTest, WriterArrivingDuringTheCopyKeepsTheFileInPlace) {
    if (!HasTool("strace")) {
        GTEST_SKIP() << "needs strace";
    }
    const std::string original(1 << 20, 'x');
    WriteFile(Shared("song.mp3"), original);
    const TempDir& to = Mp3Folder(true);
    const std::string script =
        kStrace + "-o /dev/null -e trace=copy_file_range -e inject=copy_file_range:delay_exit=500000 " +
        OnePass(shared, to) + " & pass=$!; ino=$(stat -c %i " + Quote(Shared("song.mp3")) +
        "); i=0; until grep -q \"LEASE.*:$ino \" /proc/locks || [ $i -gt 500 ]; do sleep 0.01; i=$((i+1)); "
        "done; printf more >> " +
        Quote(Shared("song.mp3")) + "; wait $pass";
    EXPECT_EQ(Shell(script), 0);
    EXPECT_TRUE(NamesIn(to.path()).empty());
    EXPECT_EQ(ReadFile(Shared("song.mp3")), original + "more");
}

// Without the file's ownership or CAP_LEASE no lease is granted; the pass then compares the
// file's metadata before and after the copy. A copy held up for long enough (strace delays
// it) is certain to see the running writer's appends, so the file must stay; once the writer
// is gone the same pass moves it.
TEST_F(MovePosixTest, WithoutALeaseAFileThatChangesDuringTheCopyStays) {
    if (!HasTool("setpriv") || !HasTool("strace") || ::geteuid() != 0) {
        GTEST_SKIP() << "needs setpriv, strace and root";
    }
    WriteFile(Shared("song.mp3"), std::string(1 << 20, 'x'));
    ASSERT_EQ(::chown(Shared("song.mp3").c_str(), 65534, 65534), 0);
    // The pause does not inherit the file: once the writer is stopped, nothing holds it.
    Child writer("exec 3>>" + Quote(Shared("song.mp3")) + "; touch " + Quote(outside.path() / "ready") +
                 "; while :; do printf y >&3; sleep 0.01 3>&-; done");
    ASSERT_TRUE(writer.started());
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(outside.path() / "ready"); }));
    const std::string no_lease = "setpriv --inh-caps=-lease --bounding-set=-lease ";
    const auto trace = outside.path() / "trace";
    ASSERT_EQ(Shell(no_lease + kStrace + "-o " + Quote(trace) +
                    " -e trace=fcntl,copy_file_range -e inject=copy_file_range:delay_exit=300000 " +
                    OnePass(shared, mp3)),
              0);
    EXPECT_TRUE(std::regex_search(ReadFile(trace), std::regex(R"(F_SETLEASE, F_RDLCK\) += -1 EACCES)")))
        << "the lease was not refused, so this did not test the fallback:\n"
        << ReadFile(trace);
    EXPECT_TRUE(NamesIn(mp3.path()).empty());
    EXPECT_GE(std::filesystem::file_size(Shared("song.mp3")), std::uintmax_t{1} << 20);

    writer.Stop();
    const std::string whole = ReadFile(Shared("song.mp3"));
    ASSERT_EQ(Shell(no_lease + OnePass(shared, mp3)), 0);
    EXPECT_TRUE(NamesIn(shared.path()).empty());
    EXPECT_EQ(ReadFile(Mp3("song.mp3")), whole);
}

// A listed file swapped for a link to a file outside the shared folder while the pass copies
// the file before it: the link is never followed, nothing of the outside file reaches the mp3
// folder, and the link stays. strace holds up the first copy while the test swaps.
TEST_F(MovePosixTest, LinkSwappedInDuringThePassIsNeverFollowed) {
    if (!HasTool("strace")) {
        GTEST_SKIP() << "needs strace";
    }
    WriteFile(outside.path() / "secret", "not for sharing");
    ASSERT_EQ(::chmod((outside.path() / "secret").c_str(), 0600), 0);
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "copy onto another file system" : "rename on one file system");
        const TempDir& to = Mp3Folder(across);
        WriteFile(Shared("a.mp3"), std::string(1 << 20, 'a'));
        WriteFile(Shared("b.mp3"), "b");
        // Held up: the copy of a.mp3, seen by its temporary, or the rename that moved it.
        const std::string hold =
            across ? "copy_file_range:delay_exit=1000000:when=1" : "renameat2:delay_exit=1000000:when=1";
        const TempDir& watched = to;
        const std::string hidden = across ? "^\\.quenlith-move-" : "^a\\.mp3$";
        const std::string script =
            kStrace + "-o /dev/null -e trace=copy_file_range,renameat2 -e inject=" + hold + " " +
            OnePass(shared, to) + " & pass=$!; i=0; until ls -A " + Quote(watched.path()) + " | grep -q '" +
            hidden + "' || [ $i -gt 1000 ]; do sleep 0.01; i=$((i+1)); done; rm " + Quote(Shared("b.mp3")) +
            " && ln -s " + Quote(outside.path() / "secret") + " " + Quote(Shared("b.mp3")) + " && wait $pass";
        ASSERT_EQ(Shell(script), 0);
        EXPECT_EQ(NamesIn(to.path()), std::vector<std::string>{"a.mp3"});
        EXPECT_TRUE(std::filesystem::is_symlink(Shared("b.mp3")));
        EXPECT_EQ(ReadFile(outside.path() / "secret"), "not for sharing");
        std::filesystem::remove(Shared("b.mp3"));
        std::filesystem::remove(to.path() / "a.mp3");
    }
}

// While the pass deletes a moved file, a new file may take its name, or a writer open it. The
// pass takes the name aside and removes only what it copied, unchanged; anything else is put
// back. strace holds up the delete's renames and unlinks once the pass holds its lease there.
TEST_F(MovePosixTest, NewFileOrWriterArrivingDuringTheDeleteIsKept) {
    if (!HasTool("strace")) {
        GTEST_SKIP() << "needs strace";
    }
    struct Case {
        const char* what;
        bool across;            // the mp3 folder on another file system: a copy, then its delete
        std::string action;     // run by the shell while the delete or the rename is held up
        std::string shared_now; // what the shared folder's x.mp3 must hold afterwards
        std::string also_good;  // or this
    };
    const std::string original = "downloaded x";
    const std::string replace = "mv " + Quote(Shared(".x.part")) + " " + Quote(Shared("x.mp3"));
    const std::string append = "printf 'SECOND PART' >> " + Quote(Shared("x.mp3"));
    const Case cases[] = {
        {"a new download renamed over the name", true, replace, "new download", ""},
        {"a writer appending", true, append, original + "SECOND PART", "SECOND PART"},
        {"a new download renamed over the name", false, replace, "new download", ""},
        {"a writer appending", false, append, original + "SECOND PART", "SECOND PART"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.across ? ", copy onto another file system" : ", rename"));
        const TempDir& to = Mp3Folder(c.across);
        WriteFile(Shared("x.mp3"), original);
        WriteFile(Shared(".x.part"), "new download");
        std::filesystem::remove(to.path() / "x.mp3");
        // The copy's delete, or the rename, holds its lease while the test acts; a copy lies in
        // the mp3 folder by then.
        const std::string copied = c.across ? "[ -e " + Quote(to.path() / "x.mp3") + " ] && " : "";
        const std::string script =
            kStrace +
            "-o /dev/null -e trace=renameat2,unlinkat -e inject=renameat2,unlinkat:delay_enter=1500000 " +
            OnePass(shared, to) + " & pass=$!; ino=$(stat -c %i " + Quote(Shared("x.mp3")) +
            "); i=0; until { " + copied +
            "grep -q \"LEASE.*:$ino \" /proc/locks; } || [ $i -gt 1000 ]; do sleep 0.01; i=$((i+1)); done; " +
            c.action + "; wait $pass";
        ASSERT_EQ(Shell(script), 0);
        // A rename that saw the new file or the writer moved nothing.
        if (c.across || std::filesystem::exists(to.path() / "x.mp3")) {
            EXPECT_EQ(ReadFile(to.path() / "x.mp3"), original);
        }
        const std::string now = ReadFile(Shared("x.mp3"));
        std::filesystem::remove(Shared("x.mp3"));
        std::filesystem::remove(Shared(".x.part"));
        // A writer whose open came only after the name was taken aside made a file of its own.
        if (c.also_good.empty() || now != c.also_good) {
            EXPECT_EQ(now, c.shared_now);
        }
    }
    EXPECT_TRUE(NamesIn(shared.path()).empty()) << "nothing is left under a private name";
}

// ---- Real faults, in a separate process that runs one pass ----

class MoveFaultTest : public MovePosixTest {
  protected:
    void SetUp() override {
        MovePosixTest::SetUp();
        if (::geteuid() != 0) {
            GTEST_SKIP() << "fault injection here needs root";
        }
    }
};

// A full mp3 folder: the file that does not fit stays, the old file of its name in the mp3
// folder is kept whole, and no temporary is left. The pass runs in a private mount namespace
// with a 256 KiB tmpfs as the mp3 folder; what the tmpfs held is copied out afterwards.
TEST_F(MoveFaultTest, FullDiskKeepsSourceAndOldDestination) {
    if (!HasTool("unshare") || Shell("unshare -m true 2>/dev/null") != 0) {
        GTEST_SKIP() << "unshare -m is not available";
    }
    WriteFile(Shared("a.mp3"), std::string(100 << 10, 'a'));
    WriteFile(Shared("b.mp3"), std::string(200 << 10, 'b'));
    WriteFile(Shared("c.mp3"), std::string(10 << 10, 'c'));
    WriteFile(outside.path() / "old-b", std::string(20 << 10, 'o'));
    const auto seen = outside.path() / "seen";
    std::filesystem::create_directory(seen);
    const std::string script = "mount -t tmpfs -o size=256k tmpfs " + Quote(mp3.path()) + " && cp " +
                               Quote(outside.path() / "old-b") + " " + Quote(Mp3("b.mp3")) + " && " +
                               OnePass(shared, mp3) + " && cp -a " + Quote(mp3.path()) + "/. " + Quote(seen);
    ASSERT_EQ(Shell("unshare -m sh -c \"" + script + "\""), 0);
    EXPECT_EQ(NamesIn(seen), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    EXPECT_EQ(ReadFile(seen / "a.mp3"), std::string(100 << 10, 'a'));
    EXPECT_EQ(ReadFile(seen / "b.mp3"), std::string(20 << 10, 'o'));
    EXPECT_EQ(NamesIn(shared.path()), (std::vector<std::string>{"b.mp3", "c.mp3"}));
    EXPECT_EQ(ReadFile(Shared("b.mp3")), std::string(200 << 10, 'b'));
}

// A file too large for the mp3 folder's file system is not even started: the pass ends there
// without filling the disk that other programs need. A far larger file that is mostly holes
// fits, and its copy keeps the holes. The mp3 folder is a 1 MiB tmpfs in a private mount
// namespace; the checks run inside it.
TEST_F(MoveFaultTest, FileThatDoesNotFitIsNotWrittenAndAFileWithHolesWaits) {
    if (!HasTool("unshare") || !HasTool("strace") || Shell("unshare -m true 2>/dev/null") != 0) {
        GTEST_SKIP() << "needs unshare -m and strace";
    }
    // a.mp3: 256 MiB long, 8 KiB of data in two places, as a client that writes pieces out of
    // order leaves it; b.mp3: 2 MiB of data, more than the mp3 folder holds.
    ASSERT_EQ(Shell("set -e; f=" + Quote(Shared("a.mp3")) +
                    "; truncate -s 256M \"$f\"; printf start | dd of=\"$f\" "
                    "bs=4096 seek=1 conv=notrunc status=none; printf end | dd of=\"$f\" bs=4096 seek=60000 "
                    "conv=notrunc status=none"),
              0);
    WriteFile(Shared("b.mp3"), std::string(2 << 20, 'b'));
    const auto trace = outside.path() / "trace";
    const auto report = outside.path() / "report";
    const auto told = outside.path() / "told";
    const std::string script = "set -e; mount -t tmpfs -o size=1m tmpfs " + Quote(mp3.path()) + "; " +
                               kStrace + "-o " + Quote(trace) + " -e trace=openat " + OnePass(shared, mp3) +
                               " 2> " + Quote(told) + "; ls -A " + Quote(mp3.path()) + " > " + Quote(report);
    ASSERT_EQ(Shell("unshare -m sh -c \"" + script + "\""), 0);
    EXPECT_EQ(ReadFile(report), "");
    const std::string calls = ReadFile(trace);
    const std::regex created(R"(\.quenlith-move-[0-9a-f]+\.part", O_WRONLY)");
    EXPECT_EQ(
        std::distance(std::sregex_iterator(calls.begin(), calls.end(), created), std::sregex_iterator()), 0)
        << "a copy was started of a file that is unfinished or cannot fit";
    EXPECT_EQ(NamesIn(shared.path()), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    EXPECT_EQ(ReadFile(Shared("b.mp3")), std::string(2 << 20, 'b'));
    EXPECT_NE(ReadFile(told).find("a.mp3 waits: it has a gap before its end"), std::string::npos)
        << ReadFile(told);
}

TEST_F(MoveFaultTest, CopyLeavesTheReserveFree) {
    if (!HasTool("unshare") || Shell("unshare -m true 2>/dev/null") != 0) {
        GTEST_SKIP() << "unshare -m is not available";
    }
    struct Case {
        const char* what;
        std::size_t size;
        bool moved;
    };
    constexpr std::size_t kDisk = 10 << 20;
    const Case cases[] = {
        {"leaves the reserve free", kDisk - (200 << 10), true},
        {"fits the free space but not the reserve", kDisk - (50 << 10), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir from;
        TempDir to;
        TempDir seen;
        const std::string data(c.size, 'a');
        WriteFile(from.path() / "a.mp3", data);
        const std::string script = "mount -t tmpfs -o size=10m tmpfs " + Quote(to.path()) + " && " +
                                   OnePass(from, to) + " && cp -a " + Quote(to.path()) + "/. " +
                                   Quote(seen.path());
        ASSERT_EQ(Shell("unshare -m sh -c \"" + script + "\""), 0);
        const std::vector<std::string> a = {"a.mp3"};
        EXPECT_EQ(NamesIn(seen.path()), c.moved ? a : std::vector<std::string>{});
        EXPECT_EQ(NamesIn(from.path()), c.moved ? std::vector<std::string>{} : a);
        EXPECT_TRUE(ReadFile((c.moved ? seen.path() : from.path()) / "a.mp3") == data) << "a.mp3 was changed";
    }
}

// Permission errors, with the capabilities that let root past permission bits dropped.
// An mp3 folder that cannot be written takes no file. A shared folder whose names cannot be
// changed lets no file go: on one file system nothing moves; onto another, the first file is
// copied and then cannot be deleted, so it lies in both folders and the pass ends.
TEST_F(MoveFaultTest, UnwritableFolders) {
    if (!HasTool("setpriv")) {
        GTEST_SKIP() << "needs setpriv";
    }
    const std::string unprivileged =
        "setpriv --inh-caps=-all --bounding-set=-dac_override,-dac_read_search,-fowner ";
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "mp3 folder on another file system" : "both on one file system");
        const TempDir& to = Mp3Folder(across);
        for (const char* name : {"a.mp3", "b.mp3"}) {
            WriteFile(Shared(name), name);
        }
        ::chmod(to.path().c_str(), 0555);
        EXPECT_EQ(Shell(unprivileged + OnePass(shared, to)), 0);
        ::chmod(to.path().c_str(), 0755);
        EXPECT_TRUE(NamesIn(to.path()).empty()) << "read-only mp3 folder";
        EXPECT_EQ(NamesIn(shared.path()), (std::vector<std::string>{"a.mp3", "b.mp3"}));

        ::chmod(shared.path().c_str(), 0555);
        EXPECT_EQ(Shell(unprivileged + OnePass(shared, to)), 0);
        ::chmod(shared.path().c_str(), 0755);
        EXPECT_EQ(NamesIn(to.path()), across ? std::vector<std::string>{"a.mp3"} : std::vector<std::string>{})
            << "read-only shared folder";
        EXPECT_EQ(NamesIn(shared.path()), (std::vector<std::string>{"a.mp3", "b.mp3"}));

        EXPECT_EQ(Shell(OnePass(shared, to)), 0);
        EXPECT_EQ(NamesIn(to.path()), (std::vector<std::string>{"a.mp3", "b.mp3"}))
            << "the next pass with rights";
        EXPECT_EQ(ReadFile(to.path() / "a.mp3"), "a.mp3");
        EXPECT_TRUE(NamesIn(shared.path()).empty());
    }
}

// The look each pass takes at the mp3 folder asks whether it may be written only when the
// folder's status changed since it last asked: a folder made read-only, and writable again,
// between two looks of one process is told at the next look each time. Run as a user that owns
// the folder and has no privilege past its bits.
TEST(TargetFolderLook, AFolderMadeReadOnlyAndWritableAgainIsToldAtTheNextLook) {
    TempDir dir;
    const std::filesystem::path folder = dir.path() / "mp3" / "";
    std::filesystem::create_directory(folder);
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(2);
        }
        // Each step's look, in turn: writable, read-only, writable again.
        const auto refused = [&] { return platform::LookAtTargetFolder(folder).fault.Failed(); };
        const bool first = refused();
        const bool readOnly = ::chmod(folder.c_str(), 0555) == 0 && refused();
        const bool again = ::chmod(folder.c_str(), 0755) == 0 && refused();
        ::_exit(!first && readOnly && !again ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "cannot become another user here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a look kept the answer of a folder whose bits had changed";
}

// An immutable source can be neither renamed nor deleted: on one file system it stays where it
// is; onto another it is copied and then lies in both folders. The files after it wait.
TEST_F(MoveFaultTest, ImmutableSourceStaysInTheSharedFolder) {
    if (!HasTool("chattr")) {
        GTEST_SKIP() << "needs chattr";
    }
    ASSERT_TRUE(other.valid()) << "no second file system (/dev/shm) to test the copy on";
    WriteFile(Shared("a.mp3"), "a");
    WriteFile(Shared("b.mp3"), "b");
    if (Shell("chattr +i " + Quote(Shared("a.mp3")) + " 2>/dev/null") != 0) {
        GTEST_SKIP() << "the temporary folder's file system has no immutable files";
    }
    Pass();
    live.values.Mp3Folder = other.dir().text();
    Pass();
    Shell("chattr -i " + Quote(Shared("a.mp3")));
    EXPECT_EQ(NamesIn(shared.path()), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    EXPECT_TRUE(NamesIn(mp3.path()).empty());
    EXPECT_EQ(NamesIn(other.dir().path()), std::vector<std::string>{"a.mp3"});
    EXPECT_EQ(ReadFile(other.dir().path() / "a.mp3"), "a");

    // Once it may go, the same file copied again replaces the copy this run put there: it is no
    // later part of a download, and goes under no second name.
    Pass();
    EXPECT_TRUE(NamesIn(shared.path()).empty());
    EXPECT_EQ(NamesIn(other.dir().path()), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    EXPECT_EQ(ReadFile(other.dir().path() / "a.mp3"), "a");
}

// One failing system call at a time, injected by strace into a separate pass over two files
// with an older a.mp3 already in the mp3 folder. Whatever fails, nothing is lost: a failure
// before the new a.mp3 has its name keeps the old destination, one after it keeps the source
// (copy) or the moved file (rename).
struct FailingCall {
    const char* inject;
    bool renamed; // a.mp3 in the mp3 folder is the new one
    bool deleted; // a.mp3 has left the shared folder
    bool b_moved; // the pass went on to b.mp3
};

void RunFailingCalls(const std::vector<FailingCall>& cases,
                     const std::function<std::filesystem::path()>& mp3_parent) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inject);
        TempDir from;
        TempDir to(mp3_parent());
        WriteFile(from.path() / "a.mp3", "new a");
        WriteFile(from.path() / "b.mp3", "b");
        WriteFile(to.path() / "a.mp3", "old a");
        ASSERT_EQ(
            Shell(kStrace + "-o /dev/null -e inject=" + std::string(c.inject) + " " + OnePass(from, to)), 0);
        EXPECT_EQ(ReadFile(to.path() / "a.mp3"), c.renamed ? "new a" : "old a");
        EXPECT_EQ(std::filesystem::exists(from.path() / "a.mp3"), !c.deleted);
        if (!c.deleted) {
            EXPECT_EQ(ReadFile(from.path() / "a.mp3"), "new a");
        }
        EXPECT_EQ(NamesIn(to.path()), c.b_moved ? (std::vector<std::string>{"a.mp3", "b.mp3"})
                                                : std::vector<std::string>{"a.mp3"});
        EXPECT_EQ(std::filesystem::exists(from.path() / "b.mp3"), !c.b_moved);
        EXPECT_EQ(NamesIn(from.path()).size(), (c.deleted ? 0u : 1u) + (c.b_moved ? 0u : 1u))
            << "nothing is left under a private name";
    }
}

TEST_F(MoveFaultTest, FailingSystemCallsWhileRenaming) {
    if (!HasTool("strace")) {
        GTEST_SKIP() << "needs strace";
    }
    RunFailingCalls(
        {
            // A batch that only renames flushes no file system: nothing fails.
            {"syncfs:error=EIO", true, true, true},
            {"renameat2:error=EIO", false, false, false}, // taking the source aside
            {"renameat:error=EIO", false, false,
             false}, // giving it its new name
                     // Both renames of the batch came first; the flush that failed ends the pass after them.
            {"fsync:error=EIO", true, true, true},
        },
        [] { return std::filesystem::temp_directory_path(); });
}

TEST_F(MoveFaultTest, FailingSystemCallsWhileCopying) {
    if (!HasTool("strace")) {
        GTEST_SKIP() << "needs strace";
    }
    ASSERT_TRUE(other.valid()) << "no second file system (/dev/shm) to test the copy on";
    RunFailingCalls(
        {
            {"copy_file_range,sendfile:error=EIO", false, false, false},
            {"syncfs:error=EIO", false, false, false},
            {"renameat:error=EIO", false, false, false},
            {"fsync:error=EIO", true, false, false},
            {"unlinkat:error=EIO", true, false, false},
            {"renameat2:error=EIO", true, false, false}, // taking the source aside to delete it
            {"fchmod:error=EPERM", false, false, false},
            // The data moves by other means where the kernel refuses the cheaper ones.
            {"copy_file_range:error=EXDEV", true, true, true},
            {"copy_file_range,sendfile:error=ENOSYS", true, true, true},
        },
        [&] { return other.dir().path(); });
}

// ---- Writers that the pass cannot take a lease against, and passes that end midway ----

// A download client that runs as a user of its own writes into a folder that its group shares
// with the user. The pass then can neither take a lease on the file nor look at the client's
// open files; the shared folder's open events tell it instead, from the pass that began the
// watch on. Here the pass runs as one user and the writer as another, each in a real process;
// the writer writes half, pauses holding the file open, and writes the rest.
class AnotherUsersWriterTest : public MovePosixTest {
  protected:
    static constexpr int kPassUser = 65533;
    static constexpr int kWriterUser = 65534;

    void SetUp() override {
        MovePosixTest::SetUp();
        if (::geteuid() != 0 || !HasTool("setpriv")) {
            GTEST_SKIP() << "needs root and setpriv to run the pass and the writer as other users";
        }
        for (const TempDir* dir : std::initializer_list<const TempDir*>{
                 &shared, &mp3, &outside, other.valid() ? &other.dir() : nullptr}) {
            if (dir != nullptr) {
                ASSERT_EQ(::chmod(dir->path().c_str(), 0777), 0);
            }
        }
    }

    static std::string As(int user) {
        const std::string id = std::to_string(user);
        return "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups ";
    }

    std::filesystem::path Marker(const std::string& name) const { return outside.path() / name; }

    // The pass, kept running between passes (pass N runs once go-N exists).
    std::string Passes(const TempDir& to, const std::string& options = "") const {
        return As(kPassUser) + OnePass(shared, to) + " --passes " + Quote(outside.path()) + options;
    }

    // Runs pass `n` of a kept process and waits for its end.
    bool RunPass(int n) {
        if (n > 1) {
            WriteFile(Marker("go-" + std::to_string(n)), "");
        }
        return WaitFor(Marker("done-" + std::to_string(n)));
    }

    std::string half_ = std::string(100000, 'a');
    std::string rest_ = std::string(100000, 'b');

    // The writer's script: half, a pause with the file open until the test says go, the rest.
    std::string Writer() const {
        const auto script = outside.path() / "writer.sh";
        WriteFile(script, "exec 3>>" + Quote(Shared("a.mp3")) +
                              "\nhead -c 100000 /dev/zero | tr '\\0' a >&3\ntouch " + Quote(Marker("ready")) +
                              "\nuntil [ -e " + Quote(Marker("go")) +
                              " ]; do sleep 0.01; done\nhead -c 100000 /dev/zero | tr '\\0' b >&3\n");
        return As(kWriterUser) + "sh " + Quote(script);
    }
};

TEST_F(AnotherUsersWriterTest, PausedWriterKeepsItsFileWhereverNothingIsLost) {
    struct Case {
        const char* what;
        bool across;         // the mp3 folder on another file system: a copy, then a delete
        bool before_watch;   // the writer opened the file before the pass began watching
        bool moved_in_pause; // the pass may move the file while the writer pauses
    };
    const Case cases[] = {
        // Seen opening it: the file stays until the writer closes it; then a rename moves it
        // whole, and a copy, which nothing here can vouch for (the events count no opener for
        // certain), waits for the quiet time.
        {"opened while watched, rename", false, false, false},
        {"opened while watched, copy", true, false, false},
        // Opened before anything watched: a rename takes the file with its writer, whose later
        // data stays with it; a copy waits for the quiet time.
        {"opened before the watch, rename", false, true, true},
        {"opened before the watch, copy", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir& to = Mp3Folder(c.across);
        for (const char* name : {"ready", "go", "stop", "done-1", "done-2", "done-3", "go-2", "go-3"}) {
            std::filesystem::remove(Marker(name));
        }
        std::optional<Child> pass;
        if (!c.before_watch) {
            pass.emplace(Passes(to));
            ASSERT_TRUE(RunPass(1));
        }
        Child writer(Writer());
        ASSERT_TRUE(writer.started());
        ASSERT_TRUE(WaitFor(Marker("ready")));
        int n = 1;
        if (c.before_watch) {
            pass.emplace(Passes(to));
        } else {
            ++n;
        }
        ASSERT_TRUE(RunPass(n));
        EXPECT_EQ(std::filesystem::exists(to.path() / "a.mp3"), c.moved_in_pause);
        EXPECT_EQ(std::filesystem::exists(Shared("a.mp3")), !c.moved_in_pause);

        WriteFile(Marker("go"), "");
        ASSERT_TRUE(writer.Wait(std::chrono::seconds(30)));
        ASSERT_TRUE(RunPass(++n));
        if (c.across) {
            // Nothing vouches for it until it has been quiet long enough.
            EXPECT_EQ(ReadFile(Shared("a.mp3")), half_ + rest_);
            WriteFile(Marker("stop"), "");
            ASSERT_TRUE(pass->Wait(std::chrono::seconds(30)));
            ASSERT_EQ(Shell(As(kPassUser) + OnePass(shared, to) + " --quiet-ms 0"), 0);
        } else {
            WriteFile(Marker("stop"), "");
        }
        EXPECT_EQ(ReadFile(to.path() / "a.mp3"), half_ + rest_) << "the whole download arrives";
        EXPECT_TRUE(NamesIn(shared.path()).empty());
        std::filesystem::remove(to.path() / "a.mp3");
    }
}

// Two programs share the folders and copy onto another file system. One has copied x.mp3 and
// waits in its flush (held up here, at the flush, by a stop signal); meanwhile the other moves
// that file, a newer download of the same name arrives and it moves that one too. The first
// must not put its old copy over the newer file, nor over anything else once its source is no
// longer the file it copied.
TEST_F(MovePosixTest, CopyWhoseSourceIsNoLongerItsFileReplacesNothing) {
    if (!HasTool("strace")) {
        GTEST_SKIP() << "needs strace";
    }
    struct Case {
        const char* what;
        const char* stop_at;      // the system call, and its number, the pass stops at
        std::string action;       // what happens while the first program waits
        std::string mp3_after;    // what the mp3 folder's x.mp3 holds in the end
        std::string shared_after; // and the shared folder's ("" for none)
    };
    const TempDir& to = Mp3Folder(true);
    const std::string copy = Quote(to.path() / "x.mp3");
    const std::string source = Quote(Shared("x.mp3"));
    // syncfs is the flush of the copies, before any rename; fsync the flush of the folders, with
    // the copy in place and its source not deleted yet.
    const Case cases[] = {
        {"moved by the other program, then a newer download moved too", "syncfs 306",
         "mv " + source + " " + Quote(outside.path() / "v1") + " && printf v2 > " + copy, "v2", ""},
        {"replaced by a newer download", "syncfs 306",
         "printf v2 > " + source + ".new && mv " + source + ".new " + source, "old", "v2"},
        {"appended to", "syncfs 306", "printf more >> " + source, "old", "v1more"},
        {"replaced by other bytes of the same size and time once the copy is in place", "fsync 74",
         "printf v9 > " + source + ".new && touch -r " + source + " " + source + ".new && mv " + source +
             ".new " + source,
         "v1", "v9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(Shared("x.mp3"), "v1");
        WriteFile(to.path() / "x.mp3", "old");
        const std::string call(c.stop_at, std::strchr(c.stop_at, ' '));
        const std::string number(std::strchr(c.stop_at, ' ') + 1);
        // The pass stops as the call returns, until the test lets it go on.
        const std::string script =
            kStrace + "-o /dev/null -e trace=" + call + " -e inject=" + call + ":signal=STOP:when=1 " +
            OnePass(shared, to) +
            " & s=$!; i=0; until p=$(tr -d ' ' < /proc/$s/task/$s/children) && [ -n \"$p\" ] && "
            "grep -q '^" +
            number + " ' /proc/$p/syscall; do sleep 0.01; i=$((i+1)); [ $i -lt 3000 ] || exit 9; done; " +
            c.action + "; while kill -CONT $p 2>/dev/null; do sleep 0.02; done; wait $s";
        ASSERT_EQ(Shell(script), 0);
        EXPECT_EQ(ReadFile(to.path() / "x.mp3"), c.mp3_after);
        EXPECT_EQ(std::filesystem::exists(Shared("x.mp3")) ? ReadFile(Shared("x.mp3")) : "", c.shared_after);
        EXPECT_EQ(NamesIn(to.path()), std::vector<std::string>{"x.mp3"}) << "no copy is left behind";
        std::filesystem::remove(Shared("x.mp3"));
        std::filesystem::remove(to.path() / "x.mp3");
    }
}

// Two programs copy the same file. One holds the lock that each takes on a source from its last
// check to its move, as it puts its copy in place; the other must neither put its own copy in
// place nor delete the source meanwhile (after which a newer download of the name could arrive
// and move, and the first one's old copy replace it).
TEST_F(MovePosixTest, SourceLockedByAnotherProgramsMoveIsNeitherPutInPlaceNorDeleted) {
    if (!HasTool("flock")) {
        GTEST_SKIP() << "needs flock";
    }
    const TempDir& to = Mp3Folder(true);
    live.values.Mp3Folder = to.text();
    WriteFile(Shared("x.mp3"), "v1");
    WriteFile(to.path() / "x.mp3", "old");
    Child mover("exec 9<" + Quote(Shared("x.mp3")) + " && flock -x 9 && touch " +
                Quote(outside.path() / "locked") + " && exec sleep 30");
    ASSERT_TRUE(WaitFor(outside.path() / "locked"));
    Pass();
    EXPECT_EQ(ReadFile(Shared("x.mp3")), "v1");
    EXPECT_EQ(ReadFile(to.path() / "x.mp3"), "old");
    EXPECT_EQ(NamesIn(to.path()), std::vector<std::string>{"x.mp3"}) << "no copy is left behind";
    mover.Stop();
    Pass();
    EXPECT_TRUE(NamesIn(shared.path()).empty());
    EXPECT_EQ(ReadFile(to.path() / "x.mp3"), "v1");
}

// A pass that is killed while a source lies under its private name (here: at the delete of a
// copied source, or at the rename of a source over an old file) leaves it hidden in the shared
// folder. The next pass puts it back under its name, or beside it when a new download has
// taken the name meanwhile, and moves it; nothing is lost, nothing stays hidden. A file taken
// aside by a pass that still runs (it holds the file locked) stays where it is.
TEST_F(MovePosixTest, FileLeftAsideByAKilledPassIsPutBack) {
    if (!HasTool("strace") || !HasTool("flock")) {
        GTEST_SKIP() << "needs strace and flock";
    }
    struct Case {
        const char* what;
        bool across;
        const char* killed_at;          // the system call the pass is killed at, with the file aside
        std::string then;               // what the test does after the kill
        std::vector<std::string> moved; // the mp3 folder's names in the end
        std::string a_after;            // the mp3 folder's a.mp3 in the end
    };
    const Case cases[] = {
        {"killed at the delete after a copy", true, "unlinkat", "", {"a.mp3"}, "downloaded"},
        {"killed at the delete, its name taken meanwhile",
         true,
         "unlinkat",
         "printf newer > " + Quote(Shared("a.mp3")),
         {"a (2).mp3", "a.mp3"},
         "newer"},
        {"killed at the rename over an older file", false, "renameat", "", {"a.mp3"}, "downloaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir& to = Mp3Folder(c.across);
        WriteFile(Shared("a.mp3"), "downloaded");
        WriteFile(to.path() / "a.mp3", "older");
        Shell(kStrace + "-o /dev/null -e trace=" + c.killed_at + " -e inject=" + c.killed_at +
              ":signal=KILL:error=EIO:when=1 " + OnePass(shared, to));
        std::vector<std::string> left = NamesIn(shared.path());
        ASSERT_EQ(left.size(), 1u);
        ASSERT_EQ(left[0].rfind(platform::kAsidePrefix, 0), 0u) << left[0];
        if (!c.then.empty()) {
            ASSERT_EQ(Shell(c.then), 0);
        }
        // Moves one per pass at most: the put-back file is listed by the pass that puts it back.
        ASSERT_EQ(Shell(OnePass(shared, to)), 0);
        EXPECT_TRUE(NamesIn(shared.path()).empty());
        EXPECT_EQ(NamesIn(to.path()), c.moved);
        EXPECT_EQ(ReadFile(to.path() / "a.mp3"), c.a_after);
        if (c.moved.size() > 1) {
            EXPECT_EQ(ReadFile(to.path() / "a (2).mp3"), "downloaded");
        }
        for (const auto& name : NamesIn(to.path())) {
            std::filesystem::remove(to.path() / name);
        }
    }

    // A name of the longest length a file system takes has no room for the private name's
    // prefix: it lies aside in a folder of its own, and comes back under its own name.
    for (const char* killed_at : {"unlinkat", "renameat"}) {
        SCOPED_TRACE(killed_at);
        const bool across = std::string(killed_at) == "unlinkat";
        const TempDir& to = Mp3Folder(across);
        const std::string longest = std::string(251, 'l') + ".mp3";
        WriteFile(Shared(longest), "long");
        WriteFile(to.path() / longest, "older");
        Shell(kStrace + "-o /dev/null -e trace=" + killed_at + " -e inject=" + killed_at +
              ":signal=KILL:error=EIO:when=1 " + OnePass(shared, to));
        ASSERT_TRUE(NamesIn(shared.path()) != std::vector<std::string>{longest}) << "nothing was taken aside";
        ASSERT_EQ(Shell(OnePass(shared, to)), 0);
        EXPECT_TRUE(NamesIn(shared.path()).empty());
        EXPECT_EQ(NamesIn(to.path()), std::vector<std::string>{longest});
        EXPECT_EQ(ReadFile(to.path() / longest), "long");
        std::filesystem::remove(to.path() / longest);
    }

    // Left by an earlier version, whose private names kept no name: back as a visible mp3 file.
    // One whose pass still runs, which holds it locked, is left alone.
    const std::string old_aside = std::string(platform::kAsidePrefix) + "0123456789abcdef.part";
    const std::string running = std::string(platform::kAsidePrefix) + "fedcba9876543210-b.mp3";
    WriteFile(Shared(old_aside), "old");
    WriteFile(Shared(running), "in use");
    // The lock is held by the shell's descriptor, which the sleep that replaces it keeps.
    Child holder("exec 9<" + Quote(Shared(running)) + " && flock -s 9 && touch " +
                 Quote(outside.path() / "held") + " && exec sleep 30");
    ASSERT_TRUE(WaitFor(outside.path() / "held"));
    WriteFile(Shared("c.mp3"), "c"); // a change, so that the listing reads the folder again
    Pass();
    EXPECT_EQ(NamesIn(shared.path()), std::vector<std::string>{running});
    EXPECT_EQ(ReadFile(Mp3("recovered 0123456789abcdef.mp3")), "old");
    holder.Stop();
}

// The destination becomes another name of the very file (a hard link of the source taken
// aside) just before the source is renamed over it: that rename does nothing at all, so the
// file is put back under its name, and no alert says it was moved.
TEST_F(MovePosixTest, RenameOntoAnotherNameOfTheSameFileMovesNothing) {
    if (!HasTool("strace")) {
        GTEST_SKIP() << "needs strace";
    }
    WriteFile(Shared("a.mp3"), "new");
    WriteFile(Mp3("a.mp3"), "old");
    // The second renameat2 takes the source aside; the pass stops on its return.
    const std::string aside = Quote(shared.path()) + "/.quenlith-aside-*";
    const std::string script =
        kStrace + "-o /dev/null -e trace=renameat2 -e inject=renameat2:signal=STOP:when=2 " +
        OnePass(shared, mp3) + " alert > " + Quote(outside.path() / "alerts") +
        " & s=$!; i=0; until p=$(tr -d ' ' < /proc/$s/task/$s/children) && [ -n \"$p\" ] && ls " + aside +
        " >/dev/null 2>&1; do sleep 0.01; i=$((i+1)); [ $i -lt 3000 ] || exit 9; done; ln -f " + aside + " " +
        Quote(Mp3("a.mp3")) + " && while kill -CONT $p 2>/dev/null; do sleep 0.02; done; wait $s";
    ASSERT_EQ(Shell(script), 0);
    EXPECT_EQ(ReadFile(outside.path() / "alerts"), "");
    EXPECT_EQ(NamesIn(shared.path()), std::vector<std::string>{"a.mp3"}) << "put back, not hidden";
    EXPECT_EQ(ReadFile(Shared("a.mp3")), "new");
}

} // namespace
} // namespace quenlith

namespace quenlith {
namespace {

// The lines the passes told, taken.
std::string Told() {
    std::string lines;
    for (const std::string& line : TakePassNotices()) {
        lines += line + "\n";
    }
    return lines;
}

// A later part of a download moved too early never overwrites what this run put there a
// moment ago: it goes beside it, and a line says so. On both paths.
TEST_F(MovePosixTest, NewFileOfANameThisRunJustPutThereGoesBesideIt) {
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "copy" : "rename");
        const TempDir& to = Mp3Folder(across);
        live.values.Mp3Folder = to.text();
        WriteFile(Shared("a.mp3"), "first part");
        Pass();
        ASSERT_EQ(ReadFile(to.path() / "a.mp3"), "first part");
        Told();
        WriteFile(Shared("a.mp3"), "second part");
        Pass();
        EXPECT_TRUE(NamesIn(shared.path()).empty());
        EXPECT_EQ(ReadFile(to.path() / "a.mp3"), "first part");
        EXPECT_EQ(ReadFile(to.path() / "a (2).mp3"), "second part");
        EXPECT_NE(Told().find("a.mp3 is put into the mp3 folder as a (2).mp3"), std::string::npos);
        for (const auto& name : NamesIn(to.path())) {
            std::filesystem::remove(to.path() / name);
        }
    }
}

// A file system that cannot promise a rename that replaces nothing (RENAME_NOREPLACE refused, as
// on NFS) moves as one that can: a later file of the name still goes beside the one this run put
// there a moment ago.
TEST_F(MovePosixTest, WithoutARenameThatReplacesNothingANewFileStillGoesBeside) {
    if (!HasTool("strace")) {
        GTEST_SKIP() << "needs strace";
    }
    const auto marks = outside.path();
    WriteFile(Shared("a.mp3"), "first part");
    Child pass(kStrace + "-o /dev/null -e trace=renameat2 -e inject=renameat2:error=EINVAL " +
               OnePass(shared, mp3) + " --passes " + Quote(marks));
    ASSERT_TRUE(WaitFor(marks / "done-1"));
    ASSERT_EQ(ReadFile(Mp3("a.mp3")), "first part");
    WriteFile(Shared("a.mp3"), "second part");
    WriteFile(marks / "go-2", "");
    ASSERT_TRUE(WaitFor(marks / "done-2"));
    WriteFile(marks / "stop", "");
    ASSERT_TRUE(pass.Wait(std::chrono::seconds(30)));
    EXPECT_TRUE(NamesIn(shared.path()).empty());
    EXPECT_EQ(ReadFile(Mp3("a.mp3")), "first part");
    EXPECT_EQ(ReadFile(Mp3("a (2).mp3")), "second part");
}

// The program's own wait times: a file written a moment ago waits (its writer may be pausing
// between chunks), and so does one renamed in a moment ago, for the settle time only; a file
// renamed in whole moves at the next tick.
TEST_F(MovePosixTest, DefaultWaitsHoldBackAFileJustWrittenAndOneJustRenamedIn) {
    Pass(); // the watch of the shared folder begins
    platform::SetSettleTime(platform::kDefaultSettleTime);
    platform::SetResumeTime(platform::kDefaultResumeTime);
    WriteFile(Shared("written.mp3"), "w");
    WriteFile(outside.path() / "renamed.mp3", "r");
    std::filesystem::rename(outside.path() / "renamed.mp3", Shared("renamed.mp3"));
    Pass();
    EXPECT_EQ(NamesIn(shared.path()), (std::vector<std::string>{"renamed.mp3", "written.mp3"}));
    platform::SetSettleTime(std::chrono::nanoseconds::zero());
    Pass();
    EXPECT_EQ(NamesIn(shared.path()), std::vector<std::string>{"written.mp3"});
    EXPECT_EQ(NamesIn(mp3.path()), std::vector<std::string>{"renamed.mp3"});
}

// Where the folder's changes may come from elsewhere (a network or FUSE file system: here the
// watches' trust withheld), nothing vouches for a file, not even a lease granted: on both paths
// it waits for the quiet time, and a line says so once.
TEST_F(MovePosixTest, WhereNothingCanVouchAFileWaitsForTheQuietTime) {
    platform::SetFolderWatchesTrusted(false);
    struct Restore {
        ~Restore() { platform::SetFolderWatchesTrusted(true); }
    } restore;
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "copy" : "rename");
        const TempDir& to = Mp3Folder(across);
        live.values.Mp3Folder = to.text();
        WriteFile(Shared("a.mp3"), "a");
        Told();
        Pass();
        Pass();
        EXPECT_EQ(NamesIn(shared.path()), std::vector<std::string>{"a.mp3"});
        const std::string told = Told();
        EXPECT_NE(told.find("a.mp3 waits: nothing here can tell whether another program still writes it"),
                  std::string::npos)
            << told;
        EXPECT_EQ(told.find("a.mp3 waits", told.find('\n')), std::string::npos) << "told twice:\n" << told;
        platform::SetQuietTime(std::chrono::nanoseconds::zero());
        Pass();
        platform::SetQuietTime(platform::kDefaultQuietTime);
        EXPECT_TRUE(NamesIn(shared.path()).empty());
        EXPECT_EQ(ReadFile(to.path() / "a.mp3"), "a");
        std::filesystem::remove(to.path() / "a.mp3");
    }
}

} // namespace
} // namespace quenlith

namespace quenlith {
namespace {

// Writes `bytes` bytes of `letter`, in the writer's shell, to the descriptor or file `to`.
std::string Fill(int bytes, char letter, const std::string& to) {
    return "head -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' " + letter + " " + to + "\n";
}

// A client that writes a chunk, closes the file and comes back after a pause holds no open file
// meanwhile: the file waits while it was written within the resume time, on both paths and
// whoever writes it, and arrives whole.
TEST_F(AnotherUsersWriterTest, ResumedDownloadArrivesWhole) {
    struct Case {
        const char* what;
        bool across;
        bool another_user; // the writer is another user than the program (no lease, no /proc)
    };
    const Case cases[] = {{"own, rename", false, false},
                          {"own, copy", true, false},
                          {"another user's, rename", false, true},
                          {"another user's, copy", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir& to = Mp3Folder(c.across);
        for (const auto& name : NamesIn(outside.path())) {
            std::filesystem::remove_all(outside.path() / name);
        }
        const std::string program = c.another_user ? As(kPassUser) : "";
        Child pass(program + OnePass(shared, to) + " --resume-ms 60000 --passes " + Quote(outside.path()));
        ASSERT_TRUE(RunPass(1));
        std::string script;
        std::string whole;
        for (int k = 1; k <= 3; ++k) {
            script += Fill(50000, static_cast<char>('a' + k), ">> " + Quote(Shared("a.mp3")));
            script += "touch " + Quote(Marker("ready-" + std::to_string(k))) + "\nuntil [ -e " +
                      Quote(Marker("on-" + std::to_string(k))) + " ]; do sleep 0.01; done\n";
            whole += std::string(50000, static_cast<char>('a' + k));
        }
        WriteFile(Marker("writer.sh"), script);
        Child writer((c.another_user ? As(kWriterUser) : "") + "sh " + Quote(Marker("writer.sh")));
        for (int k = 1; k <= 3; ++k) {
            ASSERT_TRUE(WaitFor(Marker("ready-" + std::to_string(k))));
            ASSERT_TRUE(RunPass(k + 1));
            EXPECT_TRUE(NamesIn(to.path()).empty()) << "moved while its writer paused after chunk " << k;
            WriteFile(Marker("on-" + std::to_string(k)), "");
        }
        ASSERT_TRUE(writer.Wait(std::chrono::seconds(30)));
        WriteFile(Marker("stop"), "");
        ASSERT_TRUE(pass.Wait(std::chrono::seconds(30)));
        ASSERT_EQ(Shell(program + OnePass(shared, to) + " --quiet-ms 0"), 0);
        EXPECT_TRUE(NamesIn(shared.path()).empty());
        EXPECT_TRUE(ReadFile(to.path() / "a.mp3") == whole)
            << "the download arrives whole; the mp3 folder holds " << ReadFile(to.path() / "a.mp3").size()
            << " bytes";
        std::filesystem::remove(to.path() / "a.mp3");
    }
}

// Writers that the folder's events or /proc miss: nothing vouches for the file, and the copy
// waits for the quiet time while the writer stalls.
TEST_F(AnotherUsersWriterTest, WriterThatTheEventsOrProcMissKeepsItsFile) {
    if (!other.valid() || !HasTool("unshare") || Shell("unshare -m -p -f true 2>/dev/null") != 0) {
        GTEST_SKIP() << "needs a second file system and unshare";
    }
    const std::string s = Quote(Shared("a.mp3"));
    const std::string o = Quote(outside.path() / "a.mp3");
    struct Case {
        const char* what;
        std::string opens;   // the writer's first steps, up to its first half written
        std::string wrapper; // what the pass runs in ("" for a pass kept beside the writer)
    };
    const Case cases[] = {
        // A reader's open at once after the writer's is merged with it; the reader's close then
        // leaves no open seen.
        {"a reader's open merged with the writer's",
         "exec 3>>" + s + "\nexec 4<" + s + "\n" + Fill(100000, 'a', ">&3") + "exec 4<&-\n", ""},
        // Written through its other name: no event of the shared folder tells.
        {"a file hard-linked in mid-write",
         "exec 3>>" + o + "\n" + Fill(100000, 'a', ">&3") + "ln " + o + " " + s + "\n", ""},
        // Renamed in while its writer, silent for long, still holds it: the rename is the news.
        {"a file renamed in mid-write long after its last write",
         "exec 3>>" + o + "\n" + Fill(100000, 'a', ">&3") + "touch -d '1 hour ago' " + o + "\nmv " + o + " " +
             s + "\n",
         ""},
        {"/proc hiding other users' processes", "exec 3>>" + s + "\n" + Fill(100000, 'a', ">&3"),
         "unshare -m sh -c 'mount -t proc -o hidepid=invisible proc /proc 2>/dev/null || mount -t proc -o "
         "hidepid=2 proc /proc; exec \"$@\"' - "},
        {"the program in a pid namespace of its own", "exec 3>>" + s + "\n" + Fill(100000, 'a', ">&3"),
         "unshare -p -f --mount-proc "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& name : NamesIn(outside.path())) {
            std::filesystem::remove_all(outside.path() / name);
        }
        std::optional<Child> pass;
        if (c.wrapper.empty()) {
            pass.emplace(Passes(other.dir()));
            ASSERT_TRUE(RunPass(1));
        }
        WriteFile(Marker("writer.sh"), c.opens + "touch " + Quote(Marker("ready")) + "\nuntil [ -e " +
                                           Quote(Marker("go")) + " ]; do sleep 0.01; done\n" +
                                           Fill(100000, 'b', ">&3"));
        Child writer(As(kWriterUser) + "sh " + Quote(Marker("writer.sh")));
        ASSERT_TRUE(WaitFor(Marker("ready")));
        if (c.wrapper.empty()) {
            ASSERT_TRUE(RunPass(2));
        } else {
            ASSERT_EQ(Shell(c.wrapper + As(kPassUser) + OnePass(shared, other.dir())), 0);
        }
        EXPECT_TRUE(NamesIn(other.dir().path()).empty()) << "copied while its writer stalled";
        WriteFile(Marker("go"), "");
        ASSERT_TRUE(writer.Wait(std::chrono::seconds(30)));
        WriteFile(Marker("stop"), "");
        if (pass) {
            ASSERT_TRUE(pass->Wait(std::chrono::seconds(30)));
        }
        ASSERT_EQ(Shell(As(kPassUser) + OnePass(shared, other.dir()) + " --quiet-ms 0"), 0);
        EXPECT_TRUE(ReadFile(other.dir().path() / "a.mp3") == half_ + rest_)
            << "the download arrives whole; the mp3 folder holds "
            << ReadFile(other.dir().path() / "a.mp3").size() << " bytes";
        std::filesystem::remove(other.dir().path() / "a.mp3");
    }
}

// Two readers (an upload to two peers) closing back to back show as one close: the open left
// counted must not keep the finished file for good. It moves once it has been left alone for
// the quiet time.
TEST_F(AnotherUsersWriterTest, FileWhoseReadersClosedBackToBackMoves) {
    Child pass(Passes(mp3, " --quiet-ms 1000"));
    ASSERT_TRUE(RunPass(1));
    const std::string s = Quote(Shared("a.mp3"));
    WriteFile(Marker("readers.sh"), Fill(1000, 'a', "> " + s) + "exec 4<" + s + "\ntouch " +
                                        Quote(Marker("one")) + "\nuntil [ -e " + Quote(Marker("on-1")) +
                                        " ]; do sleep 0.01; done\nexec 5<" + s + "\ntouch " +
                                        Quote(Marker("two")) + "\nuntil [ -e " + Quote(Marker("on-2")) +
                                        " ]; do sleep 0.01; done\nexec 4<&- 5<&-\n");
    Child readers(As(kWriterUser) + "sh " + Quote(Marker("readers.sh")));
    ASSERT_TRUE(WaitFor(Marker("one")));
    ASSERT_TRUE(RunPass(2));
    WriteFile(Marker("on-1"), "");
    ASSERT_TRUE(WaitFor(Marker("two")));
    ASSERT_TRUE(RunPass(3));
    WriteFile(Marker("on-2"), "");
    ASSERT_TRUE(readers.Wait(std::chrono::seconds(30)));
    int n = 3;
    EXPECT_TRUE(WaitFor([&] { return RunPass(++n) && std::filesystem::exists(Mp3("a.mp3")); }));
    WriteFile(Marker("stop"), "");
    ASSERT_TRUE(pass.Wait(std::chrono::seconds(30)));
    EXPECT_EQ(ReadFile(Mp3("a.mp3")), std::string(1000, 'a'));
}

} // namespace
} // namespace quenlith

namespace quenlith {
namespace {

// On a FUSE view (here bindfs) a read lease is granted while the file is open for writing in
// the folder behind the view: it vouches for nothing there, and the user's own stalled download
// waits for the quiet time on both paths.
TEST_F(MovePosixTest, OnAFuseViewALeaseVouchesForNothing) {
    if (::geteuid() != 0 || !HasTool("bindfs") || !HasTool("fusermount3") ||
        ::access("/dev/fuse", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "needs root, bindfs and /dev/fuse";
    }
    TempDir backing;
    std::filesystem::create_directory(backing.path() / "mp3");
    // use_ino: the view gives each file the inode number of its file behind, across renames.
    if (Shell("bindfs -o use_ino " + Quote(backing.path()) + " " + Quote(shared.path()) + " 2>/dev/null") !=
        0) {
        GTEST_SKIP() << "bindfs cannot mount here";
    }
    struct Unmount {
        const TempDir& view;
        ~Unmount() { Shell("fusermount3 -u " + Quote(view.path())); }
    } unmount{shared};
    const std::string half(300000, 'a');
    const std::string rest(300000, 'b');
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "copy" : "rename within the view");
        const std::filesystem::path to = across ? Mp3Folder(true).path() : shared.path() / "mp3";
        live.values.Mp3Folder = to / "";
        for (const char* name : {"ready", "go"}) {
            std::filesystem::remove(outside.path() / name);
        }
        const std::string behind = Quote(backing.path() / "a.mp3");
        Child writer("exec 3>>" + behind + "\n" + Fill(300000, 'a', ">&3") + "touch " +
                     Quote(outside.path() / "ready") + "\nuntil [ -e " + Quote(outside.path() / "go") +
                     " ]; do sleep 0.01; done\n" + Fill(300000, 'b', ">&3"));
        ASSERT_TRUE(WaitFor(outside.path() / "ready"));
        TakePassNotices();
        Pass();
        Pass();
        EXPECT_FALSE(std::filesystem::exists(to / "a.mp3")) << "moved while its writer stalled";
        if (!across) {
            EXPECT_NE(Told().find("a.mp3 waits: nothing here can tell"), std::string::npos);
        }
        WriteFile(outside.path() / "go", "");
        ASSERT_TRUE(writer.Wait(std::chrono::seconds(30)));
        // The view keeps a file's attributes for a moment: the pass sees the whole file once it does.
        ASSERT_TRUE(WaitFor(
            [&] { return std::filesystem::file_size(Shared("a.mp3")) == half.size() + rest.size(); }));
        platform::SetQuietTime(std::chrono::nanoseconds::zero());
        Pass();
        platform::SetQuietTime(platform::kDefaultQuietTime);
        EXPECT_TRUE(ReadFile(to / "a.mp3") == half + rest)
            << "the download arrives whole; the mp3 folder holds " << ReadFile(to / "a.mp3").size()
            << " bytes";

        std::filesystem::remove(to / "a.mp3");
    }
}

} // namespace
} // namespace quenlith
