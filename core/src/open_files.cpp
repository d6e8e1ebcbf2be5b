#include "quenlith/open_files.h"

#include <algorithm>

namespace quenlith {

OpenFiles::State& OpenFiles::At(std::string_view name) {
    auto found = files_.find(std::string(name));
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
        if (state.opens == 0 && !state.unseen_writer) {
            it = files_.erase(it);
        } else {
            ++it;
        }
    }
}

void OpenFiles::Apply(Event event, std::string_view name, std::uint32_t cookie) {
    switch (event) {
    case Event::kCreated:
        At(name) = State{0, true, false};
        break;
    case Event::kOpened:
        ++At(name).opens;
        break;
    case Event::kModified: {
        // Written while no seen opener holds it: the writer is one that no event announced.
        State& state = At(name);
        if (state.opens == 0) {
            state.unseen_writer = true;
        }
        break;
    }
    case Event::kClosedWrite: {
        // A close that no seen open matches is the unseen writer's.
        State& state = At(name);
        if (state.opens > 0) {
            --state.opens;
        } else {
            state.unseen_writer = false;
        }
        break;
    }
    case Event::kClosedNoWrite: {
        // Of a file whose openers are not all known, a close beyond the seen opens shows that an
        // earlier close was taken for a seen opener's while it was the unseen writer's; the file
        // stays unknown, so nothing is vouched for by clearing it.
        State& state = At(name);
        if (state.opens > 0) {
            --state.opens;
        } else if (!state.known) {
            state.unseen_writer = false;
        }
        break;
    }
    case Event::kRemoved:
        files_.erase(std::string(name));
        break;
    case Event::kMovedFrom: {
        std::optional<State> state;
        if (auto found = files_.find(std::string(name)); found != files_.end()) {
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
        const auto from = std::find_if(moving_.begin(), moving_.end(),
                                       [cookie](const auto& entry) { return entry.first == cookie; });
        // From another folder the file brings openers that no event here announced.
        std::optional<State> state;
        if (cookie != 0 && from != moving_.end()) {
            state = from->second;
            moving_.erase(from);
        }
        if (state) {
            At(name) = *state;
        } else {
            files_.erase(std::string(name));
        }
        break;
    }
    }
}

void OpenFiles::Forget() {
    files_.clear();
    moving_.clear();
}

OpenFiles::Openers OpenFiles::Others(std::string_view name, unsigned own) const {
    const auto found = files_.find(std::string(name));
    if (found == files_.end()) {
        return Openers::kUnknown;
    }
    const State& state = found->second;
    if (state.unseen_writer || state.opens > own) {
        return Openers::kSome;
    }
    return state.known ? Openers::kNone : Openers::kUnknown;
}

void OpenFiles::Vouch(std::string_view name, unsigned own) {
    At(name) = State{own, true, false};
}

} // namespace quenlith
