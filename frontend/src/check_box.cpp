/*
 * Checks that a value is a known state and picks a click's result: grayed becomes checked.
 */
#include "quenlith/frontend/check_box.h"

namespace quenlith::frontend {

bool IsCheckState(CheckState state) {
    return state == kUnchecked || state == kChecked || state == kGrayed;
}

CheckState ClickedState(CheckState current) {
    return current == kChecked ? kUnchecked : kChecked;
}

} // namespace quenlith::frontend
