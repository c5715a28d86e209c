// The accelerometer feed against a linked simulated box, through the application's hub: the link
// coming up starts the feed and makes the remote-control channel, and the box's sink receives the
// samples; the link going down stops the feed and drops the channel.
#include <gtest/gtest.h>

#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Remote/SensorManager.h"
#include "app/Models/RemoteControl/RemoteControlManager.h"
#include "platform/motion/MotionManager.h"
#include "platform/net/Reachability.h"
#include "tests/app/Models/Connection/LinkTestSupport.h"

namespace quendle {
namespace {

struct FeedOverTheLink : testing::LinkFixture {
    std::shared_ptr<platform::StaticMotionSampleSource> source =
        std::make_shared<platform::StaticMotionSampleSource>(platform::Acceleration{0, -1, 0});

    void SetUp() override {
        testing::LinkFixture::SetUp();
        platform::MotionSensors::setSource(source);
        RemoteControlManager::installInApplicationManager();
        AppSettings::setOverride(AppSettings::Key::RemoteControlPort,
                                 platform::Value(static_cast<int64_t>(box.profile().remoteControlPort)));
    }
    void TearDown() override {
        // The hub lives for the whole process and polls the Wi-Fi name on timers; stop them so that
        // no tick reads the Wi-Fi provider while the process exits.
        auto hub = ApplicationManager::sharedManager();
        hub->stopFetchingSSID();
        hub->networkReachability()->stopNotifier();
        testing::LinkFixture::TearDown();
        ApplicationManager::setRemoteControlManagerMaker({});
        platform::MotionSensors::setSource(nullptr);
    }
    size_t sensorPackets() {
        size_t n = 0;
        for (const auto& d : box.recorder().received(sim::BoxChannel::RemoteControl)) n += d.remote->type == 0x8004;
        return n;
    }
};

TEST_F(FeedOverTheLink, TheLinkStartsTheFeedAndTheBoxReceivesItsSamples) {
    auto feed = SensorManager::create();
    ASSERT_TRUE(linkAndWait(boxModel()));
    runPending();
    EXPECT_EQ(feed->state(), SensorManager::StateRunning);
    auto channel = ApplicationManager::sharedManager()->remoteControlManager();
    ASSERT_NE(channel, nullptr) << "the hub made the channel at state 3";
    EXPECT_EQ(channel->host(), box.profile().host);

    env.advance(0.1);
    ASSERT_TRUE(env.runUntil([&] { return sensorPackets() == 5; }));
    const auto first = box.recorder().received(sim::BoxChannel::RemoteControl).front();
    EXPECT_EQ(first.remote->sensorY, 98100) << "upright, portrait: SensorY -9.81";

    link->clearup();
    ASSERT_TRUE(env.runUntil([&] { return feed->state() == SensorManager::StateStopped; }));
    EXPECT_FALSE(feed->motionManager()->isAccelerometerActive());
}

}  // namespace
}  // namespace quendle
