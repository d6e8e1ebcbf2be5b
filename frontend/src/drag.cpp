/*
 * Stores the press point and moves the window by the pointer's distance from it: window 100, press
 * 10, pointer 15 gives 105.
 */
#include "quenlith/frontend/drag.h"

namespace quenlith::frontend {

float DragOriginX = 0.0F;
float DragOriginY = 0.0F;

void PressDragHandle(float x, float y) {
    DragOriginX = x;
    DragOriginY = y;
}

TwipsPoint DraggedPosition(double windowX, double windowY, float x, float y) {
    return {static_cast<float>(windowX) + x - DragOriginX, static_cast<float>(windowY) + y - DragOriginY};
}

} // namespace quenlith::frontend
