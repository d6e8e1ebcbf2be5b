#include "file_attributes.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/xattr.h>

namespace quenlith::platform {

namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";

// The kernel's form of an ACL as an extended attribute: a 4-byte version, then entries of a
// 2-byte tag, 2-byte permissions and 4-byte id, all little-endian.
constexpr std::size_t kAclHeader = 4;
constexpr std::size_t kAclEntry = 8;
constexpr std::uint32_t kAclVersion = 2;
enum AclTag : std::uint16_t {
    kUserObj = 0x01,
    kUser = 0x02,
    kGroupObj = 0x04,
    kGroup = 0x08,
    kMask = 0x10,
    kOther = 0x20,
};

std::uint16_t Le16(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

std::uint32_t Le32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

bool Unsupported(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// What a file system answers for an attribute that it does not take from this process: none
// of this kind (ENOTSUP), not from a user without privilege (EPERM, EACCES: security.* and
// trusted.*), not this value (EINVAL), or not this large (E2BIG, ERANGE). A full disk is no
// refusal: the copy fails, and is tried again, as one whose data does not fit.
bool Refused(int error) {
    return Unsupported(error) || error == EPERM || error == EACCES || error == EINVAL || error == E2BIG ||
           error == ERANGE;
}

// Reads a value whose size is asked first, asking again should it have grown meanwhile.
template <typename Read> bool ReadValue(std::string& value, Read read) {
    for (;;) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0) {
            return false;
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t n = read(value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return true;
        }
        if (errno != ERANGE) {
            return false;
        }
    }
}

bool ReadAttribute(int fd, const char* name, std::string& value) {
    return ReadValue(value,
                     [&](char* buffer, std::size_t size) { return ::fgetxattr(fd, name, buffer, size); });
}

} // namespace

mode_t ModeWithinAcl(mode_t mode, std::string_view acl) {
    const mode_t owner_only = mode & 0700;
    if (acl.size() < kAclHeader || (acl.size() - kAclHeader) % kAclEntry != 0 ||
        Le32(acl.data()) != kAclVersion) {
        return owner_only;
    }
    mode_t group_obj = 0;
    mode_t other = 0;
    mode_t mask = 07;
    mode_t every_named_user = 07; // what every named user may do, before the mask
    mode_t every_named = 07;      // what every named user and named group may do, before the mask
    bool has_group_obj = false;
    bool has_other = false;
    bool has_named = false;
    for (std::size_t at = kAclHeader; at < acl.size(); at += kAclEntry) {
        const mode_t perm = Le16(acl.data() + at + 2) & 07;
        switch (Le16(acl.data() + at)) {
        case kUserObj: // the owner's bits are the mode's already
            break;
        case kUser:
            every_named_user &= perm;
            every_named &= perm;
            has_named = true;
            break;
        case kGroupObj:
            group_obj = perm;
            has_group_obj = true;
            break;
        case kGroup:
            every_named &= perm;
            has_named = true;
            break;
        case kMask:
            mask = perm;
            break;
        case kOther:
            other = perm;
            has_other = true;
            break;
        default:
            return owner_only;
        }
    }
    if (!has_group_obj || !has_other) {
        return owner_only;
    }
    // Without the ACL a named user of the file's group has the group's bits, and a named user or
    // group outside it the others' bits; an entry names someone to give them less, too.
    const mode_t group = group_obj & mask & every_named_user;
    const mode_t others = has_named ? other & every_named & mask : other;
    return owner_only | (mode & (group << 3)) | (mode & others);
}

bool CopyAttributes(int in, int out, const struct stat& source) {
    std::string acl;
    const bool has_acl = ReadAttribute(in, kAccessAcl, acl);
    if (!has_acl && errno != ENODATA && !Unsupported(errno)) {
        return false; // which rights the source gives cannot be told
    }
    // The bits first, narrowed to the ACL's: setting the ACL, where it can be set, sets them to
    // what it says.
    const mode_t mode = has_acl ? ModeWithinAcl(source.st_mode & 0777, acl) : source.st_mode & 0777;
    if (::fchmod(out, mode) != 0) {
        return false;
    }
    std::string names;
    if (!ReadValue(names, [&](char* buffer, std::size_t size) { return ::flistxattr(in, buffer, size); })) {
        return Unsupported(errno); // a source without any
    }
    std::string value;
    for (std::size_t start = 0; start < names.size();) {
        std::size_t end = names.find('\0', start);
        if (end == std::string::npos) {
            end = names.size();
        }
        const std::string name = names.substr(start, end - start);
        start = end + 1;
        if (name.empty()) {
            continue;
        }
        if (name == kAccessAcl) {
            if (!has_acl) {
                continue; // given since: the source's change time shows it, and it is not deleted
            }
            value = acl; // the one the bits were narrowed to
        } else if (!ReadAttribute(in, name.c_str(), value)) {
            if (errno == ENODATA || errno == EPERM || errno == EACCES) {
                continue; // removed meanwhile, or not for this process to read
            }
            return false;
        }
        if (::fsetxattr(out, name.c_str(), value.data(), value.size(), 0) != 0 && !Refused(errno)) {
            return false;
        }
    }
    return true;
}

} // namespace quenlith::platform
