// The delegate-based remote-control sender against a simulated box's sink on loopback, and the
// packet family's readers, which read nothing.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/Models/RemoteControl/PVRCMsgMultiTouch.h"
#include "app/Models/RemoteControl/RemoteControlConnection.h"
#include "app/Models/RemoteControl/RemoteControlMessages.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "tests/app/Models/RemoteControl/RemoteTestSupport.h"

namespace quendle {
namespace {

using testing::packets;

// What the delegate heard, in order ("sent", "not sent", "closed"), and the tags it was given.
struct Heard : RemoteControlConnectionDelegate {
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<long> tags;

    void note(std::string event, long tag = -1) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        if (tag >= 0) tags.push_back(tag);
    }
    void remoteControlConnectionDidSendDataWithTag(RemoteControlConnection&, long tag) override {
        note("sent", tag);
    }
    void remoteControlConnectionDidNotSendDataWithTag(RemoteControlConnection&, long tag,
                                                      const platform::Error&) override {
        note("not sent", tag);
    }
    void remoteControlConnectionDidClosedWithError(RemoteControlConnection&,
                                                   const std::optional<platform::Error>& error) override {
        note(error ? "closed with an error" : "closed");
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::vector<long> tagsSoFar() {
        std::lock_guard lock(mutex);
        return tags;
    }
};

struct RemoteControlConnectionTest : ::testing::Test {
    platform::testing::TestEnvironment env;
    testing::SinkBoxes boxes;
    sim::SimulatedBox& box = boxes.add("127.0.0.1");
    std::shared_ptr<Heard> heard = std::make_shared<Heard>();

    platform::Data key(int64_t code) {
        return RemoteKeycodeMessage::keyCodeMessageWithKeyAction(0, code).toData({});
    }
    bool heardCount(size_t n) {
        return env.runUntil([&] { return heard->snapshot().size() >= n; });
    }
};

TEST_F(RemoteControlConnectionTest, EachDatagramGoesOutWithTheNextTagAndTheDelegateHearsIt) {
    auto connection = RemoteControlConnection::create("127.0.0.1", boxes.port());
    connection->setDelegate(heard);
    connection->sendData(key(3));
    connection->sendData(RockerMessage::rockerMessageWithLocation(128.9, 0.2, 2).toData({}));

    ASSERT_TRUE(env.runUntil([&] { return packets(box).size() == 2; }));
    const auto got = packets(box);
    EXPECT_EQ(got[0].remote->keyCode, 3);
    EXPECT_EQ(got[1].remote->type, 0x8013);
    EXPECT_EQ(got[0].from.port, got[1].from.port) << "one socket";

    ASSERT_TRUE(heardCount(2));
    EXPECT_EQ(heard->snapshot(), (std::vector<std::string>{"sent", "sent"}));
    const auto tags = heard->tagsSoFar();
    EXPECT_EQ(tags[1], tags[0] + 1);

    // A second connection takes its tags from the same count.
    auto other = RemoteControlConnection::create("127.0.0.1", boxes.port());
    other->setDelegate(heard);
    other->sendData(key(4));
    ASSERT_TRUE(heardCount(3));
    EXPECT_EQ(heard->tagsSoFar()[2], tags[1] + 1);
}

TEST_F(RemoteControlConnectionTest, ADatagramWithNowhereToGoIsReportedWithItsTag) {
    auto connection = RemoteControlConnection::create("", boxes.port());
    connection->setDelegate(heard);
    connection->sendData(key(3));
    ASSERT_TRUE(heardCount(1));
    EXPECT_EQ(heard->snapshot(), (std::vector<std::string>{"not sent"}));

    EXPECT_TRUE(packets(box).empty());
}

TEST_F(RemoteControlConnectionTest, AClosedSocketIsLetGoBeforeTheDelegateHearsAndTheNextSendMakesAnother) {
    auto connection = RemoteControlConnection::create("127.0.0.1", boxes.port());
    std::shared_ptr<platform::UdpSocket> seenWhenClosed;
    struct OnClose : Heard {
        std::shared_ptr<RemoteControlConnection>* connection = nullptr;
        std::shared_ptr<platform::UdpSocket>* seen = nullptr;
        void remoteControlConnectionDidClosedWithError(RemoteControlConnection& c,
                                                       const std::optional<platform::Error>& e) override {
            // The connection no longer holds the closed socket: asking makes a fresh one.
            *seen = c.socket();
            Heard::remoteControlConnectionDidClosedWithError(c, e);
        }
    };
    auto onClose = std::make_shared<OnClose>();
    onClose->seen = &seenWhenClosed;
    connection->setDelegate(onClose);

    connection->sendData(key(3));
    ASSERT_TRUE(env.runUntil([&] { return packets(box).size() == 1; }));
    // The send's report must have reached the delegate first: closing the socket drops the
    // events it has not delivered yet, and the datagram can reach the box before its report does.
    ASSERT_TRUE(env.runUntil([&] { return onClose->snapshot().size() == 1; }));
    const auto first = connection->socket();
    first->close();
    // The close is reported from the socket's own thread; under a sanitizer on a busy machine that
    // can take more than the default few seconds.
    ASSERT_TRUE(env.runUntil([&] { return onClose->snapshot().size() == 2; }));
    EXPECT_EQ(onClose->snapshot(), (std::vector<std::string>{"sent", "closed"}));
    ASSERT_TRUE(seenWhenClosed);
    EXPECT_NE(seenWhenClosed, first);

    connection->sendData(key(4));
    ASSERT_TRUE(env.runUntil([&] { return packets(box).size() == 2; }));
    const auto got = packets(box);
    EXPECT_EQ(got[1].remote->keyCode, 4);
    EXPECT_NE(got[1].from.port, got[0].from.port) << "a new socket";
}

// The box sends the phone nothing on this channel: the readers give nothing back, even for the
// phone's own packets, and a message read from bytes is not important.
TEST(RemoteControlReaders, ReadNothingWhateverTheBytes) {
    const std::vector<platform::Data> inputs = {
        {},
        RemoteKeycodeMessage::keyCodeMessageWithKeyAction(0, 3).toData({}),
        RockerMessage::rockerMessageWithLocation(1, 2, 0).toData({}),
        PVRCMsgSensor().toData({}),
        platform::Data(64, 0xFF),
    };
    for (const auto& bytes : inputs) {
        SCOPED_TRACE(bytes.size());
        EXPECT_EQ(BaseRemoteMessage::classFromData(bytes), nullptr);
        EXPECT_FALSE(BaseRemoteMessage(bytes).important());
        EXPECT_FALSE(PVRCMsgMultiTouch::fromData(bytes));
        EXPECT_FALSE(PVRCMsgSensor::fromData(bytes));
        EXPECT_FALSE(RemoteKeycodeMessage::fromData(bytes));
        EXPECT_FALSE(RockerMessage::fromData(bytes));
        EXPECT_FALSE(PVRCMsgDelaySatisticsResponse(bytes).important());
    }
}

}  // namespace
}  // namespace quendle
