// What a folder's open and close events tell about a file: an open that may still be held, and
// whether it arrived whole by a rename. They never tell that nobody has it open.
#include "quenlith/open_files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quenlith {
namespace {

using Event = OpenFiles::Event;
using Clock = OpenFiles::Clock;
constexpr std::chrono::nanoseconds kQuiet = std::chrono::minutes(15);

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
    bool maybe_open;
    bool arrived_whole;
};

class OpenFilesTest : public ::testing::TestWithParam<Case> {};

TEST_P(OpenFilesTest, TellsWhatTheEventsShow) {
    const Case& c = GetParam();
    OpenFiles files;
    const Clock::time_point now = Clock::now();
    for (const Step& step : c.steps) {
        files.Apply(step.event, step.name, step.cookie, now);
    }
    const OpenFiles::Seen seen = files.Of(c.asked, c.own, now, kQuiet);
    EXPECT_EQ(seen.maybe_open, c.maybe_open);
    EXPECT_EQ(seen.arrived_whole, c.arrived_whole);
    EXPECT_EQ(seen.last_activity.has_value(), !c.steps.empty());
}

const Case kCases[] = {
    {"never seen: opened before the watch, if at all", {}, "a.mp3", 0, false, false},
    {"created and closed by its writer",
     {{Event::kCreated, "a.mp3"}, {Event::kOpened, "a.mp3"}, {Event::kClosedWrite, "a.mp3"}},
     "a.mp3",
     0,
     false,
     false},
    {"created, its writer pausing with it open",
     {{Event::kCreated, "a.mp3"}, {Event::kOpened, "a.mp3"}},
     "a.mp3",
     0,
     true,
     false},
    {"this process's own open is not someone else's",
     {{Event::kCreated, "a.mp3"},
      {Event::kOpened, "a.mp3"},
      {Event::kClosedWrite, "a.mp3"},
      {Event::kOpened, "a.mp3"}},
     "a.mp3",
     1,
     false,
     false},
    {"a reader counts too: the events cannot tell it from a writer",
     {{Event::kCreated, "a.mp3"}, {Event::kOpened, "a.mp3"}},
     "a.mp3",
     0,
     true,
     false},
    {"a close of an opener from before the watch counts nothing",
     {{Event::kClosedWrite, "a.mp3"}, {Event::kOpened, "a.mp3"}},
     "a.mp3",
     0,
     true,
     false},
    {"renamed within the folder, open: its opener goes with it",
     {{Event::kCreated, "a.part"},
      {Event::kOpened, "a.part"},
      {Event::kMovedFrom, "a.part", 7},
      {Event::kMovedTo, "a.mp3", 7}},
     "a.mp3",
     0,
     true,
     true},
    {"renamed within the folder once closed arrives whole",
     {{Event::kCreated, "a.part"},
      {Event::kOpened, "a.part"},
      {Event::kClosedWrite, "a.part"},
      {Event::kMovedFrom, "a.part", 7},
      {Event::kMovedTo, "a.mp3", 7}},
     "a.mp3",
     0,
     false,
     true},
    {"arrived from another folder whole", {{Event::kMovedTo, "a.mp3", 9}}, "a.mp3", 0, false, true},
    {"arrived whole, then read: still whole",
     {{Event::kMovedTo, "a.mp3", 9}, {Event::kOpened, "a.mp3"}, {Event::kClosedNoWrite, "a.mp3"}},
     "a.mp3",
     0,
     false,
     true},
    {"arrived, then closed by a writer: it was written after",
     {{Event::kMovedTo, "a.mp3", 9}, {Event::kOpened, "a.mp3"}, {Event::kClosedWrite, "a.mp3"}},
     "a.mp3",
     0,
     false,
     false},
    {"arrived, then re-created under its name",
     {{Event::kMovedTo, "a.mp3", 9}, {Event::kRemoved, "a.mp3"}, {Event::kCreated, "a.mp3"}},
     "a.mp3",
     0,
     false,
     false},
    {"another file renamed out open lends the arrival nothing",
     {{Event::kCreated, "b.mp3"},
      {Event::kOpened, "b.mp3"},
      {Event::kMovedFrom, "b.mp3", 5},
      {Event::kMovedTo, "a.mp3", 9}},
     "a.mp3",
     0,
     false,
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, OpenFilesTest, ::testing::ValuesIn(kCases), quenlith::test::ByWhat());

// Merged or lost closes must not keep a file waiting for good: an open counts only until the
// file has been left alone for the quiet span.
TEST(OpenFilesTime, AnOpenWhoseCloseWentUnseenStopsCountingOnceTheFileIsQuiet) {
    OpenFiles files;
    const Clock::time_point then = Clock::now();
    files.Apply(Event::kOpened, "a.mp3", 0, then);
    files.Apply(Event::kOpened, "a.mp3", 0, then + std::chrono::minutes(10));        // no activity of its own
    files.Apply(Event::kClosedNoWrite, "a.mp3", 0, then + std::chrono::minutes(10)); // two closes, merged
    EXPECT_TRUE(files.Of("a.mp3", 0, then + kQuiet - std::chrono::seconds(1), kQuiet).maybe_open);
    EXPECT_FALSE(files.Of("a.mp3", 0, then + kQuiet, kQuiet).maybe_open);
    // A writer's close is activity: the open still counted counts again from it.
    files.Apply(Event::kOpened, "a.mp3", 0, then + kQuiet);
    files.Apply(Event::kClosedWrite, "a.mp3", 0, then + kQuiet);
    EXPECT_TRUE(files.Of("a.mp3", 0, then + kQuiet, kQuiet).maybe_open);
}

TEST(OpenFilesForget, LostEventsForgetEverything) {
    OpenFiles files;
    const Clock::time_point now = Clock::now();
    files.Apply(Event::kMovedTo, "a.mp3", 3, now);
    files.Apply(Event::kOpened, "b.mp3", 0, now);
    files.Forget();
    EXPECT_FALSE(files.Of("a.mp3", 0, now, kQuiet).arrived_whole);
    EXPECT_FALSE(files.Of("b.mp3", 0, now, kQuiet).maybe_open);
    EXPECT_EQ(files.Recorded(), 0u);
}

// A folder whose files come and go keeps a bounded record; a file someone has open is never
// dropped from it.
TEST(OpenFilesForget, ManyFilesKeepABoundedRecordAndEveryOpenFile) {
    OpenFiles files;
    const Clock::time_point now = Clock::now();
    files.Apply(Event::kCreated, "open.mp3", 0, now);
    files.Apply(Event::kOpened, "open.mp3", 0, now);
    for (int i = 0; i < 20000; ++i) {
        // Appended: GCC 12 at -O3 warns (-Wrestrict) about "f" + std::to_string(i), a false positive.
        const std::string name = std::string("f").append(std::to_string(i));
        files.Apply(Event::kCreated, name, 0, now);
        files.Apply(Event::kOpened, name, 0, now);
        files.Apply(Event::kClosedWrite, name, 0, now);
    }
    EXPECT_LE(files.Recorded(), 4097u);
    EXPECT_TRUE(files.Of("open.mp3", 0, now, kQuiet).maybe_open);
}

} // namespace
} // namespace quenlith
