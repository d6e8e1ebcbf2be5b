#include "file_list_window.h"

#include "path_text.h"
#include "window_tools.h"
#include "x11_window_state.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPushButton>
#include <QThread>

#include <algorithm>
#include <climits>
#include <exception>
#include <optional>
#include <utility>

namespace quenlith::qt {

using WindowTools::TwipsRect;

std::string_view NameBlock::At(std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(bytes_).substr(begin, ends_[index] - begin);
}

void NameBlock::Add(const std::filesystem::path& name) {
    bytes_ += name.native();
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
}

NameBlock NameBlock::Of(const quenlith::Listing& listing) {
    NameBlock block;
    const std::size_t count = listing.Count();
    block.ends_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        block.Add(listing.Entry(i));
    }
    return block;
}

// The list's rows: a name's text is made when the view asks for it, which it does for the rows
// it draws (every row has the same height: QListView::setUniformItemSizes).
class NameModel final : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;

    void SetNames(NameBlock names) {
        beginResetModel();
        names_ = std::move(names);
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(std::min<std::size_t>(names_.Count(), INT_MAX));
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) {
            return {};
        }
        return PathToText(
            std::filesystem::path(std::string(names_.At(static_cast<std::size_t>(index.row())))));
    }

  private:
    NameBlock names_;
};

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
            auto* names = new QListView(this);
            names->setUniformItemSizes(true);
            model_ = new NameModel(names);
            names->setModel(model_);
            control = names;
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

void FileListWindow::SetNames(NameBlock names) {
    model_->SetNames(std::move(names));
}

namespace {

// What a fill asks of the window: the names it adds, or the folder it has listed.
class Request final : public quenlith::frontend::NameList {
  public:
    void ClearNames() override { names = {}; }
    void AddName(const std::filesystem::path& name) override { names.Add(name); }
    bool ListFolder(const std::filesystem::path& listed) override {
        folder = listed;
        return true;
    }

    NameBlock names;
    std::optional<std::filesystem::path> folder;
};

} // namespace

CurrentFiles::CurrentFiles() = default;

CurrentFiles::~CurrentFiles() {
    delete window_.data();
    if (read_) {
        read_->wait();
    }
}

void CurrentFiles::Show(const std::function<bool(quenlith::frontend::NameList&)>& fill) {
    Request request;
    const bool filled = fill(request);
    if (filled && request.folder) {
        folder_ = std::move(*request.folder);
        if (reading_) {
            again_ = true;
        } else {
            StartRead();
        }
    }
    // Loaded while the folder is read.
    if (window_.isNull()) {
        window_ = new FileListWindow;
    }
    if (!filled) {
        window_->SetNames(std::move(request.names));
    } else if (!request.folder) {
        Present(std::move(request.names));
    }
}

void CurrentFiles::StartRead() {
    reading_ = true;
    // The listing is the read's own: the window's listings stay the window thread's.
    read_.reset(QThread::create([this, folder = folder_] {
        Read read;
        try {
            quenlith::Listing listing(quenlith::kAllFilesPattern);
            if (listing.SetFolder(folder)) {
                read.names = NameBlock::Of(listing);
                read.read = true;
            }
        } catch (const std::exception&) {
            read = {};
        }
        result_ = std::move(read);
    }));
    QObject::connect(read_.get(), &QThread::finished, &ends_, [this] { ReadEnded(); });
    read_->start();
}

void CurrentFiles::ReadEnded() {
    read_->wait(); // ended: what it wrote is this thread's now
    Read read = std::exchange(result_, {});
    if (again_) {
        again_ = false;
        StartRead();
        return;
    }
    reading_ = false;
    if (window_.isNull()) {
        return; // closed meanwhile
    }
    if (!read.read) {
        window_->SetNames({});
        return;
    }
    Present(std::move(read.names));
}

void CurrentFiles::Present(NameBlock names) {
    FileListWindow& window = *window_;
    window.SetNames(std::move(names));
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
