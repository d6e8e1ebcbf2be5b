#include "program.h"

#include "dialogs.h"
#include "main_window.h"
#include "program_icon.h"
#include "second_start.h"

#include "quenlith/frontend/design.h"
#include "quenlith/frontend/program_lock.h"
#include "quenlith/frontend/working_folder.h"
#include "quenlith/version.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLockFile>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/file.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace quenlith::qt {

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

// Takes the lock file that older versions hold alone. Returns false only when another process
// holds it; a folder that cannot take the file (a read-only one) leaves it to the folder's own
// lock. A lock file left by a run that crashed names a process that is gone, and is taken over.
// Runs on any thread: it touches nothing but `lock` and its file.
bool TakeLockFile(QLockFile& lock) {
    // Never stale by age: the running program holds its lock for as long as it runs.
    lock.setStaleLockTime(0);
    if (lock.tryLock(0) || lock.error() != QLockFile::LockFailedError) {
        return true;
    }
    qint64 pid = 0;
    QString host;
    QString application;
    // A lock file that names no owner (a run that crashed while writing it) is stale too;
    // removing it fails while a live owner holds it.
    return !lock.getLockInfo(&pid, &host, &application) && lock.removeStaleLockFile() && lock.tryLock(0);
}

// Qt aborts with a core dump when its platform cannot start; ask the X server first.
bool XServerReachable() {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        return false;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}

// The platforms that need no display: the tests run the program on them.
bool NoDisplayPlatform(const QByteArray& platform) {
    for (const char* name : {"offscreen", "minimal"}) {
        if (platform == name || platform.startsWith(QByteArray(name) + ':')) {
            return true;
        }
    }
    return false;
}

constexpr int kUsageError = 2;

void SayAlreadyRunning() {
    Dialogs::MsgBox(nullptr, QString::fromLatin1(quenlith::frontend::kAlreadyRunning),
                    quenlith::frontend::MessageIcon::None, Dialogs::ApplicationTitle);
}

// The program takes no command line but --settings-folder, which `settingsFolder` reports:
// --help and --version answer and end it, anything else is refused. Returns the exit status
// when the program is to end here.
std::optional<int> AnswerCommandLine(int argc, char* argv[], bool& settingsFolder) {
    QStringList arguments{QStringLiteral("quenlith-helper")};
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    if (arguments.size() == 1) {
        return std::nullopt;
    }
    // A core application only, for the help text's program name: it needs no display.
    int coreArgc = 1;
    char name[] = "quenlith-helper";
    char* coreArgv[] = {name, nullptr};
    QCoreApplication core(coreArgc, coreArgv);
    QCoreApplication::setApplicationName(QStringLiteral("quenlith-helper"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUENLITH_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Moves the mp3 files that arrive in a shared folder to an mp3 folder.\n"
                       "The settings are kept in qnlset.dat in the folder it is started in."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Not addHelpOption(): its --help-all lists Qt's own options, which the program ignores.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help and exits."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption inSettingsFolder(
        QStringLiteral("settings-folder"),
        QStringLiteral("Works in the settings folder $XDG_CONFIG_HOME/quenlith-helper "
                       "(~/.config/quenlith-helper by default), made when it is missing, instead "
                       "of the folder it is started in. The menu entry starts it so."));
    parser.addOption(inSettingsFolder);
    const auto refuse = [](QString why) {
        if (why.endsWith(QLatin1Char('.'))) {
            why.chop(1);
        }
        const QString line = QStringLiteral("quenlith-helper: %1; see quenlith-helper --help\n").arg(why);
        std::fputs(line.toLocal8Bit().constData(), stderr);
        return kUsageError;
    };
    if (!parser.parse(arguments)) {
        return refuse(parser.errorText());
    }
    if (!parser.positionalArguments().isEmpty()) {
        return refuse(QStringLiteral("unexpected argument '%1' (it takes none)")
                          .arg(parser.positionalArguments().first()));
    }
    if (!parser.isSet(help) && !parser.isSet(version)) {
        settingsFolder = parser.isSet(inSettingsFolder);
        return std::nullopt;
    }
    const QString text =
        parser.isSet(help) ? parser.helpText() : QStringLiteral("quenlith-helper " QUENLITH_VERSION "\n");
    std::fputs(text.toLocal8Bit().constData(), stdout);
    return 0;
}

} // namespace

int RunProgram(int argc, char* argv[]) {
    bool settingsFolder = false;
    if (const std::optional<int> status = AnswerCommandLine(argc, argv, settingsFolder)) {
        return *status;
    }
    // The window is placed and dragged by the program itself, which Wayland does not allow;
    // through XWayland it behaves as everywhere else. So it always runs on X, whatever platform
    // the environment asks for (Qt aborts when the one asked for cannot start).
    if (!NoDisplayPlatform(qgetenv("QT_QPA_PLATFORM"))) {
        if (!XServerReachable()) {
            std::fputs(
                "quenlith-helper: no display to show the window on (it needs X11 or XWayland; DISPLAY is "
                "unset or its X server cannot be reached)\n",
                stderr);
            return 1;
        }
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    if (settingsFolder && !quenlith::frontend::EnterSettingsFolder("quenlith-helper")) {
        return 1;
    }
    // Qt gets the program's name only, so that none of its own options (-reverse, -platform,
    // -style ...) can change the program.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    // One program per settings file: two would both move from the same folder. The program
    // locks its working folder and, beside that, holds the lock file that older versions hold
    // alone, so that old and new keep each other out as well.
    if (!quenlith::frontend::LockWorkingFolder()) {
        // A running program holds the folder: it brings its panel forward, asked through Qt's
        // core alone. Qt's display side would read the font configuration, at the latest when it
        // ends (its font database is torn down so), and a cold read of that waits behind the
        // writes of a long copy on the same disk, for seconds. Only a program that cannot be
        // reached (one that does not answer) leaves the message to this start.
        bool brought = false;
        {
            QCoreApplication core(qtArgc, qtArgv);
            brought = SecondStart::AskToBringForward();
        }
        if (!brought) {
            QApplication app(qtArgc, qtArgv);
            EndOnSignals();
            SayAlreadyRunning();
        }
        return 0;
    }
    // The first paint draws text, and fontconfig's first use reads its configuration and its
    // caches, several milliseconds. They are read on another thread while Qt starts and the
    // window is built; Qt's font database, at the first paint, then finds them read.
    std::future<void> fontsRead = std::async(std::launch::async, [] { FcInit(); });

    QApplication app(qtArgc, qtArgv);
    // The program ends by its "X" only; a closing alert or file list must never end it.
    QApplication::setQuitOnLastWindowClosed(false);
    EndOnSignals();

    // The icon's pictures are drawn on another thread while this one builds the window.
    ProgramIcon::LoadResource();
    std::future<ProgramIcon::Pictures> iconPictures = std::async(std::launch::async, ProgramIcon::Draw);

    // The lock file is taken on another thread (it is written through to the disk), while this
    // one builds the window; whether another program runs is known before anything of it is
    // shown or saved.
    QLockFile lock(QDir::current().filePath(QString::fromStdString(quenlith::frontend::LockFileName())));
    std::future<bool> lockFileTaken = std::async(std::launch::async, [&lock] { return TakeLockFile(lock); });
    // Built without being shown, its icon given only once this program is the one that runs.
    std::optional<MainWindow> window(std::in_place, nullptr, false);
    if (!lockFileTaken.get()) {
        window.reset();
        // Another program holds the lock file (an older version, which holds only that and cannot
        // be reached, or one in a folder that could not be locked).
        if (!SecondStart::AskToBringForward()) {
            SayAlreadyRunning();
        }
        return 0;
    }
    // A folder that cannot take the lock file (a read-only one) cannot take the settings file
    // either; the folder's own lock keeps a second program out, and the program runs as before:
    // each save fails, leaving the panel's values for this run only.

    QApplication::setWindowIcon(ProgramIcon::FromPictures(iconPictures.get()));
    window->StartUp();
    fontsRead.get();
    window->show();
    // Listens once the event loop runs, after the window's first paint was asked for. A second
    // start before that, or with a program that cannot listen, says that it is already running.
    SecondStart::Listener listener([&window] { window->BringForward(); });
    QTimer::singleShot(0, &listener, [&listener] { listener.Listen(); });
    return QApplication::exec();
}

} // namespace quenlith::qt
