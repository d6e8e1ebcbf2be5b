// The baselines of the idle benchmark: a bare Qt window of the panel's size at the panel's
// place, filled with one colour, whose only work is a timer of the program's tick that does
// nothing; with the argument "label", the same window drawing one label of text as well (any
// window with text pays for its fonts); with "look", the bare window whose tick makes the least
// look at the folders "shared" and "mp3" of its working folder that a waiting tick can make and
// still see every change a move needs to know of: one status of each folder, and the events of
// two watches of the shared folder taken (one for its names, one for every open and close, as a
// program must that is to know who holds a file open). Run in a folder with writers, it also
// shows what their events cost the reader alone.
#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QTimer>
#include <QWidget>

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes every event queued on `fd`, ending at a read that left room for another.
void Take(int fd) {
    alignas(inotify_event) static char buffer[64 * 1024];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 &&
           sizeof buffer - static_cast<std::size_t>(got) < sizeof(inotify_event) + NAME_MAX + 1) {
    }
}

} // namespace

int main(int argc, char* argv[]) {
    const bool label = argc > 1 && std::strcmp(argv[1], "label") == 0;
    const bool look = argc > 1 && std::strcmp(argv[1], "look") == 0;
    std::array<int, 2> watches{-1, -1};
    if (look) {
        const std::uint32_t masks[] = {
            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                IN_ONLYDIR,
            IN_CREATE | IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_DELETE | IN_MOVED_FROM |
                IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK,
        };
        for (std::size_t i = 0; i < watches.size(); ++i) {
            watches[i] = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (watches[i] < 0 || ::inotify_add_watch(watches[i], "shared", masks[i]) < 0) {
                return 1;
            }
        }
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
    QObject::connect(&tick, &QTimer::timeout, &window, [look, watches] {
        if (!look) {
            return;
        }
        struct stat st {};
        (void)::stat("shared/", &st);
        Take(watches[0]);
        Take(watches[1]);
        (void)::stat("mp3/", &st);
    });
    tick.start();
    window.show();
    return QApplication::exec();
}
