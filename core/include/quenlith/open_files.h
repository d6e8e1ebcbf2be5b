// Who has the files of one folder open, as far as the kernel's open and close events of that
// folder tell.
//
// The events come from a watch on the folder (inotify on Linux) and name each file by its name
// in the folder. They see every opener on this machine, whatever its user, but only from the
// moment the watch began: a file that was already there then, or that arrives by a rename from
// another folder, may have openers that no event announced, and stays unknown until something
// else vouches for it (a lease, a look at every process's open files). A write announced for a
// file that no seen opener holds shows such an unseen writer; it counts until it closes.
//
// An open is counted whatever it is for: the open event does not tell a reader from a writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quenlith {

class OpenFiles {
  public:
    enum class Event {
        kCreated,       // a new file under the name (its creator's open follows)
        kOpened,        // someone opened it
        kModified,      // someone wrote to it or truncated it
        kClosedWrite,   // someone closed it after opening it for writing
        kClosedNoWrite, // someone closed it after opening it to read
        kRemoved,       // the name is gone
        kMovedFrom,     // renamed away from the name; `cookie` pairs it with its kMovedTo
        kMovedTo,       // renamed to the name, from the kMovedFrom of the same cookie, if any
    };
    enum class Openers {
        kNone,    // nobody but this process has it open
        kSome,    // someone else has it open, or an unseen writer wrote to it
        kUnknown, // it may have openers that no event announced
    };

    void Apply(Event event, std::string_view name, std::uint32_t cookie = 0);
    // Events were lost (a full queue, a watch begun anew): nothing is known any more.
    void Forget();
    // Who else has `name` open, while this process holds `own` open descriptions of it.
    Openers Others(std::string_view name, unsigned own) const;
    // Something else has shown that only this process's `own` open descriptions hold `name`
    // now: from here on the events tell the rest.
    void Vouch(std::string_view name, unsigned own);

    // Names with anything recorded, for tests and benchmarks.
    std::size_t Recorded() const { return files_.size(); }

  private:
    struct State {
        unsigned opens = 0;         // opens seen and not closed yet
        bool known = false;         // every open of it since it got its name was seen
        bool unseen_writer = false; // a write came from an opener that was not seen
    };
    // A known file nobody has open needs recording only to stay known; past this many, such
    // records are dropped, so that a folder whose files come and go costs bounded memory. A
    // dropped file is unknown again, which can delay its move but never lets a writer be missed.
    static constexpr std::size_t kMaxRecorded = 4096;
    static constexpr std::size_t kMaxMoving = 16;

    State& At(std::string_view name);
    void DropIdle();

    std::unordered_map<std::string, State> files_;
    // Renamed away and not arrived yet, by cookie: the state travels with the file to its new
    // name (nullopt: it was unknown).
    std::vector<std::pair<std::uint32_t, std::optional<State>>> moving_;
};

} // namespace quenlith
