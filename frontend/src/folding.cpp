#include "quenlith/frontend/folding.h"

namespace quenlith::frontend {

void Folding::Collapse(FoldingWindows& windows) {
    windows.ShowBar();
    home_ = windows.MainPlace();
    windows.MoveMain({home_.x, home_.y - windows.CollapseOffset()});
    windows.HideMain();
}

bool Folding::Restore(FoldingWindows& windows) {
    if (!windows.BarShown()) {
        return false;
    }
    windows.MoveMain(home_);
    windows.HideBar();
    windows.ShowMain();
    return true;
}

} // namespace quenlith::frontend
