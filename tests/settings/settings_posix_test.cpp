// What only a POSIX system shows: special files, encoding bytes, links and permission bits, and
// real faults caused from outside (a full file system, an immutable folder, failing system calls).
#include "processes.h"
#include "test_support.h"

#include "quenlith/failure.h"
#include "quenlith/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <functional>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quenlith {
namespace {

using test::Child;
using test::FakeLiveSettings;
using test::HasTool;
using test::NamesIn;
using test::ReadFile;
using test::Shell;
using test::TempDir;
using test::WaitFor;
using test::WriteFile;

const std::string kOldFile = "\"/old/shared/\",\"/old/mp3s/\",0,1\r\n";

// Runs `check` in a child process that has given up `capabilities` (root's power over
// permission bits, over other users' processes...), as a user's session runs; the child's
// answer, or nothing when it could not give them up.
std::optional<bool> WithoutCapabilities(std::initializer_list<int> capabilities,
                                        const std::function<bool()>& check) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return std::nullopt;
    }
    if (pid == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0) {
            ::_exit(2);
        }
        for (const int cap : capabilities) {
            data[cap / 32].effective &= ~(1u << (cap % 32));
        }
        if (::syscall(SYS_capset, &header, data) != 0) {
            ::_exit(2);
        }
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 2) {
        return std::nullopt;
    }
    return WEXITSTATUS(status) == 0;
}

TEST(LoadSettings, FifoDoesNotBlock) {
    TempDir dir;
    const auto fifo = dir.path() / "qnlset.dat"; // an ordinary open for reading would wait for a writer
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FakeLiveSettings live(fifo);
    (void)LoadSettings(live, fifo);
    EXPECT_EQ(live.values, Settings{});
}

// File names and the settings file are both in the locale's bytes, so nothing is converted.
TEST(SaveSettings, FolderBytesSurviveUnchanged) {
    const char* texts[] = {
        "/home/zo\xc3\xab/mp3s/", // UTF-8
        "/raw/\xff\xfe\x80/",     // not UTF-8 at all: still just bytes
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TempDir dir;
        const auto file = dir.path() / "qnlset.dat";
        FakeLiveSettings live(file);
        live.values = {text, text, 0, 1};
        ASSERT_TRUE(SaveSettings(live, file));
        // Appended: GCC 12 at -O3 warns (-Wrestrict) about "\"" + std::string(text), a false positive.
        EXPECT_EQ(ReadFile(file),
                  std::string("\"").append(text).append("\",\"").append(text).append("\",0,1\r\n"));
        FakeLiveSettings loaded(file);
        (void)LoadSettings(loaded, file);
        EXPECT_EQ(loaded.values, live.values);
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

// A save gives the new file the previous one's permission bits, but always lets its owner read
// and write it: a file of mode 000 kept so would load as the defaults at every start.
TEST(SaveSettings, KeepsPermissionBitsButLetsTheOwnerReadAndWrite) {
    const std::pair<mode_t, mode_t> cases[] = {
        {0000, 0600}, {0400, 0600}, {0200, 0600}, {0044, 0644}, {0640, 0640}, {0751, 0751}, {0604, 0604},
    };
    for (const auto& [before, after] : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << std::oct << before);
        TempDir dir;
        const auto file = dir.path() / "qnlset.dat";
        WriteFile(file, kOldFile);
        ASSERT_EQ(::chmod(file.c_str(), before), 0);
        FakeLiveSettings live(file);
        live.values = {"/new/", "/new/", 1, 1};

        ASSERT_TRUE(SaveSettings(live, file));
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, after);
    }
}

// The start after a save of a file of mode 000 loads what was saved, as its owner without
// root's power over permission bits.
TEST(SaveSettings, AFileOfModeZeroLoadsAgainAfterASave) {
    TempDir dir;
    const auto file = dir.path() / "qnlset.dat";
    WriteFile(file, kOldFile);
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    FakeLiveSettings live(file);
    live.values = {"/new/", "/new/", 1, 1};
    ASSERT_TRUE(SaveSettings(live, file));

    const std::optional<bool> loaded = WithoutCapabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}, [&] {
        FakeLiveSettings next(file);
        const Expected<void> why = LoadSettings(next, file);
        return why && next.values == live.values;
    });
    if (!loaded.has_value()) {
        GTEST_SKIP() << "cannot drop capabilities here";
    }
    EXPECT_TRUE(*loaded);
}

// A dangling link is replaced itself: there is nothing yet for it to lead to.
TEST(SaveSettings, ReplacesADanglingLinkWithTheFile) {
    TempDir dir;
    const auto file = dir.path() / "qnlset.dat";
    std::filesystem::create_symlink("nowhere/real.dat", file);
    FakeLiveSettings live(file);

    ASSERT_TRUE(SaveSettings(live, file));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
    EXPECT_EQ(ReadFile(file), "\"c:\\incoming\\\",\"c:\\mp3s\\\",0,0\r\n");
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"qnlset.dat"});
}

enum class Node { kFifo, kDevice, kFolder };

struct NodeCase {
    const char* what;
    Node node;
    bool throughLink; // qnlset.dat is a link to the node, or the node itself
};

// Makes `node` at `at`; false when this system does not let the test make it.
bool MakeNode(Node node, const std::filesystem::path& at) {
    switch (node) {
    case Node::kFifo:
        return ::mkfifo(at.c_str(), 0600) == 0;
    case Node::kDevice:
        // The null device's numbers: a node of its own in the test's folder, never /dev/null.
        return ::mknod(at.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
    case Node::kFolder:
        return ::mkdir(at.c_str(), 0700) == 0;
    }
    return false;
}

// Only a regular file is replaced, whether named so or reached through a link: anything else
// makes the save fail and leaves everything as it was.
TEST(SaveSettings, NeverReplacesAnythingButARegularFile) {
    const NodeCase cases[] = {
        {"a link to a fifo", Node::kFifo, true},      {"a link to a character device", Node::kDevice, true},
        {"a link to a folder", Node::kFolder, true},  {"a fifo", Node::kFifo, false},
        {"a character device", Node::kDevice, false}, {"a folder", Node::kFolder, false},
    };
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto file = dir.path() / "qnlset.dat";
        std::filesystem::path node = file;
        if (c.throughLink) {
            std::filesystem::create_directory(dir.path() / "elsewhere");
            node = dir.path() / "elsewhere" / "node";
        }
        if (!MakeNode(c.node, node)) {
            // Without the right to make a device node, a link to /dev/null shows the same, as
            // long as /dev/null cannot be replaced by this user either.
            if (c.node != Node::kDevice || !c.throughLink || ::access("/dev", W_OK) == 0) {
                skipped += std::string(c.what) + " cannot be made here; ";
                continue;
            }
            node = "/dev/null";
        }
        if (c.throughLink) {
            std::filesystem::create_symlink(node, file);
        }
        struct stat before {};
        ASSERT_EQ(::lstat(node.c_str(), &before), 0);
        const auto names = NamesIn(dir.path());
        FakeLiveSettings live(file);

        EXPECT_FALSE(SaveSettings(live, file));
        struct stat after {};
        ASSERT_EQ(::lstat(node.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
        if (c.throughLink) {
            EXPECT_EQ(std::filesystem::read_symlink(file), node);
        }
        EXPECT_EQ(NamesIn(dir.path()), names);
        if (node.parent_path() != dir.path() && node != "/dev/null") {
            EXPECT_EQ(NamesIn(node.parent_path()), std::vector<std::string>{"node"});
        }
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << skipped;
    }
}

// ---- Temporaries left by saves that were killed midway ----

// A process id that no process has any more: a child that has exited and been waited for.
pid_t DeadProcess() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    EXPECT_GT(child, 0);
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return child;
}

// At start-up the temporaries of saves whose process has ended are removed; nothing else is,
// not even one of a process that is still running (it may be saving right now).
TEST(LoadSettings, RemovesTheTemporariesOfEndedSavesAndNothingElse) {
    TempDir dir;
    const auto file = dir.path() / "qnlset.dat";
    WriteFile(file, kOldFile);
    const std::string dead = std::to_string(DeadProcess());
    const std::string live = std::to_string(::getpid());
    const std::vector<std::string> stale = {".qnlset.dat." + dead + ".0.tmp",
                                            ".qnlset.dat." + dead + ".4294967295.tmp"};
    std::vector<std::string> kept = {
        "qnlset.dat",
        ".qnlset.dat." + live + ".0.tmp",
        "qnlset.dat." + dead + ".0.tmp",
        ".qnlset.dat." + dead + ".0.tmp~",
        ".qnlset.dat." + dead + ".tmp",
        ".qnlset.dat." + dead + ".0.0.tmp",
        ".qnlset.dat." + dead + ".01.tmp",
        ".qnlset.dat." + dead + ".4294967296.tmp",
        ".qnlset.dat.0" + dead + ".0.tmp",
        ".qnlset.dat.+" + dead + ".0.tmp",
        ".qnlset.dat.0.0.tmp",
        ".qnlset.dat.-1.0.tmp",
        ".qnlset.dat." + dead + ".0.TMP",
        ".qnlset.dat.x." + dead + ".0.tmp",
        ".qnlset.da." + dead + ".0.tmp",
    };
    for (const auto& name : stale) {
        WriteFile(dir.path() / name, "half a line");
    }
    for (const auto& name : kept) {
        if (name != "qnlset.dat") {
            WriteFile(dir.path() / name, "not a temporary of an ended save");
        }
    }
    // Named like one, but not a file that a save writes.
    const std::string folder = ".qnlset.dat." + dead + ".1.tmp";
    const std::string link = ".qnlset.dat." + dead + ".2.tmp";
    std::filesystem::create_directory(dir.path() / folder);
    std::filesystem::create_symlink("qnlset.dat", dir.path() / link);
    kept.insert(kept.end(), {folder, link});
    std::sort(kept.begin(), kept.end());

    FakeLiveSettings loaded(file);
    (void)LoadSettings(loaded, file);
    EXPECT_EQ(NamesIn(dir.path()), kept);
    EXPECT_EQ(loaded.values, (Settings{"/old/shared/", "/old/mp3s/", 0, 1}));
}

// A temporary of a save that still runs in a process of another user stays: such a process
// answers "not permitted", not "no such process". Root may signal anyone, so the start-up is
// run without that power, as a user's session runs it.
TEST(LoadSettings, KeepsTheTemporaryOfASaveOfAnotherUser) {
    if (!HasTool("setpriv")) {
        GTEST_SKIP() << "setpriv is not installed";
    }
    Child other("exec setpriv --reuid=65534 --regid=65534 --clear-groups sleep 600");
    ASSERT_TRUE(other.started());
    // Once it runs as that user it is the process a user's save would be.
    const std::filesystem::path status = "/proc/" + std::to_string(other.pid()) + "/status";
    ASSERT_TRUE(WaitFor([&] {
        const std::string text = ReadFile(status);
        return text.find("\nUid:\t65534\t") != std::string::npos && text.find("Name:\tsleep\n") == 0;
    })) << "the process of uid 65534 did not start";

    TempDir dir;
    const auto file = dir.path() / "qnlset.dat";
    WriteFile(file, kOldFile);
    const std::string running = ".qnlset.dat." + std::to_string(other.pid()) + ".0.tmp";
    const std::string ended = ".qnlset.dat." + std::to_string(DeadProcess()) + ".0.tmp";
    WriteFile(dir.path() / running, "half a line");
    WriteFile(dir.path() / ended, "half a line");

    const std::optional<bool> loaded = WithoutCapabilities({CAP_KILL}, [&] {
        FakeLiveSettings next(file);
        (void)LoadSettings(next, file);
        return true;
    });
    const bool stillRuns = other.Running();
    other.Stop();
    if (!loaded.has_value()) {
        GTEST_SKIP() << "cannot drop capabilities here";
    }
    ASSERT_TRUE(stillRuns) << "the other user's process ended before the start-up looked";
    std::vector<std::string> kept = {"qnlset.dat", running};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(NamesIn(dir.path()), kept);
}

// Through a link, the temporaries lie beside the file that the link leads to.
TEST(LoadSettings, RemovesEndedTemporariesBesideTheLinkedFile) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "elsewhere");
    WriteFile(dir.path() / "elsewhere" / "real.dat", kOldFile);
    const auto file = dir.path() / "qnlset.dat";
    std::filesystem::create_symlink("elsewhere/real.dat", file);
    const std::string dead = std::to_string(DeadProcess());
    WriteFile(dir.path() / "elsewhere" / (".real.dat." + dead + ".0.tmp"), "half a line");

    FakeLiveSettings loaded(file);
    (void)LoadSettings(loaded, file);
    EXPECT_EQ(NamesIn(dir.path() / "elsewhere"), std::vector<std::string>{"real.dat"});
}

// ---- Real faults: the previous file stays whole and no temporary is left ----

TEST(SaveSettingsFaults, UnwritableFolder) {
    if (!HasTool("chattr")) {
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
    const bool saved = SaveSettings(live, file).has_value();
    Shell("chattr -i '" + dir.path().native() + "'");

    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadFile(file), kOldFile);
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"qnlset.dat"});
    EXPECT_EQ(live.values, (Settings{"/new/", "/new/", 1, 1}));
}

TEST(SaveSettingsFaults, FullDisk) {
    if (!HasTool("unshare") || Shell("unshare -m true 2>/dev/null") != 0) {
        GTEST_SKIP() << "unshare -m is not available here";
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
    bool crash;         // the process is killed: its temporary may stay until the next start-up
    bool replaced;      // the new line is in place (the failure came after the rename)
};

TEST(SaveSettingsFaults, FailingAndInterruptedSystemCalls) {
    if (!HasTool("strace") || Shell("strace -o /dev/null true 2>/dev/null") != 0) {
        GTEST_SKIP() << "strace is not installed or cannot trace here";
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
            // The killed process has ended, so the next start-up removes what it left.
            FakeLiveSettings next(file);
            (void)LoadSettings(next, file);
            EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"qnlset.dat"});
        } else {
            EXPECT_EQ(rc, 1) << "the failure must be reported";
            EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"qnlset.dat"});
        }
        EXPECT_EQ(ReadFile(file), c.replaced ? newFile : kOldFile);
    }
}

} // namespace
} // namespace quenlith
