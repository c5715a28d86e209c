// The UDP video receiver against the simulated box's video producer, on the virtual clock: the
// restart handshake, heartbeats, the datagram reader, loss detection and the stall rules.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/Models/Remote/RemoteNotifications.h"
#include "tests/app/H264/ReceiverTestSupport.h"

namespace quendle::testing {
namespace {

using platform::Data;

// One picture's time, a hair more: virtual time summed in steps of 1/30 drifts in the last bits, and
// a picture due at the very end of a step must not slip to the next.
constexpr double kPictureStep = 1.0 / 30 + 1e-6;

struct ReceiverTest : ReceiverFixture {
    // Streams for `pictures` pictures' time, `step` pictures at a time, letting the phone read the
    // datagrams sent before the clock moves on: they travel in real time, and the stall rules on the
    // clock (4 s and 6 s without a picture) would take pictures still on their way for a box gone
    // quiet and make a new socket.
    void stream(int pictures, int step = 1) {
        for (int i = 0; i < pictures; i += step) {
            env.advance(kPictureStep * std::min(step, pictures - i));
            ASSERT_TRUE(env.runUntil([&] { return receiver->datagramsReceived() >= producer->sentDatagrams().size(); }))
                << receiver->datagramsReceived() << " of " << producer->sentDatagrams().size() << " datagrams read";
            drain();
        }
    }
};

TEST_F(ReceiverTest, RestartsUntilTheParameterSetsThenStreamsWithHeartbeats) {
    producer->setScript(silentBox());  // the box stays silent at first
    makeReceiver();
    ASSERT_TRUE(env.runUntil([&] { return restarts() == 1 && tcpHeartbeats() == 1; }));
    const auto first = producer->controlMessages();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].type, 4u);
    EXPECT_EQ(first[0].sequence, 0u);
    EXPECT_EQ(first[0].length, 16u);
    EXPECT_EQ(first[0].argument, receiver->udpSocket()->localPort()) << "the restart names the phone's port";
    EXPECT_EQ(first[1].type, 2u) << "a TCP heartbeat follows the written restart at once";
    EXPECT_EQ(receiver->state(), 2);

    env.advance(4.0);
    drain();
    // The producer reads the heartbeats on its own thread: under load the last can still be on its way.
    EXPECT_TRUE(env.runUntil([&] { return producer->heartbeats().size() >= 4; }))
        << producer->heartbeats().size() << " UDP heartbeats, one a second expected";
    EXPECT_EQ(restarts(), 1u);
    env.advance(1.0);
    // The heartbeat follows the written restart, whose completion comes in real time: the clock
    // stays until it came, or the 30 s count would start some pictures late.
    ASSERT_TRUE(env.runUntil([&] { return restarts() == 2 && tcpHeartbeats() == 2; }));
    producer->setScript({});  // the box streams from its next picture on
    env.advance(kPictureStep);
    ASSERT_TRUE(env.runUntil([&] { return !delegate->units().empty(); }))
        << producer->sentDatagrams().size() << " sent, received " << receiver->datagramsReceived() << " pictures "
        << producer->picturesSent() << " port " << producer->streamPort() << " t " << env.elapsed();

    // Parameter sets ended the restarts; pictures flow at 30 per second.
    ASSERT_TRUE(env.runUntil([&] { return delegate->units().size() >= 3; }));
    const auto units = delegate->units();
    EXPECT_EQ(units[0].type, 7);
    EXPECT_EQ(units[1].type, 8);
    EXPECT_EQ(units[0].videoSequence, units[1].videoSequence) << "both sets carry their picture's sequence";
    EXPECT_TRUE(units[0].onDelegateQueue);
    stream(20);
    stream(150, 15);  // five seconds, half a second at a time
    EXPECT_EQ(restarts(), 2u);
    EXPECT_EQ(producer->sequenceErrors(), 0u) << "every sequence counts up from 0";
    EXPECT_EQ(delegate->losses(), 0u);
    EXPECT_EQ(tcpHeartbeats(), 2u) << "one after each written restart";
    stream(750, 15);  // 25 seconds
    ASSERT_TRUE(env.runUntil([&] { return tcpHeartbeats() == 3; }))
        << "and every 30 s: " << tcpHeartbeats() << " heartbeats, " << restarts() << " restarts";
}

TEST_F(ReceiverTest, TheDatagramReaderDropsWhatItCannotUse) {
    producer->setScript(silentBox());
    makeReceiver();
    ASSERT_TRUE(env.runUntil([&] { return restarts() == 1; }));
    const platform::SocketAddress box{"127.0.0.1", 1};
    const Data slice = {0, 0, 0, 1, 0x41, 0x9A, 0x02};
    auto parse = [&](Data d, const platform::SocketAddress& from) {
        receiver->delegateQueue()->sync([&] { receiver->parseData(d, from); });
    };

    env.advance(1.0);
    double before = receiver->lastFrameTime();
    parse(Data(39, 0), box);
    EXPECT_EQ(receiver->lastFrameTime(), before);
    EXPECT_EQ(log.count("Reveive invalid data lenght: 39"), 1u);

    parse(datagram(1, 5, slice), {"127.0.0.2", 1});
    EXPECT_EQ(receiver->lastFrameTime(), before) << "a foreign sender is dropped before anything is read";

    parse(datagram(1, 5, {}, 1, 1000), box);
    EXPECT_GT(receiver->lastFrameTime(), before);
    EXPECT_EQ(log.count("Received data length(40) < header.len(1000)"), 1u);

    parse(datagram(2, 5, {0, 0, 0, 1}, 1), box);  // total 44: no header byte
    parse(datagram(3, 5, slice, 0, 44), box);     // the same by its total length
    drain();
    EXPECT_TRUE(delegate->units().empty());
    EXPECT_EQ(producer->countControl(1), 0u) << "nothing dropped is acknowledged";

    parse(datagram(4, 5, slice, 1), box);
    ASSERT_TRUE(env.runUntil([&] { return producer->countControl(1) == 1; }));
    EXPECT_EQ(producer->controlMessages().back().argument, 4u);
    ASSERT_EQ(delegate->units().size(), 1u);
    EXPECT_EQ(delegate->units()[0].size, 7);
}

TEST_F(ReceiverTest, AnAcknowledgementRequestWithoutAConnectionRecreatesTheSockets) {
    producer->setScript(refusingBox());
    makeReceiver();
    const auto udp = receiver->udpSocket();
    ASSERT_TRUE(udp);
    receiver->delegateQueue()->sync(
        [&] { receiver->parseData(datagram(9, 3, {0, 0, 0, 1, 0x41, 0x9A}, 1), {"127.0.0.1", 1}); });
    EXPECT_NE(receiver->udpSocket(), udp);
    EXPECT_EQ(log.count("Send ACD for must send data"), 1u);
    EXPECT_EQ(delegate->units().size(), 1u) << "the unit is still processed";
}

TEST_F(ReceiverTest, LostFramesAreReportedUntilTheNextIDR) {
    makeReceiver();
    const Data p = {0, 0, 0, 1, 0x41, 0x9A}, idr = {0, 0, 0, 1, 0x65, 0x88}, sps = {0, 0, 0, 1, 0x67, 0x42};
    struct Step {
        uint32_t sequence;
        const Data* unit;
        bool delivered;
        uint32_t lastAfter;
    };
    const Step steps[] = {
        {10, &p, true, 10},  {12, &p, false, 10}, {13, &p, false, 10}, {14, &idr, true, 14},
        {14, &p, true, 14},  {15, &p, true, 15},  {9, &p, false, 15},  {15, &p, true, 15},
        // Parameter sets move the reference forward, and one that comes late leaves it: the
        // slices that follow are not lost.
        {17, &sps, true, 17}, {18, &p, true, 18}, {19, &p, true, 19}, {16, &sps, true, 19}, {20, &p, true, 20},
    };
    size_t delivered = 0, losses = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.sequence);
        receiver->delegateQueue()->sync(
            [&] { receiver->parseData(datagram(1, step.sequence, *step.unit), {"127.0.0.1", 1}); });
        delivered += step.delivered;
        losses += !step.delivered;
        EXPECT_EQ(delegate->units().size(), delivered);
        EXPECT_EQ(delegate->losses(), losses);
        EXPECT_EQ(receiver->lastVideoSeqence(), step.lastAfter);
    }
}

TEST_F(ReceiverTest, SequenceZeroAndTheFirstUnitAreNeverCountedAsLost) {
    makeReceiver();
    const Data p = {0, 0, 0, 1, 0x41, 0x9A};
    for (uint32_t sequence : {40u, 0u, 77u}) {
        receiver->delegateQueue()->sync(
            [&] { receiver->parseData(datagram(1, sequence, p), {"127.0.0.1", 1}); });
    }
    // 40 was the first; 0 and 77 are gaps from 40, which stays the reference.
    EXPECT_EQ(delegate->losses(), 2u);
    delegate->clear();
    auto fresh = UDPVideoReceiver::create();
    fresh->setDelegate(delegate);
    for (uint32_t sequence : {0u, 77u}) {
        fresh->delegateQueue()->sync([&] { fresh->parseData(datagram(1, sequence, p), {"127.0.0.1", 1}); });
    }
    EXPECT_EQ(delegate->losses(), 0u) << "a unit with sequence 0 leaves the reference at 0";
    EXPECT_EQ(delegate->units().size(), 2u);
    fresh->setDelegate({});
}

TEST_F(ReceiverTest, SilenceFlushesAfterFourSecondsAndRecreatesTheSocketsAfterSix) {
    NotificationRecorder notes({ForeceFlushVideoNotification});
    producer->setScript(silentBox());
    makeReceiver();
    ASSERT_TRUE(env.runUntil([&] { return restarts() == 1; }));
    const uint16_t firstPort = receiver->udpSocket()->localPort();

    env.advance(4.5);
    drain();
    EXPECT_EQ(notes.count(ForeceFlushVideoNotification), 0u);
    env.advance(0.5);  // the heartbeat at 5 s finds more than 4 s of silence
    ASSERT_TRUE(env.runUntil([&] { return restarts() == 2; }));
    drain();
    // Twice: before the UDP heartbeat, and before the TCP heartbeat that follows the restart at 5 s.
    EXPECT_EQ(notes.count(ForeceFlushVideoNotification), 2u);
    env.advance(1.0);
    drain();
    EXPECT_EQ(notes.count(ForeceFlushVideoNotification), 3u);
    EXPECT_EQ(receiver->udpSocket()->localPort(), firstPort) << "6.0 s is not more than 6 s";

    env.advance(1.0);  // 7 s: new sockets, and a restart with the new port once connected
    ASSERT_TRUE(env.runUntil([&] { return restarts() == 3; })) << restarts();
    const uint16_t secondPort = receiver->udpSocket()->localPort();
    EXPECT_NE(secondPort, firstPort);
    // The TCP heartbeat that follows the restart (it reaches the producer after the restart does).
    EXPECT_TRUE(env.runUntil([&] {
        const auto sent = producer->controlMessages();
        return !sent.empty() && sent.back().type == 2u;
    }));
    const auto messages = producer->controlMessages();
    const auto lastRestart = std::find_if(messages.rbegin(), messages.rend(), [](auto& m) { return m.type == 4; });
    EXPECT_EQ(lastRestart->argument, secondPort);
    EXPECT_EQ(lastRestart->sequence, 0u) << "a new connection counts from 0";
    EXPECT_EQ(producer->sequenceErrors(), 0u);
}

TEST_F(ReceiverTest, ARefusedControlPortIsRetriedWithNewSocketsAfterOneSecond) {
    producer->setScript(refusingBox());
    makeReceiver();
    ASSERT_TRUE(env.runUntil([&] { return log.count("VPU TCP socket disoconnect with error") == 1; }));
    const auto udp = receiver->udpSocket();
    producer->setScript({});
    env.advance(1.0);
    ASSERT_TRUE(env.runUntil([&] { return restarts() >= 1; }));
    EXPECT_NE(receiver->udpSocket(), udp);
}

}  // namespace
}  // namespace quendle::testing
