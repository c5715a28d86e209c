/*
 * Checks accelerometer sampling by moving a test clock by hand and counting what reaches the
 * handlers. A fixture installs one shared fake source for the sensors before a test and takes it
 * out again afterwards, so managers made in the test read values the test controls. Readings then
 * pass from the source through a manager to the operation queue given at the start, or to the main
 * thread when that queue is null, and end in a recorder whose counts are compared with the time
 * advanced. The source's read counter shows whether sampling itself has ceased, which silence at
 * the handler alone would not prove.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/motion/MotionManager.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/OperationQueue.h"
#include "platform/runtime/testing/TestEnvironment.h"

namespace platform {
namespace {

// What one manager's handler received, and on which thread.
struct Deliveries {
    std::mutex mutex;
    std::vector<AccelerometerData> samples;
    std::vector<Error> errors;
    // Starts true and can only fall to false, so one delivery off the main thread is remembered to
    // the end.
    bool allOnMainThread = true;

    // The returned handler keeps a bare pointer to this object, so the object must stay alive and
    // in place while deliveries can still run.
    MotionManager::AccelerometerHandler handler() {
        return [this](const std::optional<AccelerometerData>& data, const std::optional<Error>& error) {
            std::lock_guard lock(mutex);
            if (data) samples.push_back(*data);
            if (error) errors.push_back(*error);
            allOnMainThread = allOnMainThread && DispatchQueue::isMainThread();
        };
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return samples.size();
    }
};

struct MotionManagerTest : ::testing::Test {
    testing::TestEnvironment env;
    std::shared_ptr<StaticMotionSampleSource> source = std::make_shared<StaticMotionSampleSource>(Acceleration{0, -1, 0});
    // The source belongs to the sensors as a whole and not to one manager, so it is set for the
    // test and cleared afterwards to keep it from leaking into the next one.
    void SetUp() override { MotionSensors::setSource(source); }
    void TearDown() override { MotionSensors::setSource(nullptr); }
};

TEST_F(MotionManagerTest, SeveralManagersSampleAtTheirOwnIntervals) {
    auto slow = MotionManager::create();
    auto fast = MotionManager::create();
    slow->setAccelerometerUpdateInterval(0.1);
    fast->setAccelerometerUpdateInterval(0.02);
    Deliveries slowGot, fastGot;
    const double start = Clock::uptime();
    slow->startAccelerometerUpdates(nullptr, slowGot.handler());
    fast->startAccelerometerUpdates(OperationQueue::mainQueue(), fastGot.handler());
    EXPECT_TRUE(slow->isAccelerometerActive());

    // One tenth of a second holds one interval of 0.1 and five of 0.02, hence one reading against
    // five.
    env.advance(0.1);
    EXPECT_EQ(slowGot.count(), 1u);
    EXPECT_EQ(fastGot.count(), 5u);
    EXPECT_TRUE(slowGot.allOnMainThread && fastGot.allOnMainThread);
    EXPECT_EQ(slowGot.samples[0].acceleration, (Acceleration{0, -1, 0}));
    EXPECT_DOUBLE_EQ(slowGot.samples[0].timestamp, start + 0.1);
    ASSERT_TRUE(slow->accelerometerData());

    source->setAcceleration({0.5, 0, -1});
    fast->stopAccelerometerUpdates();
    EXPECT_FALSE(fast->isAccelerometerActive());
    env.advance(0.1);
    EXPECT_EQ(fastGot.count(), 5u) << "stopped";
    ASSERT_EQ(slowGot.count(), 2u);
    EXPECT_EQ(slowGot.samples[1].acceleration, (Acceleration{0.5, 0, -1}));
}

TEST_F(MotionManagerTest, ReadingsQueuedBeforeAStopAreDropped) {
    auto queue = OperationQueue::create("test.samples");
    queue->setMaxConcurrentOperationCount(1);
    // With the queue suspended, readings pile up as waiting operations: 0.1 / 0.02 leaves five
    // that were sampled before the stop but have not run.
    queue->setSuspended(true);
    auto manager = MotionManager::create();
    manager->setAccelerometerUpdateInterval(0.02);
    Deliveries got;
    manager->startAccelerometerUpdates(queue, got.handler());
    env.advance(0.1);
    EXPECT_EQ(queue->operationCount(), 5u);
    manager->stopAccelerometerUpdates();
    queue->setSuspended(false);
    env.runPending();
    EXPECT_EQ(got.count(), 0u);
}

TEST_F(MotionManagerTest, ErrorsAndAMissingAccelerometer) {
    auto manager = MotionManager::create();
    Deliveries got;
    source->setError(Error("CMErrorDomain", 102));
    manager->startAccelerometerUpdates(nullptr, got.handler());
    env.advance(0.01);
    ASSERT_EQ(got.errors.size(), 1u);
    EXPECT_EQ(got.errors[0].code(), 102);
    EXPECT_EQ(got.count(), 0u);
    EXPECT_FALSE(manager->accelerometerData());
    manager->stopAccelerometerUpdates();

    source->setAccelerometerAvailable(false);
    EXPECT_FALSE(manager->isAccelerometerAvailable());
    EXPECT_TRUE(manager->isDeviceMotionAvailable());
    manager->startAccelerometerUpdates(nullptr, got.handler());
    EXPECT_FALSE(manager->isAccelerometerActive());
    // Counted after the refused start, so a single read during the following 0.1 seconds would
    // show that sampling began in spite of the missing sensor.
    const size_t reads = source->readCount();
    env.advance(0.1);
    EXPECT_EQ(source->readCount(), reads);
}

TEST_F(MotionManagerTest, ADestroyedManagerStopsSampling) {
    auto manager = MotionManager::create();
    Deliveries got;
    manager->startAccelerometerUpdates(nullptr, got.handler());
    env.advance(0.01);
    // Drops the only reference the test holds without calling stop first; the unchanged read count
    // below shows that destruction alone ends the sampling.
    manager.reset();
    const size_t reads = source->readCount();
    env.advance(0.1);
    EXPECT_EQ(source->readCount(), reads);
    EXPECT_EQ(got.count(), 1u);
}

}  // namespace
}  // namespace platform
