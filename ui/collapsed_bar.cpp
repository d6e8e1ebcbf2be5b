#include "collapsed_bar.h"

#include "window_tools.h"
#include "x11_window_state.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

using WindowTools::TwipsRect;

CollapsedBar::CollapsedBar(const QWidget& mainWindow)
    // A tool window: no taskbar button where Qt can say so; X11 needs more (below).
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Form2"));
    // The title is the design's; assistive technology is told what the window is.
    setAccessibleName(QStringLiteral("Quenlith Helper bar"));
    setFont(WindowTools::DesignFont());
    setGeometry(TwipsRect(1140, 1515, 1560, 270)); // replaced by Place()

    auto* handle = new QLabel(this);
    handle->setObjectName(QStringLiteral("Label1"));
    WindowTools::MakeBoxedLabel(*handle, QStringLiteral("qlx"), TwipsRect(0, 0, 705, 270), Qt::black,
                                Qt::white, Qt::AlignLeft);
    handle->setAccessibleName(QStringLiteral("Quenlith Helper bar: drag to move"));
    WindowTools::MakeDragHandle(*handle, *this);

    auto* restore = new QPushButton(QStringLiteral("V"), this); // created after the label: drawn above it
    restore->setObjectName(QStringLiteral("Command1"));
    restore->setGeometry(TwipsRect(420, 30, 255, 210));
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
    const double screenWidth = area.width() * WindowTools::TwipsPerPixelX();
    const double barWidth = width() * WindowTools::TwipsPerPixelX();
    move(area.x() + WindowTools::TwipsToPixelsX(screenWidth / 2 - barWidth / 2), area.y());
}

void CollapsedBar::closeEvent(QCloseEvent* event) {
    event->ignore();
    emit restoreRequested();
}

Collapser::Collapser(QWidget& mainWindow) : mainWindow_(mainWindow) {}

Collapser::~Collapser() = default;

void Collapser::Collapse() {
    if (!bar_) {
        bar_ = std::make_unique<CollapsedBar>(mainWindow_);
        QObject::connect(bar_.get(), &CollapsedBar::restoreRequested, bar_.get(), [this] { Restore(); });
    }
    bar_->show();
    home_ = mainWindow_.pos();
    mainWindow_.move(mainWindow_.x(), mainWindow_.y() - WindowTools::TwipsToPixelsY(kCollapseOffsetTwips));
    mainWindow_.hide();
}

void Collapser::Restore() {
    if (!bar_ || !bar_->isVisible()) {
        return;
    }
    // Back to the place it left rather than down by the offset: a window manager may keep a
    // window partly on screen (openbox does), so the move up need not have gone all the way.
    mainWindow_.move(home_);
    bar_->hide();
    returning_ = true;
    mainWindow_.show();
    if (QWindow* window = mainWindow_.windowHandle()) {
        window->removeEventFilter(this);
        window->installEventFilter(this);
    }
}

bool Collapser::eventFilter(QObject* watched, QEvent* event) {
    // The move to home_ reaches the X server before the map, and Qt reads the window's place
    // back when that move is reported; a window manager that takes the window into a new frame
    // still at the screen's corner (openbox does) may have it there by then, and Qt takes that
    // corner for the window's place, which the next collapse would start from. Once the
    // window is exposed, every report of its return has been read: the place is set once more.
    if (returning_ && event->type() == QEvent::Expose && watched == mainWindow_.windowHandle() &&
        mainWindow_.windowHandle()->isExposed()) {
        returning_ = false;
        if (mainWindow_.pos() != home_) {
            mainWindow_.move(home_);
        }
    }
    return QObject::eventFilter(watched, event);
}
