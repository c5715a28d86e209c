// Clock: every time read and every deadline of the process goes through here.
//
// Three time scales, all in seconds unless the name says otherwise:
//   - up-time (`uptime()`): monotonic, never jumps; the scale of every timer and timeout;
//   - wall time (`now()`, `wallMillis()`, `absoluteTime()` since the 2001 reference date);
//   - media time (`mediaTime()`): monotonic, for animation and frame pacing; equals up-time.
//
// Production uses the real clocks of the machine. A test installs a VirtualClock (see below, and
// platform/runtime/testing/TestEnvironment.h): time then stands still until the test calls
// `advance(dt)`, which moves it forward step by step to each deadline that falls due, in order.
//
// Deadlines: dispatch `after`, dispatch timers, run-loop timers and every timed wait (semaphores,
// groups, thread sleeps, run loops waiting for a date) register a deadline with the clock through
// `Clock::schedule`. Under the real clock a scheduler thread fires them when due; under the virtual
// clock they fire only when `advance` reaches them, never early: a deadline at 5.0 fires with the
// clock reading exactly 5.0. Deadlines due at the same instant fire in the order they were
// registered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/core/Value.h"

namespace platform {

class VirtualClock;

class Clock {
public:
    // --- Reading time (thread-safe, lock-free) ---

    // Monotonic up-time in seconds.
    static double uptime();
    // Wall time.
    static Date now();
    // Wall time in milliseconds since 1970-01-01 00:00:00 UTC.
    static int64_t wallMillis();
    // Wall time in microseconds since 1970 (the "time of day" of the system's time-of-day call).
    static int64_t wallMicros();
    // Wall time in seconds since the 2001-01-01 reference date (the platform's "absolute time").
    static double absoluteTime();
    // Media time in seconds (monotonic; the same scale as up-time).
    static double mediaTime();

    // A date `seconds` from now (wall time), and the far-away date that means "never".
    static Date dateAfter(double seconds);
    static constexpr Date kDistantFuture{64092211200.0};  // year 4001
    static constexpr Date kDistantPast{-62135769600.0};   // year 1
    // Converts a wall date into the up-time at which it falls due (by the current offset between
    // the two scales). kDistantFuture maps to +infinity.
    static double uptimeForDate(Date date);

    // True while a VirtualClock is installed.
    static bool isVirtual();
    // The installed virtual clock, or nullptr under the real clock.
    static VirtualClock* virtualClock();

    // --- Deadlines ---

    using DeadlineId = uint64_t;
    static constexpr DeadlineId kNoDeadline = 0;

    // Registers `fire` to be called once when the up-time reaches `dueUptime` (a due time in the
    // past fires as soon as possible). `fire` runs on the clock's scheduler thread or, under the
    // virtual clock, on the thread that advances time; it must be short and must not block: it
    // hands work to a queue or wakes a thread. Returns an id for `cancel`.
    // Most code wants DispatchQueue::after, DispatchTimer or Timer instead of this.
    static DeadlineId schedule(double dueUptime, std::function<void()> fire);
    // Removes a deadline that has not fired yet. Returns false when it already fired (or is firing
    // right now) or was never registered. Safe from any thread, also from inside a fire callback.
    static bool cancel(DeadlineId id);
    // Number of deadlines waiting to fire (diagnostics and tests).
    static size_t pendingDeadlines();
    // `uptime` on a whole nanosecond, as the virtual clock's steps are: a due time computed a hair
    // late (0.1 added up three times) still fires when a test advances exactly to it.
    static double onWholeNanosecond(double uptime);
    // The up-time `seconds` from now, on a whole nanosecond: the due time of anything that waits
    // for a span (a delay, a timer's first tick, a wait's time-out).
    static double uptimeAfter(double seconds);
};

// Wraps a blocking call that the clock cannot see (a socket read, poll, joining a foreign thread):
// while it lives, the calling thread does not count as busy for the virtual clock's settling, so
// that time can move on while it waits for the outside world. Harmless under the real clock.
class ForeignWaitScope {
public:
    ForeignWaitScope();
    ~ForeignWaitScope();
    ForeignWaitScope(const ForeignWaitScope&) = delete;
    ForeignWaitScope& operator=(const ForeignWaitScope&) = delete;

private:
    long held_;
};

// A clock that moves only when told to. Install one per test (TestEnvironment does it); while it is
// installed every Clock read returns its time and every deadline waits for `advance`.
//
// The virtual clock also knows when the process is quiet: every work item handed to a dispatch
// queue or a run loop counts as "activity" until it has run, and threads blocked in the platform's
// waits (semaphores, groups, sync, run loops, sleeps) do not count while they wait. `advance`
// and `settle` use this to let all work that is due at one instant finish before time moves on, so
// that each piece of work sees its own due time as now.
class VirtualClock {
public:
    struct Options {
        // Initial up-time. Not 0, so that code treating 0 as "never" is not fooled.
        double uptime = 1000.0;
        // Initial wall time, seconds since 1970: 2015-10-20 07:04:05 UTC.
        double wallSeconds = 1445324645.0;
        // Longest real time `settle` waits for background work before giving up with a warning on
        // stderr (work that blocks on something other than the platform's waits, or never ends).
        double settleLimitSeconds = 10.0;
    };

    // Installs a new virtual clock (replacing the real one) and returns it. Only one can be
    // installed at a time; installing a second one while one is installed aborts.
    // Deadlines registered before keep their remaining delay on the new clock.
    static std::shared_ptr<VirtualClock> install();
    static std::shared_ptr<VirtualClock> install(Options options);
    // Puts the real clock back. Deadlines still pending keep their remaining delay on the real
    // clock; threads waiting with a timeout are woken to measure it again.
    void uninstall();
    bool isInstalled() const;

    ~VirtualClock();

    double uptime() const;
    // Seconds the clock has moved since it was installed.
    double elapsed() const;

    // Moves time forward by `seconds` (>= 0). Call it on the main-role thread (the test thread).
    // Steps: run everything that is due now and wait until the process is quiet (`settle`); then
    // jump to the earliest deadline at or before the target, fire every deadline due at that
    // instant (in registration order), settle again; repeat; finally set the clock to the target
    // and settle once more. Work for the main queue and the main run loop runs on the calling
    // thread during each settle; work for other queues runs on their threads while this waits.
    void advance(double seconds);
    // Advances to the next pending deadline (if any, and at most `maxSeconds` ahead). Returns
    // false when there was none within reach (the clock then stands still).
    bool advanceToNextDeadline(double maxSeconds = 1e9);
    // Fires what is due now, runs main-thread work and waits until the process is quiet, without
    // moving time. Returns false when the settle limit ran out first.
    bool settle();

private:
    friend class Clock;
    explicit VirtualClock(Options options);
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform
