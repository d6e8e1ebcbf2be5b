// What a copy takes over from its source besides the data: the permission bits, the extended
// attributes and the access ACL, so that a move onto another file system keeps what a rename
// keeps, and never gives anyone more access than the source did.
#pragma once

#include <string_view>

#include <sys/stat.h>
#include <sys/types.h>

namespace quenlith::platform {

// Gives `out` the permission bits of `source` (open as `in`), then every extended attribute
// of `in` that the process can read, its access ACL among them. An attribute that `out`'s file
// system refuses is left out; where that is the access ACL, `out` keeps permission bits that
// give no one more than the ACL did. False on a real failure (the bits cannot be set, the
// source's attributes cannot be read, an error writing one), with errno set.
bool CopyAttributes(int in, int out, const struct stat& source);

// The permission bits `mode` narrowed so that, without its access ACL `acl` (the value of
// system.posix_acl_access), the file gives no one more than the ACL did: the named users and
// groups fall back to the group's or the others' bits, so those bits keep only what every one
// of them had. An ACL that cannot be read leaves the owner's bits alone.
mode_t ModeWithinAcl(mode_t mode, std::string_view acl);

} // namespace quenlith::platform
