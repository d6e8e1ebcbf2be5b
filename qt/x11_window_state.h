// Window-manager state that Qt's window flags do not give on X11.
#pragma once

#include <QPoint>

#include <optional>

class QWidget;

namespace quenlith::qt {

namespace X11WindowState {

// Keeps `window` off the taskbar and above other windows. On X11 the window manager is asked
// for _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_ABOVE after every show of the window, since
// Qt sets neither skip-taskbar nor keeps either across a hide (an unmapped window loses its
// state). Elsewhere the window's own flags (Qt::Tool, stay-on-top) are all there is.
// Call it once per window, shown or not; the watcher is a child of `window`.
void KeepAboveOffTaskbar(QWidget& window);

// Where the X server has the shown `window`'s top left corner on the screen now, which is
// what the window manager made of it; nullopt off X11 or when the server cannot tell.
std::optional<QPoint> PlaceOnScreen(const QWidget& window);

// Asks for the shown `window` at `place` past Qt, for a window that Qt already believes is there.
void AskToMove(const QWidget& window, QPoint place);

} // namespace X11WindowState

} // namespace quenlith::qt
