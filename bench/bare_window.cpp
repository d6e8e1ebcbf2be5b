// The baselines of the idle benchmark: a bare Qt window of the panel's size at the panel's
// place, filled with one colour, whose only work is a timer of the program's tick that does
// nothing; with the argument "label", the same window drawing one label of text as well (any
// window with text pays for its fonts).
#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QTimer>
#include <QWidget>

#include <cstring>

int main(int argc, char* argv[]) {
    const bool label = argc > 1 && std::strcmp(argv[1], "label") == 0;
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0, 0, 255));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.setFixedSize(381, 75);
    window.move(153, 174);
    if (label) {
        // Away from the point that the benchmark probes.
        auto* text = new QLabel(QStringLiteral("Shared folder: /home/user/Downloads/"), &window);
        text->move(8, 50);
    }
    // The program's tick, waking the window's thread as the program's does.
    QTimer tick;
    tick.setInterval(7500);
    QObject::connect(&tick, &QTimer::timeout, &window, [] {});
    tick.start();
    window.show();
    return QApplication::exec();
}
