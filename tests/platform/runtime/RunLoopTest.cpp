// Run loops: the activities of an iteration in the platform's order, modes, stop and sources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchSemaphore.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Thread.h"
#include "platform/runtime/Timer.h"
#include "platform/runtime/testing/TestEnvironment.h"

using platform::Clock;
using platform::RunLoop;
using platform::RunLoopActivity;
using platform::RunLoopObserver;

namespace {

// GoogleTest builds a new fixture for each test, so the log starts empty. Members are destroyed in
// reverse order, so the observer goes before the environment that was set up ahead of it.
struct RunLoopTest : ::testing::Test {
    platform::testing::TestEnvironment env;
    std::vector<std::string> log;
    // Created here but attached to no loop: each test that wants the log picks the mode. The
    // callback holds a bare `this`, so those tests remove the observer before the fixture goes
    // away.
    std::shared_ptr<RunLoopObserver> observer = RunLoopObserver::create(
        RunLoopActivity::AllActivities, true, 0,
        [this](RunLoopObserver&, RunLoopActivity a) { log.push_back(platform::toString(a)); });
};

TEST_F(RunLoopTest, ObserversSeeOneIterationInOrderAroundAPostedBlockAndATimer) {
    auto loop = RunLoop::main();
    loop->addObserver(observer, RunLoop::kDefaultMode);
    auto timer =
        platform::Timer::scheduled(1.0, false, [this](platform::Timer&) { log.push_back("[timer]"); });
    // Queued before the loop runs, so the first iteration already has work and does not wait.
    loop->perform([this] { log.push_back("[block]"); });

    // The limit lies 0.5 s past the timer, which leaves room for a third iteration. The block runs
    // at 0 s, the second wait ends at 1.0 s for the timer, and the third ends at 1.5 s with the
    // exit.
    loop->runUntil(Clock::dateAfter(1.5));
    const std::vector<std::string> expected{
        "entry",
        // first iteration: the posted block runs among the sources, so the loop does not sleep
        "before timers", "before sources", "[block]",
        // second: nothing to do until the timer; it fires after the loop wakes up
        "before timers", "before sources", "before waiting", "after waiting", "[timer]",
        // third: sleeps until the limit date
        "before timers", "before sources", "before waiting", "after waiting", "exit"};
    // Compares the whole log, so a missing, extra or misplaced activity fails the test as well.
    EXPECT_EQ(log, expected);
    loop->removeObserver(observer, RunLoop::kDefaultMode);
}

TEST_F(RunLoopTest, RunModeReturnsAfterTheFirstHandledSourceAndMainQueueWorkSkipsTheWait) {
    auto loop = RunLoop::main();
    // Added under the common modes while the run below is in the default mode, so the entries in
    // the log also show that the default mode is one of the common ones.
    loop->addObserver(observer, RunLoop::kCommonModes);
    platform::DispatchQueue::main()->async([this] { log.push_back("[main queue]"); });
    // The limit is the distant future, so the call can return here only because it handled
    // something. The queued block counts as that, which is why the log holds no waiting activities
    // and no second iteration.
    EXPECT_TRUE(loop->runMode(RunLoop::kDefaultMode, Clock::kDistantFuture));
    EXPECT_EQ(log,
              (std::vector<std::string>{"entry", "before timers", "before sources", "[main queue]", "exit"}));
    loop->removeObserver(observer, RunLoop::kCommonModes);
}

TEST_F(RunLoopTest, ANonRepeatingObserverIsCalledOnce) {
    int calls = 0;
    auto once = RunLoopObserver::create(RunLoopActivity::BeforeWaiting, false, 0,
                                        [&](RunLoopObserver&, RunLoopActivity) { ++calls; });
    RunLoop::main()->addObserver(once, RunLoop::kDefaultMode);
    // Neither run has anything to do but wait until its limit, so an observer that stayed
    // registered would be called again in the second run.
    RunLoop::main()->runUntil(Clock::dateAfter(0.5));
    RunLoop::main()->runUntil(Clock::dateAfter(0.5));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(once->isValid());
}

TEST_F(RunLoopTest, ObserversRunByOrder) {
    std::vector<int> calls;
    auto late = RunLoopObserver::create(RunLoopActivity::Entry, true, 10,
                                        [&](RunLoopObserver&, RunLoopActivity) { calls.push_back(10); });
    auto early = RunLoopObserver::create(RunLoopActivity::Entry, true, -5,
                                         [&](RunLoopObserver&, RunLoopActivity) { calls.push_back(-5); });
    // Added in the opposite order to the expected one: running by insertion would give 10, -5,
    // while running by ascending order value gives -5, 10.
    RunLoop::main()->addObserver(late, RunLoop::kDefaultMode);
    RunLoop::main()->addObserver(early, RunLoop::kDefaultMode);
    RunLoop::main()->runUntil(Clock::dateAfter(0.1));
    EXPECT_EQ(calls, (std::vector<int>{-5, 10}));
    // Both callbacks refer to the local `calls`, and the main loop can outlive this function, so
    // they are invalidated before it returns.
    late->invalidate();
    early->invalidate();
}

TEST_F(RunLoopTest, TimersFireOnlyInTheirModes) {
    const RunLoop::Mode tracking = "TrackingRunLoopMode";
    auto loop = RunLoop::main();
    std::vector<std::string> fired;
    auto inDefault =
        platform::Timer::create(0.1, false, [&](platform::Timer&) { fired.push_back("default"); });
    auto inTracking =
        platform::Timer::create(0.1, false, [&](platform::Timer&) { fired.push_back("tracking"); });
    auto inCommon = platform::Timer::create(0.1, true, [&](platform::Timer&) { fired.push_back("common"); });
    // All three timers are first due at 0.1 s, so which of them fires in a run depends on the mode
    // alone.
    loop->addTimer(inDefault, RunLoop::kDefaultMode);
    loop->addTimer(inTracking, tracking);
    loop->addTimer(inCommon, RunLoop::kCommonModes);

    loop->runInMode(tracking, 0.15, false);  // not a common mode yet
    EXPECT_EQ(fired, (std::vector<std::string>{"tracking"}));
    // Also takes in timers that were added to the common modes earlier: `inCommon` becomes
    // eligible in the tracking mode without being added again.
    loop->addCommonMode(tracking);
    fired.clear();
    // Runs from 0.15 s to about 0.19 s. The common timer, due since 0.1 s, fires once, and the
    // limit comes before 0.2 s, its next multiple of the interval.
    loop->runInMode(tracking, 0.04, false);  // the common timer is overdue; nothing else is due
    EXPECT_EQ(fired, (std::vector<std::string>{"common"}));
    fired.clear();
    loop->runInMode(RunLoop::kDefaultMode, 0.05, false);  // the default timer is long overdue
    // Looks at the first entry alone, because the repeating common timer may fire in this run too.
    EXPECT_EQ(fired.front(), "default");
    inCommon->invalidate();
}

TEST_F(RunLoopTest, ALoopWithNothingInItsModeDoesNotRunAndAPortKeepsItRunningUntilStopped) {
    platform::DispatchSemaphore done;
    std::atomic<bool> emptyReturnedAtOnce{false};
    std::shared_ptr<RunLoop> workerLoop;
    platform::DispatchSemaphore ready;
    auto worker = platform::Thread::detach(
        [&] {
            auto loop = RunLoop::current();
            // With no source or timer in the mode, runMode returns false without waiting. If it
            // did wait, the distant limit would hold the worker here and `ready` would not be
            // signalled.
            emptyReturnedAtOnce = !loop->runMode(RunLoop::kDefaultMode, Clock::kDistantFuture);
            loop->addSource(platform::RunLoopSource::port(), RunLoop::kDefaultMode);
            // Written before the signal and read by the test thread after its wait on `ready`, so
            // the semaphore orders the two accesses to this plain pointer.
            workerLoop = loop;
            ready.signal();
            loop->run();  // only stop() ends it
            done.signal();
        },
        "RunLoopTest.worker");
    ASSERT_TRUE(ready.wait());
    EXPECT_TRUE(emptyReturnedAtOnce);
    // A long stretch of virtual time must not end the loop. The zero timeout below just polls
    // `done`, which would have been signalled had run() returned.
    env.advance(100);
    EXPECT_FALSE(done.wait(0));
    workerLoop->stop();
    EXPECT_TRUE(done.wait());
    // The body captures the locals above by reference, so the thread has to be over before they go
    // out of scope.
    worker->join();
}

TEST_F(RunLoopTest, SignalledSourcesPerformOnTheLoopsThread) {
    auto loop = RunLoop::main();
    int performed = 0;
    auto source = platform::RunLoopSource::create([&] { ++performed; });
    loop->addSource(source, RunLoop::kDefaultMode);
    // Signals from a foreign thread that has ended before the loop is run. The handler changes a
    // plain int, which is sound because it runs on the loop's own thread and not on the signalling
    // one.
    std::thread([source] { source->signal(); }).join();
    ASSERT_TRUE(env.runUntil([&] { return performed == 1; }));
    source->invalidate();
    // A signal after invalidation must be ignored. The pending work is run afterwards so that a
    // wrongly kept signal would show up as a second call.
    source->signal();
    env.runPending();
    EXPECT_EQ(performed, 1);
    loop->removeSource(source, RunLoop::kDefaultMode);
}

TEST_F(RunLoopTest, StopEndsTheInnermostRunCall) {
    auto loop = RunLoop::main();
    // The port sits in a mode that is not run here, so it has no part in keeping the default mode
    // alive.
    loop->addSource(platform::RunLoopSource::port(), "RunLoopTest.mode");
    platform::DispatchQueue::main()->after(2.0, [loop] { loop->stop(); });
    // In the default mode the main queue keeps the main loop alive; it ends when stopped.
    loop->runUntil(Clock::dateAfter(10));
    // Stopping at 2 s and reaching the limit at 10 s both end the run; the elapsed virtual time
    // tells which one did.
    EXPECT_NEAR(env.elapsed(), 2.0, 1e-6);
}

}  // namespace
