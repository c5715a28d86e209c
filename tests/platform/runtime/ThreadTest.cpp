// Threads (names, thread-local storage, perform, join), the main role, and the locks.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchSemaphore.h"
#include "platform/runtime/Locks.h"
#include "platform/runtime/Thread.h"
#include "platform/runtime/testing/TestEnvironment.h"

using platform::Thread;

namespace {

// Keeps a test environment alive around each test, so the test thread has the main role and sleeps
// follow the virtual clock.
struct ThreadTest : ::testing::Test {
    platform::testing::TestEnvironment env;
};

TEST_F(ThreadTest, TheTestThreadHoldsTheMainRole) {
    EXPECT_TRUE(Thread::isMainThread());
    EXPECT_EQ(Thread::mainThread(), Thread::current());
    EXPECT_EQ(Thread::current()->runLoop(), platform::RunLoop::main());
    // Starts as true, so the false expected below can only come from the other thread's answer;
    // `adopted` does the same.
    std::atomic<bool> elsewhere{true};
    std::thread([&] { elsewhere = Thread::isMainThread(); }).join();
    EXPECT_FALSE(elsewhere);
    // The role is not taken from a live holder.
    std::atomic<bool> adopted{true};
    std::thread([&] { adopted = Thread::adoptMainRole(); }).join();
    EXPECT_FALSE(adopted);
}

TEST_F(ThreadTest, NamedThreadsHaveTheirOwnStorageAndOsName) {
    // Plain variables are enough: the thread writes them, and the test reads them after join().
    std::string osName, platformName;
    platform::Value stored;
    auto t = Thread::create(
        [&] {
            char buf[32] = {};
            // Asks the system for the name, not the platform's Thread, to check that the name was
            // really passed on.
            pthread_getname_np(pthread_self(), buf, sizeof buf);
            osName = buf;
            platformName = Thread::current()->name();
            Thread::current()->threadDictionary()["key"] = platform::Value("mine");
            stored = Thread::current()->threadDictionary()["key"];
        },
        "BlockMonitorThread");
    EXPECT_FALSE(t->isExecuting());
    t->start();
    t->join();
    EXPECT_TRUE(t->isFinished());
    // The platform keeps all 18 characters, while the system's copy below is cut to the first 15.
    EXPECT_EQ(platformName, "BlockMonitorThread");
    EXPECT_EQ(osName, "BlockMonitorThr");  // the kernel keeps 15 bytes
    EXPECT_EQ(stored, platform::Value("mine"));
    // Uses find() because operator[] would insert the key and so spoil the check that this
    // thread's dictionary has no such entry.
    EXPECT_TRUE(Thread::current()->threadDictionary().find("key") ==
                Thread::current()->threadDictionary().end());
}

TEST_F(ThreadTest, CancelIsAFlagTheBodyChecks) {
    std::atomic<int> passes{0};
    auto t = Thread::detach([&] {
        while (!Thread::current()->isCancelled()) {
            ++passes;
            Thread::sleepFor(1.0);
        }
    });
    env.advance(3);
    EXPECT_EQ(passes.load(), 4);  // at 0, 1, 2 and 3 s
    t->cancel();
    // The body is in the sleep that runs from 3 s to 4 s, and the flag is looked at between
    // sleeps. This step lets it wake, see the flag and leave its loop before the join.
    env.advance(1);
    t->join();
    EXPECT_TRUE(t->isFinished());
}

TEST_F(ThreadTest, PerformOnAThreadWithWaitRunsThereBeforeReturning) {
    platform::DispatchSemaphore ready;
    auto t = Thread::detach(
        [&] {
            auto loop = platform::RunLoop::current();
            // Without a source in its mode, run() would return at once and the thread would end
            // before perform() could use it.
            loop->addSource(platform::RunLoopSource::port(), platform::RunLoop::kDefaultMode);
            ready.signal();
            loop->run();
        },
        "LoggingClient.writer");
    ready.wait();
    std::shared_ptr<Thread> ranOn;
    // The `true` makes the call wait. `ranOn` is a plain pointer read on the next line, so the
    // block must have finished by then.
    t->perform([&] { ranOn = Thread::current(); }, true);
    EXPECT_EQ(ranOn, t);
    t->runLoop()->stop();
    t->join();
}

TEST(Locks, RecursiveMutexReentersAndSpinLockExcludes) {
    platform::RecursiveMutex recursive;
    {
        std::lock_guard a(recursive);
        std::lock_guard b(recursive);
        // A third level on the same thread. It has no guard, so it needs its own unlock; the two
        // guards release the other levels.
        EXPECT_TRUE(recursive.tryLock());
        recursive.unlock();
    }
    platform::SpinLock spin;
    long counter = 0;  // guarded by `spin`
    std::vector<std::thread> threads;
    // Four threads add 20000 each, 80000 in all. If two of them were in the guarded section
    // together, additions could get lost and the total would fall short.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                std::lock_guard lk(spin);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
    platform::Mutex mutex;
    EXPECT_TRUE(mutex.tryLock());
    // Unlike the recursive mutex above, a plain one refuses its own holder. The failed attempt
    // takes nothing, so a single unlock is enough.
    EXPECT_FALSE(mutex.tryLock());
    mutex.unlock();
}

}  // namespace
