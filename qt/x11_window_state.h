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

// Before the hidden `window` is shown again at the place it was last moved to. weston's XWayland
// window manager puts a window that is shown again where the window's frame last was, not where
// the window asks to be (it takes no place that a window it manages asks for, hidden or not);
// the frame lies up and left of the window by its margin (32 pixels, the shadow around a window
// without decorations), so each hide and show would move the window by that much. A new window
// it puts where the window was created: there `window` gets a new X window, which its next show
// creates at its place. Elsewhere nothing changes.
void KeepPlaceAcrossShow(QWidget& window);

} // namespace X11WindowState

} // namespace quenlith::qt
