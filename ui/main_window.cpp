#include "main_window.h"

#include "browser.h"
#include "dialogs.h"
#include "path_text.h"
#include "window_tools.h"

#include "quenlith/move_pass.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QPainter>
#include <QPolygon>
#include <QPushButton>
#include <QStyleOptionButton>

#include <array>

static void InitResources() {
    Q_INIT_RESOURCE(quenlith);
}

namespace {

using WindowTools::TwipsRect;
using WindowTools::TwipsToPixelsX;
using WindowTools::TwipsToPixelsY;

const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kGreen(0, 255, 0);
const QColor kBlue(0, 0, 255);
const QColor kCyan(0, 255, 255);
// The check boxes' focus mark: the style's own is 1.3:1 against the black panel, this 19.6:1.
const QColor kFocusMark(255, 255, 0);

// Design sizes in twips.
constexpr int kClientLeft = 2190;
constexpr int kClientTop = 2505;
constexpr int kClientWidth = 7440;
constexpr int kClientHeight = 5100;

// The outline that the window is cut down to, in pixels of the designed window with its fixed
// single frame (3 px) and title bar (19 px), frame included.
constexpr std::array<QPoint, 6> kShapePoints{
    {{175, 29}, {10, 29}, {10, 104}, {391, 104}, {391, 29}, {175, 29}}};
constexpr QPoint kClientOffset{3, 3 + 19};

template <typename Label>
Label* MakeLabel(QWidget* parent, const char* objectName, const QString& text, QRect geometry,
                 const QColor& background, const QColor& foreground, Qt::Alignment alignment) {
    auto* label = new Label(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    WindowTools::MakeBoxedLabel(*label, text, geometry, background, foreground, alignment);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* objectName, const QString& text, QRect geometry) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    return button;
}

StateCheckBox* MakeCheckBox(QWidget* parent, const char* objectName, const QString& text, QRect geometry) {
    auto* box = new StateCheckBox(text, parent);
    box->setObjectName(QString::fromLatin1(objectName));
    box->setGeometry(geometry);
    WindowTools::SetColours(*box, kBlack, kWhite);
    return box;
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
    default:
        break;
    }
}

void StateCheckBox::nextCheckState() {
    setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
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
    painter.setPen(kFocusMark);
    painter.drawRect(
        style()->subElementRect(QStyle::SE_CheckBoxFocusRect, &option, this).adjusted(0, 0, -1, -1));
}

MainWindow::MainWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    InitResources();
    // Every window of the program shows its icon: the bar and the file list window too.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quenlith/icon.svg")));
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(Caption));
    setFixedSize(TwipsToPixelsX(kClientWidth), TwipsToPixelsY(kClientHeight));
    WindowTools::SetColours(*this, kBlack, kWhite);
    // The controls take the font from the window; none sets its own.
    setFont(WindowTools::DesignFont());

    // Created in stacking order: the collapse and close buttons lie over the title's right end.
    // The object names are the design's.
    auto* title = MakeLabel<QLabel>(this, "Label5", QStringLiteral("Quenlith Helper 1.2.2"),
                                    TwipsRect(120, 120, 5685, 255), kBlack, kGreen, Qt::AlignHCenter);
    auto* collapse = MakeButton(this, "Command5", QStringLiteral("/\\"), TwipsRect(5190, 135, 330, 225));
    auto* end = MakeButton(this, "Command4", QStringLiteral("X"), TwipsRect(5520, 135, 285, 225));
    auto* changeShared =
        MakeButton(this, "Command1", QStringLiteral("change"), TwipsRect(120, 360, 855, 255));
    sharedFolderLabel_ = MakeLabel<FolderLabel>(this, "Label1", {}, TwipsRect(960, 360, 3615, 255), kBlue,
                                                kCyan, Qt::AlignLeft);
    sharedFolderLabel_->SetFolder(quenlith::kDefaultSharedFolder);
    MakeLabel<QLabel>(this, "Label3", QStringLiteral("shared folder"), TwipsRect(4560, 360, 1245, 255), kBlue,
                      kCyan, Qt::AlignHCenter);
    auto* changeMp3 = MakeButton(this, "Command2", QStringLiteral("change"), TwipsRect(120, 600, 855, 255));
    mp3FolderLabel_ = MakeLabel<FolderLabel>(this, "Label2", {}, TwipsRect(960, 600, 3615, 255), kBlue, kCyan,
                                             Qt::AlignLeft);
    mp3FolderLabel_->SetFolder(quenlith::kDefaultMp3Folder);
    MakeLabel<QLabel>(this, "Label4", QStringLiteral("mp3 folder"), TwipsRect(4560, 600, 1245, 255), kBlue,
                      kCyan, Qt::AlignHCenter);
    moveFilesBox_ =
        MakeCheckBox(this, "Check1", QStringLiteral("Move files"), TwipsRect(120, 900, 1155, 255));
    showAlertBox_ =
        MakeCheckBox(this, "Check2", QStringLiteral("Show alert"), TwipsRect(1215, 900, 1155, 255));
    auto* homePage =
        MakeButton(this, "Command3", QStringLiteral("Quenlith"), TwipsRect(3405, 900, 1155, 255));
    auto* currentFiles =
        MakeButton(this, "Command6", QStringLiteral("current files"), TwipsRect(4560, 900, 1260, 255));

    // Names for assistive technology where the caption is a glyph or says the same as another.
    collapse->setAccessibleName(QStringLiteral("Collapse to the bar"));
    end->setAccessibleName(QStringLiteral("Close"));
    changeShared->setAccessibleName(QStringLiteral("Change the shared folder"));
    changeMp3->setAccessibleName(QStringLiteral("Change the mp3 folder"));

    WindowTools::MakeDragHandle(*title, *this);
    connect(collapse, &QPushButton::clicked, this, [this] { collapser_.Collapse(); });
    connect(end, &QPushButton::clicked, this, &MainWindow::EndProgram);
    connect(changeShared, &QPushButton::clicked, this, [this] {
        ChangeFolder(&MainWindow::SetSharedFolder, QStringLiteral("Enter the new shared folder..."),
                     quenlith::kDefaultSharedFolder);
    });
    connect(changeMp3, &QPushButton::clicked, this, [this] {
        ChangeFolder(&MainWindow::SetMp3Folder, QStringLiteral("Enter the new mp3 folder..."),
                     quenlith::kDefaultMp3Folder);
    });
    connect(homePage, &QPushButton::clicked, this, &MainWindow::OpenHomePage);
    connect(currentFiles, &QPushButton::clicked, this, &MainWindow::ShowCurrentFiles);
    // Every state change, the user's or the settings file's, saves all four values.
    connect(moveFilesBox_, &QCheckBox::stateChanged, this, &MainWindow::SaveSettingsFile);
    connect(showAlertBox_, &QCheckBox::stateChanged, this, &MainWindow::SaveSettingsFile);

    moveTimer_.setObjectName(QStringLiteral("Timer1"));
    moveTimer_.setInterval(7500);
    // A coarse timer, Qt's default, may fire up to 5 % early or late.
    moveTimer_.setTimerType(Qt::PreciseTimer);
    connect(&moveTimer_, &QTimer::timeout, this, &MainWindow::PassTick);
    // Following the shared folder once after each change is enough: every pass follows it
    // again first. A literal 1-ms tick would keep a core 4-5% busy while idle.
    followTimer_.setObjectName(QStringLiteral("Timer2"));
    followTimer_.setSingleShot(true);
    followTimer_.setInterval(1);
    connect(&followTimer_, &QTimer::timeout, this, &MainWindow::FollowSharedFolder);
}

MainWindow::~MainWindow() = default;

QRegion MainWindow::PanelShape() {
    // The designed points moved into the client area, which is all of this frameless window;
    // scaled with the twips when the screen is not at 96 dpi.
    QPolygon polygon;
    for (const QPoint& point : kShapePoints) {
        const QPoint client = point - kClientOffset;
        polygon << QPoint(TwipsToPixelsX(client.x() * 15), TwipsToPixelsY(client.y() * 15));
    }
    return QRegion(polygon, Qt::OddEvenFill);
}

void MainWindow::StartUp() {
    setMask(PanelShape());
    quenlith::LoadSettings(*this);
    // The designed client area lies at (2190, 2505) twips = (146, 167) px, with the frame and
    // title bar outside it. This window is that client area without a frame, so placed there
    // it shows its panel, client (7, 7) to (388, 82), at (146 + 7, 167 + 7) = (153, 174) px:
    // where the designed window, frame included at (143, 145), showed it through its shape.
    move(TwipsToPixelsX(kClientLeft), TwipsToPixelsY(kClientTop));
    moveTimer_.start();
    followTimer_.start();
}

void MainWindow::EndProgram() {
    Dialogs::SetEnding();
    // exit() leaves every running event loop, a dialog's too, not only the innermost one.
    QCoreApplication::exit(0);
}

std::filesystem::path MainWindow::SharedFolder() const {
    return sharedFolderLabel_->Folder();
}
std::filesystem::path MainWindow::Mp3Folder() const {
    return mp3FolderLabel_->Folder();
}
quenlith::CheckState MainWindow::MoveFiles() const {
    return moveFilesBox_->State();
}
quenlith::CheckState MainWindow::ShowAlert() const {
    return showAlertBox_->State();
}

void MainWindow::SetSharedFolder(const std::filesystem::path& folder) {
    sharedFolderLabel_->SetFolder(folder);
    followTimer_.start();
}

void MainWindow::SetMp3Folder(const std::filesystem::path& folder) {
    mp3FolderLabel_->SetFolder(folder);
}
void MainWindow::SetMoveFiles(quenlith::CheckState state) {
    moveFilesBox_->SetState(state);
}
void MainWindow::SetShowAlert(quenlith::CheckState state) {
    showAlertBox_->SetState(state);
}

void MainWindow::PassTick() {
    // The alert's loop keeps the timer running. A tick that arrives while a pass waits on
    // its alert must not start a second pass, which would stack alerts and refresh the
    // listing under the first pass.
    if (passRunning_) {
        return;
    }
    passRunning_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{passRunning_};
    quenlith::FollowSharedFolder(*this, allFiles_, mp3Files_);
    quenlith::MovePass(*this, mp3Files_, [this](const std::filesystem::path& text) { return Alert(text); });
}

void MainWindow::FollowSharedFolder() {
    quenlith::FollowSharedFolder(*this, allFiles_, mp3Files_);
}

bool MainWindow::Alert(const std::filesystem::path& text) {
    if (Dialogs::Ending()) {
        return false;
    }
    // A hidden window (collapsed into the bar) would place the box off the screen.
    return Dialogs::MsgBox(isVisible() ? this : nullptr, PathToText(text), Dialogs::Icon::None,
                           Dialogs::ApplicationTitle);
}

// The prompt always starts from the folder's default, not from its current text.
void MainWindow::ChangeFolder(FolderSetter setFolder, const QString& prompt, const char* initial) {
    const QString text =
        Dialogs::InputBox(this, prompt, Dialogs::ApplicationTitle, QString::fromLatin1(initial));
    if (text.isEmpty()) {
        return;
    }
    (this->*setFolder)(TextToPath(text));
    quenlith::SaveSettings(*this);
}

void MainWindow::OpenHomePage() {
    Browser::Open(QString::fromLatin1(HomePageAddress), this, [this]() {
        Dialogs::MsgBox(isVisible() ? this : nullptr, QStringLiteral("Error opening browser."),
                        Dialogs::Icon::Stop, Dialogs::ApplicationTitle);
    });
}

void MainWindow::ShowCurrentFiles() {
    currentFiles_.Show(*this, allFiles_, mp3Files_);
}

void MainWindow::SaveSettingsFile() {
    quenlith::SaveSettings(*this);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closed by the desktop's own means (a shortcut, the taskbar, the session's end): the
    // program ends as by its "X".
    event->accept();
    EndProgram();
}
