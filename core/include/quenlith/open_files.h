// What the kernel's open and close events of one folder tell about its files.
//
// The events come from a watch on the folder (inotify on Linux) and name each file by its name
// in the folder. They see every opener on this machine, whatever its user, but they are no
// complete count: the kernel merges an event with an identical one queued right before it (a
// writer's open at once followed by a reader's shows as one open), a file that arrives by a
// link or was opened before the watch began brings openers that no event announced, and a file
// opened through another of its names (a hard link elsewhere) is written without an event here.
// So the events can show that someone may have a file open, or was busy with it a moment ago,
// and never that nobody has: only a lease or a complete look at every process can say that.
//
// They also tell how a file came: one renamed into the folder and not written since arrived
// whole, as most clients finish a download (written under another name, then renamed).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quenlith {

class OpenFiles {
  public:
    using Clock = std::chrono::steady_clock;

    enum class Event {
        kCreated,       // a new file under the name (its creator's open follows), or a link made
        kOpened,        // someone opened it
        kClosedWrite,   // someone closed it after opening it for writing
        kClosedNoWrite, // someone closed it after opening it to read
        kRemoved,       // the name is gone
        kMovedFrom,     // renamed away from the name; `cookie` pairs it with its kMovedTo
        kMovedTo,       // renamed to the name, from the kMovedFrom of the same cookie, if any
    };

    // What the events say of one name.
    struct Seen {
        // An open seen and no close after it (it may be a reader's: the events cannot tell),
        // with its last activity (below) less than the quiet span ago. Counts may be wrong either way (merged
        // events), so an open whose close went unseen stops counting once the file has been left alone that
        // long.
        bool maybe_open = false;
        // Renamed into the folder, and neither closed by a writer nor re-created since.
        bool arrived_whole = false;
        // When it was last created, renamed in or closed by a writer, as the events
        // were taken, if any event of it was (a file first seen by an open: that open).
        std::optional<Clock::time_point> last_activity;
    };

    // Takes one event, seen at `now`.
    void Apply(Event event, std::string_view name, std::uint32_t cookie, Clock::time_point now);
    // Events were lost (a full queue, a watch begun anew): nothing is known any more.
    void Forget();
    // What the events say of `name` at `now`, while this process holds `own` open descriptions
    // of it, an open counting for `quiet` after the file's last event.
    Seen Of(std::string_view name, unsigned own, Clock::time_point now, std::chrono::nanoseconds quiet) const;

    // Names with anything recorded, for tests and benchmarks.
    std::size_t Recorded() const { return files_.size(); }

  private:
    struct State {
        unsigned opens = 0; // opens seen and not closed yet (a lower bound of nothing)
        bool arrived_whole = false;
        Clock::time_point last{};
    };
    // A file nobody has open needs recording only for how it came and when it was last busy;
    // past this many, such records are dropped, so that a folder whose files come and go costs
    // bounded memory. A dropped file waits as one never seen would, which can delay its move
    // but never lets a writer be missed.
    static constexpr std::size_t kMaxRecorded = 4096;
    static constexpr std::size_t kMaxMoving = 16;

    State& At(std::string_view name);
    void DropIdle();

    // Looked up by the event's name as it stands, without a copy of it.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    std::unordered_map<std::string, State, NameHash, std::equal_to<>> files_;
    // Renamed away and not arrived yet, by cookie: the state travels with the file to its new
    // name (nullopt: nothing was recorded of it).
    std::vector<std::pair<std::uint32_t, std::optional<State>>> moving_;
};

} // namespace quenlith
