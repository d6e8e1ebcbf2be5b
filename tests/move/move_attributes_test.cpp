// A move onto another file system copies the file: the copy keeps its extended attributes and
// its access ACL as a rename would, and where the mp3 folder's file system cannot hold the ACL
// the copy's permission bits give no one more than the ACL gave. The mp3 folders are file
// systems mounted for the test in a private mount namespace, which ends with the test's process.
#include "file_attributes.h"
#include "move_fixture.h"
#include "processes.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace quenlith {
namespace {

using test::HasTool;
using test::NamesIn;
using test::Quote;
using test::ReadFile;
using test::Shell;
using test::TempDir;
using test::WriteFile;

// Mounts made from here on are this process's own and go with it, whatever ends it.
bool PrivateMounts() {
    static const bool done =
        ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return done;
}

// A fresh, empty file system of the given type ("tmpfs", "ramfs") on a temporary folder.
class MountedDir {
  public:
    explicit MountedDir(const std::string& type)
        : mounted_(::mount(type.c_str(), dir_.path().c_str(), type.c_str(), 0, nullptr) == 0) {}
    ~MountedDir() {
        if (mounted_) {
            ::umount2(dir_.path().c_str(), MNT_DETACH);
        }
    }
    MountedDir(const MountedDir&) = delete;
    MountedDir& operator=(const MountedDir&) = delete;

    bool mounted() const { return mounted_; }
    const TempDir& dir() const { return dir_; }

  private:
    TempDir dir_;
    bool mounted_;
};

// The file's extended attribute `name`, or "(none)".
std::string Attribute(const std::filesystem::path& file, const char* name) {
    std::string value(256, '\0');
    const ssize_t n = ::getxattr(file.c_str(), name, value.data(), value.size());
    return n < 0 ? "(none)" : value.substr(0, static_cast<std::size_t>(n));
}

// The file's ACL as getfacl prints it, without the header that names the file.
std::string Acl(const std::filesystem::path& file) {
    std::string out;
    return Shell("getfacl -c " + Quote(file) + " 2>/dev/null", &out) == 0 ? out : "(getfacl failed)";
}

class MoveAttributesTest : public test::MovePassFixture {
  protected:
    void SetUp() override {
        MovePassFixture::SetUp();
        if (!HasTool("setfacl") || !HasTool("getfacl")) {
            GTEST_SKIP() << "needs setfacl and getfacl (package acl)";
        }
        if (!PrivateMounts()) {
            GTEST_SKIP() << "needs a private mount namespace (root)";
        }
    }
};

TEST_F(MoveAttributesTest, CopyKeepsAttributesAndAclAndNeverWidensPermissions) {
    struct Case {
        const char* what;
        const char* file_system; // of the mp3 folder: tmpfs holds attributes and ACLs, ramfs neither
        mode_t mode;
        const char* acl; // for setfacl --set, or nullptr for none
        mode_t expected; // the copy's permission bits
    };
    const Case cases[] = {
        {"user attribute kept", "tmpfs", 0640, nullptr, 0640},
        {"ACL kept exactly", "tmpfs", 0660, "u::rw,u:nobody:rw,g::r,m::rw,o::-", 0660},
        {"no ACLs there: the group gets only what the ACL gave it", "ramfs", 0660, "u::rw,g::r,m::rw,o::-",
         0640},
        {"no ACLs there: a named user's extra rights are dropped", "ramfs", 0660,
         "u::rw,u:nobody:rw,g::r,m::rw,o::-", 0640},
        // Without the ACL that user would have what the group or the others have.
        {"no ACLs there: a named user denied what the others may do", "ramfs", 0644,
         "u::rw,u:nobody:-,g::r,m::r,o::r", 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MountedDir to(c.file_system);
        ASSERT_TRUE(to.mounted()) << "mount -t " << c.file_system;
        live.values.Mp3Folder = to.dir().text();
        const auto source = Shared("a.mp3");
        // Empty: a ramfs reports no room at all, and only a file that needs none is copied there.
        WriteFile(source, "");
        ASSERT_EQ(::chmod(source.c_str(), c.mode), 0);
        const std::string value = "kept as it was";
        ASSERT_EQ(::setxattr(source.c_str(), "user.quenlith.test", value.data(), value.size(), 0), 0);
        if (c.acl != nullptr) {
            ASSERT_EQ(Shell("setfacl -n --set '" + std::string(c.acl) + "' " + Quote(source)), 0);
        }
        const std::string acl = Acl(source);

        Pass();

        const auto copy = to.dir().path() / "a.mp3";
        EXPECT_TRUE(alerts.empty());
        EXPECT_TRUE(NamesIn(shared.path()).empty()) << "the move failed";
        ASSERT_EQ(NamesIn(to.dir().path()), std::vector<std::string>{"a.mp3"});
        struct stat st {};
        ASSERT_EQ(::stat(copy.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << (st.st_mode & 07777);
        if (std::string(c.file_system) == "tmpfs") {
            EXPECT_EQ(Attribute(copy, "user.quenlith.test"), value);
            EXPECT_EQ(Acl(copy), acl);
        }
    }
}

// An ACL as the kernel stores it: version, then {tag, permissions, id} entries, little-endian.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t perm;
};
std::string AclBlob(std::initializer_list<AclEntry> entries, std::uint32_t version = 2) {
    std::string blob;
    auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            blob += static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    put(version, 4);
    for (const auto& entry : entries) {
        put(entry.tag, 2);
        put(entry.perm, 2);
        put(entry.tag == 0x02 || entry.tag == 0x08 ? 65534 : 0xFFFFFFFF, 4);
    }
    return blob;
}

// What no file system here produces: ACLs that cannot be read leave only the owner's bits, and
// a named group with less than the others takes from the others.
TEST(ModeWithinAclTest, NeverGivesMoreThanTheAcl) {
    struct Case {
        const char* what;
        std::string acl;
        mode_t mode;
        mode_t expected;
    };
    const Case cases[] = {
        {"named group denied what the others may do",
         AclBlob({{0x01, 6}, {0x04, 6}, {0x08, 0}, {0x10, 6}, {0x20, 4}}), 0664, 0660},
        {"unknown version", AclBlob({{0x01, 6}, {0x04, 4}, {0x20, 4}}, 3), 0644, 0600},
        {"cut short", AclBlob({{0x01, 6}, {0x04, 4}, {0x20, 4}}).substr(0, 20), 0644, 0600},
        {"unknown tag", AclBlob({{0x01, 6}, {0x04, 4}, {0x40, 0}, {0x20, 4}}), 0644, 0600},
        {"no group entry", AclBlob({{0x01, 6}, {0x20, 4}}), 0644, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::ModeWithinAcl(c.mode, c.acl), c.expected);
    }
}

} // namespace
} // namespace quenlith
