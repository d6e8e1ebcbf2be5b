#include "main_window.h"

#include "browser.h"
#include "dialogs.h"
#include "path_text.h"
#include "program_icon.h"
#include "window_tools.h"

#include "quenlith/frontend/check_box.h"
#include "quenlith/move_pass.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QListWidget>
#include <QPainter>
#include <QPolygon>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyleOptionButton>
#include <QThread>

#include <array>
#include <string_view>

namespace quenlith::qt {

namespace {

namespace frontend = quenlith::frontend;
using frontend::MainControl;
using WindowTools::TwipsToPixelsX;
using WindowTools::TwipsToPixelsY;

// A control at its design place in the client area, which lies `inset` up and left of `parent`.
QWidget* MakeControl(QWidget* parent, const frontend::ControlDesign& design, QPoint inset = {}) {
    const QString text = QString::fromLatin1(design.text);
    const QRect geometry = WindowTools::TwipsRect(design.place).translated(-inset);
    const QColor background = WindowTools::ToQColor(design.background);
    const QColor foreground = WindowTools::ToQColor(design.text_colour);
    QWidget* control = nullptr;
    switch (design.kind) {
    case frontend::ControlKind::Label:
    case frontend::ControlKind::FolderLabel: {
        auto* label =
            design.kind == frontend::ControlKind::Label ? new QLabel(parent) : new FolderLabel(parent);
        WindowTools::MakeBoxedLabel(*label, text, geometry, background, foreground,
                                    WindowTools::ToQtAlignment(design.alignment));
        control = label;
        break;
    }
    case frontend::ControlKind::Button: {
        auto* button = new PanelButton(text, parent);
        button->setGeometry(geometry);
        control = button;
        break;
    }
    case frontend::ControlKind::List:
        control = new QListWidget(parent);
        control->setGeometry(geometry);
        break;
    case frontend::ControlKind::CheckBox: {
        auto* box = new StateCheckBox(text, parent);
        box->setGeometry(geometry);
        WindowTools::SetColours(*box, background, foreground);
        control = box;
        break;
    }
    }
    control->setObjectName(QString::fromLatin1(design.name));
    control->setEnabled(design.enabled);
    return control;
}

} // namespace

void FolderLabel::SetFolder(const std::filesystem::path& folder) {
    folder_ = folder;
    setText(PathToText(folder_));
}

StateCheckBox::StateCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setTristate(true);
}

quenlith::CheckState StateCheckBox::State() const {
    switch (checkState()) {
    case Qt::Checked:
        return quenlith::kChecked;
    case Qt::PartiallyChecked:
        return quenlith::kGrayed;
    case Qt::Unchecked:
        break;
    }
    return quenlith::kUnchecked;
}

void StateCheckBox::SetState(quenlith::CheckState state) {
    if (!frontend::IsCheckState(state)) {
        return;
    }
    switch (state) {
    case quenlith::kUnchecked:
        setCheckState(Qt::Unchecked);
        break;
    case quenlith::kChecked:
        setCheckState(Qt::Checked);
        break;
    case quenlith::kGrayed:
        setCheckState(Qt::PartiallyChecked);
        break;
    }
}

void StateCheckBox::nextCheckState() {
    SetState(frontend::ClickedState(State()));
}

void StateCheckBox::paintEvent(QPaintEvent* event) {
    QCheckBox::paintEvent(event);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Where and when the style draws its focus mark: with the keyboard's focus only.
    if (!(option.state & QStyle::State_HasFocus) || !(option.state & QStyle::State_KeyboardFocusChange)) {
        return;
    }
    QPainter painter(this);
    painter.setPen(WindowTools::kFocusMark);
    painter.drawRect(
        style()->subElementRect(QStyle::SE_CheckBoxFocusRect, &option, this).adjusted(0, 0, -1, -1));
}

MainWindow::MainWindow(QWidget* parent, bool giveIcon)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), commands_(settings_, *this) {
    // Every window of the program shows its icon: the bar and the file list window too.
    if (giveIcon) {
        QApplication::setWindowIcon(ProgramIcon::Make());
    }
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(frontend::kMainCaption));
    // Only the panel of the designed client area: what shows is the window, on any desktop,
    // whether or not its compositor applies window shapes.
    const QRect panel = PanelInClient();
    setFixedSize(panel.size());
    WindowTools::SetColours(*this, Qt::black, Qt::white);
    // The controls take the font from the window; none sets its own.
    setFont(WindowTools::DesignFont());

    // Created in stacking order, under the design's object names.
    std::array<QWidget*, frontend::kMainControls.size()> controls{};
    for (std::size_t i = 0; i < controls.size(); ++i) {
        controls[i] = MakeControl(this, frontend::kMainControls[i], panel.topLeft());
    }
    const auto control = [&controls](MainControl which) { return controls[static_cast<std::size_t>(which)]; };
    const auto button = [&control](MainControl which) { return static_cast<QPushButton*>(control(which)); };
    sharedFolderLabel_ = static_cast<FolderLabel*>(control(MainControl::SharedFolder));
    sharedFolderLabel_->SetFolder(quenlith::kDefaultSharedFolder);
    mp3FolderLabel_ = static_cast<FolderLabel*>(control(MainControl::Mp3Folder));
    mp3FolderLabel_->SetFolder(quenlith::kDefaultMp3Folder);
    moveFilesBox_ = static_cast<StateCheckBox*>(control(MainControl::MoveFiles));
    showAlertBox_ = static_cast<StateCheckBox*>(control(MainControl::ShowAlert));

    // Names for assistive technology where the caption is a glyph or says the same as another.
    control(MainControl::Collapse)->setAccessibleName(QStringLiteral("Collapse to the bar"));
    control(MainControl::End)->setAccessibleName(QStringLiteral("Close"));
    control(MainControl::ChangeShared)->setAccessibleName(QStringLiteral("Change the shared folder"));
    control(MainControl::ChangeMp3)->setAccessibleName(QStringLiteral("Change the mp3 folder"));

    // The first focus is on the shared folder's "change", the first thing to set: a stray key
    // there opens a prompt that Cancel leaves, where on "/\\" or "X" it would fold or end the
    // program. Tab keeps the design's order from there.
    control(MainControl::ChangeShared)->setFocus(Qt::OtherFocusReason);

    WindowTools::MakeDragHandle(*control(MainControl::Title), *this, panel.topLeft());
    connect(button(MainControl::Collapse), &QPushButton::clicked, this, [this] { collapser_.Collapse(); });
    connect(button(MainControl::End), &QPushButton::clicked, this, &MainWindow::EndProgram);
    connect(button(MainControl::ChangeShared), &QPushButton::clicked, this,
            [this] { commands_.ChangeSharedFolder(); });
    connect(button(MainControl::ChangeMp3), &QPushButton::clicked, this,
            [this] { commands_.ChangeMp3Folder(); });
    connect(button(MainControl::HomePage), &QPushButton::clicked, this, [this] { commands_.OpenHomePage(); });
    connect(button(MainControl::CurrentFiles), &QPushButton::clicked, this, &MainWindow::ShowCurrentFiles);
    // A click changes the setting, which saves all four values; every change, the user's or the
    // settings file's, shows on its control.
    connect(moveFilesBox_, &QCheckBox::stateChanged, this,
            [this] { settings_.SetMoveFiles(moveFilesBox_->State()); });
    connect(showAlertBox_, &QCheckBox::stateChanged, this,
            [this] { settings_.SetShowAlert(showAlertBox_->State()); });
    settings_.Observe([this](frontend::SettingField field) { ShowSetting(field); });

    moveTimer_.setObjectName(QStringLiteral("Timer1"));
    moveTimer_.setInterval(frontend::kPassIntervalMs);
    // A coarse timer, Qt's default, may fire up to 5 % early or late.
    moveTimer_.setTimerType(Qt::PreciseTimer);
    connect(&moveTimer_, &QTimer::timeout, this, &MainWindow::PassTick);
    // Following the shared folder once after each change is enough: every pass follows it
    // again first. A literal 1-ms tick would keep a core 4-5% busy while idle.
    followTimer_.setObjectName(QStringLiteral("Timer2"));
    followTimer_.setSingleShot(true);
    followTimer_.setInterval(1);
    connect(&followTimer_, &QTimer::timeout, this, [this] { commands_.FollowSharedFolder(); });
}

MainWindow::~MainWindow() {
    // A pass that runs finishes the files in hand and begins no other; an alert it waits for is
    // answered meanwhile (the program's end closes it, which ends the pass).
    moveTimer_.stop();
    followTimer_.stop();
    commands_.StopPasses();
    while (passThread_.Busy()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

QRect MainWindow::PanelInClient() {
    // The designed outline moved into the client area; scaled with the twips when the screen is
    // not at 96 dpi. It is one rectangle, so the window that is exactly it needs no shape.
    QPolygon polygon;
    for (const frontend::Point& point : frontend::PanelOutline(WindowTools::DpiX(), WindowTools::DpiY())) {
        polygon << QPoint(point.x, point.y);
    }
    return polygon.boundingRect().adjusted(0, 0, -1, -1);
}

void MainWindow::StartUp() {
    commands_.LoadSettings();
    // The designed client area lies at (2190, 2505) twips = (146, 167) px, with the frame and
    // title bar outside it, and the panel is its part (7, 7) to (388, 82). This window is that
    // panel, so it goes to (146 + 7, 167 + 7) = (153, 174) px: where the designed window, frame
    // included at (143, 145), showed it through its shape.
    const QRect panel = PanelInClient();
    move(TwipsToPixelsX(frontend::kMainClient.left) + panel.x(),
         TwipsToPixelsY(frontend::kMainClient.top) + panel.y());
    moveTimer_.start();
    followTimer_.start();
}

void MainWindow::BringForward() {
    collapser_.Restore(); // nothing unless folded
    if (isMinimized()) {
        showNormal();
    }
    show();
    raise();
    activateWindow();
}

void MainWindow::EndProgram() {
    Dialogs::SetEnding();
    // exit() leaves every running event loop, a dialog's too, not only the innermost one.
    QCoreApplication::exit(0);
}

void MainWindow::ShowSetting(frontend::SettingField field) {
    switch (field) {
    case frontend::SettingField::kSharedFolder:
        sharedFolderLabel_->SetFolder(settings_.SharedFolder());
        followTimer_.start();
        break;
    case frontend::SettingField::kMp3Folder:
        mp3FolderLabel_->SetFolder(settings_.Mp3Folder());
        break;
    case frontend::SettingField::kMoveFiles:
        moveFilesBox_->SetState(settings_.MoveFiles());
        break;
    case frontend::SettingField::kShowAlert:
        showAlertBox_->SetState(settings_.ShowAlert());
        break;
    }
}

void MainWindow::PassTick() {
    commands_.PassTick();
}

void MainWindow::RunBeside(std::function<void()> work, std::function<void()> done) {
    passThread_.Run(std::move(work), std::move(done));
}

bool MainWindow::OnWindowThread(const std::function<bool()>& call) {
    if (QThread::currentThread() == thread()) {
        return call();
    }
    bool answer = false;
    QMetaObject::invokeMethod(
        this, [&answer, &call] { answer = call(); }, Qt::BlockingQueuedConnection);
    return answer;
}

std::filesystem::path MainWindow::Ask(frontend::FolderRole role, const char* prompt, const char* initial) {
    // "Browse…" opens at the folder now set when it is one; else at the user's Download folder
    // for the shared folder, at Music for the mp3 folder (both from the XDG user dirs).
    const bool shared = role == frontend::FolderRole::Shared;
    const std::filesystem::path now = shared ? settings_.SharedFolder() : settings_.Mp3Folder();
    std::error_code error;
    QString browseFrom = !now.empty() && std::filesystem::is_directory(now, error)
                             ? QDir::cleanPath(QDir::current().absoluteFilePath(PathToText(now)))
                             : QStandardPaths::writableLocation(shared ? QStandardPaths::DownloadLocation
                                                                       : QStandardPaths::MusicLocation);
    if (browseFrom.isEmpty()) {
        browseFrom = QDir::rootPath(); // no home to find them in
    }
    return TextToPath(Dialogs::InputBox(this, QString::fromLatin1(prompt), Dialogs::ApplicationTitle,
                                        QString::fromLatin1(initial), browseFrom));
}

bool MainWindow::Tell(const std::filesystem::path& text, quenlith::frontend::MessageIcon icon) {
    if (Dialogs::Ending()) {
        return false;
    }
    return Dialogs::MsgBox(frontend::MessageOwner<QWidget>(this, isVisible()), PathToText(text), icon,
                           Dialogs::ApplicationTitle);
}

void MainWindow::OpenAddress(const char* address, std::function<void()> onFailure) {
    Browser::Open(QString::fromLatin1(address), this, std::move(onFailure));
}

void MainWindow::ShowFolderAdvice(quenlith::frontend::FolderRole role, const std::string& sentence) {
    FolderLabel* label =
        role == quenlith::frontend::FolderRole::Shared ? sharedFolderLabel_ : mp3FolderLabel_;
    const QString text = QString::fromStdString(sentence);
    label->setToolTip(text);
    label->setAccessibleDescription(text);
}

void MainWindow::ShowCurrentFiles() {
    currentFiles_.Show(
        [this](quenlith::frontend::NameList& list) { return commands_.FillCurrentFiles(list); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closed by the desktop's own means (a shortcut, the taskbar, the session's end): the
    // program ends as by its "X".
    event->accept();
    EndProgram();
}

} // namespace quenlith::qt
