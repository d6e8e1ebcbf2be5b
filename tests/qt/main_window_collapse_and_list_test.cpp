// The bar and the file list window driven through the real main window's buttons, and what
// assistive technology is told about all three windows.
#include "collapsed_bar.h"
#include "controls.h"
#include "dialogs.h"
#include "file_list_window.h"
#include "main_window.h"
#include "test_support.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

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
        window->SetSharedFolder(dir_.path().native() + "/in/");
        window->SetMp3Folder(dir_.path().native() + "/out/");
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
    window->SetMoveFiles(quenlith::kChecked);
    window->SetShowAlert(quenlith::kChecked);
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
    EXPECT_TRUE(fileList->isVisible());
    const QListWidget& names = Control<QListWidget>(*fileList, "List1");
    ASSERT_EQ(names.count(), 2);
    EXPECT_EQ(names.item(0)->text(), "a.mp3");
    EXPECT_EQ(names.item(1)->text(), "b.txt");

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

// Reached by the keyboard, a check box shows a mark that stands out on the black panel (yellow),
// and only while it has the focus.
TEST_F(MainWindowTest, CheckBoxesShowAVisibleFocusMarkForTheKeyboard) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    Control<QPushButton>(*window, "Command5").setFocus(Qt::OtherFocusReason);
    const auto yellowPixels = [](QWidget& widget) {
        const QImage image = widget.grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                count += image.pixelColor(x, y) == QColor(255, 255, 0) ? 1 : 0;
            }
        }
        return count;
    };
    for (const char* objectName : {"Check1", "Check2"}) {
        SCOPED_TRACE(objectName);
        auto& box = Control<QCheckBox>(*window, objectName);
        EXPECT_EQ(yellowPixels(box), 0) << "a mark without the focus";
        for (int tab = 0; tab < 10 && !box.hasFocus(); ++tab) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        ASSERT_TRUE(box.hasFocus());
        EXPECT_GT(yellowPixels(box), 2 * box.fontMetrics().height());
    }
}

} // namespace
