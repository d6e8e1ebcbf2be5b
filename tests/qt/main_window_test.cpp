// The main window offscreen: its controls, start-up, settings commands, timers, alerts, the home
// page and the program's end. Every test runs in a fresh working directory of its own.
#include "browser.h"
#include "controls.h"
#include "dialogs.h"
#include "main_window.h"
#include "program_icon.h"
#include "test_support.h"
#include "window_tools.h"

#include "quenlith/frontend/drag.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

using namespace quenlith::qt;

// Readable failure messages.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

namespace fs = std::filesystem;
using quenlith::test::Control;
using quenlith::test::NamesIn;
using quenlith::test::ReadFile;
using quenlith::test::TempDir;
using quenlith::test::WriteFile;

const std::string kDefaultRecord = "\"c:\\incoming\\\",\"c:\\mp3s\\\",0,0\r\n";

std::string Record(const std::string& shared, const std::string& mp3, int move, int alert) {
    return "\"" + shared + "\",\"" + mp3 + "\"," + std::to_string(move) + "," + std::to_string(alert) +
           "\r\n";
}

class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Dialogs::ResetForTest();
        Browser::SetLauncher({QStringLiteral("true")});
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    void TearDown() override {
        fs::current_path(previous_);
        Dialogs::ResetForTest();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a dialog was left open";
    }

    fs::path Path(const std::string& name) const { return dir_.path() / name; }
    std::string Folder(const std::string& name) const {
        fs::create_directories(Path(name));
        return Path(name).native() + "/";
    }

    TempDir dir_;

  private:
    fs::path previous_;
};

// ---- The window and its controls ----

struct ControlRow {
    const char* name;
    const char* kind; // "label", "button", "check"
    const char* text;
    int left, top, width, height; // twips
    QColor background, foreground;
    Qt::Alignment alignment;
};

const QColor kBlack(0, 0, 0), kWhite(255, 255, 255), kGreen(0, 255, 0), kBlue(0, 0, 255), kCyan(0, 255, 255);

const ControlRow kControls[] = {
    {"Label5", "label", "Quenlith Helper 1.2.2", 120, 120, 5685, 255, kBlack, kGreen, Qt::AlignHCenter},
    {"Command5", "button", "/\\", 5190, 135, 330, 225, {}, {}, {}},
    {"Command4", "button", "X", 5520, 135, 285, 225, {}, {}, {}},
    {"Command1", "button", "change", 120, 360, 855, 255, {}, {}, {}},
    {"Label1", "label", "c:\\incoming\\", 960, 360, 3615, 255, kBlue, kCyan, Qt::AlignLeft},
    {"Label3", "label", "shared folder", 4560, 360, 1245, 255, kBlue, kCyan, Qt::AlignHCenter},
    {"Command2", "button", "change", 120, 600, 855, 255, {}, {}, {}},
    {"Label2", "label", "c:\\mp3s\\", 960, 600, 3615, 255, kBlue, kCyan, Qt::AlignLeft},
    {"Label4", "label", "mp3 folder", 4560, 600, 1245, 255, kBlue, kCyan, Qt::AlignHCenter},
    {"Check1", "check", "Move files", 120, 900, 1155, 255, kBlack, kWhite, {}},
    {"Check2", "check", "Show alert", 1215, 900, 1155, 255, kBlack, kWhite, {}},
    {"Command3", "button", "Quenlith", 3405, 900, 1155, 255, {}, {}, {}},
    {"Command6", "button", "current files", 4560, 900, 1260, 255, {}, {}, {}},
};

TEST_F(MainWindowTest, ControlsMatchTheDesignTable) {
    MainWindow window;
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(row.name);
        auto* widget = window.findChild<QWidget*>(QString::fromLatin1(row.name));
        ASSERT_NE(widget, nullptr);
        // In the designed client area; the window is its panel, which starts at (7, 7) there.
        EXPECT_EQ(widget->geometry().translated(7, 7),
                  QRect(row.left / 15, row.top / 15, row.width / 15, row.height / 15));
        EXPECT_TRUE(widget->isVisibleTo(&window));
        const std::string kind = row.kind;
        if (kind == "button") {
            auto* button = qobject_cast<QPushButton*>(widget);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->text(), QString::fromLatin1(row.text));
            EXPECT_TRUE(button->isEnabled());
            continue;
        }
        EXPECT_EQ(widget->palette().color(widget->backgroundRole()), row.background);
        EXPECT_EQ(widget->palette().color(widget->foregroundRole()), row.foreground);
        EXPECT_TRUE(widget->autoFillBackground());
        if (kind == "label") {
            auto* label = qobject_cast<QLabel*>(widget);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), QString::fromLatin1(row.text));
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_EQ(label->frameShape(), QFrame::Box);
            EXPECT_EQ(label->lineWidth(), 1);
            EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, row.alignment);
        } else {
            auto* check = qobject_cast<QCheckBox*>(widget);
            ASSERT_NE(check, nullptr);
            EXPECT_EQ(check->text(), QString::fromLatin1(row.text));
            EXPECT_EQ(check->checkState(), Qt::Unchecked);
        }
    }
    // The collapse and close buttons lie above the title's right end.
    for (QWidget* button : {&Control<QWidget>(window, "Command5"), &Control<QWidget>(window, "Command4")}) {
        EXPECT_EQ(window.childAt(button->geometry().center()), button) << button->objectName().toStdString();
    }
    // Nothing else shows: the listings are no controls at all.
    EXPECT_EQ(window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(),
              std::size(kControls));
    EXPECT_EQ(window.Mp3Files().Pattern(), "*.mp3");
    EXPECT_EQ(window.AllFiles().Pattern(), "*");
}

TEST_F(MainWindowTest, WindowIsAFramelessBlackPanelWithTaskbarEntry) {
    MainWindow window;
    window.StartUp();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quenlith helper"));
    EXPECT_TRUE(window.isWindow());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_NE(window.windowType(), Qt::Tool);
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The panel alone: client (7, 7) to (388, 82) of the designed client area, 381 x 75 pixels,
    // at the panel's place on the screen; nothing is cut away.
    EXPECT_EQ(MainWindow::PanelInClient(), QRect(7, 7, 381, 75));
    EXPECT_EQ(window.size(), QSize(381, 75));
    EXPECT_EQ(window.minimumSize(), window.maximumSize()); // not resizable
    EXPECT_EQ(window.palette().color(QPalette::Window), kBlack);
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_FALSE(window.windowIcon().pixmap(32, 32).isNull()) << "the SVG icon did not render";
    EXPECT_TRUE(window.mask().isEmpty());
    EXPECT_EQ(window.pos(), QPoint(153, 174));
}

// The start-up draws the icon's pictures on another thread: the window manager must get the
// same sizes and the same pixels as from the SVG icon itself.
TEST_F(MainWindowTest, IconDrawnOnAnotherThreadIsTheSvgIconAtEachSize) {
    ProgramIcon::LoadResource();
    const QIcon icon = ProgramIcon::FromPictures(std::async(std::launch::async, ProgramIcon::Draw).get());
    const QIcon svg(QStringLiteral(":/quenlith/icon.svg"));
    ASSERT_FALSE(svg.isNull()) << "no SVG icon engine";
    const QList<QSize> sizes{{16, 16}, {32, 32}, {64, 64}, {128, 128}};
    EXPECT_EQ(icon.availableSizes(), sizes);
    for (const QSize& size : sizes) {
        const QImage drawn = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage wanted = svg.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(drawn.size(), size);
        EXPECT_TRUE(drawn == wanted) << "the pictures differ at " << size.width() << " px";
    }
}

// ---- Start-up: shape, settings, timers ----

struct StartRow {
    const char* what;
    bool file;
    int move, alert;
    std::vector<std::pair<int, int>> saves; // the two options in the file right after each save
};

class MainWindowStartTest : public MainWindowTest, public ::testing::WithParamInterface<StartRow> {};

TEST_P(MainWindowStartTest, LoadAppliesThenSavesOnEachChangedBox) {
    const StartRow& row = GetParam();
    const std::string shared = Folder("in"), mp3 = Folder("out");
    if (row.file) {
        WriteFile(quenlith::kSettingsFileName, Record(shared, mp3, row.move, row.alert));
    }
    MainWindow window;
    std::vector<std::string> saves;
    for (QCheckBox* box : {&Control<QCheckBox>(window, "Check1"), &Control<QCheckBox>(window, "Check2")}) {
        QObject::connect(box, &QCheckBox::stateChanged,
                         [&saves] { saves.push_back(ReadFile(quenlith::kSettingsFileName)); });
    }
    window.StartUp();

    std::vector<std::string> expected;
    for (const auto& [move, alert] : row.saves) {
        expected.push_back(Record(shared, mp3, move, alert));
    }
    EXPECT_EQ(saves, expected);
    EXPECT_EQ(fs::exists(quenlith::kSettingsFileName), row.file);
    if (row.file) {
        EXPECT_EQ(ReadFile(quenlith::kSettingsFileName), Record(shared, mp3, row.move, row.alert));
        EXPECT_EQ(Control<QLabel>(window, "Label1").text().toStdString(), shared);
        EXPECT_EQ(Control<QLabel>(window, "Label2").text().toStdString(), mp3);
    } else {
        EXPECT_EQ(Control<QLabel>(window, "Label1").text(), QStringLiteral("c:\\incoming\\"));
        EXPECT_EQ(Control<QLabel>(window, "Label2").text(), QStringLiteral("c:\\mp3s\\"));
    }
    EXPECT_EQ(window.Settings().MoveFiles(), row.move);
    EXPECT_EQ(window.Settings().ShowAlert(), row.alert);

    // Idle, the only running timer is the 7.5-s pass, once the follow has run.
    EXPECT_TRUE(Control<QTimer>(window, "Timer1").isActive());
    EXPECT_EQ(Control<QTimer>(window, "Timer1").interval(), 7500);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Control<QTimer>(window, "Timer2").isActive(); }, 2000));
    if (row.file) {
        EXPECT_EQ(window.Mp3Files().Folder(), fs::path(shared));
        EXPECT_EQ(window.AllFiles().Folder(), fs::path(shared));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, MainWindowStartTest,
    ::testing::Values(
        StartRow{"no file: defaults, nothing written", false, 0, 0, {}},
        StartRow{"both options off: applied, not rewritten", true, 0, 0, {}},
        StartRow{
            "both on: written after each box, first with the alert still 0", true, 1, 1, {{1, 0}, {1, 1}}},
        StartRow{"grayed boxes are states of their own", true, 2, 2, {{2, 0}, {2, 2}}},
        StartRow{"only the alert on", true, 0, 1, {{0, 1}}}),
    quenlith::test::ByWhat());

// A coarse timer may fire up to 5 % early or late: 7.12 to 7.88 s between passes.
TEST_F(MainWindowTest, PassesRunOnAPreciseTimer) {
    MainWindow window;
    window.StartUp();
    EXPECT_EQ(Control<QTimer>(window, "Timer1").timerType(), Qt::PreciseTimer);
}

TEST_F(MainWindowTest, FolderBytesThatAreNotUtf8RoundTrip) {
    const std::string shared = Path("in\xff\xfe").native() + "/";
    WriteFile(quenlith::kSettingsFileName, Record(shared, "c:\\mp3s\\", 0, 0));
    MainWindow window;
    window.StartUp();
    EXPECT_EQ(window.Settings().SharedFolder().native(), shared);
    Control<QCheckBox>(window, "Check1").click();
    EXPECT_EQ(ReadFile(quenlith::kSettingsFileName), Record(shared, "c:\\mp3s\\", 1, 0));
}

// ---- Settings commands ----

struct PromptRow {
    const char* what;
    int button; // 1 or 2
    QString answer;
    std::string label;  // expected caption bytes afterwards
    std::string record; // expected file, "" for none
};

class MainWindowPromptTest : public MainWindowTest, public ::testing::WithParamInterface<PromptRow> {};

TEST_P(MainWindowPromptTest, ChangeFolderPromptsWithTheDefaultAndSavesExactlyAsTyped) {
    const PromptRow& row = GetParam();
    MainWindow window;
    window.StartUp();
    Dialogs::SetNextAnswer(row.answer);
    Control<QPushButton>(window, row.button == 1 ? "Command1" : "Command2").click();

    const auto asked = Dialogs::TakeAnswered();
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].kind, Dialogs::Request::Kind::Prompt);
    EXPECT_EQ(asked[0].caption, QStringLiteral("Quenlith Helper 1.2"));
    EXPECT_EQ(asked[0].text, row.button == 1 ? QStringLiteral("Enter the new shared folder...")
                                             : QStringLiteral("Enter the new mp3 folder..."));
    EXPECT_EQ(asked[0].initial,
              row.button == 1 ? QStringLiteral("c:\\incoming\\") : QStringLiteral("c:\\mp3s\\"));
    EXPECT_EQ((row.button == 1 ? window.Settings().SharedFolder() : window.Settings().Mp3Folder()).native(), row.label);
    if (row.record.empty()) {
        EXPECT_FALSE(fs::exists(quenlith::kSettingsFileName));
    } else {
        EXPECT_EQ(ReadFile(quenlith::kSettingsFileName), row.record);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MainWindowPromptTest,
    ::testing::Values(PromptRow{"cancel changes and writes nothing", 1, QString(), "c:\\incoming\\", ""},
                      PromptRow{"the default unchanged is still written", 1, QStringLiteral("c:\\incoming\\"),
                                "c:\\incoming\\", kDefaultRecord},
                      PromptRow{"no backslash is added", 1, QStringLiteral("d:\\music"), "d:\\music",
                                "\"d:\\music\",\"c:\\mp3s\\\",0,0\r\n"},
                      PromptRow{"spaces are kept", 2, QStringLiteral(" /srv/my music/ "), " /srv/my music/ ",
                                "\"c:\\incoming\\\",\" /srv/my music/ \",0,0\r\n"},
                      PromptRow{"non-ASCII text is stored as UTF-8 bytes", 2, QStringLiteral("/m\u00fcsik/"),
                                "/m\xc3\xbcsik/", "\"c:\\incoming\\\",\"/m\xc3\xbcsik/\",0,0\r\n"}),
    quenlith::test::ByWhat());

// "Browse…" on a real prompt, with the folder chooser answered by the test: the chooser opens
// at the user's Download or Music folder (from the XDG user dirs), and the chosen folder goes
// into the field with its trailing "/"; the prompt's OK or Cancel then decides as ever.
struct BrowseRow {
    const char* what;
    int button;     // 1 or 2
    QString choice; // the chooser's answer, "" for its Cancel
    bool ok;        // OK on the prompt afterwards, else Cancel
    QString field;  // the prompt's text after the chooser
    std::string label;
    std::string record; // expected file, "" for none
};

// With the XDG user dirs' Download and Music folders at /srv/fetched and /srv/tunes.
class MainWindowChooserTest : public MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        previousConfig_ = qgetenv("XDG_CONFIG_HOME");
        hadConfig_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        fs::create_directories(Path("config"));
        WriteFile(Path("config") / "user-dirs.dirs",
                  "XDG_DOWNLOAD_DIR=\"/srv/fetched\"\nXDG_MUSIC_DIR=\"/srv/tunes\"\n");
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(Path("config").native()));
    }
    void TearDown() override {
        hadConfig_ ? qputenv("XDG_CONFIG_HOME", previousConfig_) : qunsetenv("XDG_CONFIG_HOME");
        MainWindowTest::TearDown();
    }

    // Where the chooser opens from the prompt of "change" `button` (1 or 2): its "Browse…" is
    // pressed, the chooser cancelled and then the prompt.
    QString ChooserOpensAt(MainWindow& window, int button) {
        Dialogs::SetNextFolderChoice(QString());
        QTimer drive;
        drive.setInterval(5);
        QObject::connect(&drive, &QTimer::timeout, [&] {
            auto* prompt = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (prompt == nullptr) {
                return;
            }
            drive.stop();
            if (auto* browse = prompt->findChild<QPushButton*>(QStringLiteral("Browse"))) {
                browse->click();
            }
            prompt->reject();
        });
        drive.start();
        Control<QPushButton>(window, button == 1 ? "Command1" : "Command2").click();
        const auto asked = Dialogs::TakeAnswered();
        return asked.size() == 1 && asked[0].kind == Dialogs::Request::Kind::FolderChooser
                   ? asked[0].initial
                   : QStringLiteral("?");
    }

    QByteArray previousConfig_;
    bool hadConfig_ = false;
};

// The chooser opens at the folder now set when it is one, as an absolute folder without its
// trailing "/", as the chooser gives folders back; else at Download or Music.
TEST_F(MainWindowChooserTest, OpensAtTheFolderNowSetWhenItIsOne) {
    const std::string in = Folder("in");
    fs::create_directories(Path("tunes"));
    WriteFile(Path("song.mp3"), "x");
    struct Row {
        const char* what;
        std::string shared, mp3;
        QString sharedFrom, mp3From;
    };
    const QString here = QString::fromStdString(dir_.path().native());
    const Row rows[] = {
        {"folders", in, "tunes/", here + QStringLiteral("/in"), here + QStringLiteral("/tunes")},
        {"a missing folder and a file", Path("gone").native() + "/", Path("song.mp3").native(),
         QStringLiteral("/srv/fetched"), QStringLiteral("/srv/tunes")},
        {"the root", "/", "/", QStringLiteral("/"), QStringLiteral("/")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WriteFile(quenlith::kSettingsFileName, Record(row.shared, row.mp3, 0, 0));
        MainWindow window;
        window.StartUp();
        EXPECT_EQ(ChooserOpensAt(window, 1), row.sharedFrom);
        EXPECT_EQ(ChooserOpensAt(window, 2), row.mp3From);
    }
}

class MainWindowBrowseTest : public MainWindowChooserTest, public ::testing::WithParamInterface<BrowseRow> {};

TEST_P(MainWindowBrowseTest, BrowseFillsTheFieldAndTheButtonsDecide) {
    const BrowseRow& row = GetParam();
    MainWindow window;
    window.StartUp();
    Dialogs::SetNextFolderChoice(row.choice);
    QString field;
    bool besideOk = false;
    QTimer drive;
    drive.setInterval(5);
    QObject::connect(&drive, &QTimer::timeout, [&] {
        auto* prompt = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (prompt == nullptr) {
            return;
        }
        drive.stop();
        auto* browse = prompt->findChild<QPushButton*>(QStringLiteral("Browse"));
        auto* buttons = prompt->findChild<QDialogButtonBox*>();
        if (browse == nullptr || buttons == nullptr) {
            ADD_FAILURE() << "no Browse button";
            prompt->reject();
            return;
        }
        besideOk = browse->parent() == buttons && buttons->button(QDialogButtonBox::Ok) != nullptr &&
                   buttons->button(QDialogButtonBox::Cancel) != nullptr &&
                   browse->text() == QStringLiteral("Browse\u2026");
        browse->click();
        field = prompt->textValue();
        buttons->button(row.ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
    drive.start();
    Control<QPushButton>(window, row.button == 1 ? "Command1" : "Command2").click();

    EXPECT_TRUE(besideOk) << "Browse is not beside OK and Cancel";
    const auto asked = Dialogs::TakeAnswered();
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].kind, Dialogs::Request::Kind::FolderChooser);
    EXPECT_EQ(asked[0].initial,
              row.button == 1 ? QStringLiteral("/srv/fetched") : QStringLiteral("/srv/tunes"));
    EXPECT_EQ(field, row.field);
    EXPECT_EQ((row.button == 1 ? window.Settings().SharedFolder() : window.Settings().Mp3Folder()).native(), row.label);
    if (row.record.empty()) {
        EXPECT_FALSE(fs::exists(quenlith::kSettingsFileName));
    } else {
        EXPECT_EQ(ReadFile(quenlith::kSettingsFileName), row.record);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chooser, MainWindowBrowseTest,
    ::testing::Values(BrowseRow{"the chosen shared folder gets its separator and OK stores it", 1,
                                QStringLiteral("/srv/fetched/new"), true, QStringLiteral("/srv/fetched/new/"),
                                "/srv/fetched/new/", "\"/srv/fetched/new/\",\"c:\\mp3s\\\",0,0\r\n"},
                      BrowseRow{"the mp3 folder's chooser opens at Music", 2, QStringLiteral("/srv/tunes"),
                                true, QStringLiteral("/srv/tunes/"), "/srv/tunes/",
                                "\"c:\\incoming\\\",\"/srv/tunes/\",0,0\r\n"},
                      BrowseRow{"the root keeps its one separator", 2, QStringLiteral("/"), true,
                                QStringLiteral("/"), "/", "\"c:\\incoming\\\",\"/\",0,0\r\n"},
                      BrowseRow{"a cancelled chooser leaves the field as it was", 1, QString(), true,
                                QStringLiteral("c:\\incoming\\"), "c:\\incoming\\", kDefaultRecord},
                      BrowseRow{"the prompt's Cancel after a choice stores nothing", 1,
                                QStringLiteral("/srv/x"), false, QStringLiteral("/srv/x/"), "c:\\incoming\\",
                                ""}),
    quenlith::test::ByWhat());

TEST_F(MainWindowTest, PromptStartsFromTheDefaultAlsoAfterAChange) {
    MainWindow window;
    window.StartUp();
    Dialogs::SetNextAnswer(QStringLiteral("/a/"));
    Dialogs::SetNextAnswer(QString());
    Control<QPushButton>(window, "Command1").click();
    Control<QPushButton>(window, "Command1").click();
    const auto asked = Dialogs::TakeAnswered();
    ASSERT_EQ(asked.size(), 2U);
    EXPECT_EQ(asked[1].initial, QStringLiteral("c:\\incoming\\"));
    EXPECT_EQ(window.Settings().SharedFolder(), fs::path("/a/"));
}

TEST_F(MainWindowTest, NewSharedFolderIsFollowedOnceAfterTheChange) {
    const std::string second = Folder("second");
    WriteFile(Path("second") / "song.mp3", "x");
    MainWindow window;
    window.StartUp();
    Dialogs::SetNextAnswer(QString::fromStdString(second));
    Control<QPushButton>(window, "Command1").click();
    EXPECT_TRUE(Control<QTimer>(window, "Timer2").isActive());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Control<QTimer>(window, "Timer2").isActive(); }, 2000));
    EXPECT_EQ(window.Mp3Files().Folder(), fs::path(second));
    EXPECT_EQ(window.AllFiles().Folder(), fs::path(second));
}

struct ClickRow {
    quenlith::CheckState before, after;
};

class MainWindowCheckTest : public MainWindowTest, public ::testing::WithParamInterface<ClickRow> {};

TEST_P(MainWindowCheckTest, ClickGivesOnlyZeroOrOneAndSavesAllFour) {
    const ClickRow& row = GetParam();
    WriteFile(quenlith::kSettingsFileName, Record("/in/", "/out/", 1, row.before));
    MainWindow window;
    window.StartUp();
    window.show();
    QTest::mouseClick(&Control<QCheckBox>(window, "Check2"), Qt::LeftButton);
    EXPECT_EQ(window.Settings().ShowAlert(), row.after);
    EXPECT_EQ(ReadFile(quenlith::kSettingsFileName), Record("/in/", "/out/", 1, row.after));
    // The keyboard goes the same way.
    QTest::keyClick(&Control<QCheckBox>(window, "Check2"), Qt::Key_Space);
    EXPECT_EQ(window.Settings().ShowAlert(), row.after == 1 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(States, MainWindowCheckTest,
                         ::testing::Values(ClickRow{0, 1}, ClickRow{1, 0}, ClickRow{2, 1}));

TEST_F(MainWindowTest, OutOfRangeStateIsRefused) {
    MainWindow window;
    window.Settings().SetMoveFiles(3);
    window.Settings().SetMoveFiles(-1);
    EXPECT_EQ(window.Settings().MoveFiles(), 0);
    EXPECT_FALSE(fs::exists(quenlith::kSettingsFileName));
}

// ---- Dragging by the title ----

TEST_F(MainWindowTest, DraggingTheTitleMovesTheWindowByThePointersOffset) {
    MainWindow window;
    window.StartUp();
    window.show();
    const QPoint start = window.pos();
    QLabel& title = Control<QLabel>(window, "Label5");
    // 300, 100 twips = 20, 6.67 px; then 150 twips right, 45 down = 10, 3 px.
    const QPointF press(20.0, 100.0 / 15.0);
    QMouseEvent down(QEvent::MouseButtonPress, press, title.mapToGlobal(press), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&title, &down);
    EXPECT_FLOAT_EQ(quenlith::frontend::DragOriginX, 300.0F);
    EXPECT_NEAR(quenlith::frontend::DragOriginY, 100.0F, 1e-3);
    const QPointF moved = press + QPointF(10.0, 3.0);
    QMouseEvent move(QEvent::MouseMove, moved, title.mapToGlobal(moved), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&title, &move);
    EXPECT_EQ(window.pos(), start + QPoint(10, 3));
}

// ---- The move pass and its alerts ----

TEST_F(MainWindowTest, PassMovesAndAnnouncesEachFileInNameOrder) {
    const std::string in = Folder("in"), out = Folder("out");
    for (const char* name : {"b.mp3", "A.mp3", "song.txt"}) {
        WriteFile(Path("in") / name, name);
    }
    WriteFile(quenlith::kSettingsFileName, Record(in, out, 1, 1));
    MainWindow window;
    window.StartUp();
    Dialogs::SetNextAnswer(QString());
    Dialogs::SetNextAnswer(QString());
    window.PassTick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.PassRunning(); }, 60000));

    const auto alerts = Dialogs::TakeAnswered();
    ASSERT_EQ(alerts.size(), 2U);
    EXPECT_EQ(alerts[0].text, QStringLiteral("A.mp3 has been transfered."));
    EXPECT_EQ(alerts[1].text, QStringLiteral("b.mp3 has been transfered."));
    for (const auto& alert : alerts) {
        EXPECT_EQ(alert.kind, Dialogs::Request::Kind::Message);
        EXPECT_EQ(alert.icon, quenlith::frontend::MessageIcon::None);
        EXPECT_EQ(alert.caption, QStringLiteral("Quenlith Helper 1.2"));
    }
    EXPECT_EQ(NamesIn(Path("in")), std::vector<std::string>{"song.txt"});
    EXPECT_EQ(NamesIn(Path("out")), (std::vector<std::string>{"A.mp3", "b.mp3"}));
    EXPECT_EQ(ReadFile(Path("out") / "A.mp3"), "A.mp3");
}

// Counts the message boxes that show at one time.
int VisibleMessageBoxes() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        count += (qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible()) ? 1 : 0;
    }
    return count;
}

TEST_F(MainWindowTest, TickWhileAnAlertWaitsStartsNoSecondPass) {
    const std::string in = Folder("in"), out = Folder("out");
    WriteFile(Path("in") / "a.mp3", "a");
    WriteFile(quenlith::kSettingsFileName, Record(in, out, 1, 1));
    MainWindow window;
    window.StartUp();
    window.show();

    // Real message boxes and a real 10-ms Timer1. While a box waits, the test lets several
    // intervals pass and also delivers ticks itself (Qt's own dispatcher holds back a timer
    // whose handler is still running, other ways in are not held back). A file that arrives
    // meanwhile would be moved and announced at once by a second, nested pass.
    std::vector<QString> texts;
    int mostBoxes = 0;
    int polls = 0;
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        if (polls == 0 && texts.empty()) {
            WriteFile(Path("in") / "b.mp3", "b");
        }
        mostBoxes = std::max(mostBoxes, VisibleMessageBoxes());
        if (++polls < 10) {
            QTimer::singleShot(0, &window, &MainWindow::PassTick);
            return;
        }
        polls = 0;
        texts.push_back(box->text());
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Quenlith Helper 1.2"));
        box->button(QMessageBox::Ok)->click();
    });
    answer.start();
    Control<QTimer>(window, "Timer1").setInterval(10);
    Control<QTimer>(window, "Timer1").start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return texts.size() >= 2; }, 10000));
    Control<QTimer>(window, "Timer1").stop();
    EXPECT_EQ(mostBoxes, 1);
    EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("a.mp3 has been transfered."),
                                           QStringLiteral("b.mp3 has been transfered.")}));
    EXPECT_EQ(NamesIn(Path("out")), (std::vector<std::string>{"a.mp3", "b.mp3"}));
}

// ---- The home page ----

struct LauncherRow {
    const char* what;
    QStringList command;
    bool fails;
};

class MainWindowBrowserTest : public MainWindowTest, public ::testing::WithParamInterface<LauncherRow> {};

TEST_P(MainWindowBrowserTest, FailureIsReportedWithTheStopIconWithoutBlocking) {
    const LauncherRow& row = GetParam();
    Browser::SetLauncher(row.command);
    MainWindow window;
    window.StartUp();
    window.show();
    Dialogs::SetNextAnswer(QString());
    Control<QPushButton>(window, "Command3").click();
    // The click returns before the launcher has finished: nothing is reported yet.
    EXPECT_TRUE(Dialogs::TakeAnswered().empty());
    auto* process = window.findChild<QProcess*>();
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.findChild<QProcess*>() == nullptr; }, 10000));
    const auto shown = Dialogs::TakeAnswered();
    if (!row.fails) {
        EXPECT_TRUE(shown.empty());
        return;
    }
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0].text, QStringLiteral("Error opening browser."));
    EXPECT_EQ(shown[0].icon, quenlith::frontend::MessageIcon::Stop);
    EXPECT_EQ(shown[0].caption, QStringLiteral("Quenlith Helper 1.2"));
}

INSTANTIATE_TEST_SUITE_P(
    Launchers, MainWindowBrowserTest,
    ::testing::Values(LauncherRow{"missing program", {QStringLiteral("/nonexistent/xdg-open")}, true},
                      LauncherRow{"exits with an error", {QStringLiteral("false")}, true},
                      LauncherRow{"slow, then an error",
                                  {QStringLiteral("sh"), QStringLiteral("-c"),
                                   QStringLiteral("sleep 0.3; exit 3"), QStringLiteral("sh")},
                                  true},
                      LauncherRow{"killed",
                                  {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("kill -9 $$"),
                                   QStringLiteral("sh")},
                                  true},
                      LauncherRow{"success", {QStringLiteral("true")}, false}),
    quenlith::test::ByWhat());

TEST_F(MainWindowTest, LauncherGetsTheHomePageAddress) {
    Browser::SetLauncher({QStringLiteral("sh"), QStringLiteral("-c"),
                          QStringLiteral("printf %s \"$1\" > address"), QStringLiteral("sh")});
    MainWindow window;
    Control<QPushButton>(window, "Command3").click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.findChild<QProcess*>() == nullptr; }, 10000));
    EXPECT_EQ(ReadFile("address"), "https://www.quenlith.com/");
    EXPECT_TRUE(Dialogs::TakeAnswered().empty());
}

// ---- The end of the program ----

TEST_F(MainWindowTest, CloseButtonEndsTheProgramWithAnotherWindowOpen) {
    MainWindow window;
    window.StartUp();
    window.show();
    QWidget fileList(nullptr, Qt::Tool); // stands in for the file list window
    fileList.show();
    QTimer::singleShot(0, &Control<QPushButton>(window, "Command4"), &QPushButton::click);
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
}

class MainWindowEndTest : public MainWindowTest, public ::testing::WithParamInterface<bool> {};

// The session's end (a signal, or Qt's own quit) while a pass waits on its alert: the box and
// the pass end, no further alert shows, the event loop returns.
TEST_P(MainWindowEndTest, EndingWhileAnAlertWaitsLeavesEveryLoop) {
    const bool byQt = GetParam();
    const std::string in = Folder("in"), out = Folder("out");
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
        WriteFile(Path("in") / name, name);
    }
    WriteFile(quenlith::kSettingsFileName, Record(in, out, 1, 1));
    MainWindow window;
    window.StartUp();
    window.show();
    int boxes = 0;
    QPointer<QMessageBox> last;
    QTimer end;
    end.setInterval(5);
    QObject::connect(&end, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || box == last) {
            return;
        }
        last = box;
        ++boxes;
        if (byQt) {
            QApplication::quit();
        } else {
            MainWindow::EndProgram();
        }
    });
    end.start();
    QTimer::singleShot(0, &window, &MainWindow::PassTick);
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(VisibleMessageBoxes(), 0);
    // The pass ended at its first alert: one file moved, the rest untouched.
    EXPECT_EQ(NamesIn(Path("out")), std::vector<std::string>{"a.mp3"});
    EXPECT_EQ(NamesIn(Path("in")), (std::vector<std::string>{"b.mp3", "c.mp3"}));
}

INSTANTIATE_TEST_SUITE_P(Ways, MainWindowEndTest, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "QtQuit" : "EndProgram"; });

} // namespace
