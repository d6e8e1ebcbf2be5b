#include "form3.h"

#include "path_text.h"
#include "window_tools.h"
#include "x11_window_state.h"

#include "quenlith/listing.h"

#include <QListWidget>
#include <QPushButton>

#include <exception>

namespace {

QRect Twips(double left, double top, double width, double height) {
    return {WindowTools::TwipsToPixelsX(left), WindowTools::TwipsToPixelsY(top),
            WindowTools::TwipsToPixelsX(width), WindowTools::TwipsToPixelsY(height)};
}

} // namespace

Form3::Form3()
    // A tool window has a thin title bar and no taskbar button; without minimise and maximise
    // hints only the close box is left.
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("File list"));

    List1 = new QListWidget(this);
    List1->setGeometry(Twips(-15, 0, 6420, 2985));
    List1->setSortingEnabled(false);

    Command1 = new QPushButton(QStringLiteral("Remove"), this);
    Command1->setGeometry(Twips(1575, 2985, 1560, 240));
    Command1->setEnabled(false);

    Command2 = new QPushButton(QStringLiteral("Turn into mp3"), this);
    Command2->setGeometry(Twips(3135, 2985, 1560, 240));
    Command2->setEnabled(false);

    WindowTools::MakeTopmost(*this);

    // The client area at its design position, fixed so that it cannot be resized. Set after
    // the flags, since changing those forgets that the position is the client area's.
    const QRect design = Twips(1140, 1515, 6390, 3225);
    setFixedSize(design.size());
    setGeometry(design);
    X11WindowState::KeepAboveOffTaskbar(*this);
}

FileListWindow::~FileListWindow() {
    delete form3_.data();
}

void FileListWindow::ShowCurrentFiles(const quenlith::LiveSettings& live, quenlith::Listing& file2,
                                      quenlith::Listing& file1) {
    if (form3_.isNull()) {
        form3_ = new Form3;
    }
    Form3& form3 = *form3_;
    form3.List1->clear();
    // A shared folder that does not exist leaves the listings on the last one that did, just
    // as the follow tick does; only a failed refresh ends the command.
    quenlith::FollowSharedFolder(live, file2, file1);
    if (!file2.Refresh()) {
        return;
    }
    try {
        const std::size_t count = file2.Count();
        for (std::size_t i = 0; i < count; ++i) {
            form3.List1->addItem(PathToText(file2.Entry(i)));
        }
    } catch (const std::exception&) {
        return; // keeps the names added so far, the window as it was
    }
    // Shown as it was made: a window manager may offer to minimise it (openbox does), and with
    // no taskbar button this command is then the only way to bring it back.
    form3.showNormal();
}
