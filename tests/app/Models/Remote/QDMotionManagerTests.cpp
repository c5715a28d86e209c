#include <gtest/gtest.h>

#include <atomic>

#include "app/Models/Remote/QDMotionManager.h"
#include "platform/motion/MotionManager.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/testing/TestEnvironment.h"

namespace quendle {
namespace {

struct ShakeCounter : MotionManagerDelegate {
    int shakes = 0;
    bool onMainThread = true;
    void motionManagerDidFinishShake(QDMotionManager&) override {
        ++shakes;
        onMainThread = onMainThread && platform::DispatchQueue::isMainThread();
    }
};

struct ShakeDetection : ::testing::Test {
    platform::testing::TestEnvironment env;
    std::shared_ptr<platform::StaticMotionSampleSource> source = std::make_shared<platform::StaticMotionSampleSource>();
    std::shared_ptr<ShakeCounter> counter = std::make_shared<ShakeCounter>();

    void SetUp() override { platform::MotionSensors::setSource(source); }
    void TearDown() override { platform::MotionSensors::setSource(nullptr); }

    // Samples fall every 0.1 s from the detector's start; the test then steps by half a period
    // first, so that each step of 0.1 s crosses exactly one sample whatever the rounding of the
    // sums of 0.1.
    std::shared_ptr<QDMotionManager> detector() {
        auto made = QDMotionManager::create();
        made->setDelegate(counter);
        env.advance(0.05);
        return made;
    }
};

TEST_F(ShakeDetection, TheShakeTable) {
    struct Case {
        platform::Acceleration sample;
        int nearest;
        bool shake;
    };
    const Case cases[] = {
        {{0, -2.5, 0}, 1, true},       // upright, 2.5 g in the plane
        {{0, -1.5, 0}, 1, false},      // the bound is strict
        {{0, 2.0, 0}, 2, true},        // upside down
        {{-1.7, 0, 0}, 3, true},       // on its left side
        {{1.2, 0, -1.2}, 4, false},    // tie between 4 and 5: the earlier entry, 1.2 g
        {{1.6, 0, -1.6}, 4, true},     // the same tie, 1.6 g
        {{0.3, 0.3, -2.0}, 5, false},  // face up, whatever the plane says
        {{0, 0, 0}, 0, false},         // no gravity
        {{150, 0, 0}, 0, false},       // farther than 100 g from every entry
    };
    auto shaker = detector();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sample.x << ", " << c.sample.y << ", " << c.sample.z);
        EXPECT_EQ(QDMotionManager::nearestDirection(c.sample), c.nearest);
        source->setAcceleration({0, -1, 0});  // held still long enough to end any shake
        env.advance(QDMotionManager::kShakeGap);
        counter->shakes = 0;
        source->setAcceleration(c.sample);
        env.advance(0.1);
        EXPECT_EQ(counter->shakes, c.shake ? 1 : 0);
    }
    EXPECT_TRUE(counter->onMainThread);
}

TEST_F(ShakeDetection, OneShakeToAndFroIsOneCallAndAPauseStartsTheNext) {
    auto shaker = detector();
    EXPECT_DOUBLE_EQ(shaker->motionManager()->accelerometerUpdateInterval(), 0.1);
    // The hand goes to and fro for 0.8 s: eight shaking samples, one shake.
    for (int i = 0; i < 8; ++i) {
        source->setAcceleration({i % 2 ? -2.5 : 2.5, 0, -1});
        env.advance(0.1);
    }
    EXPECT_EQ(counter->shakes, 1);
    // A still sample between two strokes does not split the shake; half a second of stillness does.
    source->setAcceleration({0, -1, 0});
    env.advance(0.3);
    source->setAcceleration({0, -2.5, 0});
    env.advance(0.1);
    EXPECT_EQ(counter->shakes, 1);
    source->setAcceleration({0, -1, 0});
    env.advance(0.5);
    source->setAcceleration({0, -2.5, 0});
    env.advance(0.3);
    EXPECT_EQ(counter->shakes, 2);
    shaker.reset();
    source->setAcceleration({0, -1, 0});
    env.advance(0.5);
    source->setAcceleration({0, -2.5, 0});
    env.advance(0.5);
    EXPECT_EQ(counter->shakes, 2) << "a detector that is gone samples nothing";
}

// Sampling starts by the device-motion sensors' availability: a phone that has an accelerometer
// but reports no device motion detects nothing, and one without an accelerometer samples nothing.
TEST_F(ShakeDetection, AvailabilityIsThatOfDeviceMotion) {
    source->setAcceleration({0, -2.5, 0});
    source->setDeviceMotionAvailable(false);
    auto withoutDeviceMotion = detector();
    EXPECT_FALSE(withoutDeviceMotion->motionManager()->isAccelerometerActive());
    env.advance(1.0);
    EXPECT_EQ(counter->shakes, 0);
    withoutDeviceMotion.reset();

    source->setDeviceMotionAvailable(true);
    source->setAccelerometerAvailable(false);
    auto without = detector();
    env.advance(1.0);
    EXPECT_EQ(counter->shakes, 0);
    without.reset();

    source->setAccelerometerAvailable(true);
    auto with = detector();
    env.advance(0.1);
    EXPECT_EQ(counter->shakes, 1);
}

TEST_F(ShakeDetection, EachScreenHasItsOwnDetector) {
    auto second = std::make_shared<ShakeCounter>();
    auto b = QDMotionManager::create();
    b->setDelegate(second);
    auto a = detector();
    source->setAcceleration({2.0, 0, 0});
    env.advance(0.2);
    EXPECT_EQ(counter->shakes, 1);
    EXPECT_EQ(second->shakes, 1);
    second.reset();
    source->setAcceleration({0, -1, 0});
    env.advance(QDMotionManager::kShakeGap);
    source->setAcceleration({2.0, 0, 0});
    env.advance(0.1);  // a delegate that is gone is not called
    EXPECT_EQ(counter->shakes, 2);
}

}  // namespace
}  // namespace quendle
