#include "form2.h"

#include "window_tools.h"
#include "x11_window_state.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace {

QRect Twips(double left, double top, double width, double height) {
    return {WindowTools::TwipsToPixelsX(left), WindowTools::TwipsToPixelsY(top),
            WindowTools::TwipsToPixelsX(width), WindowTools::TwipsToPixelsY(height)};
}

} // namespace

Form2::Form2(const QWidget& form1)
    // A tool window: no taskbar button where Qt can say so; X11 needs more (below).
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint) {
    setWindowTitle(QStringLiteral("Form2"));
    setGeometry(Twips(1140, 1515, 1560, 270)); // replaced by Place()

    Label1 = new QLabel(QStringLiteral("qlx"), this);
    Label1->setGeometry(Twips(0, 0, 705, 270));
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Label1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Label1->setLineWidth(1);
    Label1->setAutoFillBackground(true);
    QPalette look = Label1->palette();
    look.setColor(QPalette::Window, Qt::black);
    look.setColor(QPalette::WindowText, Qt::white);
    Label1->setPalette(look);
    WindowTools::MakeDragHandle(*Label1, *this);

    Command1 = new QPushButton(QStringLiteral("V"), this);
    Command1->setGeometry(Twips(420, 30, 255, 210));
    Command1->raise(); // drawn above Label1

    Place(form1);
    X11WindowState::KeepAboveOffTaskbar(*this);
}

void Form2::Place(const QWidget& form1) {
    WindowTools::MakeTopmost(*this);
    // Exactly the label, with the button on it.
    const QRect label = Label1->geometry();
    setFixedHeight(label.height());
    setFixedWidth(label.width());
    // Centred in twips, across the screen the main window is on.
    const QScreen* screen = form1.screen();
    const QRect area = screen != nullptr ? screen->geometry() : QRect();
    const double screenWidth = area.width() * WindowTools::TwipsPerPixelX();
    const double barWidth = width() * WindowTools::TwipsPerPixelX();
    move(area.x() + WindowTools::TwipsToPixelsX(screenWidth / 2 - barWidth / 2), area.y());
}

void Form2::closeEvent(QCloseEvent* event) {
    event->ignore();
    Command1->click();
}

Collapser::Collapser(QWidget& form1) : form1_(form1) {}

Collapser::~Collapser() = default;

void Collapser::Collapse() {
    if (!form2_) {
        form2_ = std::make_unique<Form2>(form1_);
        QObject::connect(form2_->Command1, &QPushButton::clicked, form2_.get(), [this] { Restore(); });
    }
    form2_->show();
    home_ = form1_.pos();
    form1_.move(form1_.x(), form1_.y() - WindowTools::TwipsToPixelsY(kCollapseOffsetTwips));
    form1_.hide();
}

void Collapser::Restore() {
    if (!form2_ || !form2_->isVisible()) {
        return;
    }
    // Back to the place it left rather than down by the offset: a window manager may keep a
    // window partly on screen (openbox does), so the move up need not have gone all the way.
    form1_.move(home_);
    form2_->hide();
    form1_.show();
}
