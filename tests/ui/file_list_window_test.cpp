// The file list window, offscreen, over the real all-files listing of a temporary shared folder.
#include "form3.h"
#include "window_tools.h"

#include "quenlith/listing.h"
#include "test_support.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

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
    return {WindowTools::TwipsToPixelsX(1140), WindowTools::TwipsToPixelsY(1515),
            WindowTools::TwipsToPixelsX(6390), WindowTools::TwipsToPixelsY(3225)};
}

class CurrentFilesTest : public ::testing::Test {
  protected:
    CurrentFilesTest() {
        live.values.SharedFolder = shared.text();
        for (const char* name : {"b.txt", "A.mp3", "c", "D.MP3", "e.dat"}) {
            WriteFile(shared.path() / name, "x");
        }
    }

    void Show() { window.ShowCurrentFiles(live, file2, file1); }

    void CloseWindow() {
        window.Window()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    TempDir shared;
    quenlith::test::FakeLiveSettings live;
    // Both start on the working directory, as the main window's listings do.
    quenlith::Listing file2{quenlith::kAllFilesPattern};
    quenlith::Listing file1{quenlith::kMp3Pattern};
    FileListWindow window;
};

const QStringList kFiveInNameOrder{"A.mp3", "b.txt", "c", "D.MP3", "e.dat"};

TEST_F(CurrentFilesTest, ShowsEveryFileOfTheLiveSharedFolderInNameOrder) {
    EXPECT_EQ(window.Window(), nullptr) << "loaded by the first use";
    Show();

    Form3* form3 = window.Window();
    ASSERT_NE(form3, nullptr);
    EXPECT_TRUE(form3->isVisible());
    EXPECT_EQ(Items(*form3->List1), kFiveInNameOrder);
    EXPECT_EQ(file1.Folder(), shared.text()) << "both listings follow the shared folder";

    EXPECT_EQ(form3->windowTitle(), "File list");
    EXPECT_EQ(form3->geometry(), DesignGeometry());
    EXPECT_EQ(form3->minimumSize(), form3->maximumSize()) << "not resizable";
    EXPECT_EQ(form3->windowType(), Qt::Tool);
    EXPECT_TRUE(form3->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(form3->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(form3->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(form3->List1->isEnabled());
    EXPECT_FALSE(form3->Command1->isEnabled());
    EXPECT_FALSE(form3->Command2->isEnabled());
    EXPECT_EQ(form3->Command1->text(), "Remove");
    EXPECT_EQ(form3->Command2->text(), "Turn into mp3");
}

TEST_F(CurrentFilesTest, NamesAreShownDecodedAndAnEmptyFolderShowsAnEmptyList) {
    TempDir other;
    WriteFile(other.path() / "caf\xc3\xa9.mp3", "x");
    live.values.SharedFolder = other.text();
    Show();
    EXPECT_EQ(Items(*window.Window()->List1), QStringList{QString::fromUtf8("caf\xc3\xa9.mp3")});

    std::filesystem::remove(other.path() / "caf\xc3\xa9.mp3");
    Show();
    EXPECT_TRUE(window.Window()->isVisible());
    EXPECT_EQ(window.Window()->List1->count(), 0);
}

TEST_F(CurrentFilesTest, TheListIsASnapshotRefilledInPlaceByTheNextUse) {
    Show();
    Form3* form3 = window.Window();
    form3->move(form3->pos() + QPoint(40, 30));
    const QPoint moved = form3->pos();

    std::filesystem::remove(shared.path() / "A.mp3"); // as the move pass would
    WriteFile(shared.path() / "f.mp3", "x");
    QCoreApplication::processEvents();
    EXPECT_EQ(Items(*form3->List1), kFiveInNameOrder) << "does not follow the folder by itself";

    Show();
    EXPECT_EQ(window.Window(), form3) << "refilled in place";
    EXPECT_EQ(form3->pos(), moved);
    EXPECT_EQ(Items(*form3->List1), (QStringList{"b.txt", "c", "D.MP3", "e.dat", "f.mp3"}));
}

TEST_F(CurrentFilesTest, ClosingUnloadsAndTheNextUseLoadsAFreshWindowAtItsDesignPosition) {
    int lastWindowClosed = 0;
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, [&] { ++lastWindowClosed; });
    Show();
    window.Window()->move(500, 400);
    CloseWindow();
    EXPECT_EQ(window.Window(), nullptr);
    EXPECT_EQ(lastWindowClosed, 0) << "closing the file list must not end the program";

    WriteFile(shared.path() / "f.mp3", "x");
    Show();
    ASSERT_NE(window.Window(), nullptr);
    EXPECT_TRUE(window.Window()->isVisible());
    EXPECT_EQ(window.Window()->geometry(), DesignGeometry());
    EXPECT_EQ(Items(*window.Window()->List1), kFiveInNameOrder + QStringList{"f.mp3"});
    QObject::disconnect(qApp, &QGuiApplication::lastWindowClosed, nullptr, nullptr);
}

TEST_F(CurrentFilesTest, AMissingSharedFolderKeepsListingTheLastOneThatExisted) {
    Show();
    live.values.SharedFolder = shared.text().native() + "gone/";
    Show();
    EXPECT_EQ(Items(*window.Window()->List1), kFiveInNameOrder);
    EXPECT_EQ(file2.Folder(), shared.text());
}

TEST_F(CurrentFilesTest, AFolderThatCannotBeReadEndsWithAnEmptyListAndTheWindowAsItWas) {
    Show();
    std::filesystem::remove_all(shared.path()); // the listed folder itself goes away
    Show();
    ASSERT_NE(window.Window(), nullptr);
    EXPECT_TRUE(window.Window()->isVisible()) << "stays shown";
    EXPECT_EQ(window.Window()->List1->count(), 0);

    CloseWindow();
    Show();
    ASSERT_NE(window.Window(), nullptr) << "loaded by the attempt";
    EXPECT_FALSE(window.Window()->isVisible()) << "stays hidden";
    EXPECT_EQ(window.Window()->List1->count(), 0);
}

} // namespace
