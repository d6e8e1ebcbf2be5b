#include "file_list_window.h"

#include "path_text.h"
#include "window_tools.h"
#include "x11_window_state.h"

#include <QListWidget>
#include <QPushButton>

namespace quenlith::qt {

using WindowTools::TwipsRect;

FileListWindow::FileListWindow()
    // A tool window has a thin title bar and no taskbar button; without minimise and maximise
    // hints only the close box is left.
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QString::fromLatin1(quenlith::frontend::kFileListCaption));
    setAccessibleName(QStringLiteral("File list"));
    setFont(WindowTools::DesignFont());

    // The list and the two buttons; neither command is available, the buttons only show that
    // they exist.
    for (const quenlith::frontend::ControlDesign& design : quenlith::frontend::kFileListControls) {
        QWidget* control = nullptr;
        if (design.kind == quenlith::frontend::ControlKind::List) {
            names_ = new QListWidget(this);
            names_->setSortingEnabled(false);
            control = names_;
        } else {
            control = new QPushButton(QString::fromLatin1(design.text), this);
        }
        control->setObjectName(QString::fromLatin1(design.name));
        control->setGeometry(TwipsRect(design.place));
        control->setEnabled(design.enabled);
    }

    WindowTools::MakeTopmost(*this);

    // The client area at its design position, fixed so that it cannot be resized. Set after
    // the flags, since changing those forgets that the position is the client area's.
    const QRect design = TwipsRect(quenlith::frontend::kFileListClient);
    setFixedSize(design.size());
    setGeometry(design);
    X11WindowState::KeepAboveOffTaskbar(*this);
}

void FileListWindow::ClearNames() {
    names_->clear();
}

void FileListWindow::AddName(const std::filesystem::path& name) {
    names_->addItem(PathToText(name));
}

CurrentFiles::~CurrentFiles() {
    delete window_.data();
}

void CurrentFiles::Show(const std::function<bool(quenlith::frontend::NameList&)>& fill) {
    if (window_.isNull()) {
        window_ = new FileListWindow;
    }
    FileListWindow& window = *window_;
    if (!fill(window)) {
        return;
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

} // namespace quenlith::qt
