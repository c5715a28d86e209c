// The main-queue watch that the hostile-input tests lean on: a main thread that works, or that is
// blocked, holds the queue and is counted; a main thread that answers at once is not, nor one that
// waits in a step the test marks as its own.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "tests/support/MainQueueWatch.h"
#include "tests/support/ThreadCPUTime.h"

namespace {

TEST(MainQueueWatchTest, WorkAndBlockingOnTheMainThreadCountQuietTurnsDoNot) {
    platform::testing::TestEnvironment env;
    const struct {
        const char* name;
        void (*hold)();  // what a block on the main queue does
        bool counted;
    } cases[] = {
        {"nothing", [] {}, false},
        {"work",  // 0.3 s of the thread's CPU time, however long a busy machine makes that
         [] {
             const double until = testsupport::threadCPUSeconds() + 0.3;
             while (testsupport::threadCPUSeconds() < until) {
             }
         },
         true},
        {"a blocked wait", [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::MainQueueWatch watch;
        // Let the watch's first block through, then hold the queue.
        env.runUntil([] { return false; }, 0.05);
        bool done = false;
        platform::DispatchQueue::main()->async([&] {
            c.hold();
            done = true;
        });
        ASSERT_TRUE(env.runUntil([&] { return done; }, 60));
        env.runUntil([] { return false; }, 0.05);
        if (c.counted)
            EXPECT_GE(watch.longestHold(), 0.25);
        else
            EXPECT_LT(watch.longestHold(), 0.25);
    }
}

// The test's own step on the main thread (handing a simulated peer a message and waiting for it)
// holds back the watch's block but is not counted; the same wait outside it is, and so is a hold
// after the step within one wait of the block.
TEST(MainQueueWatchTest, TheTestsOwnStepsAreNotCounted) {
    platform::testing::TestEnvironment env;
    const auto wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    const struct {
        const char* name;
        bool stepIsUnwatched;
        bool heldAfterTheStep;
        bool counted;
    } cases[] = {
        {"an unwatched step", true, false, false},
        {"the same wait, watched", false, false, true},
        {"an unwatched step and a hold after it", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::MainQueueWatch watch;
        env.runUntil([] { return false; }, 0.05);
        // The watch's next block is posted while the step runs, and waits for it.
        if (c.stepIsUnwatched)
            watch.unwatched(wait);
        else
            wait();
        if (c.heldAfterTheStep) wait();
        env.runUntil([] { return false; }, 0.05);
        if (c.counted)
            EXPECT_GE(watch.longestHold(), 0.25);
        else
            EXPECT_LT(watch.longestHold(), 0.25);
    }
}

}  // namespace
