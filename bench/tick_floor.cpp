// The least a waiting program of this kind costs: a process that only wakes at each tick of the
// move timer, with the loop of quenlith-helperd's own wait (sigtimedwait until the next tick,
// SIGTERM and SIGINT taken there, the next tick 7.5 s after the last one due), and does nothing
// when it wakes. The headless benchmark measures the program against it.
#include "quenlith/frontend/design.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>

int main() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::milliseconds(quenlith::frontend::kPassIntervalMs);
    auto next = Clock::now() + interval;
    for (;;) {
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::max(next - Clock::now(), Clock::duration::zero()));
        const timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                               static_cast<long>(wait.count() % 1000000000)};
        const int signal = ::sigtimedwait(&signals, nullptr, &timeout);
        if (signal == SIGTERM || signal == SIGINT) {
            return 0;
        }
        if (Clock::now() >= next) {
            next = std::max(next + interval, Clock::now());
        }
    }
}
