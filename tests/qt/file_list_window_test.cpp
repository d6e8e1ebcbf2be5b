// The file list window, offscreen, over the real all-files listing of a temporary shared folder.
#include "controls.h"
#include "file_list_window.h"
#include "window_tools.h"

#include "processes.h"
#include "quenlith/listing.h"
#include "test_support.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include <unistd.h>

using namespace quenlith::qt;

namespace {

using quenlith::test::Child;
using quenlith::test::Control;
using quenlith::test::HasTool;
using quenlith::test::Quote;
using quenlith::test::Shell;
using quenlith::test::TempDir;
using quenlith::test::WaitFor;
using quenlith::test::WriteFile;

QStringList Items(const QListView& list) {
    QStringList items;
    const QAbstractItemModel& model = *list.model();
    for (int i = 0; i < model.rowCount(); ++i) {
        items << model.index(i, 0).data().toString();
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

    // A use of "current files", whose read ends in the event loop.
    void Use() {
        currentFiles.Show([this](quenlith::frontend::NameList& list) {
            return quenlith::frontend::FillCurrentFiles(live, allFiles, mp3Files, list);
        });
    }

    // A use, waited for until its list is complete.
    void Show() {
        Use();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !currentFiles.Reading(); }, 60000));
    }

    // The names the window shows.
    QStringList Items() { return ::Items(Control<QListView>(*currentFiles.Window(), "List1")); }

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
    EXPECT_TRUE(Control<QListView>(*window, "List1").isEnabled());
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
    EXPECT_EQ(allFiles.Count(), 0u) << "the names are the list's, the listing holds none";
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

// The read ends in the event loop, never inside the use: the panel answers meanwhile, and the
// window shows once its list is complete; a shown list stays as it was until then.
TEST_F(CurrentFilesTest, TheFolderIsReadBesideTheWindowsThreadAndShownWhenTheListIsComplete) {
    Use();
    FileListWindow* window = currentFiles.Window();
    ASSERT_NE(window, nullptr) << "loaded by the use";
    EXPECT_TRUE(currentFiles.Reading());
    EXPECT_FALSE(window->isVisible()) << "shown before its list is complete";
    ASSERT_TRUE(QTest::qWaitFor([this] { return !currentFiles.Reading(); }, 60000));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(Items(), kFiveInNameOrder);

    std::filesystem::remove(shared.path() / "A.mp3");
    Use();
    EXPECT_TRUE(currentFiles.Reading());
    EXPECT_EQ(Items(), kFiveInNameOrder) << "the shown list is kept while the next one is read";
    ASSERT_TRUE(QTest::qWaitFor([this] { return !currentFiles.Reading(); }, 60000));
    EXPECT_EQ(Items(), (QStringList{"b.txt", "c", "D.MP3", "e.dat"}));
}

// A use while a read runs: the list shows the folder of the last use, read after it.
TEST_F(CurrentFilesTest, AUseWhileAReadRunsShowsTheFolderOfTheLastUse) {
    Use();
    TempDir other;
    WriteFile(other.path() / "other.mp3", "x");
    live.values.SharedFolder = other.text();
    Use();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !currentFiles.Reading(); }, 60000));
    EXPECT_TRUE(currentFiles.Window()->isVisible());
    EXPECT_EQ(Items(), QStringList{"other.mp3"});
}

// The user closed the list while it was read again: its end loads and shows nothing.
TEST_F(CurrentFilesTest, ClosingTheWindowWhileItsFolderIsReadLeavesItClosed) {
    Show();
    Use();
    CloseWindow();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !currentFiles.Reading(); }, 60000));
    EXPECT_EQ(currentFiles.Window(), nullptr);
}

// The program's end while a read waits for its folder, a FUSE view (bindfs) whose server is
// stopped: the window goes, the server goes on from there, and the end waits for the read.
TEST_F(CurrentFilesTest, EndingWhileAReadRunsWaitsForIt) {
    if (::geteuid() != 0 || !HasTool("bindfs") || !HasTool("fusermount3") ||
        ::access("/dev/fuse", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "needs root, bindfs and /dev/fuse";
    }
    TempDir view;
    Child server("exec bindfs -f " + Quote(shared.path()) + " " + Quote(view.path()) + " 2>/dev/null");
    const auto mounted = [&] { return Shell("mountpoint -q " + Quote(view.path())) == 0; };
    if (!WaitFor([&] { return mounted() || !server.Running(); }) || !mounted()) {
        GTEST_SKIP() << "bindfs cannot mount here";
    }
    struct Unmount {
        const TempDir& view;
        pid_t server;
        ~Unmount() {
            ::kill(server, SIGCONT);
            Shell("fusermount3 -u " + Quote(view.path()));
        }
    } unmount{view, server.pid()};
    live.values.SharedFolder = view.text();
    Show(); // the listings follow the view while its server answers
    ASSERT_EQ(Items(), kFiveInNameOrder);

    ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
    auto ending = std::make_unique<CurrentFiles>();
    ending->Show([this](quenlith::frontend::NameList& list) {
        return quenlith::frontend::FillCurrentFiles(live, allFiles, mp3Files, list);
    });
    ASSERT_TRUE(ending->Reading());
    QObject::connect(ending->Window(), &QObject::destroyed, [&] { ::kill(server.pid(), SIGCONT); });
    ending.reset();
}

// A fill that adds its names itself, not through a folder read: shown at once; when it fails,
// the names it added are shown and the window stays as it was.
TEST_F(CurrentFilesTest, AFillThatAddsNamesItselfIsShownAtOnce) {
    currentFiles.Show([](quenlith::frontend::NameList& list) {
        list.ClearNames();
        list.AddName("x");
        return false;
    });
    EXPECT_FALSE(currentFiles.Window()->isVisible());
    EXPECT_EQ(Items(), QStringList{"x"});
    currentFiles.Show([](quenlith::frontend::NameList& list) {
        list.ClearNames();
        list.AddName("y");
        list.AddName("z");
        return true;
    });
    EXPECT_FALSE(currentFiles.Reading());
    EXPECT_TRUE(currentFiles.Window()->isVisible());
    EXPECT_EQ(Items(), (QStringList{"y", "z"}));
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
