// Dragging a window by a label, written once for both front ends: the drag handles' shared
// origin and the window's place during a drag, in twips.
#pragma once

namespace quenlith::frontend {

// Where the latest press on any drag handle happened, in twips relative to the handle that was
// pressed. One pair for the whole program, shared by all drag handles, kept in single
// precision.
extern float DragOriginX;
extern float DragOriginY;

struct TwipsPoint {
    float x;
    float y;
};

// A press on a drag handle at (x, y) twips relative to it.
void PressDragHandle(float x, float y);
// One move over a drag handle with the left button held: the window's new top-left corner, in
// twips, for a window at (`windowX`, `windowY`) twips and a pointer at (x, y) twips relative to
// the handle. Single precision, as the origin is kept.
TwipsPoint DraggedPosition(double windowX, double windowY, float x, float y);

} // namespace quenlith::frontend
