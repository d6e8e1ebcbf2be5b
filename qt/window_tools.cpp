/*
 * Converts between twips and pixels, sets fonts and colours, keeps windows on top and lets a label
 * drag a window. The conversions take their scale from Dpi, which asks the primary screen anew on
 * each call, so nothing here holds an old dpi. In a drag, a press on the handle stores the shared
 * origin, and each later move turns the window's place into twips, has the front-end code work out
 * the new place, and goes back to pixels. So a press has to come before the moves that rely on its
 * origin.
 */
#include "window_tools.h"

#include "quenlith/frontend/drag.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace quenlith::qt {

namespace WindowTools {

namespace {

// With no primary screen, 0 goes to UsableDpi, since callers divide by the result.
double Dpi(bool horizontal) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return quenlith::frontend::UsableDpi(screen == nullptr ? 0.0
                                         : horizontal      ? screen->logicalDotsPerInchX()
                                                           : screen->logicalDotsPerInchY());
}

// Qt deletes the filter with the handle, but `window_` is a plain reference: the window must live
// as long as the handle gets mouse events.
class DragFilter : public QObject {
  public:
    DragFilter(QWidget& handle, QWidget& window, QPoint inset)
        : QObject(&handle), window_(window), inset_(inset) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only the two types let through here are sure to be QMouseEvent, which the cast below
        // relies on.
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseMove) {
            return QObject::eventFilter(watched, event);
        }
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const auto x = static_cast<float>(mouse->position().x() * TwipsPerPixelX());
        const auto y = static_cast<float>(mouse->position().y() * TwipsPerPixelY());
        if (event->type() == QEvent::MouseButtonPress) {
            quenlith::frontend::PressDragHandle(x, y);
        } else if (mouse->buttons().testFlag(Qt::LeftButton)) {
            // The inset comes off before the sum and goes back on after it. At 96 dpi, a window at
            // x 110 with inset 10 counts as 100 pixels, 1500 twips; pressed at 300 and now at 450,
            // it goes to 1650 twips, 110 pixels, and so to 120.
            const QPoint place = window_.pos() - inset_;
            const QPointF here(place.x() * TwipsPerPixelX(), place.y() * TwipsPerPixelY());
            const QPointF there = DraggedPosition(here, x, y);
            window_.move(QPoint(TwipsToPixelsX(there.x()), TwipsToPixelsY(there.y())) + inset_);
        }
        // False lets the handle still receive the event itself.
        return false;
    }

  private:
    QWidget& window_;
    QPoint inset_;
};

} // namespace

double DpiX() {
    return Dpi(true);
}
double DpiY() {
    return Dpi(false);
}
double TwipsPerPixelX() {
    return quenlith::frontend::kTwipsPerInch / DpiX();
}
double TwipsPerPixelY() {
    return quenlith::frontend::kTwipsPerInch / DpiY();
}
int TwipsToPixelsX(double twips) {
    return quenlith::frontend::TwipsToPixels(twips, DpiX());
}
int TwipsToPixelsY(double twips) {
    return quenlith::frontend::TwipsToPixels(twips, DpiY());
}
// Width and height are converted by themselves, not as the difference of converted edges, so the
// right edge can differ by a pixel from the converted sum.
QRect TwipsRect(const quenlith::frontend::TwipsRect& twips) {
    return {TwipsToPixelsX(twips.left), TwipsToPixelsY(twips.top), TwipsToPixelsX(twips.width),
            TwipsToPixelsY(twips.height)};
}

QColor ToQColor(quenlith::frontend::Colour colour) {
    return {colour.red, colour.green, colour.blue};
}

Qt::Alignment ToQtAlignment(quenlith::frontend::Alignment alignment) {
    return alignment == quenlith::frontend::Alignment::Centre ? Qt::AlignHCenter : Qt::AlignLeft;
}

QFont DesignFont() {
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    // The hint steers Qt's choice when neither family is installed.
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8.0);
    return font;
}

void SetColours(QWidget& widget, const QColor& background, const QColor& text) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    widget.setPalette(palette);
    // A child widget does not paint its own background unless this is on.
    widget.setAutoFillBackground(true);
    widget.setBackgroundRole(QPalette::Window); // a check box would fill with its button colour
}

void MakeBoxedLabel(QLabel& label, const QString& caption, const QRect& geometry, const QColor& background,
                    const QColor& text, Qt::Alignment alignment) {
    // By default a label guesses whether its text is rich text; a caption with markup characters
    // must show as typed.
    label.setTextFormat(Qt::PlainText);
    label.setText(caption);
    label.setGeometry(geometry);
    label.setFrameStyle(QFrame::Box | QFrame::Plain);
    label.setLineWidth(1);
    label.setAlignment(alignment | Qt::AlignVCenter);
    SetColours(label, background, text);
}

void MakeTopmost(QWidget& window) {
    if (window.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        return;
    }
    QWindow* handle = window.windowHandle();
    if (handle == nullptr) {
        window.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        return;
    }
    // A window that exists on the screen takes the hint directly. Changing the widget's flags
    // would destroy and re-create it: hidden, and (measured under openbox) shown again
    // without keep-above. The widget is told the flag without touching the window again.
    handle->setFlags(handle->flags() | Qt::WindowStaysOnTopHint);
    // The test at the top reads this flag, so a second call returns early.
    window.overrideWindowFlags(window.windowFlags() | Qt::WindowStaysOnTopHint);
}

QPointF DraggedPosition(QPointF windowTwips, float x, float y) {
    const quenlith::frontend::TwipsPoint there =
        quenlith::frontend::DraggedPosition(windowTwips.x(), windowTwips.y(), x, y);
    return {there.x, there.y};
}

void MakeDragHandle(QWidget& handle, QWidget& window, QPoint inset) {
    handle.installEventFilter(new DragFilter(handle, window, inset));
}

} // namespace WindowTools

// Keypad Enter carries KeypadModifier, so that one is masked out; with Shift, Ctrl or Alt held,
// the key goes to the base class.
void PanelButton::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void PanelButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    if (!hasFocus()) {
        return;
    }
    // The frames go over the finished button. A one-pixel pen draws a rectangle one pixel wider
    // and higher than its size, hence the extra -1: on a button 80 wide, the outer frame covers
    // columns 0 to 79 and the inner one 1 to 78.
    QPainter painter(this);
    painter.setPen(WindowTools::kFocusMark);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.setPen(Qt::black);
    painter.drawRect(rect().adjusted(1, 1, -2, -2));
}

} // namespace quenlith::qt
