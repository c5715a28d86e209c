/*
 * Encodes remote-control messages with toData and compares them with bytes written out by hand, so
 * a change of layout, scale or byte order fails here. The up-time and screen size come in as a
 * RemotePacketEnvironment argument, which keeps the results repeatable without a clock or display.
 * Sequence counters outlive the messages, so a test that expects an exact number resets its
 * counter first or, for the accessory form, relies on being its one user. Packets carry multi-byte
 * fields high byte first, whereas the delay-statistics response is read low byte first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "app/Models/RemoteControl/PVRCMsgMultiTouch.h"
#include "app/Models/RemoteControl/RemoteControlMessages.h"
#include "tests/app/Libraries/Wire/WireLogCapture.h"

namespace quendle {
namespace {

using platform::Data;
using testing::hexBytes;

// Up-time in seconds, then screen width and height. The 1.5 s come out as 1500 ms, 000005DC, in a
// touch packet.
const RemotePacketEnvironment kPortrait{1.5, 375, 667};

// In the packet the generation is the high byte and the slot the low one: slot 3 with generation 2
// is written as 0203.
QuendleTouchValues touch(double x, double y, int8_t slot = 0, int8_t generation = 0, bool current = false) {
    QuendleTouchValues t;
    t.setX(x);
    t.setY(y);
    t.setPid(slot);
    t.setPidStatus(generation);
    t.setIsCurrentPoint(current);
    return t;
}

PVRCMsgMultiTouch multiTouch(int64_t type, std::vector<QuendleTouchValues> touches) {
    PVRCMsgMultiTouch m;
    m.setTouchType(type);
    m.setTouchArray(std::move(touches));
    return m;
}

// Joins two bytes, high byte first: 4B 00 gives 19200. The caller must keep at + 1 inside the
// packet.
uint16_t u16At(const Data& d, size_t at) { return static_cast<uint16_t>(d[at] << 8 | d[at + 1]); }

TEST(RemotePackets, FixedSizeGoldenBytes) {
    PVRCMsgSensor sensor;
    sensor.setSensorX(9.81);
    sensor.setSensorY(0);
    sensor.setSensorZ(-0.5);
    // The expected bytes below hold sequence number 0, which is right only if this counter starts
    // afresh.
    PVRCMsgPointStatusUpdate::resetSeq();
    PVRCMsgPointStatusUpdate points;
    points.setPointStatus(0b101);
    PVRCMsgDelaySatisticsRequest delay;
    delay.setRemoteTimeStamp(123456);

    struct Case {
        const char* name;
        // A pointer, so that toData runs the derived message's override; the messages are locals
        // that must outlive the table.
        BaseRemoteMessage* message;
        Data expected;
    };
    auto key = RemoteKeycodeMessage::keyCodeMessageWithKeyAction(0, 3);
    auto joystick = RemoteKeycodeMessage::joystickKeycodeMessageWithKeyAction(1, 96);
    auto rocker = RockerMessage::rockerMessageWithLocation(128.9, 0.2, 2);
    // The first field counts the bytes that follow it: the key packet has 14 bytes and says 000C,
    // 12. Sensor axes are multiplied by -10000, so 9.81 becomes -98100 (FFFE80CC) and -0.5 becomes
    // 5000 (00001388).
    const std::vector<Case> cases = {
        {"key press 3", &key, hexBytes("000C 8006 0000 0000 0003 00000000")},
        {"joystick release 96", &joystick, hexBytes("000C 8012 0000 0001 0060 00000000")},
        {"rocker", &rocker, hexBytes("000A 8013 0000 0002 0080 0000")},
        {"sensor", &sensor, hexBytes("0016 8004 0000 0001 FFFE80CC 00000000 00001388 00007530")},
        {"point status, slots 0 and 2", &points, hexBytes("0008 8011 0000 00000005")},
        {"delay statistics", &delay, hexBytes("0014 8010 0000 00000000 00000000 00000000 00000000")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.message->toData(kPortrait), c.expected);
        EXPECT_FALSE(c.message->important());
    }
    EXPECT_EQ(points.toData(kPortrait), hexBytes("0008 8011 0001 00000005")) << "its own counter advanced";
}

TEST(RemotePackets, KeepAwake) {
    MakeNetworkNotSleepRequest beat;
    const Data first = beat.toData({12.3456, 0, 0});
    // Bytes 4 and 5 hold the counter. They are left out of both comparisons because its starting
    // value is not fixed here.
    EXPECT_EQ(Data(first.begin(), first.begin() + 4), hexBytes("0008 9999"));
    EXPECT_EQ(Data(first.begin() + 6, first.end()), hexBytes("00003039"));  // 12345 ms
    // The counter runs through every 16-bit value before it repeats.
    std::set<uint16_t> seen{u16At(first, 4)};
    // Starts at 1 because the first packet's number is already in the set; the 65536 packets must
    // then carry 65536 different numbers.
    for (int i = 1; i < 65536; ++i) seen.insert(u16At(beat.toData({}), 4));
    EXPECT_EQ(seen.size(), 65536u);
    EXPECT_EQ(u16At(beat.toData({}), 4), u16At(first, 4));
    // Milliseconds saturate at the signed 32-bit bound (after 24.8 days of up-time).
    const Data late = beat.toData({3e6, 0, 0});
    EXPECT_EQ(Data(late.begin() + 6, late.end()), hexBytes("7FFFFFFF"));
}

TEST(RemotePackets, OneTouchAtTheOrigin) {
    PVPacketHelper::resetMsgSequence();
    auto m = multiTouch(PVRCTouchTypeDown, {touch(0, 0, 3, 2, true)});
    EXPECT_EQ(m.toData(kPortrait), hexBytes("0014 8003 0000 0000 0001 0000 000005DC  0000 0000 0203"));
}

TEST(RemotePackets, TouchAtTheFarCornerFillsTheGridWhateverTheOrientation) {
    for (const auto& env : {RemotePacketEnvironment{0, 375, 667}, RemotePacketEnvironment{0, 667, 375},
                            RemotePacketEnvironment{0, 414.6, 736.4}}) {
        // The far corner is taken from whole-number sides, as the encoder must do too: for 736.4 x
        // 414.6, touch 736 has to reach 19200, while dividing by 736.4 would give 19189.
        const double L = std::trunc(std::max(env.mainScreenWidth, env.mainScreenHeight));
        const double S = std::trunc(std::min(env.mainScreenWidth, env.mainScreenHeight));
        auto m = multiTouch(PVRCTouchTypeMove, {touch(L, S)});
        const Data d = m.toData(env);
        EXPECT_EQ(u16At(d, 16), 19200) << env.mainScreenWidth;  // 0x4B00
        EXPECT_EQ(u16At(d, 18), 10800) << env.mainScreenWidth;  // 0x2A30
    }
}

TEST(RemotePackets, MultiTouchLayoutAndCurrentIndex) {
    // Two touches carry the current flag, so the index field shows which one wins.
    auto m = multiTouch(PVRCTouchTypeMove,
                        {touch(10, 20, 0, 1), touch(30, 40, 1, 1, true), touch(50, 60, 2, 1, true)});
    const Data d = m.toData({7.0, 1920, 1080});
    ASSERT_EQ(d.size(), 16u + 18);
    EXPECT_EQ(u16At(d, 0), 32);
    EXPECT_EQ(u16At(d, 6), 2);  // Move
    EXPECT_EQ(u16At(d, 8), 3);
    EXPECT_EQ(u16At(d, 10), 2) << "the last flagged touch";
    EXPECT_EQ(Data(d.begin() + 12, d.begin() + 16), hexBytes("00001B58"));  // 7000 ms
    // On a 1920 x 1080 screen the grid is ten times finer: x 10 becomes 100 (0064) and y 20
    // becomes 200 (00C8), followed by generation 1 and slot 0 as 0100.
    EXPECT_EQ(Data(d.begin() + 16, d.end()), hexBytes("0064 00C8 0100  012C 0190 0101  01F4 0258 0102"));
}

TEST(RemotePackets, AtMostEightTouchesAndCountAndLengthAgree) {
    std::vector<QuendleTouchValues> touches;
    // Only the tenth touch is flagged, beyond the eight that fit, so the index has to fall back to
    // 0 and not point past the written touches.
    for (int i = 0; i < 10; ++i) touches.push_back(touch(i, i, static_cast<int8_t>(i), 0, i == 9));
    auto m = multiTouch(PVRCTouchTypeDown, touches);
    const Data d = m.toData(kPortrait);
    EXPECT_EQ(d.size(), 16u + 6 * 8);
    EXPECT_EQ(u16At(d, 0), 14 + 6 * 8);
    EXPECT_EQ(u16At(d, 8), 8);
    EXPECT_EQ(u16At(d, 10), 0) << "the flagged touch was not written";
    // The pid of the eighth and last written touch: slot 7, generation 0.
    EXPECT_EQ(u16At(d, 16 + 6 * 7 + 4), 0x0007);
}

TEST(RemotePackets, SequenceFieldWrapsAt13BitsWhileTheCounterGoesOn) {
    PVPacketHelper::resetMsgSequence();
    auto m = multiTouch(PVRCTouchTypeMove, {touch(1, 1)});
    uint16_t highest = 0;
    // Numbers 0 to 8191 fill the 13 bits, so the packet after the loop carries 0 again while the
    // full counter reads 8193.
    for (int i = 0; i < 8192; ++i) highest = std::max(highest, u16At(m.toData(kPortrait), 4));
    EXPECT_EQ(highest, 0x1FFF);
    EXPECT_EQ(u16At(m.toData(kPortrait), 4), 0);
    EXPECT_EQ(PVPacketHelper::commandMsgSequence(), 8193);
}

TEST(RemotePackets, FloatToIntegerConversionsSaturate) {
    struct Case {
        const char* name;
        double x;
        RemotePacketEnvironment env;
        uint16_t expected;
    };
    // The scaled x is first clamped to a signed 32-bit integer, then cut to its low 16 bits. 7000
    // scales to 70000, and 70000 - 65536 = 4464; 1e12 clamps to 7FFFFFFF, leaving FFFF; -1e12
    // clamps to 80000000, leaving 0000. With a zero-sized screen, 1 becomes infinity and clamps
    // high, while 0 becomes not-a-number and gives 0.
    const std::vector<Case> cases = {
        {"within 32 bits, beyond 16: low 16 bits", 7000, {0, 1920, 1080}, 4464},  // 70000
        {"far right saturates high", 1e12, {0, 1920, 1080}, 0xFFFF},
        {"far left saturates low", -1e12, {0, 1920, 1080}, 0x0000},
        {"negative", -1, {0, 1920, 1080}, 0xFFF6},
        {"unset position", QuendleTouchValues::kUnsetPosition, {0, 1920, 1080}, 0xFFFF},
        {"not a number", std::nan(""), {0, 1920, 1080}, 0},
        {"no screen", 1, {0, 0, 0}, 0xFFFF},
        {"no screen, origin", 0, {0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = multiTouch(PVRCTouchTypeMove, {touch(c.x, 0)});
        EXPECT_EQ(u16At(m.toData(c.env), 16), c.expected);
    }

    PVRCMsgSensor sensor;
    // The negative scale swaps the bounds: a large positive x ends at the lowest 32-bit value and
    // a large negative y at the highest.
    sensor.setSensorX(1e6);
    sensor.setSensorY(-1e6);
    sensor.setSensorZ(std::nan(""));
    const Data s = sensor.toData({});
    EXPECT_EQ(Data(s.begin() + 8, s.begin() + 20), hexBytes("80000000 7FFFFFFF 00000000"));

    // Touch packets hold the time unsigned, unlike the keep-awake packet: 5e6 s are 5,000,000,000
    // ms, which saturates at FFFFFFFF and not at 7FFFFFFF.
    auto late = multiTouch(PVRCTouchTypeMove, {});
    const Data d = late.toData({5e6, 375, 667});
    EXPECT_EQ(Data(d.begin() + 12, d.begin() + 16), hexBytes("FFFFFFFF"));

    // Fractions are dropped towards zero, so -1.7 gives -1, not -2; 70000 keeps its low 16 bits,
    // 4464.
    const auto rocker = RockerMessage::rockerMessageWithLocation(-1.7, 70000.0, 1);
    EXPECT_EQ(rocker.x(), -1);
    EXPECT_EQ(rocker.y(), 4464);
}

TEST(RemotePackets, ImportantForEveryTouchTypeButMove) {
    for (const int64_t type : {0, 1, 5, 6, 9}) {
        EXPECT_TRUE(multiTouch(type, {}).important()) << type;
    }
    // Importance must follow the current type, not the one the message was built with.
    auto m = multiTouch(PVRCTouchTypeDown, {});
    m.setTouchType(PVRCTouchTypeMove);
    EXPECT_FALSE(m.important());
    EXPECT_EQ(PVRCMsgMultiTouch::desForType(5), "PointDown");
    EXPECT_EQ(PVRCMsgMultiTouch::desForType(3), "");
    // rfind limited to position 0 is a prefix test; the rest of the text is left open.
    EXPECT_EQ(m.description().rfind("\nMutilTouchMsg: Move\n", 0), 0u);
}

TEST(RemotePackets, TouchValues) {
    const QuendleTouchValues unset;
    EXPECT_EQ(unset.pid(), 127);
    EXPECT_EQ(unset.pidStatus(), 127);
    EXPECT_FALSE(unset.isCurrentPoint());
    EXPECT_EQ(unset.direction(), INT64_MIN);
    // An unset position reads as 2^63, which single precision holds exactly, so plain equality
    // works.
    EXPECT_EQ(unset.x(), 9223372036854775808.0f);

    const auto t = touch(0.1, 0, 3, 2);
    EXPECT_EQ(t.pidForRemote(), 0x0203);
    // The accessory form packs both values into one byte, generation in the high four bits and
    // slot in the low four.
    EXPECT_EQ(t.pidForDongle(), 0x23);
    EXPECT_EQ(t.x(), 0.1f) << "read back in single precision";
    // Negative values must stay within their own byte; a sign extended from the slot would
    // overwrite the generation.
    EXPECT_EQ(touch(0, 0, -1, -1).pidForRemote(), 0xFFFF);
}

TEST(RemotePackets, AccessoryForm) {
    // Expected bytes put the long side first (029B, 667) although the screen is portrait, and
    // coordinates are ten times the point, cut to integers: 1.5 gives 15, 2.25 gives 22. The last
    // two bytes are the sum of those after the 5A5AA5A5 prefix, here 399, or 018F.
    auto m = multiTouch(PVRCTouchTypeDown, {touch(1.5, 2.25, 1, 3, true)});
    const Data d = m.toDataViaDongle(kPortrait);
    // The only caller of the accessory counter in this process: it starts at 0.
    EXPECT_EQ(d, hexBytes("5A5AA5A5 11 12 0000 00 029B 0177 01 00  000F 0016 31  018F"));
}

TEST(RemotePackets, DelayStatisticsResponseReadsEightLittleEndianBytes) {
    // The ninth byte is ignored, and with fewer than eight the time stamp stays 0.
    EXPECT_EQ(PVRCMsgDelaySatisticsResponse(hexBytes("01 02 03 04 05 06 07 08 09")).remoteTimeStamp(),
              0x0807060504030201);
    EXPECT_EQ(PVRCMsgDelaySatisticsResponse(hexBytes("01 02 03 04 05 06 07")).remoteTimeStamp(), 0);
    EXPECT_TRUE(BaseRemoteMessage().toData({}).empty());
}

TEST(RemotePackets, SensorDescription) {
    // Y is left unset on purpose: it must print as zero, and type and accuracy must show their
    // defaults.
    PVRCMsgSensor s;
    s.setSensorX(9.81);
    s.setSensorZ(-0.5);
    EXPECT_EQ(s.description(), "PVSensor: 9.810000    0.000000    -0.500000");
    EXPECT_EQ(s.type(), 1);
    EXPECT_EQ(s.accuracy(), 3);
}

}  // namespace
}  // namespace quendle
