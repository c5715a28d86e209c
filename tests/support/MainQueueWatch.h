// How long the main thread holds the main queue while a test runs: a thread of its own posts a
// block to the main queue, notes when it ran, waits a few milliseconds and posts the next.
// A block's wait is timed from when it is queued.
//
// `longestHold()` is the longest time a block was held back (the one waiting now included), less
// the time the main thread spent ready to run but waiting for a processor (the kernel's schedstat
// of the thread), and less the time it spent in the test's own steps that `unwatched` names. What
// the main thread did meanwhile counts in full, whether it worked (a picture decoded on it, a
// script run on it) or was blocked (a read that does not return); what the machine kept it from
// doing while other programs held every processor does not, so the measure does not move with the
// machine's load. Nor does what the test itself makes the main thread wait for: a simulated peer
// handed a message synchronously on its own thread, a log flushed by its writer thread, which a
// loaded machine may keep from a processor for a tenth of a second. Where the kernel keeps no such
// count, the whole wait counts. Real time on purpose: this measures whether the main thread was
// held, not timing logic. A program whose main thread writes files while it is watched keeps them
// in memory (FILES_IN_MEMORY in its CMake entry), so that a loaded disk's waits are not counted
// either.
// The watch is made on the main thread (the test thread in the main role), which must be pumping
// (runUntil) while it is watched.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <string>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/ProcessorWait.h"
#include "tests/support/Sanitizer.h"

namespace testsupport {

// How long the main queue may be held while hostile input is handled: 0.1 s, and more in the
// sanitizers' builds, which make the same work on the main thread several times dearer (the SDKs'
// own work on the main thread for a share of a 4K picture, its pasteboard files and its thumbnail's
// check, held it up to 0.46 s under AddressSanitizer on a loaded machine).
inline constexpr double kMainQueueAnswersWithin = kSanitizer != Sanitizer::None ? 0.5 : 0.1;

class MainQueueWatch {
public:
    MainQueueWatch() : state_(std::make_shared<State>()), outer_(std::exchange(current(), this)) {
        state_->mainThread = static_cast<pid_t>(::syscall(SYS_gettid));
        thread_ = std::thread([state = state_] {
            std::unique_lock lock(state->mutex);
            while (!state->stop) {
                state->answered = false;
                state->pending.reset();
                uint64_t steps = state->unwatchedSteps;
                lock.unlock();
                // The hold is timed from after the block is queued: the watch's own thread, kept
                // from a processor between its mark and its post, would otherwise charge the main
                // thread with its wait.
                platform::DispatchQueue::main()->async([state] {
                    const Reading now = Reading::closing(state->mainThread);
                    std::lock_guard guard(state->mutex);
                    if (state->pending) state->longest = std::max(state->longest, held(*state->pending, state->mark(now)));
                    state->answered = true;
                    state->changed.notify_all();
                });
                // The mark needs the reading and the unwatched steps as they stood at one time: a
                // step that began or ended between the two is read again.
                for (;;) {
                    const Reading posted = Reading::opening(state->mainThread);
                    lock.lock();
                    if (state->answered || state->unwatchedSteps == steps) {
                        if (!state->answered) state->pending = state->mark(posted);
                        break;
                    }
                    steps = state->unwatchedSteps;
                    lock.unlock();
                }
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
        current() = outer_;
    }
    MainQueueWatch(const MainQueueWatch&) = delete;
    MainQueueWatch& operator=(const MainQueueWatch&) = delete;

    // Seconds.
    double longestHold() const {
        const Reading now = Reading::closing(state_->mainThread);
        std::lock_guard lock(state_->mutex);
        double longest = state_->longest;
        if (!state_->answered && state_->pending) longest = std::max(longest, held(*state_->pending, state_->mark(now)));
        return longest;
    }

    // Runs `step` (on the main thread) without counting the time it takes: a step of the test's
    // own, not of what is watched.
    template <typename Step>
    decltype(auto) unwatched(Step&& step) {
        // The main thread reads the clock before it waits for the watch's mutex when a step
        // begins and after it when one ends, so that a wait for the mutex falls in the step.
        {
            const Reading now = Reading::closing(state_->mainThread);
            std::lock_guard lock(state_->mutex);
            if (state_->unwatchedDepth++ == 0) {
                state_->frozenAt = state_->mark(now).charged;
                ++state_->unwatchedSteps;
            }
        }
        struct Thaw {
            State& state;
            ~Thaw() {
                std::lock_guard lock(state.mutex);
                if (--state.unwatchedDepth > 0) return;
                const Reading now = Reading::opening(state.mainThread);
                const double frozen = *state.frozenAt;
                state.frozenAt.reset();
                state.frozenFor += state.mark(now).charged - frozen;
                ++state.unwatchedSteps;
            }
        } thaw{*state_};
        return std::forward<Step>(step)();
    }

    // `unwatched` on the watch this thread made, if one is watching.
    template <typename Step>
    static decltype(auto) unwatchedIfWatching(Step&& step) {
        if (MainQueueWatch* watch = current()) return watch->unwatched(std::forward<Step>(step));
        return std::forward<Step>(step)();
    }

private:
    static MainQueueWatch*& current() {
        thread_local MainQueueWatch* watch = nullptr;
        return watch;
    }
    using Clock = std::chrono::steady_clock;
    struct Mark {
        Clock::time_point when;
        double charged;  // seconds on the clock of what the main thread is charged for
    };
    // The time and the main thread's wait for a processor so far, read without the watch's mutex:
    // the kernel's count is a file read, and a reader kept from a processor while it held the mutex
    // would hold up the main thread's next block, which takes it. The two are read in the order
    // that makes a reader's own delay between them shorten the time it measures, never lengthen
    // it: the wait first where a watched time opens, the clock first where one closes.
    struct Reading {
        Clock::time_point when;
        double waited;  // seconds
        static Reading opening(pid_t mainThread) {
            const double waited = std::max(0.0, platform::secondsWaitingForProcessor(mainThread));
            return {Clock::now(), waited};
        }
        static Reading closing(pid_t mainThread) {
            const Clock::time_point when = Clock::now();
            return {when, std::max(0.0, platform::secondsWaitingForProcessor(mainThread))};
        }
    };
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        pid_t mainThread = 0;  // the kernel's id of the main thread
        std::optional<Mark> pending;  // when the block that has not run yet was queued
        double longest = 0;
        bool answered = true;
        bool stop = false;
        std::optional<double> frozenAt;  // the charged clock while an unwatched step runs
        uint64_t unwatchedSteps = 0;     // how often one began or ended
        double frozenFor = 0;            // what the unwatched steps that ended took from it
        int unwatchedDepth = 0;

        // `now` on the clock that runs with real time less the main thread's waits for a
        // processor (when the kernel tells them) and stands still through an unwatched step.
        // Called with the mutex held.
        Mark mark(const Reading& now) const {
            if (frozenAt) return {now.when, *frozenAt};
            return {now.when, std::chrono::duration<double>(now.when.time_since_epoch()).count() - now.waited - frozenFor};
        }
    };
    static double held(const Mark& posted, const Mark& now) {
        const double wall = std::chrono::duration<double>(now.when - posted.when).count();
        return std::clamp(now.charged - posted.charged, 0.0, std::max(wall, 0.0));
    }
    std::shared_ptr<State> state_;
    MainQueueWatch* outer_;  // the watch this thread made before this one
    std::thread thread_;
};

// The handler of a simulated peer that runs on the main thread here (a messenger in the same
// process) but on a phone would run in a process of its own: a watch does not count its steps.
template <typename Handler>
auto asAnotherApplication(Handler handler) {
    return [handler = std::move(handler)](auto&&... arguments) {
        return MainQueueWatch::unwatchedIfWatching([&] { return handler(arguments...); });
    };
}

}  // namespace testsupport
