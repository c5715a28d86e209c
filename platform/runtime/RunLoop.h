// RunLoop: the event loop of one thread.
//
// Every thread has at most one run loop, made on first use (`current()`); the main thread's is
// `main()`, which also serves the main dispatch queue. A run loop runs only while its thread calls
// one of the run functions; it runs in one mode at a time, and only the timers, sources and
// observers added to that mode (or to the common modes, when that mode is a common one) take
// part. The default mode is a common mode; `addCommonMode` adds more (the UI adds its tracking mode).
//
// One iteration, in the platform's order (observers see exactly these activities):
//   Entry                       (once, when a run call starts)
//   BeforeTimers
//   BeforeSources
//     - posted work (`perform`) and signalled sources run, in the order they were posted
//     - main run loop only: the main queue runs its blocks (those present at that moment)
//       [when the main queue ran, the loop skips the wait and goes straight on to the timers]
//   BeforeWaiting               (only when the loop is going to sleep: nothing was handled above)
//     ... sleeps until woken by posted work, a signalled source, a timer falling due, main queue
//         work, stop() or the limit date ...
//   AfterWaiting
//     - due timers of the mode fire, earliest fire date first
//   [repeat, or leave:]
//   Exit                        (once, when the run call returns)
//
// A run call returns when: the limit date has passed (TimedOut), `stop()` was called (Stopped), the
// mode has no timers and no sources (Finished; posted work does not keep a loop alive, a source
// such as a port does), or — for `runMode` / `runInMode(..., returnAfterSourceHandled = true)` —
// after an iteration that ran posted work, a source or main-queue blocks (HandledSource). Timers
// firing do not end a run call.
//
// Thread-safety: `perform`, `addTimer`, `stop`, `wakeUp`, `addSource`, `addObserver` may be called
// from any thread; the run functions only from the loop's own thread. Work handed over from
// another thread is visible to the loop's thread when it runs.
//
// Time: fire dates and limit dates are measured on platform::Clock (virtual in tests).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace platform {

class Timer;
class RunLoop;

enum class RunLoopActivity : uint32_t {
    Entry = 1u << 0,
    BeforeTimers = 1u << 1,
    BeforeSources = 1u << 2,
    BeforeWaiting = 1u << 5,
    AfterWaiting = 1u << 6,
    Exit = 1u << 7,
    AllActivities = 0x0FFFFFFFu,
};
constexpr RunLoopActivity operator|(RunLoopActivity a, RunLoopActivity b) {
    return static_cast<RunLoopActivity>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr bool operator&(RunLoopActivity a, RunLoopActivity b) {
    return (static_cast<uint32_t>(a) & static_cast<uint32_t>(b)) != 0;
}
const char* toString(RunLoopActivity activity);

// Observes the activities of the loops it is added to. Callbacks run on the loop's thread.
class RunLoopObserver : public std::enable_shared_from_this<RunLoopObserver> {
public:
    using Callback = std::function<void(RunLoopObserver&, RunLoopActivity)>;
    // `activities`: mask of what to observe; `repeats` false: called once, then invalidated;
    // `order`: lower orders are called first (equal orders in the order they were added).
    static std::shared_ptr<RunLoopObserver> create(RunLoopActivity activities, bool repeats, int64_t order,
                                                   Callback callback);
    RunLoopActivity activities() const { return activities_; }
    int64_t order() const { return order_; }
    bool repeats() const { return repeats_; }
    // After invalidate the callback is never called again; the loops drop the observer.
    void invalidate();
    bool isValid() const;

    RunLoopObserver(RunLoopActivity activities, bool repeats, int64_t order, Callback callback);

private:
    friend class RunLoop;
    RunLoopActivity activities_;
    bool repeats_;
    int64_t order_;
    Callback callback_;
    std::shared_ptr<struct RunLoopObserverState> state_;
};

// A source of events (version 0 on the platform): it runs `perform` on the loop's thread after
// `signal` marks it ready and the loop is woken. A source without a perform callback (a "port") does
// nothing but keep the loop alive in its modes.
class RunLoopSource : public std::enable_shared_from_this<RunLoopSource> {
public:
    static std::shared_ptr<RunLoopSource> create(std::function<void()> perform = nullptr, int64_t order = 0);
    // A source that only keeps a loop running (the platform's port).
    static std::shared_ptr<RunLoopSource> port() { return create(); }
    // Marks the source ready and wakes the loops it is in; it performs once per signal burst.
    void signal();
    void invalidate();
    bool isValid() const;
    int64_t order() const { return order_; }

    RunLoopSource(std::function<void()> perform, int64_t order);

private:
    friend class RunLoop;
    std::function<void()> perform_;
    int64_t order_;
    std::shared_ptr<struct RunLoopSourceState> state_;
};

class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    using Mode = std::string;
    // Plain texts rather than strings: threads still running at exit may name them after the
    // process's static objects are gone.
    static constexpr const char* kDefaultMode = "DefaultRunLoopMode";
    static constexpr const char* kCommonModes = "CommonRunLoopModes";  // add to every common mode

    enum class RunResult { Finished = 1, Stopped = 2, TimedOut = 3, HandledSource = 4 };

    // The calling thread's loop (made on first use); on the main thread, `main()`.
    static std::shared_ptr<RunLoop> current();
    static std::shared_ptr<RunLoop> main();

    ~RunLoop();

    // --- Running (on the loop's own thread only) ---
    // Runs the default mode again and again until it has nothing left (no timers, no sources) or
    // `stop()` is called. With a port attached it runs for ever.
    void run();
    // Runs the default mode until `limit` (or until it has nothing left / is stopped).
    void runUntil(Date limit);
    // One run call of `mode` that returns after the first handled source or at `limit`. Returns
    // false (and does not run) when the mode has no timers and no sources.
    bool runMode(const Mode& mode, Date limit);
    // The platform's lower-level form: runs `mode` for at most `seconds`.
    RunResult runInMode(const Mode& mode, double seconds, bool returnAfterSourceHandled);
    // Makes the innermost run call of this loop return (from any thread). A stop requested while
    // no run call is active makes the next one return after its first iteration.
    void stop();
    // Wakes the loop if it sleeps (it re-checks what is due).
    void wakeUp();
    // The mode of the innermost active run call, or "" when not running.
    Mode currentMode() const;
    bool isWaiting() const;

    // --- Modes ---
    void addCommonMode(const Mode& mode);
    std::vector<Mode> commonModes() const;

    // --- Work, timers, sources, observers ---
    // Posted work: `block` runs on the loop's thread in the next iteration that runs one of
    // `modes` (default: the common modes). Blocks posted from one thread run in posting order.
    void perform(std::function<void()> block, std::vector<Mode> modes = {kCommonModes});
    // Delayed work keyed for cancellation: runs `block` after `delay` seconds (a one-shot timer in
    // `modes`). `target` is only an identity key for `cancelPerformRequests` (not held).
    void performAfterDelay(const void* target, std::string selector, double delay,
                           std::function<void()> block, std::vector<Mode> modes = {kDefaultMode});
    // Cancels pending delayed work of `target` (of one selector, or all when `selector` is empty).
    // Returns how many were cancelled.
    size_t cancelPerformRequests(const void* target, const std::string& selector = {});

    void addTimer(const std::shared_ptr<Timer>& timer, const Mode& mode);
    bool containsTimer(const std::shared_ptr<Timer>& timer, const Mode& mode) const;
    void addSource(const std::shared_ptr<RunLoopSource>& source, const Mode& mode);
    void removeSource(const std::shared_ptr<RunLoopSource>& source, const Mode& mode);
    // Observers are held by the loop until removed or invalidated.
    void addObserver(const std::shared_ptr<RunLoopObserver>& observer, const Mode& mode);
    void removeObserver(const std::shared_ptr<RunLoopObserver>& observer, const Mode& mode);

    // The up-time of the next timer of `mode`, or +infinity.
    double nextTimerFireUptime(const Mode& mode) const;

    struct Impl;
    // For the test environment: runs one iteration of the default mode without sleeping.
    void poll();
    // For the test environment: one run call of the default mode that sleeps at most `realSeconds`
    // of real time waiting for work (the Clock does not move). Returns after handled work or then.
    RunResult runForRealTime(double realSeconds);

    explicit RunLoop(bool isMain);

private:
    friend class Timer;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
