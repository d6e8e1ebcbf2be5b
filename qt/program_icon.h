// The program's icon, drawn from its SVG (frontend/icon.svg) at the sizes an X11 window manager
// is given: 16, 32, 64 and 128 pixels. The pictures can be drawn on any thread, so the start-up
// draws them beside its other work; the icon itself is made on the GUI thread.
#pragma once

#include <QIcon>
#include <QImage>

#include <array>

namespace quenlith::qt::ProgramIcon {

inline constexpr std::array<int, 4> kSizes{16, 32, 64, 128};

using Pictures = std::array<QImage, kSizes.size()>;

// Makes the SVG reachable as a resource; on the GUI thread, before Draw runs anywhere.
void LoadResource();

// The icon's pictures at kSizes, each drawn from the SVG on a transparent ground. Paints on
// QImages only, so it is safe on any thread. A picture is null where the SVG cannot be read.
Pictures Draw();

// The icon of `pictures`; on the GUI thread. On a screen that Qt scales (a device pixel ratio
// other than 1) the window manager is given the pictures at the scaled sizes, which the SVG
// itself then draws on demand, as any SVG icon does.
QIcon FromPictures(const Pictures& pictures);

// LoadResource, Draw and FromPictures on the GUI thread at once.
QIcon Make();

} // namespace quenlith::qt::ProgramIcon
