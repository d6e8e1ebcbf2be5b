// Takes the README's pictures of the collapsed bar and the file list window, on the private
// display of with_x11.sh:  tests/x11/with_x11.sh BUILD/tests/x11/bar_screenshots docs
#include "collapsed_bar.h"
#include "controls.h"
#include "file_list_window.h"
#include "main_window.h"

#include "test_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <filesystem>

using namespace quenlith::qt;

namespace {

void Settle(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
}

template <typename T> T* TopLevel() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<T*>(widget)) {
            return window;
        }
    }
    return nullptr;
}

bool Save(const QRect& area, const QString& file) {
    const QPixmap shot =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const bool saved = shot.save(file, "PNG");
    std::fprintf(stderr, "%s %s\n", saved ? "wrote" : "cannot write", qPrintable(file));
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2 || QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "usage: with_x11.sh bar_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath(); // before the cd below

    // A light desktop, so that the black bar shows against it. One pixel short of the screen and
    // never focused: openbox raises a focused frameless window that fills the screen above all.
    QWidget desktop(nullptr,
                    Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint | Qt::WindowDoesNotAcceptFocus);
    desktop.setStyleSheet(QStringLiteral("background: #5d7d9a;"));
    desktop.setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(0, 0, 0, -1));
    desktop.show();

    quenlith::test::TempDir work;
    std::filesystem::create_directories(work.path() / "incoming");
    for (const char* name : {"Blue Morning.mp3", "cover.jpg", "notes.txt", "Rain Song.mp3", "setlist.doc"}) {
        quenlith::test::WriteFile(work.path() / "incoming" / name, "x");
    }
    std::filesystem::current_path(work.path()); // the settings file stays in here

    MainWindow window;
    window.StartUp();
    window.show();
    window.Settings().SetSharedFolder(work.path().native() + "/incoming/");
    Settle(300);

    quenlith::test::Control<QPushButton>(window, "Command6").click();
    Settle(500);
    FileListWindow* fileList = TopLevel<FileListWindow>();
    if (fileList == nullptr) {
        return 1;
    }
    // The file list over the main window's panel.
    const QRect panel = window.geometry();
    const QRect list = fileList->frameGeometry().united(panel).adjusted(-12, -12, 12, 12);
    bool ok = Save(list, out + QStringLiteral("/file-list.png"));

    fileList->close();
    quenlith::test::Control<QPushButton>(window, "Command5").click();
    Settle(500);
    const CollapsedBar* bar = TopLevel<CollapsedBar>();
    if (bar == nullptr) {
        return 1;
    }
    ok =
        Save(bar->frameGeometry().adjusted(-40, 0, 40, 14), out + QStringLiteral("/collapsed-bar.png")) && ok;
    return ok ? 0 : 1;
}
