// The simulated box's remote-control sink: hand-written packets reach it over loopback and come
// out of its record decoded, with their arrival time.
#include <gtest/gtest.h>

#include "platform/core/Clock.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "sim/box/SimulatedBox.h"
#include "tests/sim/box/PhoneSocket.h"

namespace {

using simtest::hex;
using RT = sim::RemotePacketType;

// Raw remote-control packets are checked twice: through a running box and by calling the decoder
// alone. Each table entry pairs a packet in hex with a function that checks its decoded fields.
// The first test sends the table from one socket, waits until the recorder has counted as many
// packets, then compares record and table index by index. The second decodes broken packets, then
// the table again, so that a summary calling everything malformed would fail too.
struct Golden {
    const char* name;
    const char* bytes;
    std::function<void(const sim::RemotePacket&)> check;
};

// Built once on first use and returned by reference, so both tests walk the same entries in the
// same order. The first four hex digits give a length that leaves out its own two bytes: 000C is
// 12 for a packet of 14.
const std::vector<Golden>& goldenPackets() {
    static const std::vector<Golden> packets = {
        {"key press 3", "000C 8006 0000 0000 0003 00000000",
         [](const sim::RemotePacket& p) {
             EXPECT_EQ(p.type, uint16_t(RT::Key));
             EXPECT_EQ(p.keyAction, 0);
             EXPECT_EQ(p.keyCode, 3);
         }},
        {"joystick release 96", "000C 8012 0000 0001 0060 00000000",
         [](const sim::RemotePacket& p) {
             EXPECT_EQ(p.type, uint16_t(RT::JoystickKey));
             EXPECT_EQ(p.keyAction, 1);
             EXPECT_EQ(p.keyCode, 96);
         }},
        {"rocker released at 128,0", "000A 8013 0000 0002 0080 0000",
         [](const sim::RemotePacket& p) {
             EXPECT_EQ(p.rockerType, 2);
             EXPECT_EQ(p.rockerX, 128);
             EXPECT_EQ(p.rockerY, 0);
         }},
        {"sensor", "0016 8004 0000 0001 FFFE80CC 00000000 00001388 00007530",
         [](const sim::RemotePacket& p) {
             EXPECT_EQ(p.sensorType, 1);
             // Sensor values are signed 32-bit words: FFFE80CC is 2^32 - 98100 and has to come out
             // negative.
             EXPECT_EQ(p.sensorX, -98100);
             EXPECT_EQ(p.sensorY, 0);
             EXPECT_EQ(p.sensorZ, 5000);
             EXPECT_EQ(p.accuracy, 30000);
         }},
        {"one touch down at 0,0", "0014 8003 0005 0000 0001 0000 0001E240 0000 0000 0100",
         [](const sim::RemotePacket& p) {
             EXPECT_EQ(p.sequence, 5);
             EXPECT_EQ(p.touchType, 0);
             EXPECT_EQ(p.touchCount, 1);
             EXPECT_EQ(p.uptimeMillis, 123456);
             ASSERT_EQ(p.touches.size(), 1u);
             EXPECT_EQ(p.touches[0], (sim::RemoteTouch{0, 0, 0x0100}));
         }},
        {"two touches moving, the second current", "001A 8003 1FFF 0002 0002 0001 FFFFFFFF 4B00 2A30 0203 0000 0000 0100",
         [](const sim::RemotePacket& p) {
             // Every touch takes six bytes (x, y, id) after 14 bytes of type, sequence, touch
             // type, count, current index and time: 14 + 2 * 6 = 26, the 001A in front.
             EXPECT_EQ(p.sequence, 0x1FFF);
             EXPECT_EQ(p.touchType, 2);
             EXPECT_EQ(p.currentIndex, 1);
             // The time is unsigned in a touch packet, so all ones stay positive; the keep-awake
             // packet below reads FFFFFFFE as -2.
             EXPECT_EQ(p.uptimeMillis, 0xFFFFFFFFll);
             ASSERT_EQ(p.touches.size(), 2u);
             EXPECT_EQ(p.touches[0].x, 19200);
             EXPECT_EQ(p.touches[0].y, 10800);
             // The id 0203 carries the slot in its low byte and the generation in its high byte.
             EXPECT_EQ(p.touches[0].slot(), 3);
             EXPECT_EQ(p.touches[0].generation(), 2);
         }},
        {"point status slots 0 and 2", "0008 8011 0003 00000005",
         [](const sim::RemotePacket& p) {
             EXPECT_EQ(p.sequence, 3);
             EXPECT_EQ(p.pointStatus, 5);
         }},
        {"keep-awake", "0008 9999 FFFF FFFFFFFE",
         [](const sim::RemotePacket& p) {
             EXPECT_EQ(p.sequence, 0xFFFF);
             EXPECT_EQ(p.uptimeMillis, -2);
         }},
        {"delay statistics", "0014 8010 0000 00000000000000000000000000000000",
         [](const sim::RemotePacket& p) { EXPECT_EQ(p.type, uint16_t(RT::DelayStatistics)); }},
    };
    return packets;
}

struct RemoteSinkTest : ::testing::Test {
    platform::testing::TestEnvironment env;
};

TEST_F(RemoteSinkTest, EveryPacketTypeArrivesDecodedWithItsArrivalTime) {
    sim::BoxProfile profile;
    // With port 0 the box takes a free port at start; the sends below read the number back from
    // box.profile().
    profile.remoteControlPort = 0;
    profile.serveDiscovery = false;
    profile.serveHeartbeat = false;
    sim::SimulatedBox box(profile);
    ASSERT_TRUE(box.start());
    auto phone = simtest::PhoneSocket::open();
    const auto& golden = goldenPackets();
    // The clock stands still until advance() is called, so each arrival can be compared with this
    // one reading without a tolerance.
    const double sentAt = platform::Clock::uptime();
    for (const auto& g : golden) phone->send(hex(g.bytes), "127.0.0.1", box.profile().remoteControlPort);
    ASSERT_TRUE(env.runUntil([&] { return box.recorder().countReceived(sim::BoxChannel::RemoteControl) == golden.size(); }));

    const auto received = box.recorder().received(sim::BoxChannel::RemoteControl);
    for (size_t i = 0; i < golden.size(); ++i) {
        SCOPED_TRACE(golden[i].name);
        // One sender on loopback: the order is kept.
        EXPECT_EQ(received[i].bytes, hex(golden[i].bytes));
        EXPECT_EQ(received[i].from, phone->socket->localAddress().value());
        EXPECT_EQ(received[i].arrival, sentAt);
        ASSERT_TRUE(received[i].remote);
        EXPECT_TRUE(received[i].remote->wellFormed) << received[i].remote->problem;
        EXPECT_EQ(received[i].remote->length + 2u, received[i].bytes.size());
        golden[i].check(*received[i].remote);
    }
    EXPECT_EQ(box.recorder().countSent(sim::BoxChannel::RemoteControl), 0u);

    // The virtual clock moves: arrival times follow it.
    env.advance(1.5);
    phone->send(hex(golden[0].bytes), "127.0.0.1", box.profile().remoteControlPort);
    ASSERT_TRUE(env.runUntil([&] { return box.recorder().countReceived(sim::BoxChannel::RemoteControl) == golden.size() + 1; }));
    // This reads the record of all channels; with discovery and heartbeat off, its last entry is
    // the packet just sent.
    EXPECT_EQ(box.recorder().received().back().arrival, sentAt + 1.5);
}

TEST(RemotePacketDecode, MalformedPacketsAreKeptButMarked) {
    // Nine touches come with a correct length, 14 + 9 * 6 = 68 = 0x44, so the count itself has to
    // be refused. Count 2 with 0014 fails on size instead: 20 bytes hold one touch, two would need
    // 26.
    const std::pair<const char*, std::string> cases[] = {
        {"header cut short", "000C 80"},
        {"length field one off", "000D 8006 0000 0000 0003 00000000"},
        {"unknown type", "0008 8005 0000 00000000"},
        {"key packet too short", "000A 8006 0000 0000 0003 0000"},
        {"key with a non-zero tail", "000C 8006 0000 0000 0003 00000001"},
        {"count 2 with one touch", "0014 8003 0000 0000 0002 0000 00000000 0000 0000 0100"},
        {"count 9", "0044 8003 0000 0000 0009 0000 00000000" + std::string(9 * 12, '0')},
        {"current index past the touches", "0014 8003 0000 0000 0001 0001 00000000 0000 0000 0100"},
        {"delay statistics with a body", "0014 8010 0000 00000000000000000000000000000001"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const auto packet = sim::decodeRemotePacket(hex(bytes));
        EXPECT_FALSE(packet.wellFormed);
        EXPECT_FALSE(packet.problem.empty());
        EXPECT_NE(packet.summary().find("malformed"), std::string::npos);
    }
    for (const auto& g : goldenPackets()) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(sim::decodeRemotePacket(hex(g.bytes)).summary().find("malformed"), std::string::npos);
    }
}

}  // namespace
