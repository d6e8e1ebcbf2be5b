#include "file_list_window.h"

#include "path_text.h"
#include "window_tools.h"
#include "x11_window_state.h"

#include "quenlith/listing.h"

#include <QListWidget>
#include <QPushButton>

#include <exception>

using WindowTools::TwipsRect;

FileListWindow::FileListWindow()
    // A tool window has a thin title bar and no taskbar button; without minimise and maximise
    // hints only the close box is left.
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("File list"));
    setAccessibleName(QStringLiteral("File list"));
    setFont(WindowTools::DesignFont());

    names_ = new QListWidget(this);
    names_->setObjectName(QStringLiteral("List1"));
    names_->setGeometry(TwipsRect(-15, 0, 6420, 2985));
    names_->setSortingEnabled(false);

    // Neither command is available; the buttons only show that they exist.
    auto* remove = new QPushButton(QStringLiteral("Remove"), this);
    remove->setObjectName(QStringLiteral("Command1"));
    remove->setGeometry(TwipsRect(1575, 2985, 1560, 240));
    remove->setEnabled(false);

    auto* toMp3 = new QPushButton(QStringLiteral("Turn into mp3"), this);
    toMp3->setObjectName(QStringLiteral("Command2"));
    toMp3->setGeometry(TwipsRect(3135, 2985, 1560, 240));
    toMp3->setEnabled(false);

    WindowTools::MakeTopmost(*this);

    // The client area at its design position, fixed so that it cannot be resized. Set after
    // the flags, since changing those forgets that the position is the client area's.
    const QRect design = TwipsRect(1140, 1515, 6390, 3225);
    setFixedSize(design.size());
    setGeometry(design);
    X11WindowState::KeepAboveOffTaskbar(*this);
}

void FileListWindow::ClearNames() {
    names_->clear();
}

void FileListWindow::AddName(const QString& name) {
    names_->addItem(name);
}

CurrentFiles::~CurrentFiles() {
    delete window_.data();
}

void CurrentFiles::Show(const quenlith::LiveSettings& live, quenlith::Listing& allFiles,
                        quenlith::Listing& mp3Files) {
    if (window_.isNull()) {
        window_ = new FileListWindow;
    }
    FileListWindow& window = *window_;
    window.ClearNames();
    // A shared folder that does not exist leaves the listings on the last one that did, just
    // as the follow tick does; only a failed refresh ends the command.
    quenlith::FollowSharedFolder(live, allFiles, mp3Files);
    if (!allFiles.Refresh()) {
        return;
    }
    try {
        const std::size_t count = allFiles.Count();
        for (std::size_t i = 0; i < count; ++i) {
            window.AddName(PathToText(allFiles.Entry(i)));
        }
    } catch (const std::exception&) {
        return; // keeps the names added so far, the window as it was
    }
    // Shown as it was made: a window manager may offer to minimise it (openbox does), and with
    // no taskbar button this command is then the only way to bring it back. A minimised window
    // is withdrawn and shown afresh: asking the window manager to de-iconify it was lost now and
    // then on a busy machine, leaving the list hidden.
    if (window.isMinimized()) {
        window.hide();
    }
    window.showNormal();
}
