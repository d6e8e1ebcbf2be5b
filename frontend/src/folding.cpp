#include "quenlith/frontend/folding.h"

namespace quenlith::frontend {

Point Fold::Collapse(Point place, int offset) {
    home_ = place;
    return {place.x, place.y - offset};
}

} // namespace quenlith::frontend
