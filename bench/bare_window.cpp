// The baseline of the idle benchmark: a bare Qt window of the panel's size at the panel's
// place, filled with one colour, doing nothing.
#include <QApplication>
#include <QPalette>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0, 0, 255));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.setFixedSize(496, 340);
    window.move(146, 167);
    window.show();
    return QApplication::exec();
}
