#include "quenlith/move_pass.h"

namespace quenlith {
void MovePass(const LiveSettings&, Listing&, const AlertCallback&) {}
} // namespace quenlith
