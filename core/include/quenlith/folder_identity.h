// Which folder a text named when it was last looked at: its volume and its file number there,
// as the system gives them. Two different identities are two different folders; an equal one
// may still be a coincidence of the system's numbering (Windows under Wine numbers the roots of
// two file systems alike), so it is confirmed by the paths where that matters.
#pragma once

#include <cstdint>

namespace quenlith {

struct FolderIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool known = false;

    // True only when both are known and differ.
    bool DiffersFrom(const FolderIdentity& other) const {
        return known && other.known && (volume != other.volume || file != other.file);
    }
};

} // namespace quenlith
