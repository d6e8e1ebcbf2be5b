#include "quenlith/frontend/pass_thread.h"

#include <utility>

namespace quenlith::frontend {

PassThread::PassThread(Post post) : post_(std::move(post)), thread_([this] { Loop(); }) {}

PassThread::~PassThread() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void PassThread::Run(std::function<void()> work, std::function<void()> done) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        work_ = std::move(work);
        done_ = std::move(done);
        busy_.store(true);
    }
    wake_.notify_one();
}

void PassThread::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || work_; });
        if (!work_) {
            return; // ending, with nothing in hand
        }
        std::function<void()> work = std::move(work_);
        std::function<void()> done = std::move(done_);
        work_ = nullptr;
        lock.unlock();
        work();
        lock.lock();
        busy_.store(false);
        if (!ending_) {
            post_(std::move(done));
        }
    }
}

} // namespace quenlith::frontend
