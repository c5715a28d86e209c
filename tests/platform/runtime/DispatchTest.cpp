// Dispatch queues, semaphores, groups and operation queues: order, threads and hand-over.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runtime/DispatchGroup.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchSemaphore.h"
#include "platform/runtime/OperationQueue.h"
#include "platform/runtime/Thread.h"
#include "platform/runtime/testing/TestEnvironment.h"

using platform::DispatchGroup;
using platform::DispatchQueue;
using platform::DispatchSemaphore;

namespace {

// gtest builds a fresh fixture for each test, so every test gets its own environment. The test
// body itself counts as the main thread, and blocks queued for that thread run when the body calls
// runUntil or runPending.
struct DispatchTest : ::testing::Test {
    platform::testing::TestEnvironment env;
};

TEST_F(DispatchTest, MainQueueRunsWorkFromOtherThreadsInOrderOnTheMainThread) {
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::vector<int>> seen(kThreads);  // touched on the main thread only
    std::atomic<int> offMain{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([t, &seen, &offMain] {
            for (int i = 0; i < kEach; ++i) {
                DispatchQueue::main()->async([t, i, &seen, &offMain] {
                    if (!DispatchQueue::isMainThread()) ++offMain;
                    seen[t].push_back(i);
                });
            }
        });
    }
    // Joining first is fine because async only queues: the posters finish while the main thread is
    // blocked here and runs nothing. All 800 blocks (4 posters times 200) are then run by
    // runUntil.
    for (auto& p : posters) p.join();
    ASSERT_TRUE(env.runUntil([&] {
        size_t n = 0;
        for (auto& s : seen) n += s.size();
        return n == kThreads * kEach;
    }));
    EXPECT_EQ(offMain.load(), 0);
    for (const auto& s : seen) {
        std::vector<int> expected(kEach);
        for (int i = 0; i < kEach; ++i) expected[i] = i;
        EXPECT_EQ(s, expected);  // each poster's blocks in its posting order
    }
}

TEST_F(DispatchTest, PerformOnMainThreadRunsInlineOnTheMainThreadAndLaterFromElsewhere) {
    bool ran = false;
    platform::performOnMainThread([&] { ran = true; });
    EXPECT_TRUE(ran);  // before returning: its effects are visible at once

    std::atomic<bool> returned{false}, ranOnMain{false}, ranBeforeReturn{false};
    std::thread other([&] {
        platform::performOnMainThread([&] {
            ranBeforeReturn = !returned.load();
            ranOnMain = DispatchQueue::isMainThread();
        });
        returned = true;
    });
    // The main thread is blocked in this join and cannot run queued blocks, so the call in the
    // other thread has to return without waiting for its block. The block runs later, inside
    // runUntil, which is why ranBeforeReturn must stay false.
    other.join();
    EXPECT_TRUE(returned);
    ASSERT_TRUE(env.runUntil([&] { return ranOnMain.load(); }));
    EXPECT_FALSE(ranBeforeReturn);
}

TEST_F(DispatchTest, SerialQueueKeepsOrderAndNeverOverlaps) {
    auto q = DispatchQueue::create("DispatchTest.serial");
    std::vector<int> order;
    std::atomic<int> inside{0}, overlaps{0};
    for (int i = 0; i < 1000; ++i) {
        auto block = [&, i] {
            // fetch_add returns the previous value, so anything but 0 means another block is
            // between its add and its sub. The plain vector has no lock and relies on the queue's
            // own serial order.
            if (inside.fetch_add(1) != 0) ++overlaps;
            order.push_back(i);
            inside.fetch_sub(1);
        };
        // Every hundredth block (99, 199 and so on) goes in with sync, which must take its turn
        // behind the 99 async blocks queued before it rather than overtake them.
        if (i % 100 == 99)
            q->sync(block);
        else
            q->async(block);
    }
    // An empty sync block works as a barrier: it returns only after everything queued earlier has
    // run, so order can be read without a lock.
    q->sync([] {});
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
    EXPECT_EQ(overlaps.load(), 0);
}

TEST_F(DispatchTest, QueuesSharingASerialTargetNeverRunAtTheSameTime) {
    auto target = DispatchQueue::create("DispatchTest.target");
    // Each queue is serial by itself, but only the shared target keeps blocks of a and b apart.
    // Blocks are also put on the target directly, so all three sources compete for it.
    auto a = DispatchQueue::create("DispatchTest.a", DispatchQueue::Attributes::Serial, target);
    auto b = DispatchQueue::create("DispatchTest.b", DispatchQueue::Attributes::Serial, target);
    std::atomic<int> inside{0}, overlaps{0};
    auto group = DispatchGroup::create();
    for (int i = 0; i < 300; ++i) {
        for (auto& q : {a, b, target}) {
            group->async(q, [&] {
                if (inside.fetch_add(1) != 0) ++overlaps;
                // Giving up the processor while inside makes an overlap more likely to show up.
                std::this_thread::yield();
                inside.fetch_sub(1);
            });
        }
    }
    EXPECT_TRUE(group->wait());
    EXPECT_EQ(overlaps.load(), 0);
}

TEST_F(DispatchTest, SyncOnTheQueueItselfRunsInlineInsteadOfDeadlocking) {
    auto q = DispatchQueue::create("DispatchTest.reentrant");
    auto inner = DispatchQueue::create("DispatchTest.inner", DispatchQueue::Attributes::Serial, q);
    std::vector<std::string> steps;
    q->sync([&] {
        steps.push_back("outer");
        q->sync([&] { steps.push_back("same queue"); });
        // Queued while q is still busy with the outer block. Since inner runs on q, this block
        // cannot start until the outer one returns, so it comes after "same queue".
        inner->async([&] { steps.push_back("inner later"); });
    });
    // This sync waits behind the async block already on inner, which fixes the place of "inner
    // later" in the list.
    inner->sync([&] {
        // Running on `inner` also means running on its target.
        q->sync([&] { steps.push_back("target from inner"); });
    });
    DispatchQueue::main()->sync([&] { steps.push_back("main from main"); });
    EXPECT_EQ(steps, (std::vector<std::string>{"outer", "same queue", "inner later", "target from inner",
                                               "main from main"}));
}

TEST_F(DispatchTest, QueueSpecificValuesAreFoundThroughTargets) {
    // Only the address serves as the key; the value is not read. Being static, it keeps that
    // address for the whole run.
    static const char key = 0;
    int marker = 1;
    auto task = DispatchQueue::create("DispatchTest.taskQueue");
    auto child = DispatchQueue::create("DispatchTest.child", DispatchQueue::Attributes::Serial, task);
    task->setSpecific(&key, &marker);
    EXPECT_EQ(task->specific(&key), &marker);
    EXPECT_EQ(DispatchQueue::getSpecific(&key), nullptr);  // the test thread is not on that queue
    void* onTask = nullptr;
    void* onChild = nullptr;
    // Starts non-null so that the final null check proves the block ran and found nothing.
    void* onOther = &marker;
    task->sync([&] { onTask = DispatchQueue::getSpecific(&key); });
    child->sync([&] { onChild = DispatchQueue::getSpecific(&key); });
    DispatchQueue::create("DispatchTest.other")->sync([&] { onOther = DispatchQueue::getSpecific(&key); });
    EXPECT_EQ(onTask, &marker);
    EXPECT_EQ(onChild, &marker);
    EXPECT_EQ(onOther, nullptr);
}

TEST_F(DispatchTest, CurrentQueueAndLabels) {
    auto q = DispatchQueue::create("DefaultTCPManager.defaultParsingQueue");
    EXPECT_EQ(q->label(), "DefaultTCPManager.defaultParsingQueue");
    EXPECT_TRUE(q->isSerial());
    // Outside any block, the test body counts as running on the main queue.
    EXPECT_EQ(DispatchQueue::current(), DispatchQueue::main());
    std::shared_ptr<DispatchQueue> seen;
    bool current = false;
    q->sync([&] {
        seen = DispatchQueue::current();
        current = q->isCurrent();
    });
    EXPECT_EQ(seen, q);
    EXPECT_TRUE(current);
    // Being current ends with the block: back in the test body, q is no longer the current queue.
    EXPECT_FALSE(q->isCurrent());
}

TEST_F(DispatchTest, GlobalQueuesRunBlocksConcurrently) {
    // Two blocks that each wait for the other can only finish on two threads at once.
    DispatchSemaphore aReady, bReady;
    auto group = DispatchGroup::create();
    std::atomic<bool> aOk{false}, bOk{false};
    group->async(DispatchQueue::global(), [&] {
        aReady.signal();
        // The timeout turns a lack of concurrency into a failed check instead of a hang: if the
        // blocks ran one after the other, the first would give up and leave its flag false.
        aOk = bReady.wait(5.0);
    });
    group->async(DispatchQueue::global(DispatchQueue::Priority::High), [&] {
        bReady.signal();
        bOk = aReady.wait(5.0);
    });
    EXPECT_TRUE(group->wait());
    EXPECT_TRUE(aOk);
    EXPECT_TRUE(bOk);
}

TEST_F(DispatchTest, SuspendedQueueHoldsItsBlocksUntilResumed) {
    auto q = DispatchQueue::create("DispatchTest.suspended");
    std::atomic<int> ran{0};
    q->suspend();
    q->async([&] { ++ran; });
    env.runPending();  // a suspended queue does not keep the clock waiting
    EXPECT_EQ(ran.load(), 0);
    // The held block is still counted as pending, so it was kept and not discarded.
    EXPECT_EQ(q->pendingCount(), 1u);
    q->resume();
    // Queued behind the held block, so its return means that block has run.
    q->sync([] {});
    EXPECT_EQ(ran.load(), 1);
}

TEST_F(DispatchTest, OnceRunsExactlyOnceUnderConcurrentFirstCalls) {
    platform::DispatchOnce once;
    std::atomic<int> runs{0};
    auto group = DispatchGroup::create();
    for (int i = 0; i < 16; ++i)
        group->async(DispatchQueue::global(), [&] {
            once([&] {
                // Keeps the first call open long enough for other callers to arrive while it is
                // still running, the case in which they have to wait and not run it again.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++runs;
            });
            EXPECT_TRUE(once.done());  // every caller returns after it has finished
        });
    group->wait();
    EXPECT_EQ(runs.load(), 1);
}

TEST_F(DispatchTest, SemaphoreReleasesWaitersInOrderAndCounts) {
    // The count starts at 2, so two waits succeed at once and the third fails. The signal raises
    // it to 1 and the following wait takes it without blocking.
    DispatchSemaphore sem(2);
    EXPECT_TRUE(sem.wait(0));
    EXPECT_TRUE(sem.wait(0));
    EXPECT_FALSE(sem.wait(0));
    EXPECT_FALSE(sem.signal());  // nobody waiting: the count goes up
    EXPECT_TRUE(sem.wait());

    std::vector<int> order;
    std::mutex m;
    DispatchSemaphore gate;
    auto group = DispatchGroup::create();
    for (int i = 0; i < 3; ++i) {
        // Each waiter has its own queue, since a blocked one would hold up the others on a shared
        // serial queue.
        auto q = DispatchQueue::create("DispatchTest.waiter");
        group->async(q, [&, i] {
            gate.wait();
            std::lock_guard lk(m);
            order.push_back(i);
        });
        // Let waiter i block before the next one arrives.
        env.runPending();
    }
    for (int i = 0; i < 3; ++i) {
        // True here, unlike above, because a waiter was released.
        EXPECT_TRUE(gate.signal());
        // Lets the released waiter record its number before the next is released; otherwise two
        // could race for the mutex and the order would prove nothing.
        env.runPending();
    }
    group->wait();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST_F(DispatchTest, GroupNotifiesOnceEmptyAndWaitTimesOut) {
    auto group = DispatchGroup::create();
    bool notified = false;
    // Makes the group non-empty without any block, so the notification is held and wait has
    // something to time out on.
    group->enter();
    group->notify(DispatchQueue::main(), [&] { notified = true; });
    EXPECT_FALSE(group->wait(1.0));  // times out on the virtual clock
    env.runPending();
    EXPECT_FALSE(notified);
    group->leave();
    group->leave();  // unbalanced: ignored
    env.runPending();
    EXPECT_TRUE(notified);
    // Also shows that the extra leave did not upset the count: the group is simply empty.
    EXPECT_TRUE(group->wait(0));
}

TEST_F(DispatchTest, OperationQueueWithOneAtATimeRunsInOrder) {
    auto q = platform::OperationQueue::create("DispatchTest.operations");
    // With a limit of one, operations run in the order added, and the unlocked vector below
    // depends on that.
    q->setMaxConcurrentOperationCount(1);
    std::vector<int> order;
    std::atomic<int> inside{0}, overlaps{0};
    std::shared_ptr<platform::OperationQueue> current;
    for (int i = 0; i < 50; ++i)
        q->addOperation([&, i] {
            if (inside.fetch_add(1) != 0) ++overlaps;
            order.push_back(i);
            // Written inside the first operation and read only after the wait below, so it needs
            // no lock.
            if (i == 0) current = platform::OperationQueue::currentQueue();
            inside.fetch_sub(1);
        });
    q->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(q->operationCount(), 0u);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(current, q);
    EXPECT_EQ(platform::OperationQueue::currentQueue(), platform::OperationQueue::mainQueue());

    bool onMain = false;
    platform::OperationQueue::mainQueue()->addOperation([&] { onMain = DispatchQueue::isMainThread(); });
    // The operation on the main queue gets its chance to run here, before the flag is checked.
    env.runPending();
    EXPECT_TRUE(onMain);
}

}  // namespace
