// The panel's two check boxes, "Move files" and "Show alert", as both front ends draw them:
// three states, of which the user's click gives only two.
#pragma once

#include "quenlith/settings.h"

namespace quenlith::frontend {

// True for 0 (unchecked), 1 (checked) and 2 (grayed), the only states a check box takes: the
// program may set any of them, and any other value is refused and changes nothing.
bool IsCheckState(CheckState state);

// The state a click gives a box in `current`: 0 or 1, also on a grayed box.
CheckState ClickedState(CheckState current);

} // namespace quenlith::frontend
