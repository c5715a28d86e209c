#include <gtest/gtest.h>

#include "app/Models/RemoteControl/PVRCMsgMultiTouch.h"
#include "app/Models/RemoteControl/RemoteControlManager.h"
#include "app/Models/RemoteControl/RemoteControlMessages.h"
#include "platform/core/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "tests/app/Models/RemoteControl/RemoteTestSupport.h"

namespace quendle {
namespace {

using testing::makeCurrentBox;
using testing::packets;

PVRCMsgMultiTouch touchPacket(int64_t type, double x, double y) {
    QuendleTouchValues finger;
    finger.setX(x);
    finger.setY(y);
    finger.setPid(3);
    finger.setPidStatus(2);
    finger.setIsCurrentPoint(true);
    PVRCMsgMultiTouch packet;
    packet.setTouchType(type);
    packet.setTouchArray({finger});
    return packet;
}

RemoteKeycodeMessage key(int64_t code) { return RemoteKeycodeMessage::keyCodeMessageWithKeyAction(0, code); }

struct RemoteControlChannel : ::testing::Test {
    platform::testing::TestEnvironment env;
    testing::SinkBoxes boxes;
    sim::SimulatedBox& first = boxes.add("127.0.0.1");

    void SetUp() override {
        RemoteControlManager::setMainScreenBoundsProvider([] { return RemoteControlManager::ScreenBounds{320, 568}; });
    }
    void TearDown() override { RemoteControlManager::setMainScreenBoundsProvider({}); }

    // Waits until `box` has `count` packets (sent from one socket, they arrive in order).
    std::vector<sim::ReceivedDatagram> waitFor(sim::SimulatedBox& box, size_t count) {
        EXPECT_TRUE(env.runUntil([&] { return packets(box).size() >= count; })) << "packets: " << packets(box).size();
        return packets(box);
    }

    // Calls a socket callback the way the socket layer does: on the channel's callback queue.
    void onCallbackQueue(RemoteControlManager& channel, const std::function<void()>& work) {
        channel.callbackQueue()->sync(work);
    }
};

TEST_F(RemoteControlChannel, DownTouchTwiceMoveAndKeysOnceAndTheSendTimes) {
    makeCurrentBox("127.0.0.1");
    auto channel = RemoteControlManager::create();
    EXPECT_EQ(channel->host(), "127.0.0.1");
    EXPECT_EQ(channel->port(), boxes.port());
    EXPECT_EQ(channel->previousSendTime(), 0);
    EXPECT_EQ(RemoteControlManager::messageSequence(), 0);

    const double start = platform::Clock::uptime();
    channel->sendMessage(touchPacket(PVRCTouchTypeDown, 568, 320));
    EXPECT_EQ(channel->previousSendTime(), start);
    EXPECT_EQ(channel->previousTouchSendTime(), start);

    env.advance(0.5);
    channel->sendMessage(touchPacket(PVRCTouchTypeMove, 0, 0));
    env.advance(0.5);
    auto important = key(3);
    important.setImportant(true);  // honoured for touches only
    channel->sendMessage(important);
    EXPECT_EQ(channel->previousSendTime(), start + 1.0);
    EXPECT_EQ(channel->previousTouchSendTime(), start + 0.5) << "only multi-touch packets set it";
    channel->sendMessage(RemoteKeycodeMessage::joystickKeycodeMessageWithKeyAction(1, 96));

    const auto got = waitFor(first, 5);
    ASSERT_EQ(got.size(), 5u);
    for (const auto& datagram : got) {
        ASSERT_TRUE(datagram.remote && datagram.remote->wellFormed) << datagram.remote->problem;
        EXPECT_EQ(datagram.from.port, got[0].from.port) << "one socket";
    }
    // The Down touch twice, byte for byte (same sequence number), scaled by the screen.
    EXPECT_EQ(got[0].bytes, got[1].bytes);
    const auto& down = *got[0].remote;
    EXPECT_EQ(down.type, 0x8003);
    EXPECT_EQ(down.touchType, 0);
    ASSERT_EQ(down.touches.size(), 1u);
    EXPECT_EQ(down.touches[0].x, 19200);
    EXPECT_EQ(down.touches[0].y, 10800);
    EXPECT_EQ(down.touches[0].pid, 0x0203);
    EXPECT_EQ(down.uptimeMillis, static_cast<int64_t>(start * 1000));
    // Then the Move once, with the next sequence number, and each key once.
    EXPECT_EQ(got[2].remote->touchType, 2);
    EXPECT_EQ(got[2].remote->sequence, (down.sequence + 1) & 0x1FFF);
    EXPECT_EQ(got[3].remote->type, 0x8006);
    EXPECT_EQ(got[3].remote->keyCode, 3);
    EXPECT_EQ(got[4].remote->type, 0x8012);
    EXPECT_EQ(got[4].remote->keyCode, 96);
}

TEST_F(RemoteControlChannel, ANewBoxHostGetsANewSocketAtTheNextPacket) {
    sim::SimulatedBox& second = boxes.add("127.0.0.2");
    auto box = makeCurrentBox("127.0.0.1");
    auto channel = RemoteControlManager::create();
    channel->sendMessage(key(19));
    const auto toFirst = waitFor(first, 1);
    const auto firstSocket = channel->socket();

    box->setHost(std::string("127.0.0.2"));
    EXPECT_EQ(channel->socket(), firstSocket) << "nothing changes before the next packet";
    channel->sendMessage(key(20));
    const auto toSecond = waitFor(second, 1);
    ASSERT_EQ(toSecond.size(), 1u);
    EXPECT_EQ(toSecond[0].remote->keyCode, 20);
    EXPECT_NE(toSecond[0].from.port, toFirst[0].from.port) << "sent from a new socket";
    EXPECT_NE(channel->socket(), firstSocket);
    EXPECT_EQ(channel->host(), "127.0.0.2");
    EXPECT_EQ(packets(first).size(), 1u);

    // An empty host keeps the socket it has.
    box->setHost(std::string());
    EXPECT_FALSE(channel->needCreateSocket());
    box->setHost(std::string("127.0.0.2"));
    EXPECT_FALSE(channel->needCreateSocket());
}

// A packet without bytes (the base message) is one the socket layer reports as not sent.
TEST_F(RemoteControlChannel, AFailedSendTearsDownAndTheNextSendRebuildsAtOnce) {
    makeCurrentBox("127.0.0.1");
    auto channel = RemoteControlManager::create();
    const auto failed = channel->socket();
    channel->sendMessage(BaseRemoteMessage());
    ASSERT_TRUE(env.runUntil([&] { return channel->socket() == nullptr; }));
    EXPECT_EQ(channel->port(), RemoteControlManager::kNoPort);
    EXPECT_EQ(channel->host(), "");

    env.advance(1.0);
    channel->sendMessage(key(4));
    const auto rebuilt = channel->socket();
    ASSERT_NE(rebuilt, nullptr) << "the send made the socket at once";
    EXPECT_NE(rebuilt, failed);
    const auto got = waitFor(first, 1);
    EXPECT_EQ(got[0].remote->keyCode, 4);

    env.advance(4.0);  // the delayed rebuild finds a socket for this host and does nothing
    EXPECT_EQ(channel->socket(), rebuilt);
    channel->sendMessage(key(5));
    const auto after = waitFor(first, 2);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].from, got[0].from);
    EXPECT_EQ(after[1].remote->keyCode, 5);
}

TEST_F(RemoteControlChannel, WithoutASendTheSocketComesBackFiveSecondsAfterAFailure) {
    makeCurrentBox("127.0.0.1");
    auto channel = RemoteControlManager::create();
    channel->sendMessage(BaseRemoteMessage());
    ASSERT_TRUE(env.runUntil([&] { return channel->socket() == nullptr; }));

    env.advance(4.999);
    EXPECT_EQ(channel->socket(), nullptr);
    env.advance(0.001);
    ASSERT_NE(channel->socket(), nullptr);
    EXPECT_EQ(channel->host(), "127.0.0.1");

    // The delayed rebuild holds the channel weakly: a channel dropped meanwhile is not kept alive.
    channel->sendMessage(BaseRemoteMessage());
    ASSERT_TRUE(env.runUntil([&] { return channel->socket() == nullptr; }));
    std::weak_ptr<RemoteControlManager> weak = channel;
    channel.reset();
    // Work already in flight (the failure's report) may hold it for a moment; virtual time stands
    // still here, so only the rebuild timer could keep it past that.
    EXPECT_TRUE(env.runUntil([&] { return weak.expired(); }));
    env.advance(5.0);
}

TEST_F(RemoteControlChannel, ReportsFromAReplacedSocketChangeNothing) {
    boxes.add("127.0.0.2");
    auto box = makeCurrentBox("127.0.0.1");
    auto channel = RemoteControlManager::create();
    const auto replaced = channel->socket();
    box->setHost(std::string("127.0.0.2"));
    channel->sendMessage(key(3));
    const auto current = channel->socket();
    ASSERT_NE(current, replaced);

    onCallbackQueue(*channel, [&] {
        channel->udpSocketDidClose(*replaced, platform::Error("AsyncSocketErrorDomain", 7));
        channel->udpSocketDidNotSendData(*replaced, 0, platform::Error("AsyncSocketErrorDomain", 2));
    });
    EXPECT_EQ(channel->socket(), current);
    EXPECT_EQ(channel->host(), "127.0.0.2");
    env.advance(5.0);
    EXPECT_EQ(channel->socket(), current);

    // A close of the current socket tears down and rebuilds 5 s later.
    current->close();
    ASSERT_TRUE(env.runUntil([&] { return channel->socket() == nullptr; }));
    env.advance(5.0);
    ASSERT_NE(channel->socket(), nullptr);
    EXPECT_NE(channel->socket(), current);
    EXPECT_EQ(channel->host(), "127.0.0.2");
}

}  // namespace
}  // namespace quendle
