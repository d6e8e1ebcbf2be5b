// Window-manager state that Qt's window flags do not give on X11.
#pragma once

class QWidget;

namespace quenlith::qt {

namespace X11WindowState {

// Keeps `window` off the taskbar and above other windows. On X11 the window manager is asked
// for _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_ABOVE after every show of the window, since
// Qt sets neither skip-taskbar nor keeps either across a hide (an unmapped window loses its
// state). Elsewhere the window's own flags (Qt::Tool, stay-on-top) are all there is.
// Call it once per window, shown or not; the watcher is a child of `window`.
void KeepAboveOffTaskbar(QWidget& window);

} // namespace X11WindowState

} // namespace quenlith::qt
