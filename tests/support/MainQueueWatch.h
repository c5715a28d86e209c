// How long the main queue takes to answer while a test runs: a thread of its own posts a block to
// the main queue, notes when it ran, waits a few milliseconds and posts the next. `longestWait()`
// is the longest time a block waited (the one waiting now included). Real time on purpose: it
// measures whether the main thread was held, not timing logic. The test thread (the main role)
// must be pumping (runUntil) while it is watched.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/runtime/DispatchQueue.h"

namespace testsupport {

class MainQueueWatch {
public:
    MainQueueWatch() : state_(std::make_shared<State>()) {
        thread_ = std::thread([state = state_] {
            std::unique_lock lock(state->mutex);
            while (!state->stop) {
                const auto posted = Clock::now();
                state->pending = posted;
                state->answered = false;
                lock.unlock();
                platform::DispatchQueue::main()->async([state, posted] {
                    std::lock_guard guard(state->mutex);
                    state->longest = std::max(state->longest, Clock::now() - posted);
                    state->answered = true;
                    state->changed.notify_all();
                });
                lock.lock();
                state->changed.wait(lock, [&] { return state->answered || state->stop; });
                state->changed.wait_for(lock, std::chrono::milliseconds(5), [&] { return state->stop; });
            }
        });
    }
    ~MainQueueWatch() {
        {
            std::lock_guard lock(state_->mutex);
            state_->stop = true;
            state_->changed.notify_all();
        }
        thread_.join();
    }
    MainQueueWatch(const MainQueueWatch&) = delete;
    MainQueueWatch& operator=(const MainQueueWatch&) = delete;

    // Seconds.
    double longestWait() const {
        std::lock_guard lock(state_->mutex);
        auto longest = state_->longest;
        if (!state_->answered) longest = std::max(longest, Clock::now() - state_->pending);
        return std::chrono::duration<double>(longest).count();
    }

private:
    using Clock = std::chrono::steady_clock;
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        Clock::time_point pending;
        Clock::duration longest{};
        bool answered = true;
        bool stop = false;
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace testsupport
