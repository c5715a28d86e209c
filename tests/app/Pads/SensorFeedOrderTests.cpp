// The accelerometer feed's start and stop requests, made on other threads, are decided on the main
// thread from the latest one: a stop that arrives while a start still waits for the main thread is
// not lost (sampling would otherwise go on at 50 Hz after the box unlinked), and the reverse.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/Models/Remote/SensorManager.h"
#include "platform/motion/MotionManager.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/testing/TestEnvironment.h"

namespace quendle {
namespace {

// Spins until the main queue holds work (a request from another thread waiting for it).
bool mainQueueHasWork() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (platform::DispatchQueue::main()->pendingCount() == 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(AccelerometerFeedOrder, TheLatestRequestWinsWhenAnotherWaitsForTheMainThread) {
    platform::testing::TestEnvironment env;
    auto source = std::make_shared<platform::StaticMotionSampleSource>(platform::Acceleration{0, -1, 0});
    platform::MotionSensors::setSource(source);
    auto feed = SensorManager::create([] { return std::shared_ptr<RemoteControlManager>(); });
    env.runPending();

    for (const bool queuedStart : {true, false}) {
        SCOPED_TRACE(queuedStart ? "start queued, then stop" : "stop queued, then start");
        std::atomic<bool> done{false};
        std::thread other([&] {
            if (queuedStart)
                feed->startSensor();
            else
                feed->stopSensor();
            done = true;
        });
        ASSERT_TRUE(mainQueueHasWork());
        if (queuedStart)
            feed->stopSensor();
        else
            feed->startSensor();
        ASSERT_TRUE(env.runUntil([&] { return done.load(); }));
        other.join();

        const bool running = !queuedStart;
        EXPECT_EQ(feed->state(), running ? SensorManager::StateRunning : SensorManager::StateStopped);
        EXPECT_EQ(feed->motionManager()->isAccelerometerActive(), running);
        const size_t reads = source->readCount();
        env.advance(0.1);
        EXPECT_EQ(source->readCount() > reads, running) << "sampling goes on only while running";
    }
    feed->stopSensor();
    feed.reset();
    platform::MotionSensors::setSource(nullptr);
}

}  // namespace
}  // namespace quendle
