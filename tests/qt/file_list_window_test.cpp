// The file list window, offscreen, over the real all-files listing of a temporary shared folder.
#include "controls.h"
#include "file_list_window.h"
#include "window_tools.h"

#include "quenlith/listing.h"
#include "test_support.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace quenlith::qt;

namespace {

using quenlith::test::Control;
using quenlith::test::TempDir;
using quenlith::test::WriteFile;

QStringList Items(const QListWidget& list) {
    QStringList items;
    for (int i = 0; i < list.count(); ++i) {
        items << list.item(i)->text();
    }
    return items;
}

QRect DesignGeometry() {
    return WindowTools::TwipsRect({1140, 1515, 6390, 3225});
}

class CurrentFilesTest : public ::testing::Test {
  protected:
    CurrentFilesTest() {
        live.values.SharedFolder = shared.text();
        for (const char* name : {"b.txt", "A.mp3", "c", "D.MP3", "e.dat"}) {
            WriteFile(shared.path() / name, "x");
        }
    }

    void Show() {
        currentFiles.Show([this](quenlith::frontend::NameList& list) {
            return quenlith::frontend::FillCurrentFiles(live, allFiles, mp3Files, list);
        });
    }

    // The names the window shows.
    QStringList Items() { return ::Items(Control<QListWidget>(*currentFiles.Window(), "List1")); }

    void CloseWindow() {
        currentFiles.Window()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    TempDir shared;
    quenlith::test::FakeLiveSettings live;
    // Both start on the working directory, as the main window's listings do.
    quenlith::Listing allFiles{quenlith::kAllFilesPattern};
    quenlith::Listing mp3Files{quenlith::kMp3Pattern};
    CurrentFiles currentFiles;
};

const QStringList kFiveInNameOrder{"A.mp3", "b.txt", "c", "D.MP3", "e.dat"};

TEST_F(CurrentFilesTest, ShowsEveryFileOfTheLiveSharedFolderInNameOrder) {
    EXPECT_EQ(currentFiles.Window(), nullptr) << "loaded by the first use";
    Show();

    FileListWindow* window = currentFiles.Window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(Items(), kFiveInNameOrder);
    EXPECT_EQ(mp3Files.Folder(), shared.text()) << "both listings follow the shared folder";

    EXPECT_EQ(window->windowTitle(), "File list");
    EXPECT_EQ(window->geometry(), DesignGeometry());
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable";
    EXPECT_EQ(window->windowType(), Qt::Tool);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(Control<QListWidget>(*window, "List1").isEnabled());
    EXPECT_FALSE(Control<QPushButton>(*window, "Command1").isEnabled());
    EXPECT_FALSE(Control<QPushButton>(*window, "Command2").isEnabled());
    EXPECT_EQ(Control<QPushButton>(*window, "Command1").text(), "Remove");
    EXPECT_EQ(Control<QPushButton>(*window, "Command2").text(), "Turn into mp3");
}

TEST_F(CurrentFilesTest, NamesAreShownDecodedAndAnEmptyFolderShowsAnEmptyList) {
    TempDir other;
    WriteFile(other.path() / "caf\xc3\xa9.mp3", "x");
    live.values.SharedFolder = other.text();
    Show();
    EXPECT_EQ(Items(), QStringList{QString::fromUtf8("caf\xc3\xa9.mp3")});

    std::filesystem::remove(other.path() / "caf\xc3\xa9.mp3");
    Show();
    EXPECT_TRUE(currentFiles.Window()->isVisible());
    EXPECT_EQ(Items(), QStringList());
}

TEST_F(CurrentFilesTest, TheListIsASnapshotRefilledInPlaceByTheNextUse) {
    Show();
    EXPECT_EQ(allFiles.Count(), 0u) << "the names are the list's, the listing lets go of them";
    FileListWindow* window = currentFiles.Window();
    window->move(window->pos() + QPoint(40, 30));
    const QPoint moved = window->pos();

    std::filesystem::remove(shared.path() / "A.mp3"); // as the move pass would
    WriteFile(shared.path() / "f.mp3", "x");
    QCoreApplication::processEvents();
    EXPECT_EQ(Items(), kFiveInNameOrder) << "does not follow the folder by itself";

    Show();
    EXPECT_EQ(currentFiles.Window(), window) << "refilled in place";
    EXPECT_EQ(window->pos(), moved);
    EXPECT_EQ(Items(), (QStringList{"b.txt", "c", "D.MP3", "e.dat", "f.mp3"}));
}

TEST_F(CurrentFilesTest, ClosingUnloadsAndTheNextUseLoadsAFreshWindowAtItsDesignPosition) {
    Show();
    currentFiles.Window()->move(500, 400);
    CloseWindow();
    EXPECT_EQ(currentFiles.Window(), nullptr);

    WriteFile(shared.path() / "f.mp3", "x");
    Show();
    ASSERT_NE(currentFiles.Window(), nullptr);
    EXPECT_TRUE(currentFiles.Window()->isVisible());
    EXPECT_EQ(currentFiles.Window()->geometry(), DesignGeometry());
    EXPECT_EQ(Items(), kFiveInNameOrder + QStringList{"f.mp3"});
}

TEST_F(CurrentFilesTest, AMissingSharedFolderKeepsListingTheLastOneThatExisted) {
    Show();
    live.values.SharedFolder = shared.text().native() + "gone/";
    Show();
    EXPECT_EQ(Items(), kFiveInNameOrder);
    EXPECT_EQ(allFiles.Folder(), shared.text());
}

TEST_F(CurrentFilesTest, AFolderThatCannotBeReadEndsWithAnEmptyListAndTheWindowAsItWas) {
    Show();
    std::filesystem::remove_all(shared.path()); // the listed folder itself goes away
    Show();
    ASSERT_NE(currentFiles.Window(), nullptr);
    EXPECT_TRUE(currentFiles.Window()->isVisible()) << "stays shown";
    EXPECT_EQ(Items(), QStringList());

    CloseWindow();
    Show();
    ASSERT_NE(currentFiles.Window(), nullptr) << "loaded by the attempt";
    EXPECT_FALSE(currentFiles.Window()->isVisible()) << "stays hidden";
    EXPECT_EQ(Items(), QStringList());
}

} // namespace
