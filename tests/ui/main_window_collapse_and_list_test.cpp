// The bar and the file list window driven through the real main window's buttons.
#include "dialogs.h"
#include "form1.h"
#include "form2.h"
#include "form3.h"
#include "test_support.h"

#include <QApplication>
#include <QListWidget>
#include <QPointer>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;
using quenlith::test::NamesIn;
using quenlith::test::TempDir;
using quenlith::test::WriteFile;

template <typename T> T* OnlyTopLevel() {
    T* found = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = dynamic_cast<T*>(widget)) {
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
        form1 = std::make_unique<Form1>();
        form1->Form_Load();
        form1->show();
        form1->SetSharedFolder(dir_.path().native() + "/in/");
        form1->SetMp3Folder(dir_.path().native() + "/out/");
    }
    void TearDown() override {
        form1.reset();
        fs::current_path(previous_);
        Dialogs::ResetForTest();
    }

    TempDir dir_;
    std::unique_ptr<Form1> form1;

  private:
    fs::path previous_;
};

TEST_F(MainWindowTest, WhileCollapsedFilesAreStillMovedAndAnnouncedAndVRestores) {
    form1->SetMoveFiles(quenlith::kChecked);
    form1->SetShowAlert(quenlith::kChecked);
    const QPoint home = form1->pos();

    form1->Command5->click();
    Form2* bar = OnlyTopLevel<Form2>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(form1->isVisible());

    WriteFile(dir_.path() / "in" / "song.mp3", "music");
    Dialogs::SetNextAnswer(QString());
    form1->Timer1_Timer();
    EXPECT_EQ(NamesIn(dir_.path() / "out"), std::vector<std::string>{"song.mp3"});
    const std::vector<Dialogs::Request> shown = Dialogs::TakeAnswered();
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0].text, "song.mp3 has been transfered.");
    EXPECT_FALSE(form1->isVisible()) << "the alert does not bring the main window back";

    bar->Command1->click();
    EXPECT_TRUE(form1->isVisible());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(form1->pos(), home);
}

TEST_F(MainWindowTest, CurrentFilesListsTheSharedFolderAndEndsWithTheMainWindow) {
    WriteFile(dir_.path() / "in" / "b.txt", "x");
    WriteFile(dir_.path() / "in" / "a.mp3", "x");

    form1->Command6->click();
    QPointer<Form3> form3 = OnlyTopLevel<Form3>();
    ASSERT_FALSE(form3.isNull());
    EXPECT_TRUE(form3->isVisible());
    ASSERT_EQ(form3->List1->count(), 2);
    EXPECT_EQ(form3->List1->item(0)->text(), "a.mp3");
    EXPECT_EQ(form3->List1->item(1)->text(), "b.txt");

    form1.reset(); // as at the program's end
    EXPECT_TRUE(form3.isNull()) << "the file list closes with the program";
}

} // namespace
