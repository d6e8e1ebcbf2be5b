// The thread beside a window's that runs its move passes, one at a time, for the whole run: a
// thread made once rather than for each tick, so that a pass costs the waiting program no
// more than a wake-up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quenlith::frontend {

class PassThread {
  public:
    // `post` runs what it is given on the window's thread, later (a queued call, a posted
    // message).
    using Post = std::function<void(std::function<void()>)>;
    explicit PassThread(Post post);
    // Waits for the work in hand, if any, to end: whoever owns the window answers what that work
    // asks of it first (see Busy), and nothing posted after this runs.
    ~PassThread();
    PassThread(const PassThread&) = delete;
    PassThread& operator=(const PassThread&) = delete;

    // Runs `work` on the thread, then posts `done`; only while not Busy().
    void Run(std::function<void()> work, std::function<void()> done);
    // True from Run until `work` has ended.
    bool Busy() const { return busy_.load(); }

  private:
    void Loop();

    Post post_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> work_;
    std::function<void()> done_;
    bool ending_ = false;
    std::atomic<bool> busy_{false};
    std::thread thread_;
};

} // namespace quenlith::frontend
