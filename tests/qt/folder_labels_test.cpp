// The folder labels offscreen: their tooltips and accessible descriptions say what is wrong with
// a folder, from the start-up on, after each change and at each tick; the design's texts stay.
#include "controls.h"
#include "dialogs.h"
#include "main_window.h"
#include "test_support.h"

#include "quenlith/frontend/problems.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace quenlith::qt;

namespace {

namespace fs = std::filesystem;
using quenlith::frontend::FolderAdvice;
using quenlith::frontend::FolderOnDisk;
using quenlith::frontend::FolderRole;
using quenlith::test::Control;
using quenlith::test::TempDir;
using quenlith::test::WriteFile;

class FolderLabelsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Dialogs::ResetForTest();
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    void TearDown() override {
        fs::current_path(previous_);
        Dialogs::ResetForTest();
    }

    // Both texts of the label, which must agree.
    static std::string Said(const MainWindow& window, const char* label) {
        const QLabel& shown = Control<QLabel>(window, label);
        EXPECT_EQ(shown.toolTip(), shown.accessibleDescription()) << label;
        return shown.toolTip().toStdString();
    }

    TempDir dir_;

  private:
    fs::path previous_;
};

TEST_F(FolderLabelsTest, FirstStartSaysWhatToSet) {
    MainWindow window;
    window.StartUp();
    EXPECT_EQ(Said(window, "Label1"), FolderAdvice(FolderRole::Shared, {}, FolderOnDisk::kMissing, true));
    EXPECT_EQ(Said(window, "Label2"), FolderAdvice(FolderRole::Mp3, {}, FolderOnDisk::kMissing, true));
    EXPECT_EQ(Control<QLabel>(window, "Label1").text(), QStringLiteral("c:\\incoming\\"));
}

TEST_F(FolderLabelsTest, SayWhatIsWrongAfterEachChangeAndTick) {
    const std::string d = dir_.text().native();
    fs::create_directories(dir_.path() / "in");
    WriteFile(dir_.path() / "qnlset.dat", "\"" + d + "in\",\"" + d + "out/\",0,0\r\n");
    MainWindow window;
    window.StartUp();
    EXPECT_EQ(Said(window, "Label1"), "The folder text " + d +
                                          "in does not end in /, so no file can be moved. "
                                          "Click change and type " +
                                          d + "in/.");
    EXPECT_EQ(Said(window, "Label2"),
              "The folder " + d + "out/ does not exist. Click change to choose another.");
    EXPECT_EQ(Control<QLabel>(window, "Label1").text().toStdString(), d + "in") << "the text stays as typed";

    Dialogs::SetNextAnswer(QString::fromStdString(d + "in/"));
    Control<QPushButton>(window, "Command1").click();
    EXPECT_EQ(Said(window, "Label1"), "");

    fs::create_directories(dir_.path() / "out");
    window.PassTick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.PassRunning(); }, 60000));
    EXPECT_EQ(Said(window, "Label2"), "");
    fs::remove(dir_.path() / "out");
    window.PassTick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.PassRunning(); }, 60000));
    EXPECT_EQ(Said(window, "Label2"),
              "The folder " + d + "out/ does not exist. Click change to choose another.");
}

} // namespace
