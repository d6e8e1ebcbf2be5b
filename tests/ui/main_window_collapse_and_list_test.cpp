// The bar and the file list window driven through the real main window's buttons.
#include "collapsed_bar.h"
#include "controls.h"
#include "dialogs.h"
#include "file_list_window.h"
#include "main_window.h"
#include "test_support.h"

#include <QApplication>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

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

    WriteFile(dir_.path() / "in" / "song.mp3", "music");
    Dialogs::SetNextAnswer(QString());
    window->PassTick();
    EXPECT_EQ(NamesIn(dir_.path() / "out"), std::vector<std::string>{"song.mp3"});
    const std::vector<Dialogs::Request> shown = Dialogs::TakeAnswered();
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0].text, "song.mp3 has been transfered.");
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

} // namespace
