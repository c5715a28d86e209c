/*
 * Feeds hand-built datagrams to LinkCore, the receiving end of a link, and checks what it delivers
 * and what it sends back. Times are passed in as arguments, so the link tests neither sleep nor
 * open a socket. An accepted hello fixes the peer; input then takes data packets, deliver hands
 * out payloads in sequence order, and update sends the ACKs that are due through the output
 * callback, which the fixture collects in sent. The result of update adds 1 for a link ACK and 2
 * for a data ACK. The last two tests cover the hello verdicts and the log function.
 */
#include "pelvaro/link/link_core.h"
#include "pelvaro/link/pelvaro_log.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace pelvaro;

namespace {

using Bytes = std::vector<uint8_t>;

// The result is in network byte order, as inet_pton stores it.
uint32_t ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// The address text has bytes 24 to 39. At most 15 are copied, so the zero fill always ends it.
// size cuts the finished datagram: 42 keeps bytes 0 to 41 and so loses the patch number.
Bytes hello(const char* address, uint8_t major, uint8_t minor, uint8_t patch, int size = 64) {
    Bytes d(64, 0);
    d[0] = LINK_TYPE_HELLO;
    std::strncpy(reinterpret_cast<char*>(&d[24]), address, 15);
    d[40] = major;
    d[41] = minor;
    d[42] = patch;
    d.resize(size);
    return d;
}

// Without a fill, the payload repeats the low byte of the sequence number, so the first delivered
// byte tells which packet it was: packet 5 delivers 5. The default pair value names no earlier
// packet, so no gap is measured for it.
Bytes data(int32_t sequence, int payloadLength, uint32_t burst = 32, uint32_t pair = 0xFFFFFFFF, uint8_t fill = 0) {
    Bytes d(LINK_DATA_HEADER + payloadLength, fill ? fill : uint8_t(sequence));
    std::memset(d.data(), 0, LINK_DATA_HEADER);
    d[0] = LINK_TYPE_DATA;
    link_put32(&d[4], static_cast<uint32_t>(sequence));
    link_put32(&d[8], burst);
    link_put32(&d[12], pair);
    link_put32(&d[16], static_cast<uint32_t>(payloadLength));
    return d;
}

// 68-byte ACK as the sender must see it.
Bytes ack(uint8_t flags, uint32_t counter, uint32_t bandwidth, uint32_t firstMissing, uint32_t stamp, uint32_t echo,
          uint64_t bitmap) {
    Bytes d(LINK_ACK_SIZE, 0);
    d[0] = 3;
    d[1] = flags;
    link_put32(&d[4], counter);
    link_put32(&d[8], bandwidth);
    link_put32(&d[12], firstMissing);
    link_put32(&d[16], 8);
    link_put32(&d[20], stamp);
    link_put32(&d[24], echo);
    link_put32(&d[28], 0xFFFFFFFF);
    // The bitmap goes out least significant byte first: 1 << 2 puts the value 4 into byte 36.
    for (int i = 0; i < 8; ++i) d[36 + i] = uint8_t(bitmap >> (8 * i));
    return d;
}

Bytes linkAck(uint32_t stamp) {
    Bytes d(LINK_ACK_SIZE, 0);
    d[0] = 5;
    link_put32(&d[20], stamp);
    return d;
}

const uint32_t kPeer = ip("127.0.0.1");

class LinkCoreTest : public ::testing::Test {
protected:
    LinkCoreTest() {
        core.params().ENABLE_DEBUG_LOG = 0;
        core.setOutput([this](const uint8_t* b, int n) {
            // The datagram is stored before the result is chosen, so an attempt that fails is in
            // sent as well.
            sent.emplace_back(b, b + n);
            return sendFails ? -1 : n;
        });
        core.reset(0);
        Bytes h = hello("127.0.0.1", 1, 1, 0);
        // EXPECT is used because the fatal ASSERT macros cannot be used in a constructor.
        EXPECT_EQ(core.hello(h.data(), int(h.size()), kPeer, 0).verdict, HelloVerdict::Accepted);
        core.startClock(0);
    }

    DataVerdict feed(const Bytes& d, int64_t now, uint32_t source = kPeer) {
        return core.input(d.data(), int(d.size()), source, now);
    }

    // Returns the delivered payload's first byte, -1 when nothing was ready.
    int deliver(int* length = nullptr) {
        // An empty payload and a payload starting with byte 0 both return 0; the length tells them
        // apart.
        uint8_t buffer[LINK_MAX_PAYLOAD];
        int n = -1;
        if (!core.deliver(buffer, &n)) return -1;
        if (length) *length = n;
        return n > 0 ? buffer[0] : 0;
    }

    // Expects exactly one datagram since sent was last emptied, and empties it again, so that the
    // next check sees new output alone.
    Bytes takeOne() {
        EXPECT_EQ(sent.size(), 1u);
        Bytes b = sent.empty() ? Bytes() : sent.back();
        sent.clear();
        return b;
    }

    LinkCore core;
    std::vector<Bytes> sent;
    bool sendFails = false;
};

TEST_F(LinkCoreTest, ReorderedPacketsAreDeliveredInOrderWithExactAcks) {
    EXPECT_EQ(feed(data(0, 10), 1000), DataVerdict::Processed);
    EXPECT_EQ(deliver(), 0);
    EXPECT_EQ(deliver(), -1);

    feed(data(2, 10), 2000);
    EXPECT_EQ(deliver(), -1) << "packet 1 is missing: nothing after it is delivered";
    EXPECT_EQ(core.pendingFlags(), ACK_FLAG_GAP);
    EXPECT_EQ(core.update({10000, 0xCAFE0001}), 2);
    // Bit 2 stands for packet 2 itself, not for its distance from the first missing packet, 1. The
    // 30000 is the bandwidth reported while no pair has been measured.
    EXPECT_EQ(takeOne(), ack(1, 0, 30000, 1, 0xCAFE0001, 0, uint64_t(1) << 2));

    feed(data(1, 10), 11000);
    EXPECT_EQ(deliver(), 1);
    EXPECT_EQ(core.update({20000, 0xCAFE0002}), 2);
    // First missing moves to 3 as soon as packet 1 fills the gap, although packet 2 is not
    // delivered yet: the ACK follows arrival, not delivery.
    EXPECT_EQ(takeOne(), ack(1, 1, 30000, 3, 0xCAFE0002, 0, 0));
    EXPECT_EQ(deliver(), 2);
    EXPECT_EQ(deliver(), -1);

    EXPECT_EQ(core.update({30000, 0xCAFE0003}), 0) << "no flag, no ACK";
    EXPECT_TRUE(sent.empty());
}

TEST_F(LinkCoreTest, WindowRules) {
    // A first packet numbered 64 or more does not fit the fresh window.
    feed(data(64, 4), 100);
    EXPECT_EQ(core.firstMissing(), 0);
    // A packet that finds no room in the window still raises the highest number seen.
    EXPECT_EQ(core.highestSeen(), 64);

    // Packets 1..63 are held until 0 arrives; the ACKs keep reporting first missing 0.
    for (int s = 63; s >= 1; --s) feed(data(s, 4), 200);
    EXPECT_EQ(core.firstMissing(), 0);
    EXPECT_EQ(deliver(), -1);
    core.update({300, 1});
    Bytes a = takeOne();
    EXPECT_EQ(link_get32(&a[12]), 0u);
    EXPECT_EQ(link_get32(&a[36]), 0xFFFFFFFEu) << "bits 1..31";
    EXPECT_EQ(link_get32(&a[40]), 0xFFFFFFFFu) << "bits 32..63";

    feed(data(0, 4), 400);
    EXPECT_EQ(core.firstMissing(), 64) << "64 was dropped, so it stays missing";
    EXPECT_EQ(core.ready(), 64);

    // A duplicate of an undelivered packet is not stored again, and packet 64 still cannot enter
    // slot 0 while 0 is undelivered.
    feed(data(5, 4, 32, 0xFFFFFFFF, 0xEE), 500);
    feed(data(64, 4), 600);
    EXPECT_EQ(core.firstMissing(), 64);
    // Had the copy of packet 5 been stored, its fill of 0xEE would show up here as 238 instead of
    // 5.
    for (int s = 0; s < 64; ++s) ASSERT_EQ(deliver(), s == 0 ? 0 : s) << s;

    // Once delivered, slot 0 takes 64, and a copy of the delivered 3 is refused.
    feed(data(3, 4), 700);
    feed(data(64, 4), 800);
    EXPECT_EQ(core.firstMissing(), 65);
    EXPECT_EQ(deliver(), 64);
    EXPECT_EQ(deliver(), -1);
}

TEST_F(LinkCoreTest, DuplicateStillCountsAsPreviousPacketAndPairs) {
    feed(data(0, 100), 1000);
    feed(data(0, 100), 1500);                    // duplicate: not stored, but now the previous packet
    // The gap runs from 1500 to 1600. Measured from the first copy of packet 0 it would be 600.
    feed(data(1, 100, 0, /*pair*/ 0), 1600);     // second of the pair (0, 1): gap 100 from the copy
    EXPECT_EQ(core.gapCount(), 1);
    EXPECT_EQ(core.pendingFlags(), ACK_FLAG_BURST);
    feed(data(1, 100, 0, 0), 1700);              // copy of 1: pair field 0 is not the previous (1)
    EXPECT_EQ(core.gapCount(), 1);
    core.update({10000, 5});
    Bytes a = takeOne();
    EXPECT_EQ(a[1], ACK_FLAG_BURST);
    // 100 bytes are 800 bits, and 800 bits in 100 us make 8000 kbit/s; the factor 8000 turns bytes
    // per microsecond into kbit/s.
    EXPECT_EQ(link_get32(&a[8]), 100u * 8000 / 100) << "last stored payload 100 bytes, mean gap 100 us";
}

TEST_F(LinkCoreTest, EmptyPayloadIsDeliveredAsItsOwnPacket) {
    feed(data(0, 0), 10);
    feed(data(1, 5), 20);
    int length = -1;
    EXPECT_EQ(deliver(&length), 0);
    EXPECT_EQ(length, 0) << "an empty payload is a delivery, not 'nothing ready'";
    EXPECT_EQ(deliver(&length), 1);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(deliver(), -1);
}

TEST_F(LinkCoreTest, BandwidthEstimate) {
    EXPECT_EQ(core.update({300000, 1}), 3);
    EXPECT_EQ(link_get32(&sent.back()[8]), 30000u) << "no measured pair";
    sent.clear();

    // Pairs 373 us apart with 1400-byte payloads.
    int64_t t = 1000000;
    for (int s = 0; s < 20; s += 2) {
        // The first packet of a pair names no partner, so the long step between two pairs is not
        // taken for a gap.
        feed(data(s, 1400), t);
        feed(data(s + 1, 1400, 32, uint32_t(s)), t + 373);
        t += 5000;
    }
    // A new echo value is itself a reason for an ACK, so update has one to carry the estimate.
    core.setAckEcho(1);
    core.update({t, 2});
    // 1400 * 8000 / 373 is about 30026.8, and the fraction is dropped.
    EXPECT_EQ(link_get32(&takeOne()[8]), 30026u);
    EXPECT_EQ(core.bandwidth(), 30026);

    // Only the latest 64 gaps count.
    for (int s = 20; s < 20 + 2 * 64; s += 2) {
        feed(data(s, 1400), t);
        feed(data(s + 1, 1400, 32, uint32_t(s)), t + 1120);
        t += 5000;
        // Emptying the window after each pair makes room for the next; 128 undelivered packets
        // would not fit its 64 slots.
        uint8_t sink[LINK_MAX_PAYLOAD];
        int n;
        while (core.deliver(sink, &n)) {}
    }
    core.setAckEcho(2);
    core.update({t, 3});
    EXPECT_EQ(link_get32(&takeOne()[8]), 10000u);
}

TEST_F(LinkCoreTest, LongGapsAreSummedWithoutOverflow) {
    // 64 gaps of 67,108,865 us sum past 2^32; a 32-bit sum would wrap to 64 and claim 11 Gbit/s.
    int64_t t = 0;
    for (int s = 0; s < 128; s += 2) {
        feed(data(s, 1400), t);
        t += 67108865;
        feed(data(s + 1, 1400, 32, uint32_t(s)), t);
        uint8_t sink[LINK_MAX_PAYLOAD];
        int n;
        while (core.deliver(sink, &n)) {}
    }
    core.setAckEcho(9);
    core.update({t, 1});
    // 1400 * 8000 is 11,200,000, less than the mean gap of 67,108,865 us, so the whole-number
    // quotient is 0.
    EXPECT_EQ(link_get32(&takeOne()[8]), 0u);
}

TEST_F(LinkCoreTest, IntervalsUseTheMonotonicClockAndTheWireKeepsTheWallStamp) {
    // The wall stamp jumps backwards by an hour; the ACK spacing follows the monotonic clock only.
    EXPECT_EQ(core.update({100000, 4000000000u}), 1);
    EXPECT_EQ(takeOne(), linkAck(4000000000u));
    EXPECT_EQ(core.update({150000, 400000000u}), 1);
    takeOne();
    // The result is 3 because the link ACK of this cycle goes out together with the forced data
    // ACK.
    EXPECT_EQ(core.update({200001, 400050000u}), 3) << "200 ms of monotonic time: flag 16";
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], ack(ACK_FLAG_INTERVAL, 0, 30000, 0, 400050000u, 0, 0));
}

TEST_F(LinkCoreTest, LinkAcksBeforeDataAndForcedAckEvery200ms) {
    std::vector<int64_t> forced;
    for (int64_t t = 50000; t <= 1000000; t += 50000) {
        const int kinds = core.update({t, uint32_t(t)});
        ASSERT_TRUE(kinds & 1) << "a link ack every cycle before data";
        if (kinds & 2) {
            // When both kinds are due in one cycle, the link ACK goes first.
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_EQ(sent[0], linkAck(uint32_t(t)));
            EXPECT_EQ(sent[1], ack(ACK_FLAG_INTERVAL, uint32_t(forced.size()), 30000, 0, uint32_t(t), 0, 0));
            forced.push_back(t);
        }
        sent.clear();
        EXPECT_EQ(core.cycleIntervalUs(), 50000);
    }
    // More than 200 ms must have passed. At 200000 it is exactly 200 ms since the start, so the
    // ACK waits for the next 50 ms cycle, at 250000. In the same way 450000 is passed over in
    // favour of 500000.
    EXPECT_EQ(forced, (std::vector<int64_t>{250000, 500000, 750000, 1000000}));

    feed(data(0, 1), 1000001);
    // The first data packet shortens the cycle from 50 ms to 8 ms.
    EXPECT_EQ(core.cycleIntervalUs(), 8000);
    EXPECT_EQ(core.update({1008000, 1}), 0) << "data flows: no link ack, no flag";
}

TEST_F(LinkCoreTest, EchoValueAndCounter) {
    core.setAckEcho(0x5A);
    EXPECT_EQ(core.update({10000, 7}), 3);
    sent.clear();
    feed(data(0, 1), 20000);
    core.setAckEcho(0x5B);
    sendFails = true;
    core.update({30000, 8});
    EXPECT_EQ(core.ackCounter(), 1u) << "a failed send is not counted";
    EXPECT_EQ(core.update({40000, 9}), 0) << "the failed ACK still counts as sent for the echo";
    sendFails = false;
    core.setAckEcho(0x5C);
    core.update({50000, 10});
    // The counter field is still 1 because the first ACK alone was counted, and first missing is 1
    // because packet 0 has arrived.
    EXPECT_EQ(sent.back(), ack(ACK_FLAG_ECHO, 1, 30000, 1, 10, 0x5C, 0));
}

TEST_F(LinkCoreTest, DatagramsOutsideTheDataModelTouchNothing) {
    struct Case {
        const char* name;
        Bytes bytes;
        uint32_t source;
    };
    Bytes shortHeader = data(0, 4);
    shortHeader.resize(23);
    Bytes lengthOverDatagram = data(0, 100);
    // The length field says 100 while 99 payload bytes are left.
    lengthOverDatagram.resize(LINK_DATA_HEADER + 99);
    Bytes lengthOver1400 = data(0, 1401);
    Bytes negativeLength = data(0, 4);
    // Read as a signed number, this length is -1.
    link_put32(&negativeLength[16], 0xFFFFFFFF);
    const Case cases[] = {
        {"shorter than the header", shortHeader, kPeer},
        {"negative sequence", data(-5, 4), kPeer},
        {"length beyond the datagram", lengthOverDatagram, kPeer},
        {"length over 1400", lengthOver1400, kPeer},
        {"negative length", negativeLength, kPeer},
        {"another host", data(0, 4), ip("127.0.0.2")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(feed(c.bytes, 100, c.source), DataVerdict::Rejected) << c.name;
    }
    // -1 means that no packet has been seen; a refused datagram must not move even this mark.
    EXPECT_EQ(core.highestSeen(), -1);
    EXPECT_FALSE(core.dataStarted());
    EXPECT_EQ(deliver(), -1);
    Bytes hello4 = hello("127.0.0.1", 0, 0, 0);
    // A hello or an empty datagram is no data packet at all, so the verdict is Ignored, not
    // Rejected.
    EXPECT_EQ(feed(hello4, 100), DataVerdict::Ignored);
    EXPECT_EQ(feed(Bytes{}, 100), DataVerdict::Ignored);

    // The largest legal payload is taken whole.
    EXPECT_EQ(feed(data(0, 1400, 32, 0xFFFFFFFF, 0x77), 200), DataVerdict::Processed);
    EXPECT_EQ(deliver(), 0x77);
}

TEST(LinkCoreHello, AddressAndVersionTable) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* source;
        const char* expected;
        HelloVerdict verdict;
    };
    Bytes unterminated = hello("127.0.0.1", 1, 1, 0);
    // Sixteen digits fill bytes 24 to 39, which leaves no zero before the version bytes.
    std::memset(&unterminated[24], '1', 16);
    Bytes typeOnly{LINK_TYPE_HELLO};
    const Case cases[] = {
        {"version 0.0.0 is not checked", hello("127.0.0.1", 0, 0, 0), "127.0.0.1", nullptr, HelloVerdict::Accepted},
        {"1.1.x matches", hello("127.0.0.1", 1, 1, 7), "127.0.0.1", nullptr, HelloVerdict::Accepted},
        {"1.2.0 fails", hello("127.0.0.1", 1, 2, 0), "127.0.0.1", nullptr, HelloVerdict::VersionMismatch},
        {"0.0.1 fails", hello("127.0.0.1", 0, 0, 1), "127.0.0.1", nullptr, HelloVerdict::VersionMismatch},
        {"text names another host", hello("127.0.0.9", 1, 1, 0), "127.0.0.1", nullptr, HelloVerdict::WrongSource},
        {"text is no address", hello("box", 1, 1, 0), "127.0.0.1", nullptr, HelloVerdict::WrongSource},
        {"expected box", hello("127.0.0.3", 1, 1, 0), "127.0.0.3", "127.0.0.3", HelloVerdict::Accepted},
        {"not the expected box", hello("127.0.0.1", 1, 1, 0), "127.0.0.1", "127.0.0.3", HelloVerdict::WrongSource},
        {"address text not terminated", unterminated, "127.0.0.1", nullptr, HelloVerdict::Malformed},
        {"too short for the version", hello("127.0.0.1", 1, 1, 0, 42), "127.0.0.1", nullptr, HelloVerdict::Malformed},
        {"type byte alone", typeOnly, "127.0.0.1", nullptr, HelloVerdict::Malformed},
        {"data is no hello", data(0, 4), "127.0.0.1", nullptr, HelloVerdict::NotHello},
    };
    for (const Case& c : cases) {
        // A fresh core for each case, so a peer accepted earlier cannot show up in the peerIp
        // check.
        LinkCore core;
        // An expected address of 0 stands for no particular box; the address text must then still
        // match the source.
        HelloInfo info = core.hello(c.bytes.data(), int(c.bytes.size()), ip(c.source), c.expected ? ip(c.expected) : 0);
        EXPECT_EQ(info.verdict, c.verdict) << c.name;
        EXPECT_EQ(core.peerIp(), c.verdict == HelloVerdict::Accepted ? ip(c.source) : 0u) << c.name;
    }
}

// A log text reaches the output and the hook whole, however long: a text cut short would lose its
// line end, and the next line would run on from it. Lengths around the formatting buffer's size.
TEST(PelvaroLog, TextsComeWholeHoweverLong) {
    std::vector<std::string> seen;
    // The lambda captures nothing; the vector reaches it through the pointer passed as the second
    // argument.
    pelvaro_set_log_hook(
        [](void* out, const char* text) { static_cast<std::vector<std::string>*>(out)->push_back(text); }, &seen);
    // The fixed text and the line end take 17 characters, so the three middle lengths give texts
    // of 2047, 2048 and 2049.
    const size_t lengths[] = {0, 2030, 2031, 2032, 6000};
    for (size_t length : lengths) pelvaro_printf("GL %s = %s\n", "Extensions", std::string(length, 'x').c_str());
    // The hook is removed before the checks because seen is a local and a failing ASSERT_EQ leaves
    // the function at once.
    pelvaro_set_log_hook(nullptr, nullptr);
    ASSERT_EQ(seen.size(), std::size(lengths));
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], "GL Extensions = " + std::string(lengths[i], 'x') + "\n") << lengths[i];
}

} // namespace
