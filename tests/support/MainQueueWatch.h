// How long the main thread holds the main queue while a test runs: a thread of its own posts a
// block to the main queue, notes when it ran, waits a few milliseconds and posts the next.
//
// `longestHold()` is the longest time a block was held back (the one waiting now included), less
// the time the main thread spent ready to run but waiting for a processor (the kernel's schedstat
// of the thread). What the main thread did meanwhile counts in full, whether it worked (a picture
// decoded on it, a script run on it) or was blocked (a read that does not return); what the
// machine kept it from doing while other programs held every processor does not, so the measure
// does not move with the machine's load. Where the kernel keeps no such count, the whole wait
// counts. Real time on purpose: this measures whether the main thread was held, not timing logic.
// The watch is made on the main thread (the test thread in the main role), which must be pumping
// (runUntil) while it is watched.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <string>
#include <mutex>
#include <thread>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/ProcessorWait.h"
#include "tests/support/Sanitizer.h"

namespace testsupport {

// How long the main queue may be held while hostile input is handled: 0.1 s, and more in the
// sanitizers' builds, which make the same work on the main thread several times dearer.
inline constexpr double kMainQueueAnswersWithin = kSanitizer == Sanitizer::Thread    ? 0.5
                                                  : kSanitizer == Sanitizer::Address ? 0.3
                                                                                     : 0.1;

class MainQueueWatch {
public:
    MainQueueWatch() : state_(std::make_shared<State>()) {
        state_->mainThread = static_cast<pid_t>(::syscall(SYS_gettid));
        thread_ = std::thread([state = state_] {
            std::unique_lock lock(state->mutex);
            while (!state->stop) {
                const Mark posted{Clock::now(), state->waitedForProcessor()};
                state->pending = posted;
                state->answered = false;
                lock.unlock();
                platform::DispatchQueue::main()->async([state, posted] {
                    const Mark ran{Clock::now(), state->waitedForProcessor()};
                    std::lock_guard guard(state->mutex);
                    state->longest = std::max(state->longest, held(posted, ran));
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
    double longestHold() const {
        std::lock_guard lock(state_->mutex);
        double longest = state_->longest;
        if (!state_->answered) longest = std::max(longest, held(state_->pending, {Clock::now(), state_->waitedForProcessor()}));
        return longest;
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Mark {
        Clock::time_point when;
        double waited;  // seconds the main thread has waited for a processor; negative: not known
    };
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        pid_t mainThread = 0;  // the kernel's id of the main thread
        Mark pending{};
        double longest = 0;
        bool answered = true;
        bool stop = false;
        double waitedForProcessor() const { return platform::secondsWaitingForProcessor(mainThread); }
    };
    static double held(const Mark& posted, const Mark& now) {
        const double wall = std::chrono::duration<double>(now.when - posted.when).count();
        if (posted.waited < 0 || now.waited < 0) return wall;
        return std::clamp(wall - (now.waited - posted.waited), 0.0, wall);
    }
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace testsupport
