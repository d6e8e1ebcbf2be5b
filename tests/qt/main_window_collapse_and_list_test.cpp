// The bar and the file list window driven through the real main window's buttons, and what
// assistive technology is told about all three windows.
#include "collapsed_bar.h"
#include "controls.h"
#include "dialogs.h"
#include "file_list_window.h"
#include "main_window.h"
#include "test_support.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

using namespace quenlith::qt;

namespace {

namespace fs = std::filesystem;
using quenlith::test::Control;
using quenlith::test::NamesIn;
using quenlith::test::TempDir;
using quenlith::test::WriteFile;

template <typename T> T* OnlyTopLevel() {
    T* found = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<T*>(widget)) {
            EXPECT_EQ(found, nullptr) << "more than one";
            found = window;
        }
    }
    return found;
}

// A fresh working directory (for the settings file) with a shared and an mp3 folder in it.
class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Dialogs::ResetForTest();
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
        fs::create_directories(dir_.path() / "in");
        fs::create_directories(dir_.path() / "out");
        window = std::make_unique<MainWindow>();
        window->StartUp();
        window->show();
        window->Settings().SetSharedFolder(dir_.path().native() + "/in/");
        window->Settings().SetMp3Folder(dir_.path().native() + "/out/");
    }
    void TearDown() override {
        window.reset();
        fs::current_path(previous_);
        Dialogs::ResetForTest();
    }

    TempDir dir_;
    std::unique_ptr<MainWindow> window;

  private:
    fs::path previous_;
};

TEST_F(MainWindowTest, WhileCollapsedFilesAreStillMovedAndAnnouncedAndVRestores) {
    window->Settings().SetMoveFiles(quenlith::kChecked);
    window->Settings().SetShowAlert(quenlith::kChecked);
    const QPoint home = window->pos();

    Control<QPushButton>(*window, "Command5").click();
    CollapsedBar* bar = OnlyTopLevel<CollapsedBar>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(window->isVisible());

    // A real message box, answered from inside its own loop: owned by the hidden main window it
    // would show at the panel's place, not where the user can see it.
    WriteFile(dir_.path() / "in" / "song.mp3", "music");
    std::vector<QString> shown;
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        shown.push_back(box->text());
        QWidget* owner = box->parentWidget();
        EXPECT_TRUE(owner == nullptr || owner->isVisible())
            << "the alert is owned by a hidden window: " << owner->metaObject()->className();
        EXPECT_FALSE(window->isVisible()) << "the alert brought the main window back";
        box->button(QMessageBox::Ok)->click();
    });
    answer.start();
    window->PassTick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->PassRunning(); }, 60000));
    answer.stop();
    EXPECT_EQ(NamesIn(dir_.path() / "out"), std::vector<std::string>{"song.mp3"});
    EXPECT_EQ(shown, std::vector<QString>{QStringLiteral("song.mp3 has been transfered.")});
    EXPECT_FALSE(window->isVisible()) << "the alert does not bring the main window back";

    Control<QPushButton>(*bar, "Command1").click();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(window->pos(), home);
}

TEST_F(MainWindowTest, CurrentFilesListsTheSharedFolderAndEndsWithTheMainWindow) {
    WriteFile(dir_.path() / "in" / "b.txt", "x");
    WriteFile(dir_.path() / "in" / "a.mp3", "x");

    Control<QPushButton>(*window, "Command6").click();
    QPointer<FileListWindow> fileList = OnlyTopLevel<FileListWindow>();
    ASSERT_FALSE(fileList.isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileList->isVisible(); }, 60000)) << "shown once read";
    const QAbstractItemModel& names = *Control<QListView>(*fileList, "List1").model();
    ASSERT_EQ(names.rowCount(), 2);
    EXPECT_EQ(names.index(0, 0).data().toString(), "a.mp3");
    EXPECT_EQ(names.index(1, 0).data().toString(), "b.txt");

    window.reset(); // as at the program's end
    EXPECT_TRUE(fileList.isNull()) << "the file list closes with the program";
}

// Where a caption is a glyph or says the same as another, the control has a name of its own;
// the windows are named after what they are.
TEST_F(MainWindowTest, ControlsAndWindowsHaveAccessibleNames) {
    Control<QPushButton>(*window, "Command6").click();
    Control<QPushButton>(*window, "Command5").click();
    auto* bar = OnlyTopLevel<CollapsedBar>();
    auto* fileList = OnlyTopLevel<FileListWindow>();
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(fileList, nullptr);
    const auto name = [](QObject& object) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&object);
        return accessible == nullptr ? QStringLiteral("(none)") : accessible->text(QAccessible::Name);
    };
    const struct {
        QWidget* window;
        const char* objectName;
        QString expected;
    } rows[] = {
        {window.get(), "Command5", QStringLiteral("Collapse to the bar")},
        {window.get(), "Command4", QStringLiteral("Close")},
        {window.get(), "Command1", QStringLiteral("Change the shared folder")},
        {window.get(), "Command2", QStringLiteral("Change the mp3 folder")},
        {bar, "Command1", QStringLiteral("Restore the panel")},
        {bar, "Label1", QStringLiteral("Quenlith Helper bar: drag to move")},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(name(Control<QWidget>(*row.window, row.objectName)), row.expected)
            << row.window->objectName().toStdString() << "." << row.objectName;
    }
    EXPECT_EQ(name(*bar), QStringLiteral("Quenlith Helper bar"));
    EXPECT_EQ(bar->windowTitle(), QStringLiteral("Form2"));
    EXPECT_EQ(name(*fileList), QStringLiteral("File list"));
    EXPECT_EQ(Control<QPushButton>(*bar, "Command1").text(), QStringLiteral("V"));
    EXPECT_EQ(Control<QLabel>(*bar, "Label1").text(), QStringLiteral("qlx"));
}

// ---- The keyboard ----

int YellowPixels(QWidget& widget) {
    const QImage image = widget.grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += image.pixelColor(x, y) == QColor(255, 255, 0) ? 1 : 0;
        }
    }
    return count;
}

// The panel's focusable controls in the design's Tab order.
const char* const kTabOrder[] = {"Command5", "Command4", "Command1", "Command2",
                                 "Check1",   "Check2",   "Command3", "Command6"};

// Reached by the keyboard, every control of the panel shows a mark that stands out on the black
// panel (yellow), and only while it has the focus.
TEST_F(MainWindowTest, EveryControlShowsAVisibleFocusMarkForTheKeyboard) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    Control<QPushButton>(*window, "Command6").setFocus(Qt::OtherFocusReason);
    for (const char* objectName :
         {"Command5", "Command4", "Command1", "Command2", "Check1", "Check2", "Command3", "Command6"}) {
        SCOPED_TRACE(objectName);
        auto& control = Control<QWidget>(*window, objectName);
        for (int tab = 0; tab < 20 && !control.hasFocus(); ++tab) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        ASSERT_TRUE(control.hasFocus());
        EXPECT_GT(YellowPixels(control), 2 * control.fontMetrics().height());
        for (const char* other : kTabOrder) {
            if (std::string_view(other) != objectName) {
                EXPECT_EQ(YellowPixels(Control<QWidget>(*window, other)), 0)
                    << "a mark without the focus: " << other;
            }
        }
    }
}

// The first focus is where a stray key can neither fold nor end the program: Space there opens
// the shared folder's prompt, and nothing else happens. Tab goes on in the design's order.
TEST_F(MainWindowTest, FirstFocusIsOnChangeWhereSpaceFoldsNothing) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QWidget* first = QApplication::focusWidget();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->objectName(), QStringLiteral("Command1"));
    Dialogs::SetNextAnswer(QString()); // the prompt's Cancel
    QTest::keyClick(first, Qt::Key_Space);
    const auto asked = Dialogs::TakeAnswered();
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].text, QStringLiteral("Enter the new shared folder..."));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(OnlyTopLevel<CollapsedBar>(), nullptr) << "folded";
    std::vector<QString> order;
    for (std::size_t i = 0; i < std::size(kTabOrder); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget()->objectName());
    }
    EXPECT_EQ(order, (std::vector<QString>{"Command2", "Check1", "Check2", "Command3", "Command6", "Command5",
                                           "Command4", "Command1"}));
}

// Return and Enter press the focused button, as Space does: on "change" the prompt, on "/\" the
// fold (and on the bar's "V" the unfold).
TEST_F(MainWindowTest, ReturnPressesTheFocusedButton) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    Dialogs::SetNextAnswer(QString());
    auto& change = Control<QPushButton>(*window, "Command2");
    change.setFocus(Qt::TabFocusReason);
    QTest::keyClick(&change, Qt::Key_Return);
    const auto asked = Dialogs::TakeAnswered();
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].text, QStringLiteral("Enter the new mp3 folder..."));

    auto& collapse = Control<QPushButton>(*window, "Command5");
    collapse.setFocus(Qt::TabFocusReason);
    QTest::keyClick(&collapse, Qt::Key_Enter, Qt::KeypadModifier);
    CollapsedBar* bar = OnlyTopLevel<CollapsedBar>();
    ASSERT_NE(bar, nullptr) << "Enter did not fold";
    EXPECT_FALSE(window->isVisible());
    QTest::keyClick(&Control<QPushButton>(*bar, "Command1"), Qt::Key_Return);
    EXPECT_TRUE(window->isVisible()) << "Return on V did not unfold";
}

} // namespace
