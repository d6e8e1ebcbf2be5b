// Tools shared by the program's windows: twips, colours and boxed labels, staying on top, and
// dragging a window by a label.
#pragma once

#include "quenlith/frontend/design.h"

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QPointF>
#include <QPushButton>
#include <QRect>

class QLabel;
class QString;
class QWidget;

namespace quenlith::qt {

namespace WindowTools {

// The focus mark of the panel's buttons and check boxes: yellow, 19.6:1 against the black
// panel, where the style's own mark is 1.3:1.
inline const QColor kFocusMark(255, 255, 0);

// Twips are 1/1440 inch: 15 to a pixel at 96 dpi. Conversions follow the primary screen's
// logical dpi.
double DpiX();
double DpiY();
double TwipsPerPixelX();
double TwipsPerPixelY();
int TwipsToPixelsX(double twips);
int TwipsToPixelsY(double twips);
// A rectangle given in twips, in pixels.
QRect TwipsRect(const quenlith::frontend::TwipsRect& twips);

QColor ToQColor(quenlith::frontend::Colour colour);
Qt::Alignment ToQtAlignment(quenlith::frontend::Alignment alignment);

// The font of the program's windows: a narrow sans at 8 pt, whose captions fit the design's
// widths as the design's own font did. Debian's Liberation Sans (fonts-liberation2), or Arial,
// which has the same widths.
QFont DesignFont();

// Fills `widget` with `background` and draws its text in `text`.
void SetColours(QWidget& widget, const QColor& background, const QColor& text);

// Makes `label` a plain-text caption at `geometry`, in a one-pixel box, in its own colours.
void MakeBoxedLabel(QLabel& label, const QString& caption, const QRect& geometry, const QColor& background,
                    const QColor& text, Qt::Alignment alignment);

// Keeps `window` above all ordinary windows (keep-above on X11), before or after it is first
// shown; a shown window stays shown where it is.
void MakeTopmost(QWidget& window);

// One move over a drag handle: the window's new top-left corner, in twips, for a pointer at
// (x, y) twips relative to the handle (see quenlith::frontend::DraggedPosition, with the drag
// handles' shared origin).
QPointF DraggedPosition(QPointF windowTwips, float x, float y);

// Makes `handle` drag `window`: a press with any button sets the shared origin; a move with the
// left button held moves the window by the pointer's offset from that origin. The drag counts,
// in twips, in the place of the area that the design gives the window, which lies `inset`
// pixels up and left of the window's own corner (the main window is only the panel of its
// designed client area). The filter is a child of `handle`.
void MakeDragHandle(QWidget& handle, QWidget& window, QPoint inset = {});

} // namespace WindowTools

// The windows' push buttons: Return and Enter press the focused one, as Space does, and the
// focused one is framed where a glance finds it, yellow against the black panel around it and
// black against its light face (the style's own mark is a faint line).
class PanelButton : public QPushButton {
  public:
    PanelButton(const QString& text, QWidget* parent) : QPushButton(text, parent) { setAutoDefault(false); }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quenlith::qt
