// The baselines of the idle benchmark: a bare Qt window of the panel's size at the panel's
// place, filled with one colour, whose only work is a timer of the program's tick that does
// nothing; with the argument "label", the same window drawing one label of text as well (any
// window with text pays for its fonts); with "watch", the bare window whose tick takes the
// events of a watch on the folder "shared" of its working folder that asks for every open and
// close, as any program must that is to know who holds a file open: what those events cost the
// reader alone.
#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QTimer>
#include <QWidget>

#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

int main(int argc, char* argv[]) {
    const bool label = argc > 1 && std::strcmp(argv[1], "label") == 0;
    const bool watch = argc > 1 && std::strcmp(argv[1], "watch") == 0;
    const int events = watch ? ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
    if (watch && (events < 0 || ::inotify_add_watch(events, "shared",
                                                    IN_CREATE | IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE |
                                                        IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                                        IN_ONLYDIR | IN_EXCL_UNLINK) < 0)) {
        return 1;
    }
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
    QObject::connect(&tick, &QTimer::timeout, &window, [events] {
        alignas(inotify_event) static char buffer[64 * 1024];
        while (events >= 0 && ::read(events, buffer, sizeof buffer) == static_cast<ssize_t>(sizeof buffer)) {
        }
    });
    tick.start();
    window.show();
    return QApplication::exec();
}
