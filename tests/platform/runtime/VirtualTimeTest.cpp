// Timers and delayed work on the virtual clock: each fires exactly at its due time, in order, and
// sees that time as now; cancelled ones never fire; waits time out on virtual time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchSemaphore.h"
#include "platform/runtime/DispatchTimer.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Thread.h"
#include "platform/runtime/Timer.h"
#include "platform/runtime/testing/TestEnvironment.h"

using platform::Clock;
using platform::DispatchQueue;
using platform::DispatchTimer;

namespace {

// Thread-safe list of the times at which something ran.
struct Times {
    std::mutex m;
    std::vector<double> v;
    void add(double t) {
        std::lock_guard lk(m);
        v.push_back(t);
    }
    std::vector<double> get() {
        std::lock_guard lk(m);
        return v;
    }
};

struct VirtualTimeTest : ::testing::Test {
    platform::testing::TestEnvironment env;
    double t0 = Clock::uptime();

    double now() const { return Clock::uptime() - t0; }
};

TEST_F(VirtualTimeTest, AfterFiresAtExactlyItsDueTimeNeverEarly) {
    for (auto queue :
         {DispatchQueue::main(), DispatchQueue::create("VirtualTimeTest.after"), DispatchQueue::global()}) {
        const double start = Clock::uptime();
        std::atomic<bool> fired{false};
        std::atomic<double> firedAt{0};
        queue->after(5.0, [&] {
            firedAt = Clock::uptime();
            fired = true;
        });
        env.advance(4.999);
        EXPECT_FALSE(fired) << queue->label();
        env.advance(0.001);
        EXPECT_TRUE(fired) << queue->label();
        EXPECT_EQ(firedAt.load(), start + 5.0) << queue->label();
    }
}

TEST_F(VirtualTimeTest, RepeatingDispatchTimerStartingAtOnceFiresOnEverySecond) {
    for (auto queue : {DispatchQueue::main(), DispatchQueue::create("LinkManager.taskQueue")}) {
        Times times;
        const double start = Clock::uptime();
        auto timer = DispatchTimer::start(queue, 0, 1.0, [&] { times.add(Clock::uptime() - start); });
        env.advance(3.5);  // one call: every tick still sees its own time
        EXPECT_EQ(times.get(), (std::vector<double>{0, 1, 2, 3})) << queue->label();
        timer->cancel();
        env.advance(5);
        EXPECT_EQ(times.get().size(), 4u);
    }
}

TEST_F(VirtualTimeTest, CancelledOrDroppedTimersNeverFire) {
    std::atomic<int> fired{0};
    auto q = DispatchQueue::create("VirtualTimeTest.cancel");
    auto cancelled = DispatchTimer::start(q, 1.0, 1.0, [&] { ++fired; });
    cancelled->cancel();
    auto dropped = DispatchTimer::start(q, 1.0, 1.0, [&] { ++fired; });
    dropped.reset();  // the last reference ends the timer
    auto neverResumed = DispatchTimer::create(q);
    neverResumed->setEventHandler([&] { ++fired; });
    neverResumed->setTimer(1.0, 1.0);
    auto runLoopTimer = platform::Timer::scheduled(1.0, true, [&](platform::Timer&) { ++fired; });
    runLoopTimer->invalidate();
    bool cancelHandlerRan = false;
    auto withHandler = DispatchTimer::create(DispatchQueue::main());
    withHandler->setCancelHandler([&] { cancelHandlerRan = true; });
    withHandler->resume();
    withHandler->cancel();
    env.advance(10);
    EXPECT_EQ(fired.load(), 0);
    EXPECT_TRUE(cancelHandlerRan);
}

struct Heartbeat {
    int ticks = 0;
    void tick() { ++ticks; }
};

TEST_F(VirtualTimeTest, TimersHoldTheirOwnerWeakly) {
    auto owner = std::make_shared<Heartbeat>();
    auto timer = DispatchTimer::start(DispatchQueue::main(), 0, 1.0, owner, [](Heartbeat& h) { h.tick(); });
    env.advance(1);
    EXPECT_EQ(owner->ticks, 2);
    std::weak_ptr<Heartbeat> weak = owner;
    owner.reset();
    EXPECT_TRUE(weak.expired());  // the timer did not keep it alive
    env.advance(1);
    EXPECT_TRUE(timer->isCancelled());  // and stopped itself once it was gone
}

TEST_F(VirtualTimeTest, OneShotDispatchTimerAndReschedule) {
    Times times;
    auto timer = DispatchTimer::create(DispatchQueue::main());
    timer->setEventHandler([&] { times.add(now()); });
    timer->setTimer(2.0, 0);
    timer->resume();
    env.advance(1);
    timer->setTimer(2.0, 0);  // re-set: the grid starts again now
    env.advance(5);
    EXPECT_EQ(times.get(), (std::vector<double>{3.0}));
}

TEST_F(VirtualTimeTest, RunLoopTimerOnTheMainLoopFiresAfterEachInterval) {
    Times times;
    auto timer = platform::Timer::scheduled(1.0, true, [&](platform::Timer&) { times.add(now()); });
    env.advance(3);
    EXPECT_EQ(times.get(), (std::vector<double>{1, 2, 3}));
    timer->invalidate();
    env.advance(3);
    EXPECT_EQ(times.get().size(), 3u);
}

// A test that steps the clock by exactly a timer's interval sees a tick in every step, however
// many steps it takes: due times that add the interval up drift off the clock's own steps (0.1
// added a thousand times, or 1/30 s, which is no whole number of nanoseconds) and lose ticks.
TEST_F(VirtualTimeTest, StepsOfExactlyTheIntervalSeeATickEachAndEveryTime) {
    struct Kind {
        const char* name;
        std::function<std::function<void()>(double interval, std::atomic<int>& ticks)> start;  // returns a stop
    };
    const Kind kinds[] = {
        {"a repeating dispatch timer on the main queue",
         [](double interval, std::atomic<int>& ticks) -> std::function<void()> {
             auto timer = DispatchTimer::start(DispatchQueue::main(), interval, interval, [&ticks] { ++ticks; });
             return [timer] { timer->cancel(); };
         }},
        {"a repeating dispatch timer on a queue of its own",
         [](double interval, std::atomic<int>& ticks) -> std::function<void()> {
             auto timer = DispatchTimer::start(DispatchQueue::create("VirtualTimeTest.steps"), interval, interval,
                                               [&ticks] { ++ticks; });
             return [timer] { timer->cancel(); };
         }},
        {"a repeating run loop timer",
         [](double interval, std::atomic<int>& ticks) -> std::function<void()> {
             auto timer = platform::Timer::scheduled(interval, true, [&ticks](platform::Timer&) { ++ticks; });
             return [timer] { timer->invalidate(); };
         }},
        {"delayed work that hands itself on again",
         [](double interval, std::atomic<int>& ticks) -> std::function<void()> {
             auto stopped = std::make_shared<bool>(false);
             auto again = std::make_shared<std::function<void()>>();
             *again = [interval, &ticks, stopped, weak = std::weak_ptr<std::function<void()>>(again)] {
                 if (*stopped) return;
                 ++ticks;
                 if (auto self = weak.lock()) DispatchQueue::main()->after(interval, *self);
             };
             DispatchQueue::main()->after(interval, *again);
             return [again, stopped] { *stopped = true; };
         }},
    };
    struct Steps {
        double interval;
        int count;
    };
    for (const Steps steps : {Steps{0.1, 1000}, Steps{1.0 / 30, 600}, Steps{1.0 / 60, 600}, Steps{0.15, 400}}) {
        for (const auto& kind : kinds) {
            std::atomic<int> ticks{0};
            const auto stop = kind.start(steps.interval, ticks);
            int lateAt = 0;
            for (int step = 1; step <= steps.count && !lateAt; ++step) {
                env.advance(steps.interval);
                if (ticks != step) lateAt = step;
            }
            stop();
            EXPECT_EQ(lateAt, 0) << kind.name << ", every " << steps.interval << " s: " << ticks
                                 << " ticks in step " << lateAt;
        }
    }
}

struct Pad {
    Times* times;
    double t0;
    void longPress(platform::Timer&) { times->add(Clock::uptime() - t0); }
};

TEST_F(VirtualTimeTest, RunLoopTimerWithAWeakTargetStopsWhenTheTargetIsGone) {
    Times times;
    auto pad = std::make_shared<Pad>(Pad{&times, t0});
    auto timer = platform::Timer::scheduled(0.15, pad, &Pad::longPress, true);
    env.advance(0.3);
    EXPECT_EQ(times.get().size(), 2u);
    pad.reset();
    env.advance(0.15);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(VirtualTimeTest, TimersOnAnotherThreadsRunLoopFireThereAtTheirOwnTime) {
    // A long-lived thread that runs its loop for ever, kept alive by a port.
    auto loopReady = std::make_shared<platform::DispatchSemaphore>();
    auto shared = platform::Thread::detach(
        [loopReady] {
            auto loop = platform::RunLoop::current();
            loop->addSource(platform::RunLoopSource::port(), platform::RunLoop::kDefaultMode);
            loopReady->signal();
            loop->run();
        },
        "SharedThread");
    ASSERT_TRUE(loopReady->wait());
    Times times;
    std::atomic<bool> onThatThread{true};
    std::shared_ptr<platform::Timer> timer;
    shared->perform(
        [&] {
            timer = platform::Timer::scheduled(1.0, true, [&](platform::Timer&) {
                if (platform::Thread::current() != shared) onThatThread = false;
                times.add(now());
            });
        },
        true);
    env.advance(3);
    EXPECT_EQ(times.get(), (std::vector<double>{1, 2, 3}));
    EXPECT_TRUE(onThatThread);
    shared->perform([&] { timer->invalidate(); }, true);
    shared->runLoop()->stop();
    shared->join();
    EXPECT_TRUE(shared->isFinished());
}

TEST_F(VirtualTimeTest, WaitsTimeOutOnVirtualTime) {
    Times times;
    auto q = DispatchQueue::create("Watchdog.queue");
    platform::DispatchSemaphore sem;
    q->async([&] {
        // Three 0.5 s waits that nobody signals, as a watchdog does.
        for (int i = 0; i < 3; ++i) {
            if (!sem.wait(0.5)) times.add(now());
        }
        platform::Thread::sleepFor(1.0);
        times.add(now());
    });
    env.advance(2.4);
    EXPECT_EQ(times.get(), (std::vector<double>{0.5, 1.0, 1.5}));
    env.advance(0.1);
    EXPECT_EQ(times.get(), (std::vector<double>{0.5, 1.0, 1.5, 2.5}));
}

TEST_F(VirtualTimeTest, WorkHandedOnByDueWorkRunsBeforeTimeMovesOn) {
    // A timer on one queue hands work to another queue and then to the main queue; all of it runs
    // at the tick's time.
    Times times;
    auto a = DispatchQueue::create("VirtualTimeTest.a");
    auto b = DispatchQueue::create("VirtualTimeTest.b");
    auto timer = DispatchTimer::start(a, 1.0, 1.0, [&] {
        b->async([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // real work takes real time
            DispatchQueue::main()->async([&] { times.add(now()); });
        });
    });
    env.advance(3);
    EXPECT_EQ(times.get(), (std::vector<double>{1, 2, 3}));
}

TEST_F(VirtualTimeTest, MainThreadWaitingForADateMovesTheClockItself) {
    // Running the main loop until a date (as "run the main loop in slices until finished" does)
    // lets the virtual clock move to each due timer in turn.
    Times times;
    auto timer = platform::Timer::scheduled(0.3, true, [&](platform::Timer&) { times.add(now()); });
    bool finished = false;
    DispatchQueue::main()->after(1.0, [&] { finished = true; });
    while (!finished) platform::RunLoop::main()->runUntil(Clock::dateAfter(0.1));
    // The slice in which the work ran ends about 0.1 s later (dates carry sub-microsecond rounding).
    EXPECT_GE(now(), 1.0);
    EXPECT_LT(now(), 1.1 + 1e-5);
    const auto v = times.get();
    ASSERT_GE(v.size(), 3u);
    EXPECT_NEAR(v[2], 0.9, 1e-9);
    timer->invalidate();

    const double before = now();
    platform::Thread::sleepFor(2.0);  // a sleep on the main thread moves it as well
    EXPECT_NEAR(now(), before + 2.0, 1e-9);
}

TEST_F(VirtualTimeTest, DelayedPerformRequestsCanBeCancelledByTargetAndSelector) {
    auto loop = platform::RunLoop::main();
    int target = 0;
    std::vector<std::string> ran;
    loop->performAfterDelay(&target, "close", 5.0, [&] { ran.push_back("close"); });
    loop->performAfterDelay(&target, "dock", 5.0, [&] { ran.push_back("dock"); });
    loop->performAfterDelay(&target, "close", 6.0, [&] { ran.push_back("close again"); });
    env.advance(1);
    EXPECT_EQ(loop->cancelPerformRequests(&target, "close"), 2u);
    env.advance(10);
    EXPECT_EQ(ran, (std::vector<std::string>{"dock"}));
}

TEST(VirtualClockForeignWaits, BlockingOutsideThePlatformWaitsNeedsAScopeOrHoldsTheClockBack) {
    platform::testing::TestEnvironment::Options options;
    options.clock.settleLimitSeconds = 0.05;
    platform::testing::TestEnvironment env(options);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto reader = DispatchQueue::create("VirtualClockForeignWaits.reader");
    std::atomic<int> reads{0};
    auto readOne = [&](bool scoped) {
        reader->async([&, scoped] {
            char c;
            if (scoped) {
                platform::ForeignWaitScope scope;
                ASSERT_EQ(read(fds[0], &c, 1), 1);
            } else {
                ASSERT_EQ(read(fds[0], &c, 1), 1);
            }
            ++reads;
        });
    };

    readOne(true);
    EXPECT_TRUE(env.clock().settle());  // the blocked reader does not count as busy
    bool fired = false;
    DispatchQueue::main()->after(1.0, [&] { fired = true; });
    env.advance(1.0);
    EXPECT_TRUE(fired);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    ASSERT_TRUE(env.runUntil([&] { return reads == 1; }));

    readOne(false);
    EXPECT_FALSE(env.clock().settle());  // gives up after the settle limit, with a warning
    ASSERT_EQ(write(fds[1], "y", 1), 1);
    ASSERT_TRUE(env.runUntil([&] { return reads == 2; }));
    EXPECT_TRUE(env.clock().settle());
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
