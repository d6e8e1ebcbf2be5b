// What a folder's open and close events tell about who else has a file open: the cases that
// decide whether a download in progress can be told from a finished one.
#include "quenlith/open_files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenlith {
namespace {

using Event = OpenFiles::Event;
using Openers = OpenFiles::Openers;

struct Step {
    Event event;
    const char* name;
    std::uint32_t cookie = 0;
};

struct Case {
    const char* what;
    std::vector<Step> steps;
    const char* asked;
    unsigned own; // this process's own open descriptions of the file when it asks
    Openers expected;
};

class OpenFilesTest : public ::testing::TestWithParam<Case> {};

TEST_P(OpenFilesTest, TellsWhoElseHasTheFileOpen) {
    const Case& c = GetParam();
    SCOPED_TRACE(c.what);
    OpenFiles files;
    for (const Step& step : c.steps) {
        files.Apply(step.event, step.name, step.cookie);
    }
    EXPECT_EQ(files.Others(c.asked, c.own), c.expected);
}

const Case kCases[] = {
    {"never seen: opened before the watch, if at all", {}, "a.mp3", 0, Openers::kUnknown},
    {"created and closed by its writer",
     {{Event::kCreated, "a.mp3"},
      {Event::kOpened, "a.mp3"},
      {Event::kModified, "a.mp3"},
      {Event::kClosedWrite, "a.mp3"}},
     "a.mp3",
     0,
     Openers::kNone},
    {"created, its writer pausing with it open",
     {{Event::kCreated, "a.mp3"}, {Event::kOpened, "a.mp3"}, {Event::kModified, "a.mp3"}},
     "a.mp3",
     0,
     Openers::kSome},
    {"this process's own open is not someone else's",
     {{Event::kCreated, "a.mp3"},
      {Event::kOpened, "a.mp3"},
      {Event::kClosedWrite, "a.mp3"},
      {Event::kOpened, "a.mp3"}},
     "a.mp3",
     1,
     Openers::kNone},
    {"a reader counts too: the events cannot tell it from a writer",
     {{Event::kCreated, "a.mp3"}, {Event::kOpened, "a.mp3"}},
     "a.mp3",
     0,
     Openers::kSome},
    {"a write with no opener seen: a writer from before the watch",
     {{Event::kModified, "a.mp3"}},
     "a.mp3",
     0,
     Openers::kSome},
    {"that writer closing leaves the file unknown",
     {{Event::kModified, "a.mp3"}, {Event::kClosedWrite, "a.mp3"}},
     "a.mp3",
     0,
     Openers::kUnknown},
    {"renamed within the folder, open: its writer goes with it",
     {{Event::kCreated, "a.part"},
      {Event::kOpened, "a.part"},
      {Event::kMovedFrom, "a.part", 7},
      {Event::kMovedTo, "a.mp3", 7}},
     "a.mp3",
     0,
     Openers::kSome},
    {"renamed within the folder once closed",
     {{Event::kCreated, "a.part"},
      {Event::kOpened, "a.part"},
      {Event::kClosedWrite, "a.part"},
      {Event::kMovedFrom, "a.part", 7},
      {Event::kMovedTo, "a.mp3", 7}},
     "a.mp3",
     0,
     Openers::kNone},
    {"arrived from another folder: openers unknown",
     {{Event::kCreated, "a.mp3"}, {Event::kClosedWrite, "a.mp3"}, {Event::kMovedTo, "a.mp3", 9}},
     "a.mp3",
     0,
     Openers::kUnknown},
    {"removed, then a new file of the name arrives from elsewhere",
     {{Event::kCreated, "a.mp3"}, {Event::kRemoved, "a.mp3"}, {Event::kMovedTo, "a.mp3", 3}},
     "a.mp3",
     0,
     Openers::kUnknown},
};

INSTANTIATE_TEST_SUITE_P(Cases, OpenFilesTest, ::testing::ValuesIn(kCases), quenlith::test::ByWhat());

// Events were lost: nothing is known any more, and a later vouch makes the file known again.
TEST(OpenFilesForget, LostEventsMakeEveryFileUnknownUntilVouchedFor) {
    OpenFiles files;
    files.Apply(Event::kCreated, "a.mp3");
    files.Forget();
    EXPECT_EQ(files.Others("a.mp3", 0), Openers::kUnknown);
    files.Vouch("a.mp3", 1);
    EXPECT_EQ(files.Others("a.mp3", 1), Openers::kNone);
    files.Apply(Event::kOpened, "a.mp3");
    EXPECT_EQ(files.Others("a.mp3", 1), Openers::kSome);
}

// A folder whose files come and go keeps a bounded record; a file someone has open is never
// dropped from it.
TEST(OpenFilesForget, ManyFilesKeepABoundedRecordAndEveryOpenFile) {
    OpenFiles files;
    files.Apply(Event::kCreated, "open.mp3");
    files.Apply(Event::kOpened, "open.mp3");
    for (int i = 0; i < 20000; ++i) {
        const std::string name = "f" + std::to_string(i);
        files.Apply(Event::kCreated, name);
        files.Apply(Event::kOpened, name);
        files.Apply(Event::kClosedWrite, name);
    }
    EXPECT_LE(files.Recorded(), 4097u);
    EXPECT_EQ(files.Others("open.mp3", 0), Openers::kSome);
}

} // namespace
} // namespace quenlith
