/*
 * Converts between twips and pixels at a given dpi, and builds the panel's outline and the bar's
 * centred position on those conversions.
 */
#include "quenlith/frontend/design.h"

#include <cmath>

namespace quenlith::frontend {

double UsableDpi(double dpi) {
    // Zero, negative and NaN values all fail this comparison and become 96, so PixelsToTwips never
    // divides by zero.
    return dpi > 0.0 ? dpi : 96.0;
}

int TwipsToPixels(double twips, double dpi) {
    return static_cast<int>(std::lround(twips * UsableDpi(dpi) / kTwipsPerInch));
}

double PixelsToTwips(double pixels, double dpi) {
    return pixels * kTwipsPerInch / UsableDpi(dpi);
}

std::array<Point, 6> PanelOutline(double dpiX, double dpiY) {
    std::array<Point, 6> outline{};
    for (std::size_t i = 0; i < kShapePoints.size(); ++i) {
        // Design pixels are 15 twips each.
        const int x = kShapePoints[i].x - kShapeClientOffset.x;
        const int y = kShapePoints[i].y - kShapeClientOffset.y;
        outline[i] = {TwipsToPixels(x * 15.0, dpiX), TwipsToPixels(y * 15.0, dpiY)};
    }
    return outline;
}

int BarLeft(int screenLeft, int screenWidth, int barWidth, double dpiX) {
    const double screenTwips = PixelsToTwips(screenWidth, dpiX);
    const double barTwips = PixelsToTwips(barWidth, dpiX);
    // Only the final offset is rounded: a 1920 pixel screen and a 200 pixel bar give 860, added to
    // screenLeft.
    return screenLeft + TwipsToPixels(screenTwips / 2 - barTwips / 2, dpiX);
}

} // namespace quenlith::frontend
