#include "form1.h"

#include "browser.h"
#include "dialogs.h"
#include "path_text.h"
#include "window_tools.h"

#include "quenlith/move_pass.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QPolygon>

#include <array>

static void InitResources() {
    Q_INIT_RESOURCE(quenlith);
}

namespace {

using WindowTools::TwipsToPixelsX;
using WindowTools::TwipsToPixelsY;

const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kGreen(0, 255, 0);
const QColor kBlue(0, 0, 255);
const QColor kCyan(0, 255, 255);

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

QRect TwipsRect(int left, int top, int width, int height) {
    return {TwipsToPixelsX(left), TwipsToPixelsY(top), TwipsToPixelsX(width), TwipsToPixelsY(height)};
}

void Colour(QWidget& widget, const QColor& background, const QColor& text) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
    widget.setBackgroundRole(QPalette::Window); // a check box would fill with its button colour
}

template <typename Label>
Label* MakeLabel(QWidget* parent, const QString& text, QRect geometry, const QColor& background,
                 const QColor& foreground, Qt::Alignment alignment) {
    auto* label = new Label(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setGeometry(geometry);
    label->setFrameStyle(QFrame::Box | QFrame::Plain);
    label->setLineWidth(1);
    label->setAlignment(alignment | Qt::AlignVCenter);
    Colour(*label, background, foreground);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const QString& text, QRect geometry) {
    auto* button = new QPushButton(text, parent);
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    return button;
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

Form1::Form1(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    InitResources();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(Caption));
    setWindowIcon(QIcon(QStringLiteral(":/quenlith/icon.svg")));
    setFixedSize(TwipsToPixelsX(kClientWidth), TwipsToPixelsY(kClientHeight));
    Colour(*this, kBlack, kWhite);
    // The desktop's font at the size the panel was designed for (8 pt); the controls take it
    // from the window, none sets its own.
    QFont small = font();
    small.setPointSizeF(8.0);
    setFont(small);

    // Created in stacking order: the collapse and close buttons lie over the title's right end.
    Label5 = MakeLabel<QLabel>(this, QStringLiteral("Quenlith Helper 1.2.2"), TwipsRect(120, 120, 5685, 255),
                               kBlack, kGreen, Qt::AlignHCenter);
    Command5 = MakeButton(this, QStringLiteral("/\\"), TwipsRect(5190, 135, 330, 225));
    Command4 = MakeButton(this, QStringLiteral("X"), TwipsRect(5520, 135, 285, 225));
    Command1 = MakeButton(this, QStringLiteral("change"), TwipsRect(120, 360, 855, 255));
    Label1 = MakeLabel<FolderLabel>(this, {}, TwipsRect(960, 360, 3615, 255), kBlue, kCyan, Qt::AlignLeft);
    Label1->SetFolder(quenlith::kDefaultSharedFolder);
    Label3 = MakeLabel<QLabel>(this, QStringLiteral("shared folder"), TwipsRect(4560, 360, 1245, 255), kBlue,
                               kCyan, Qt::AlignHCenter);
    Command2 = MakeButton(this, QStringLiteral("change"), TwipsRect(120, 600, 855, 255));
    Label2 = MakeLabel<FolderLabel>(this, {}, TwipsRect(960, 600, 3615, 255), kBlue, kCyan, Qt::AlignLeft);
    Label2->SetFolder(quenlith::kDefaultMp3Folder);
    Label4 = MakeLabel<QLabel>(this, QStringLiteral("mp3 folder"), TwipsRect(4560, 600, 1245, 255), kBlue,
                               kCyan, Qt::AlignHCenter);
    Check1 = new StateCheckBox(QStringLiteral("Move files"), this);
    Check1->setGeometry(TwipsRect(120, 900, 1155, 255));
    Colour(*Check1, kBlack, kWhite);
    Check2 = new StateCheckBox(QStringLiteral("Show alert"), this);
    Check2->setGeometry(TwipsRect(1215, 900, 1155, 255));
    Colour(*Check2, kBlack, kWhite);
    Command3 = MakeButton(this, QStringLiteral("Quenlith"), TwipsRect(3405, 900, 1155, 255));
    Command6 = MakeButton(this, QStringLiteral("current files"), TwipsRect(4560, 900, 1260, 255));

    Label5->setObjectName(QStringLiteral("Label5"));
    Command5->setObjectName(QStringLiteral("Command5"));
    Command4->setObjectName(QStringLiteral("Command4"));
    Command1->setObjectName(QStringLiteral("Command1"));
    Label1->setObjectName(QStringLiteral("Label1"));
    Label3->setObjectName(QStringLiteral("Label3"));
    Command2->setObjectName(QStringLiteral("Command2"));
    Label2->setObjectName(QStringLiteral("Label2"));
    Label4->setObjectName(QStringLiteral("Label4"));
    Check1->setObjectName(QStringLiteral("Check1"));
    Check2->setObjectName(QStringLiteral("Check2"));
    Command3->setObjectName(QStringLiteral("Command3"));
    Command6->setObjectName(QStringLiteral("Command6"));

    WindowTools::MakeDragHandle(*Label5, *this);
    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &Form1::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &Form1::Command4_Click);
    connect(Command5, &QPushButton::clicked, this, &Form1::Command5_Click);
    connect(Command6, &QPushButton::clicked, this, &Form1::Command6_Click);
    connect(Check1, &QCheckBox::stateChanged, this, &Form1::Check1_Click);
    connect(Check2, &QCheckBox::stateChanged, this, &Form1::Check2_Click);

    Timer1.setInterval(7500);
    connect(&Timer1, &QTimer::timeout, this, &Form1::Timer1_Timer);
    // Following the shared folder once after each change is enough: every pass follows it
    // again first. A literal 1-ms tick would keep a core 4-5% busy while idle.
    Timer2.setSingleShot(true);
    Timer2.setInterval(1);
    connect(&Timer2, &QTimer::timeout, this, &Form1::Timer2_Timer);
}

Form1::~Form1() = default;

QRegion Form1::PanelShape() {
    // The designed points moved into the client area, which is all of this frameless window;
    // scaled with the twips when the screen is not at 96 dpi.
    QPolygon polygon;
    for (const QPoint& point : kShapePoints) {
        const QPoint client = point - kClientOffset;
        polygon << QPoint(TwipsToPixelsX(client.x() * 15), TwipsToPixelsY(client.y() * 15));
    }
    return QRegion(polygon, Qt::OddEvenFill);
}

void Form1::Form_Load() {
    setMask(PanelShape());
    quenlith::LoadSettings(*this);
    // The designed client area lies at (2190, 2505) twips = (146, 167) px, with the frame and
    // title bar outside it. This window is that client area without a frame, so placed there
    // it shows its panel, client (7, 7) to (388, 82), at (146 + 7, 167 + 7) = (153, 174) px:
    // where the designed window, frame included at (143, 145), showed it through its shape.
    move(TwipsToPixelsX(kClientLeft), TwipsToPixelsY(kClientTop));
    Timer1.start();
    Timer2.start();
}

void Form1::EndProgram() {
    Dialogs::SetEnding();
    // exit() leaves every running event loop, a dialog's too, not only the innermost one.
    QCoreApplication::exit(0);
}

std::filesystem::path Form1::SharedFolder() const {
    return Label1->Folder();
}
std::filesystem::path Form1::Mp3Folder() const {
    return Label2->Folder();
}
quenlith::CheckState Form1::MoveFiles() const {
    return Check1->State();
}
quenlith::CheckState Form1::ShowAlert() const {
    return Check2->State();
}

void Form1::SetSharedFolder(const std::filesystem::path& folder) {
    Label1->SetFolder(folder);
    Timer2.start();
}

void Form1::SetMp3Folder(const std::filesystem::path& folder) {
    Label2->SetFolder(folder);
}
void Form1::SetMoveFiles(quenlith::CheckState state) {
    Check1->SetState(state);
}
void Form1::SetShowAlert(quenlith::CheckState state) {
    Check2->SetState(state);
}

void Form1::Timer1_Timer() {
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
    quenlith::FollowSharedFolder(*this, File2, File1);
    quenlith::MovePass(*this, File1, [this](const std::filesystem::path& text) { return Alert(text); });
}

void Form1::Timer2_Timer() {
    quenlith::FollowSharedFolder(*this, File2, File1);
}

bool Form1::Alert(const std::filesystem::path& text) {
    if (Dialogs::Ending()) {
        return false;
    }
    // A hidden window (collapsed into the bar) would place the box off the screen.
    return Dialogs::MsgBox(isVisible() ? this : nullptr, PathToText(text), Dialogs::Icon::None,
                           Dialogs::ApplicationTitle);
}

void Form1::ChangeFolder(bool shared, const QString& prompt, const char* initial) {
    const QString text =
        Dialogs::InputBox(this, prompt, Dialogs::ApplicationTitle, QString::fromLatin1(initial));
    if (text.isEmpty()) {
        return;
    }
    const std::filesystem::path folder = TextToPath(text);
    if (shared) {
        SetSharedFolder(folder);
    } else {
        SetMp3Folder(folder);
    }
    quenlith::SaveSettings(*this);
}

void Form1::Command1_Click() {
    ChangeFolder(true, QStringLiteral("Enter the new shared folder..."), quenlith::kDefaultSharedFolder);
}
void Form1::Command2_Click() {
    ChangeFolder(false, QStringLiteral("Enter the new mp3 folder..."), quenlith::kDefaultMp3Folder);
}

void Form1::Command3_Click() {
    Browser::Open(QString::fromLatin1(HomePageAddress), this, [this]() {
        Dialogs::MsgBox(isVisible() ? this : nullptr, QStringLiteral("Error opening browser."),
                        Dialogs::Icon::Stop, Dialogs::ApplicationTitle);
    });
}

void Form1::Command4_Click() {
    EndProgram();
}

void Form1::Command5_Click() {
    collapser_.Collapse();
}

void Form1::Command6_Click() {
    fileList_.ShowCurrentFiles(*this, File2, File1);
}

// Every state change, the user's or the settings file's, saves all four values.
void Form1::Check1_Click() {
    quenlith::SaveSettings(*this);
}
void Form1::Check2_Click() {
    quenlith::SaveSettings(*this);
}

void Form1::closeEvent(QCloseEvent* event) {
    // Closed by the desktop's own means (a shortcut, the taskbar, the session's end): the
    // program ends as by its "X".
    event->accept();
    EndProgram();
}
