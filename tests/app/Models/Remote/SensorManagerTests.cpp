/*
 * Drives the accelerometer feed on a test clock and checks what reaches a simulated box. A static
 * source supplies the samples, the feed converts them for the screen orientation and hands them to
 * the remote-control channel, and the box records the packets. Notifications, or direct calls to
 * startSensor() and the handlers, switch the feed on and off. Because packets travel
 * asynchronously, the tests read them through receivedSoFar(), which first sends a marker key and
 * waits for it to arrive.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Connection/LinkManager.h"
#include "app/Models/Remote/SensorManager.h"
#include "app/Models/RemoteControl/PVRCMsgMultiTouch.h"
#include "app/Models/RemoteControl/RemoteControlManager.h"
#include "app/Models/RemoteControl/RemoteControlMessages.h"
#include "platform/device/InterfaceOrientation.h"
#include "platform/motion/MotionManager.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "tests/app/Models/RemoteControl/RemoteTestSupport.h"

namespace quendle {
namespace {

using platform::Value;
using testing::packets;

constexpr uint16_t kSensor = 0x8004;

// Members are built in the order written and destroyed in reverse, so env is there before the
// boxes, channel and feed and outlasts them. The box reference points into boxes, which must stay
// ahead of it.
struct AccelerometerFeed : ::testing::Test {
    platform::testing::TestEnvironment env;
    testing::SinkBoxes boxes;
    sim::SimulatedBox& box = boxes.add("127.0.0.1");
    std::shared_ptr<platform::StaticMotionSampleSource> source =
        std::make_shared<platform::StaticMotionSampleSource>(platform::Acceleration{0, -1, 0});
    std::shared_ptr<Quendle> current = testing::makeCurrentBox("127.0.0.1");
    std::shared_ptr<RemoteControlManager> channel = RemoteControlManager::create();
    std::shared_ptr<SensorManager> feed;
    // Raised before each use, so the first marker is 201. Key codes above 200 are reserved for
    // markers; a test that sends such a key itself would see it filtered out.
    uint16_t marker = 200;

    void SetUp() override {
        platform::MotionSensors::setSource(source);
        // The feed asks this function for its channel and the function holds a bare this, so the
        // feed must not outlive the fixture. TearDown lets go of it first, while the source is
        // still installed.
        feed = SensorManager::create([this] { return channel; });
    }
    void TearDown() override {
        feed.reset();
        platform::MotionSensors::setSource(nullptr);
        // The orientation is global to the process; without this the last row of the orientation
        // table would carry over into later tests.
        platform::setStatusBarOrientation(platform::InterfaceOrientationPortrait);
    }

    // Everything the box received up to a key packet sent now (one socket: in order), without the key.
    std::vector<sim::RemotePacket> receivedSoFar() {
        // A fresh code for each call, so that the marker of an earlier call cannot be taken for
        // this one.
        const uint16_t code = ++marker;
        channel->sendMessage(RemoteKeycodeMessage::keyCodeMessageWithKeyAction(0, code));
        std::vector<sim::RemotePacket> out;
        EXPECT_TRUE(env.runUntil([&] {
            const auto got = packets(box);
            return !got.empty() && got.back().remote->type == 0x8006 && got.back().remote->keyCode == code;
        }));
        for (const auto& datagram : packets(box)) {
            // Drops the markers of earlier calls as well. The result therefore covers the whole
            // test so far, not just what came since the last call.
            if (datagram.remote->type == 0x8006 && datagram.remote->keyCode > 200) continue;
            out.push_back(*datagram.remote);
        }
        return out;
    }
    size_t sensorCount() {
        // Also a running total, and each call sends a marker key of its own.
        size_t n = 0;
        for (const auto& p : receivedSoFar()) n += p.type == kSensor;
        return n;
    }
    void post(const char* name, Value::Dictionary info = {}) {
        platform::NotificationCenter::defaultCenter().post(name, nullptr, std::move(info));
    }
};

TEST_F(AccelerometerFeed, LinkWiFiAndActivityNotificationsStartAndStopIt) {
    struct Step {
        const char* name;
        Value::Dictionary info;
        bool running;
    };
    // The rows build on each other, since each starts from the state the row before left. Wi-Fi
    // state 2 shows why: it keeps a running feed running and a stopped one stopped, so it changes
    // nothing, while 1 starts and 0 stops. For the link, 3 starts and both 1 and 0 stop. Becoming
    // active twice is harmless.
    const Step steps[] = {
        {HeartbeatStateDidChangeNotification, {{HeartbeatStateKey, Value(int64_t{3})}}, true},
        {HeartbeatStateDidChangeNotification, {{HeartbeatStateKey, Value(int64_t{1})}}, false},
        {HeartbeatStateDidChangeNotification, {{HeartbeatStateKey, Value(int64_t{3})}}, true},
        {HeartbeatStateDidChangeNotification, {{HeartbeatStateKey, Value(int64_t{0})}}, false},
        {SSIDStateDidChangeNotification, {{SSIDStateKey, Value(int64_t{1})}}, true},
        {SSIDStateDidChangeNotification, {{SSIDStateKey, Value(int64_t{2})}}, true},
        {SSIDStateDidChangeNotification, {{SSIDStateKey, Value(int64_t{0})}}, false},
        {SSIDStateDidChangeNotification, {{SSIDStateKey, Value(int64_t{2})}}, false},
        {kApplicationDidBecomeActiveNotification, {}, true},
        {kApplicationDidBecomeActiveNotification, {}, true},
        {kApplicationWillResignActiveNotification, {}, false},
    };
    EXPECT_EQ(feed->state(), SensorManager::StateStopped);
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::Message() << step.name << " " << Value(step.info).description());
        // Posted on the main thread, the change is complete when post() returns, so the state is
        // checked without running the queue.
        post(step.name, step.info);
        EXPECT_EQ(feed->state(), step.running ? SensorManager::StateRunning : SensorManager::StateStopped);
        EXPECT_EQ(feed->motionManager()->isAccelerometerActive(), step.running);
    }

    // The Wi-Fi state arrives on a background queue: the start waits there for the main thread.
    std::atomic<bool> posted{false};
    // The feed was stopped by the last row, so running afterwards is the work of this post alone.
    platform::DispatchQueue::global()->async([this, &posted] {
        post(SSIDStateDidChangeNotification, {{SSIDStateKey, Value(int64_t{1})}});
        posted = true;
    });
    // The main queue has to be run here: the background post returns only once the main thread has
    // done its part, and a plain wait for the flag would block both.
    ASSERT_TRUE(env.runUntil([&] { return posted.load(); }));
    EXPECT_EQ(feed->state(), SensorManager::StateRunning);
    EXPECT_TRUE(feed->motionManager()->isAccelerometerActive());
    EXPECT_DOUBLE_EQ(feed->motionManager()->accelerometerUpdateInterval(), 0.02);

    // A feed that is gone hears nothing and samples nothing.
    std::weak_ptr<SensorManager> weak = feed;
    // The fixture held the only strong reference, so the weak pointer shows that neither the
    // notification center nor the sampling keeps the feed alive.
    feed.reset();
    EXPECT_TRUE(weak.expired());
    post(HeartbeatStateDidChangeNotification, {{HeartbeatStateKey, Value(int64_t{3})}});
    // Counted after the post; had that started anything, five samples would fall in the next 0.1
    // s.
    const size_t reads = source->readCount();
    env.advance(0.1);
    EXPECT_EQ(source->readCount(), reads);
}

TEST_F(AccelerometerFeed, ASampleWithinTwentyMillisecondsOfATouchIsDropped) {
    // Counted from here, samples fall at 0.02, 0.04 and 0.06 s and the touches at 0.021 and 0.04
    // s. The second sample is 0.019 s behind its touch, the third exactly 0.02 s.
    feed->startSensor();
    env.advance(0.02);  // first sample: no touch yet
    env.advance(0.001);
    PVRCMsgMultiTouch touch;
    touch.setTouchType(PVRCTouchTypeMove);
    touch.setTouchArray({QuendleTouchValues()});
    channel->sendMessage(touch);
    env.advance(0.019);  // the sample 0.019 s after the touch is dropped
    channel->sendMessage(touch);
    env.advance(0.02);   // the one 0.02 s after it goes out
    feed->stopSensor();

    const auto got = receivedSoFar();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].type, kSensor);
    EXPECT_EQ(got[1].type, 0x8003);
    EXPECT_EQ(got[2].type, 0x8003);
    EXPECT_EQ(got[3].type, kSensor);
    // Three reads but two sensor packets: a suppressed sample is still taken from the source and
    // dropped afterwards.
    EXPECT_EQ(source->readCount(), 3u);

    // The rule itself, on the times as doubles represent them.
    EXPECT_TRUE(SensorManager::isSuppressedByTouch(1000.019, 1000.0));
    // As doubles, 1000.02 - 1000.0 is slightly under 0.02 (about 0.01999999999998). Comparing that
    // plain difference with 0.02 would drop a sample that is due, so the rule must allow for the
    // rounding.
    EXPECT_FALSE(SensorManager::isSuppressedByTouch(1000.02, 1000.0));
    EXPECT_FALSE(SensorManager::isSuppressedByTouch(1000.0 + 0.02, 1000.0));
    EXPECT_TRUE(SensorManager::isSuppressedByTouch(1000.0, 1000.0));
    EXPECT_FALSE(SensorManager::isSuppressedByTouch(1000.0, 0.0)) << "no channel reads as 0";
}

TEST_F(AccelerometerFeed, TheOrientationTable) {
    // Packets carry each value times -10000.
    struct Case {
        int64_t orientation;
        platform::Acceleration sample;
        int32_t x, y, z;
    };
    // One g is 9.81, so a sample of 1 is sent as -98100. Portrait and upside down keep the axes.
    // Landscape left sends the sample's y as x and its negated x as y; landscape right does the
    // same with both signs turned. For {1, -1, -1}, landscape left gives x = -9.81, sent as 98100,
    // and landscape right 9.81, sent as -98100. The z axis is the same in all four.
    const Case cases[] = {
        {platform::InterfaceOrientationPortrait, {1, -1, -1}, -98100, 98100, 98100},
        {platform::InterfaceOrientationPortraitUpsideDown, {1, -1, -1}, -98100, 98100, 98100},
        {platform::InterfaceOrientationLandscapeRight, {1, -1, -1}, -98100, -98100, 98100},
        {platform::InterfaceOrientationLandscapeLeft, {1, -1, -1}, 98100, 98100, 98100},
        {platform::InterfaceOrientationLandscapeLeft, {0, 0, -1}, 0, 0, 98100},   // flat: (0, 0, -9.81)
        {platform::InterfaceOrientationLandscapeLeft, {0, 1, 0}, -98100, 0, 0},   // SensorX 9.81
        {platform::InterfaceOrientationUnknown, {1, -1, -1}, 0, 0, 0},            // zeros, still sent
        {5, {1, -1, -1}, 0, 0, 0},
    };
    feed->startSensor();
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "orientation " << c.orientation);
        // Changed while the feed runs: the orientation is looked up for each sample, with no
        // restart.
        platform::setStatusBarOrientation(c.orientation);
        source->setAcceleration(c.sample);
        env.advance(0.02);
        const auto got = receivedSoFar();
        // The list is cumulative, so one interval must add exactly one packet, also for the rows
        // of zeros.
        ASSERT_EQ(got.size(), seen + 1);
        const auto& packet = got.back();
        ASSERT_TRUE(packet.wellFormed) << packet.problem;
        EXPECT_EQ(packet.sensorType, 1);
        EXPECT_EQ(packet.accuracy, 30000);
        EXPECT_EQ(packet.sensorX, c.x);
        EXPECT_EQ(packet.sensorY, c.y);
        EXPECT_EQ(packet.sensorZ, c.z);
        seen = got.size();
    }
}

TEST_F(AccelerometerFeed, ErrorsNoChannelAndNoAccelerometer) {
    // A delivery error skips the sample; sampling goes on.
    source->setError(platform::Error("CMErrorDomain", 102));
    feed->startSensor();
    // Three sampling intervals, each ending in the error.
    env.advance(0.06);
    EXPECT_EQ(sensorCount(), 0u);
    source->setError(std::nullopt);
    env.advance(0.02);
    EXPECT_EQ(sensorCount(), 1u);
    // Stopped before the next part, so that the reads counted there belong to the unlinked feed
    // alone.
    feed->stopSensor();
    feed->stopSensor();  // stopped already: nothing
    EXPECT_EQ(feed->state(), SensorManager::StateStopped);

    // No channel (not linked, no Wi-Fi): samples are converted and handed to nobody.
    auto unlinked = SensorManager::create([] { return std::shared_ptr<RemoteControlManager>(); });
    unlinked->startSensor();
    const size_t reads = source->readCount();
    env.advance(0.1);
    // Five intervals of 0.02 s fit in 0.1 s. The reads go up while the box's count stays at 1, so
    // a missing channel does not stop the sampling.
    EXPECT_EQ(source->readCount(), reads + 5);
    EXPECT_EQ(sensorCount(), 1u);
    unlinked->stopSensor();

    // No accelerometer: the feed reports running and sends nothing.
    source->setAccelerometerAvailable(false);
    auto without = SensorManager::create([this] { return channel; });
    without->startSensor();
    // The state tells that the feed was started, not that samples are coming; only
    // isAccelerometerActive() shows the difference.
    EXPECT_EQ(without->state(), SensorManager::StateRunning);
    EXPECT_FALSE(without->motionManager()->isAccelerometerActive());
    env.advance(0.1);
    EXPECT_EQ(source->readCount(), reads + 5);
}

TEST_F(AccelerometerFeed, MirrorStateAndForegroundApplicationHandlers) {
    auto top = [](int64_t mode, bool mirror) {
        RemoteApplicationInfomation record;
        record.setAppMode(mode);
        record.setOldShowScreenMirror(mirror);
        return platform::Notification(RemoteTopApplicationChangedNotofication, nullptr,
                                      {{RemoteTopApplicationKey, RemoteApplicationInfomationHolder::wrap(record)}});
    };
    struct Case {
        platform::Notification notification;
        bool running;
    };
    // Modes 3 and 1 run the feed, 2 and 0 stop it, and -1 leaves it to the record's mirror flag.
    // Mode 0 stops it even with the flag set. The rows up to mode 0 alternate, so each has to
    // change the state; the last, a notification without a record, must leave the feed stopped.
    const Case cases[] = {
        {top(3, false), true},  {top(2, false), false}, {top(1, false), true},
        {top(-1, false), false}, {top(-1, true), true}, {top(0, true), false},
        {platform::Notification(RemoteTopApplicationChangedNotofication), false},
    };
    for (const auto& c : cases) {
        // The handler is called directly, so nothing is posted and no other observer takes part.
        feed->remoteTopApplicationDidChanged(c.notification);
        EXPECT_EQ(feed->state() == SensorManager::StateRunning, c.running) << c.notification.userInfo().size();
    }

    auto mirror = [](bool on) {
        return platform::Notification(ScreenMirrorStateDidChangeNotification, nullptr, {{ScreenMirrorStateKey, Value(on)}});
    };
    feed->showScreenMirrorStateChangeNotification(mirror(true));
    EXPECT_EQ(feed->state(), SensorManager::StateRunning);
    feed->showScreenMirrorStateChangeNotification(mirror(false));
    EXPECT_EQ(feed->state(), SensorManager::StateStopped);
    // Set on the box object already in use as the current one. The feed is stopped at this point,
    // and the same notification that started it above must now leave it so.
    current->setType(3);  // a box for several players: the mirror state changes nothing
    feed->showScreenMirrorStateChangeNotification(mirror(true));
    EXPECT_EQ(feed->state(), SensorManager::StateStopped);
}

}  // namespace
}  // namespace quendle
