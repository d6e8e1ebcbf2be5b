#include "quenlith/open_files.h"

#include <algorithm>

namespace quenlith {

OpenFiles::State& OpenFiles::At(std::string_view name) {
    auto found = files_.find(name);
    if (found != files_.end()) {
        return found->second;
    }
    if (files_.size() >= kMaxRecorded) {
        DropIdle();
    }
    return files_[std::string(name)];
}

void OpenFiles::DropIdle() {
    for (auto it = files_.begin(); it != files_.end();) {
        const State& state = it->second;
        if (state.opens == 0) {
            it = files_.erase(it);
        } else {
            ++it;
        }
    }
}

void OpenFiles::Apply(Event event, std::string_view name, std::uint32_t cookie, Clock::time_point now) {
    switch (event) {
    case Event::kCreated:
        At(name) = State{0, false, now};
        break;
    case Event::kOpened: {
        // An open is no activity of its own: this process's own opens, at every pass, would
        // otherwise keep every file busy. Only a file first seen by it is stamped.
        const bool seen = files_.find(name) != files_.end();
        State& state = At(name);
        ++state.opens;
        if (!seen) {
            state.last = now;
        }
        break;
    }
    case Event::kClosedWrite:
    case Event::kClosedNoWrite: {
        // A close that no seen open matches is of an opener from before the watch.
        State& state = At(name);
        if (state.opens > 0) {
            --state.opens;
        }
        if (event == Event::kClosedWrite) {
            state.arrived_whole = false;
            state.last = now;
        }
        break;
    }
    case Event::kRemoved:
        if (auto found = files_.find(name); found != files_.end()) {
            files_.erase(found);
        }
        break;
    case Event::kMovedFrom: {
        std::optional<State> state;
        if (auto found = files_.find(name); found != files_.end()) {
            state = found->second;
            files_.erase(found);
        }
        if (moving_.size() >= kMaxMoving) {
            moving_.erase(moving_.begin()); // renamed out of the folder long ago
        }
        moving_.emplace_back(cookie, state);
        break;
    }
    case Event::kMovedTo: {
        // Renamed within the folder, the file keeps who had it open; from another folder it
        // brings openers that no event here announced, which the events cannot count.
        State state;
        const auto from = std::find_if(moving_.begin(), moving_.end(),
                                       [cookie](const auto& entry) { return entry.first == cookie; });
        if (cookie != 0 && from != moving_.end()) {
            if (from->second) {
                state = *from->second;
            }
            moving_.erase(from);
        }
        state.arrived_whole = true;
        state.last = now;
        At(name) = state;
        break;
    }
    }
}

void OpenFiles::Forget() {
    files_.clear();
    moving_.clear();
}

OpenFiles::Seen OpenFiles::Of(std::string_view name, unsigned own, Clock::time_point now,
                              std::chrono::nanoseconds quiet) const {
    const auto found = files_.find(name);
    if (found == files_.end()) {
        return {};
    }
    const State& state = found->second;
    Seen seen;
    seen.maybe_open = state.opens > own && now - state.last < quiet;
    seen.arrived_whole = state.arrived_whole;
    seen.last_activity = state.last;
    return seen;
}

} // namespace quenlith
