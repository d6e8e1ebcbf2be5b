#include "collapsed_bar.h"

#include "window_tools.h"
#include "x11_window_state.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

namespace quenlith::qt {

using WindowTools::TwipsRect;

CollapsedBar::CollapsedBar(const QWidget& mainWindow)
    // A tool window: no taskbar button where Qt can say so; X11 needs more (below).
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QString::fromLatin1(quenlith::frontend::kBarCaption));
    // The title is the design's; assistive technology is told what the window is.
    setAccessibleName(QStringLiteral("Quenlith Helper bar"));
    setFont(WindowTools::DesignFont());
    setGeometry(TwipsRect(quenlith::frontend::kBarClient)); // replaced by Place()

    // The label, then the button: drawn above it.
    const auto& labelDesign = quenlith::frontend::kBarControls[0];
    auto* handle = new QLabel(this);
    handle->setObjectName(QString::fromLatin1(labelDesign.name));
    WindowTools::MakeBoxedLabel(*handle, QString::fromLatin1(labelDesign.text), TwipsRect(labelDesign.place),
                                WindowTools::ToQColor(labelDesign.background),
                                WindowTools::ToQColor(labelDesign.text_colour),
                                WindowTools::ToQtAlignment(labelDesign.alignment));
    handle->setAccessibleName(QStringLiteral("Quenlith Helper bar: drag to move"));
    WindowTools::MakeDragHandle(*handle, *this);

    const auto& buttonDesign = quenlith::frontend::kBarControls[1];
    auto* restore = new PanelButton(QString::fromLatin1(buttonDesign.text), this);
    restore->setObjectName(QString::fromLatin1(buttonDesign.name));
    restore->setGeometry(TwipsRect(buttonDesign.place));
    restore->setAccessibleName(QStringLiteral("Restore the panel"));
    connect(restore, &QPushButton::clicked, this, &CollapsedBar::restoreRequested);

    Place(mainWindow, handle->geometry());
    X11WindowState::KeepAboveOffTaskbar(*this);
}

void CollapsedBar::Place(const QWidget& mainWindow, const QRect& handle) {
    WindowTools::MakeTopmost(*this);
    // Exactly the label, with the button on it.
    setFixedSize(handle.size());
    // Centred in twips, across the screen the main window is on.
    const QScreen* screen = mainWindow.screen();
    const QRect area = screen != nullptr ? screen->geometry() : QRect();
    move(quenlith::frontend::BarLeft(area.x(), area.width(), width(), WindowTools::DpiX()), area.y());
}

void CollapsedBar::closeEvent(QCloseEvent* event) {
    event->ignore();
    emit restoreRequested();
}

Collapser::Collapser(QWidget& mainWindow) : mainWindow_(mainWindow) {}

Collapser::~Collapser() = default;

void Collapser::Collapse() {
    // The bar first, while the main window is still shown; then the main window's place is read,
    // the window moved up and hidden. Window managers act on this order: keep it.
    if (!bar_) {
        bar_ = std::make_unique<CollapsedBar>(mainWindow_);
        QObject::connect(bar_.get(), &CollapsedBar::restoreRequested, bar_.get(), [this] { Restore(); });
    }
    bar_->show();
    const quenlith::frontend::Point folded =
        fold_.Collapse({mainWindow_.x(), mainWindow_.y()},
                       WindowTools::TwipsToPixelsY(quenlith::frontend::kCollapseOffsetTwips));
    mainWindow_.move(folded.x, folded.y);
    mainWindow_.hide();
}

void Collapser::Restore() {
    if (!quenlith::frontend::MayRestore(bar_ && bar_->isVisible())) {
        return;
    }
    const quenlith::frontend::Point home = fold_.Home();
    mainWindow_.move(home.x, home.y);
    bar_->hide();
    // weston would map it again where its frame was, 32 pixels up and left of home.
    X11WindowState::KeepPlaceAcrossShow(mainWindow_);
    mainWindow_.show();
    returning_ = true;
    if (QWindow* window = mainWindow_.windowHandle()) {
        window->removeEventFilter(this);
        window->installEventFilter(this);
    }
}

bool Collapser::eventFilter(QObject* watched, QEvent* event) {
    // The move back home reaches the X server before the map, and Qt reads the window's place
    // back when that move is reported; a window manager that takes the window into a new frame
    // still at the screen's corner (openbox does) may have it there by then, and Qt takes that
    // corner for the window's place, which the next collapse would start from. One that had not
    // yet let go of the window where it held it folded maps it again there, at the top of the
    // screen (KWin, under load), and may tell Qt only later. Once the window is exposed the
    // window manager has placed it: the place is set once more where Qt, or the X server, has
    // it elsewhere than home.
    if (returning_ && event->type() == QEvent::Expose && watched == mainWindow_.windowHandle() &&
        mainWindow_.windowHandle()->isExposed()) {
        returning_ = false;
        const QPoint home(fold_.Home().x, fold_.Home().y);
        if (mainWindow_.pos() != home) {
            mainWindow_.move(home);
        } else if (const std::optional<QPoint> shown = X11WindowState::PlaceOnScreen(mainWindow_);
                   shown && *shown != home) {
            X11WindowState::AskToMove(mainWindow_, home); // Qt takes it to be there already
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quenlith::qt
