// Start-up: loads the main window and runs the event loop. The program takes no command line.
#include "main_window.h"

#include <QApplication>

#ifndef _WIN32
#include <QSocketNotifier>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>
#endif

#if defined(QUENLITH_X11)
#include <xcb/xcb.h>

#include <cstdio>
#endif

namespace {

#ifndef _WIN32
int signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 0;
    // Nothing else is safe in a signal handler; the event loop reads the pipe.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP (the session's end among them) end the program as its "X" does,
// also while a dialog's loop runs, so that no process is left behind.
void EndOnSignals() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char byte = 0;
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        MainWindow::EndProgram();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
}
#endif

#if defined(QUENLITH_X11)
bool Set(const char* name) {
    return !qEnvironmentVariableIsEmpty(name);
}

// Qt aborts with a core dump when its platform cannot start; ask the X server first.
bool XServerReachable() {
    if (!Set("DISPLAY")) {
        return false;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}
#endif

} // namespace

int main(int argc, char* argv[]) {
#if defined(QUENLITH_X11)
    if (!Set("QT_QPA_PLATFORM")) {
        // The window is placed and dragged by the program itself, which Wayland does not
        // allow; through XWayland it behaves as everywhere else. So it always needs X.
        if (!XServerReachable()) {
            std::fputs(
                "quenlith-helper: no display to show the window on (it needs X11 or XWayland; DISPLAY is "
                "unset or its X server cannot be reached)\n",
                stderr);
            return 1;
        }
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
#endif

    QApplication app(argc, argv);
    // The program ends by its "X" only; a closing alert or file list must never end it.
    QApplication::setQuitOnLastWindowClosed(false);
#ifndef _WIN32
    EndOnSignals();
#endif

    MainWindow window;
    window.StartUp();
    window.show();
    return QApplication::exec();
}
