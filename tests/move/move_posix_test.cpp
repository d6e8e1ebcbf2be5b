// The move pass against real links, real writers in other processes and real faults: a full
// file system, missing privileges, an undeletable file and failing system calls.
#include "move_fixture.h"
#include "processes.h"
#include "quenlith/listing.h"
#include "quenlith/move_pass.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenlith {
namespace {

using test::Child;
using test::HasTool;
using test::NamesIn;
using test::ReadFile;
using test::Shell;
using test::TempDir;
using test::WaitFor;
using test::WriteFile;

std::string Quote(const std::filesystem::path& path) {
    return "'" + path.native() + "'";
}

// strace before a command: the leak checker of a sanitizer build cannot run under ptrace.
const std::string kStrace = "env ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" strace -f -qq ";

std::string OnePass(const TempDir& shared, const TempDir& mp3) {
    return std::string(QUENLITH_ONE_PASS) + " " + Quote(shared.text()) + " " + Quote(mp3.text());
}

class MovePosixTest : public test::MovePassFixture {
  protected:
    TempDir outside; // a folder beside both, for links that lead out of them
};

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
    Pass();
    struct stat st {};
    ASSERT_EQ(::stat(Mp3("a.mp3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
}

// A download still in progress must not be moved: once it is deleted, whatever the writer adds
// later is lost. A writer that holds the file open keeps it in place until it closes it.
TEST_F(MovePosixTest, FileHeldOpenByAWriterWaitsUntilItIsClosed) {
    WriteFile(Shared("song.mp3"), "first half");
    Child writer("exec 3>>" + Quote(Shared("song.mp3")) + "; touch " + Quote(outside.path() / "ready") +
                 "; exec sleep 30");
    ASSERT_TRUE(writer.started());
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(outside.path() / "ready"); }));
    Pass();
    EXPECT_EQ(ReadFile(Shared("song.mp3")), "first half");
    EXPECT_TRUE(NamesIn(mp3.path()).empty());
    writer.Stop();
    Pass();
    EXPECT_TRUE(NamesIn(shared.path()).empty());
    EXPECT_EQ(ReadFile(Mp3("song.mp3")), "first half");
}

// A real child appends to a file slowly while passes run often: in the end the mp3 folder holds
// the whole file and the shared folder nothing.
TEST_F(MovePosixTest, SlowlyAppendedFileArrivesWhole) {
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
        if (++passes == 11) {
            WriteFile(enough, "");
        }
        EXPECT_TRUE(NamesIn(mp3.path()).empty()) << "moved while still being written";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Pass();
    EXPECT_GT(passes, 10);
    EXPECT_TRUE(NamesIn(shared.path()).empty());
    const std::string whole = ReadFile(reference);
    EXPECT_GE(whole.size(), 30u * 4096u);
    EXPECT_EQ(whole.size() % 4096u, 0u);
    EXPECT_EQ(ReadFile(Mp3("song.mp3")), whole);
}

// A writer that opens the file while it is being copied breaks the lease: the copy is dropped
// and the lease released at once, so the writer goes on and nothing of its data is lost. The
// break's signal must not end the program. strace holds the copy up, and the writer opens the
// file once the pass holds its lease.
TEST_F(MovePosixTest, WriterArrivingDuringTheCopyKeepsTheFileInPlace) {
    if (!HasTool("strace")) {
        GTEST_SKIP() << "needs strace";
    }
    const std::string original(1 << 20, 'x');
    WriteFile(Shared("song.mp3"), original);
    const std::string script =
        kStrace + "-o /dev/null -e trace=copy_file_range -e inject=copy_file_range:delay_exit=500000 " +
        OnePass(shared, mp3) + " & pass=$!; ino=$(stat -c %i " + Quote(Shared("song.mp3")) +
        "); i=0; until grep -q \"LEASE.*:$ino \" /proc/locks || [ $i -gt 500 ]; do sleep 0.01; i=$((i+1)); "
        "done; printf more >> " +
        Quote(Shared("song.mp3")) + "; wait $pass";
    EXPECT_EQ(Shell(script), 0);
    EXPECT_TRUE(NamesIn(mp3.path()).empty());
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
    Child writer("exec 3>>" + Quote(Shared("song.mp3")) + "; touch " + Quote(outside.path() / "ready") +
                 "; while :; do printf y >&3; sleep 0.01; done");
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

// Permission errors, with the capabilities that let root past permission bits dropped.
// An mp3 folder that cannot be written fails the copy; a shared folder whose files cannot be
// deleted leaves the first file in both folders and ends the pass.
TEST_F(MoveFaultTest, UnwritableFolders) {
    if (!HasTool("setpriv")) {
        GTEST_SKIP() << "needs setpriv";
    }
    const std::string unprivileged =
        "setpriv --inh-caps=-all --bounding-set=-dac_override,-dac_read_search,-fowner ";
    for (const char* name : {"a.mp3", "b.mp3"}) {
        WriteFile(Shared(name), name);
    }
    {
        SCOPED_TRACE("read-only mp3 folder");
        ::chmod(mp3.path().c_str(), 0555);
        EXPECT_EQ(Shell(unprivileged + OnePass(shared, mp3)), 0);
        ::chmod(mp3.path().c_str(), 0755);
        EXPECT_TRUE(NamesIn(mp3.path()).empty());
        EXPECT_EQ(NamesIn(shared.path()), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    }
    {
        SCOPED_TRACE("read-only shared folder");
        ::chmod(shared.path().c_str(), 0555);
        EXPECT_EQ(Shell(unprivileged + OnePass(shared, mp3)), 0);
        ::chmod(shared.path().c_str(), 0755);
        EXPECT_EQ(NamesIn(mp3.path()), std::vector<std::string>{"a.mp3"});
        EXPECT_EQ(ReadFile(Mp3("a.mp3")), "a.mp3");
        EXPECT_EQ(NamesIn(shared.path()), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    }
    {
        SCOPED_TRACE("the next pass with rights replaces the earlier copy");
        EXPECT_EQ(Shell(OnePass(shared, mp3)), 0);
        EXPECT_EQ(NamesIn(mp3.path()), (std::vector<std::string>{"a.mp3", "b.mp3"}));
        EXPECT_TRUE(NamesIn(shared.path()).empty());
    }
}

// An immutable source cannot be deleted after its good copy: it lies in both folders, and the
// files after it wait.
TEST_F(MoveFaultTest, UndeletableSourceLiesInBothFolders) {
    if (!HasTool("chattr")) {
        GTEST_SKIP() << "needs chattr";
    }
    WriteFile(Shared("a.mp3"), "a");
    WriteFile(Shared("b.mp3"), "b");
    if (Shell("chattr +i " + Quote(Shared("a.mp3")) + " 2>/dev/null") != 0) {
        GTEST_SKIP() << "the temporary folder's file system has no immutable files";
    }
    Pass();
    Shell("chattr -i " + Quote(Shared("a.mp3")));
    EXPECT_EQ(NamesIn(shared.path()), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    EXPECT_EQ(NamesIn(mp3.path()), std::vector<std::string>{"a.mp3"});
    EXPECT_EQ(ReadFile(Mp3("a.mp3")), "a");
}

// One failing system call at a time, injected by strace into a separate pass over two files
// with an older a.mp3 already in the mp3 folder. Whatever fails, nothing is lost: a failure
// before the rename keeps the old destination, one after it keeps the source.
TEST_F(MoveFaultTest, FailingSystemCalls) {
    if (!HasTool("strace")) {
        GTEST_SKIP() << "needs strace";
    }
    struct Case {
        const char* inject;
        bool renamed; // a.mp3 in the mp3 folder is the new one
        bool deleted; // a.mp3 has left the shared folder
        bool b_moved; // the pass went on to b.mp3
    };
    const Case cases[] = {
        {"copy_file_range:error=EIO", false, false, false},
        {"syncfs:error=EIO", false, false, false},
        {"renameat,renameat2,rename:error=EIO", false, false, false},
        {"fsync:error=EIO", true, false, false},
        {"unlink,unlinkat:error=EIO", true, false, false},
        {"fchmod:error=EPERM", false, false, false},
        // The data moves by other means where the kernel refuses the cheaper ones.
        {"copy_file_range:error=EXDEV", true, true, true},
        {"copy_file_range,sendfile:error=ENOSYS", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inject);
        TempDir from;
        TempDir to;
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
    }
}

} // namespace
} // namespace quenlith
