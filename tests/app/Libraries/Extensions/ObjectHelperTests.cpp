// Thread and object helpers: main-thread hand-off, once-per-object, the safe handler's time window,
// keyboard observation, the shared thread and the system-version test.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/NSThread+Easy.h"
#include "platform/device/Device.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchSemaphore.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Thread.h"
#include "platform/runtime/testing/TestEnvironment.h"

namespace quendle {
namespace {

// Checks helpers that move work between threads and helpers that keep their state on a platform
// object. Most tests use a fresh test environment, which runs queued work when told to and moves
// the clock by hand, so nothing here sleeps to let a time window pass. Work queued for the main
// thread stays pending until the test drives the environment or a helper runs the loop itself.
// State kept on an object is separate for each object, which is why tests make new ones. The
// version table at the end needs no environment.
struct ObjectHelpers : ::testing::Test {
    platform::testing::TestEnvironment env;
};

TEST_F(ObjectHelpers, MainThreadWorkRunsInlineOnTheMainThreadAndLaterElsewhere) {
    bool ran = false;
    performBlockOnMainThread([&] { ran = true; });
    EXPECT_TRUE(ran);  // before the call returned

    // Both flags are atomic because they are shared between the main thread and another one.
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> returned{false};
    std::thread other([&] {
        performBlockOnMainThread([&] { ranOnMain = platform::Thread::isMainThread(); });
        returned = true;
    });
    // The join settles that the call returned without waiting for its block. The main thread was
    // blocked here and has not run its queue, so the block cannot have run yet.
    other.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(ranOnMain);  // queued, not yet run
    ASSERT_TRUE(env.runUntil([&] { return ranOnMain.load(); }));

    std::atomic<bool> global{false};
    performBlockOnDefaultGlobalQueue([&] { global = !platform::Thread::isMainThread(); });
    env.runPending();
    EXPECT_TRUE(global);
}

TEST_F(ObjectHelpers, PerformOnceRunsOncePerObject) {
    auto a = std::make_shared<platform::Object>();
    auto b = std::make_shared<platform::Object>();
    int runs = 0;
    // The flag has to be set before the block is called. Were it set afterwards, the nested call
    // would run as well and the count would not stay at 1.
    performOnce(*a, [&] {
        ++runs;
        performOnce(*a, [&] { ++runs; });  // re-entrant: the flag is already set
    });
    performOnce(*a, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(performOnceFlag(*a));
    EXPECT_FALSE(performOnceFlag(*b));
    performOnce(*b, [&] { ++runs; });
    EXPECT_EQ(runs, 2);
}

TEST_F(ObjectHelpers, SafeHandlerTimeWindow) {
    // Two calls are made gap seconds apart with the same duration. The second runs only when the
    // gap is strictly longer: 3.5 against 3.0 gives two runs, 3.0 against 3.0 gives one.
    struct Case {
        double gap;
        double duration;
        int expectedRuns;
    };
    const Case cases[] = {
        {1.0, 3.0, 1},
        {3.0, 3.0, 1},  // exactly the duration still suppresses
        {3.5, 3.0, 2},
        {0.5, 0.25, 2},
    };
    for (const auto& c : cases) {
        // The time of the last run is kept on the object, so a new object per case keeps one
        // window from reaching into the next.
        auto object = std::make_shared<platform::Object>();
        int runs = 0;
        performWithSafeHandler(*object, [&] { ++runs; }, c.duration);
        env.advance(c.gap);
        performWithSafeHandler(*object, [&] { ++runs; }, c.duration);
        EXPECT_EQ(runs, c.expectedRuns) << "gap " << c.gap;
    }
    // The default window is 3.0 s; an empty block changes nothing.
    auto object = std::make_shared<platform::Object>();
    int runs = 0;
    // An empty block leaves no date behind, so it does not open a window that would hold back the
    // real call after it.
    performWithSafeHandler(*object, nullptr);
    EXPECT_FALSE(safeHandlerDate(*object));
    performWithSafeHandler(*object, [&] { ++runs; });
    env.advance(3.0);
    performWithSafeHandler(*object, [&] { ++runs; });
    // The call at 3.0 s is suppressed and does not restart the window. The one at 3.001 s is
    // therefore measured from the first run and goes through, giving 2; a restarted window would
    // leave the count at 1.
    env.advance(0.001);
    performWithSafeHandler(*object, [&] { ++runs; });
    EXPECT_EQ(runs, 2);
    // The handler stays stored on the object after it has run.
    EXPECT_TRUE(safeHandler(*object));
}

TEST_F(ObjectHelpers, AttachedValuesAreObservable) {
    auto object = std::make_shared<platform::Object>();
    EXPECT_TRUE(extraUserInfo(*object).isNull());
    int changes = 0;
    auto observation = object->observe("extraUserInfo", platform::ObservingOptions::New,
                                       [&](platform::Object&, const platform::KeyValueChange&) { ++changes; });
    // The setter announces the change under the key "extraUserInfo", so an observer of that name
    // is told once.
    setExtraUserInfo(*object, Value("info"));
    EXPECT_EQ(extraUserInfo(*object), Value("info"));
    EXPECT_EQ(changes, 1);
}

TEST_F(ObjectHelpers, KeyboardHandlersRegisterOnceAndGoAway) {
    auto object = std::make_shared<platform::Object>();
    int shown = 0, hidden = 0, secondShow = 0;
    addObserverWithKeyboardWillShowHandler(object, [&](const platform::Notification&) { ++shown; },
                                           [&](const platform::Notification&) { ++hidden; });
    // The slots are filled: a second registration keeps the first handlers and registers nothing.
    addObserverWithKeyboardWillShowHandler(object, [&](const platform::Notification&) { ++secondShow; }, nullptr);
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(kKeyboardWillShowNotification);
    center.post(kKeyboardWillHideNotification);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(secondShow, 0);

    // Removal also empties the handler slots, not just the registration: the second post reaches
    // nobody and the stored show handler is gone.
    removeObserverForKeyboard(*object);
    center.post(kKeyboardWillShowNotification);
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(keyboardWillShowHandler(*object));

    int sizeChanges = 0;
    addPreferredContentSizeChangedObservingWithHandler(object, [&](const platform::Notification&) { ++sizeChanges; });
    center.post(kContentSizeCategoryDidChangeNotification);
    EXPECT_EQ(sizeChanges, 1);
    // Content size observing has its own removal call, separate from the keyboard one.
    removePreferredContentSizeChangedObserving(*object);
    center.post(kContentSizeCategoryDidChangeNotification);
    EXPECT_EQ(sizeChanges, 1);

    // Removing an observer that was never registered is quiet.
    removeObserverForTheKeyPath(*object, object.get(), "nothing");
}

TEST_F(ObjectHelpers, RunInMainLoopWaitsForTheFlag) {
    bool queuedWorkRan = false;
    // The flag is set two hops away, on the global queue and then the main queue. The helper must
    // run the main loop while it waits; if it merely blocked, the inner block would never get its
    // turn and the wait would not end. The blocks hold the flag by reference, which works because
    // the call returns only after it is set.
    runInMainLoopUsingBlock([&](std::atomic<bool>& finished) {
        platform::DispatchQueue::global()->async([&] {
            platform::DispatchQueue::main()->async([&] {
                queuedWorkRan = true;
                finished = true;
            });
        });
    });
    EXPECT_TRUE(queuedWorkRan);
    // A block that finishes at once does not run the loop.
    runInMainLoopUsingBlock([](std::atomic<bool>& finished) { finished = true; });
}

TEST_F(ObjectHelpers, SharedThreadRunsWorkInOrder) {
    const auto thread = sharedThread();
    EXPECT_EQ(thread, sharedThread());
    std::vector<int> order;
    std::string name;
    // The index is captured by value because the work may run after the loop has moved on.
    for (int i = 0; i < 5; ++i) thread->perform([&order, i] { order.push_back(i); });
    // Passing true waits for this piece of work. As work runs in order, the five earlier pieces
    // are finished too, so both results can be read here without a lock.
    thread->perform([&] { name = platform::Thread::current()->name(); }, true);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(name, "SharedThread");
}

TEST(SystemVersion, Table) {
    struct Case {
        const char* system;
        double version;
        bool expected;
    };
    // Parts are compared as whole numbers, neither as text nor as a decimal: "9.10" is at least
    // 9.3 because 10 exceeds 3, and "10.2" is above 8.0. A missing minor part counts as 0, and an
    // empty version meets no requirement in the table.
    const Case cases[] = {
        {"8.4.1", 8.0, true}, {"10.2", 8.0, true},   {"7.1.2", 8.0, false}, {"8.0", 8.0, true},
        {"9.3.2", 9.3, true}, {"9.2.9", 9.3, false}, {"8", 8.0, true},  {"10.0", 9.3, true},
        {"9.10", 9.3, true},  {"9.3", 9.3, true},    {"", 8.0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSystemVersionAtLeast(c.system, c.version), c.expected) << c.system;
    platform::DeviceIdentity identity;
    identity.systemVersion = "7.1.2";
    // The form without a system text asks the device, whose identity is process-wide and so is
    // reset afterwards.
    platform::Device::setIdentity(identity);
    EXPECT_FALSE(IsSystemVersionAtLeast(8.0));
    platform::Device::resetIdentity();
}

}  // namespace
}  // namespace quendle
