// Start-up: loads the main window and runs the event loop. The program takes no command line.
#include "form1.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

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
        Form1::EndProgram();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
}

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

} // namespace

int main(int argc, char* argv[]) {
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

    QApplication app(argc, argv);
    // The program ends by its "X" only; a closing alert or file list must never end it.
    QApplication::setQuitOnLastWindowClosed(false);
    EndOnSignals();

    Form1 form;
    form.Form_Load();
    form.show();
    return QApplication::exec();
}
