#include "pelvaro/link/pelvaro_log.h"
#include "pelvaro/stream/vdp.h"
#include "sim/stream/StreamSender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sim::Bytes;
using sim::StreamSender;

struct Unit {
    int type = -1;
    int length = 0;
    Bytes bytes;
};

class VdpTest : public ::testing::Test {
protected:
    void SetUp() override {
        pelvaro_set_log_hook(&VdpTest::hook, this);
        auto linking = std::async(std::launch::async, [] { return vdp_open(0, 0, 1); });
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (vdp_local_port() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        StreamSender::Options options;
        options.phonePort = vdp_local_port();
        options.ackPort = 0;
        sender = std::make_unique<StreamSender>(options);
        ASSERT_TRUE(sender->open());
        vdp_set_ack_port(sender->ackPort());
        const bool acknowledged = sender->linkUp(3000);
        if (linking.wait_for(5s) != std::future_status::ready) vdp_terminate();   // never leave it waiting
        ASSERT_EQ(linking.get(), 0);
        ASSERT_TRUE(acknowledged);
    }

    void TearDown() override {
        sender.reset();
        vdp_terminate();
        vdp_close();
        vdp_reset_terminate();
        pelvaro_set_log_hook(nullptr, nullptr);
    }

    // Steps the unit layer until a unit is complete; type -1 when none came in time. Bounded by
    // time, not by steps: a reader held up for a while finds the sender's resends of what it had
    // not read yet queued before the next unit, and each of them takes a step.
    Unit next(std::chrono::milliseconds limit = 5s) {
        Unit unit;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int type = -1, length = 0;
            if (vdp_read_unit(&type, &length, buffer) > 0) {
                unit.type = type;
                unit.length = length;
                unit.bytes.assign(buffer, buffer + length + 4);
                return unit;
            }
        }
        return unit;
    }

    // The receiver's acknowledgement thread and the sender's reader each take their turn: a bound
    // of seconds, not a fraction of one, so that neither held up by a loaded machine decides it.
    bool ackEchoes(uint8_t echo) {
        return sender->waitForAck(
            [echo](const sim::StreamAck& a) { return a.type == 3 && a.echo == echo && (a.flags & 32) != 0; }, 5000);
    }

    bool logged(const std::string& text) {
        std::lock_guard<std::mutex> lock(logMutex);
        return log.find(text) != std::string::npos;
    }

    static void hook(void* self, const char* text) {
        auto* test = static_cast<VdpTest*>(self);
        std::lock_guard<std::mutex> lock(test->logMutex);
        test->log += text;
    }

    std::unique_ptr<StreamSender> sender;
    unsigned char buffer[VDP_UNIT_BUFFER];
    std::mutex logMutex;
    std::string log;
};

Bytes pattern(size_t n, int seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 31 + seed);
    return b;
}

TEST_F(VdpTest, UnitTable) {
    // A video unit carried by payloads of 1000 and 600 bytes.
    const Bytes video = pattern(1588, 1);
    sender->queueUnit(0, video, 0x41, 1000);
    Unit u = next();
    EXPECT_EQ(u.type, 0);
    EXPECT_EQ(u.length, 1596);
    EXPECT_TRUE(std::equal(video.begin(), video.end(), u.bytes.begin()));
    EXPECT_EQ(u.bytes[1588], 0x41);
    EXPECT_TRUE(ackEchoes(0x41));

    struct Case {
        const char* name;
        uint8_t type;
        Bytes content;
        uint8_t echo;
        const char* line;   // printed for this unit, or nullptr
    };
    const std::string text = "hello from the box\n";
    const Case cases[] = {
        {"audio is consumed", 1, pattern(400, 2), 0x42, nullptr},
        {"debug text", 2, Bytes(text.begin(), text.end()), 0x43, "hello from the box\n"},
        {"encoder 1.1.9", 3, Bytes{0, 0, 0, 1, 1, 9}, 0x44, "Pelvaro Version (ENCODER: 1.1.9) is match\n"},
        {"encoder 2.0.0", 3, Bytes{0, 0, 0, 2, 0, 0}, 0x45, "!!!!! PELVARO VERSION (ENCODER: 2.0.0) IS NOT MATCH !!!!!\n"},
        {"encoder 0.0.4", 3, Bytes{0, 0, 0, 0, 0, 4}, 0x46, nullptr},
        {"unknown type", 9, pattern(40, 3), 0x47, nullptr},
    };
    for (const Case& c : cases) {
        sender->queueUnit(c.type, c.content, c.echo);
        u = next();
        EXPECT_EQ(u.type, c.type) << c.name;
        EXPECT_EQ(u.length, int(c.content.size()) + 8) << c.name;
        EXPECT_TRUE(ackEchoes(c.echo)) << c.name;
        if (c.line) {
            EXPECT_TRUE(logged(c.line)) << c.name;
        }
    }
    EXPECT_FALSE(logged("ENCODER: 0.0.4"));
    EXPECT_TRUE(logged("Pelvaro Version @ VDP: 1.1.25 ("));
}

TEST_F(VdpTest, AHalfUnitWaitsForItsSecondPayload) {
    // The second payload (sequence 1) is held back until asked for.
    // Shared with the sender's thread, which may still run the script after this body ends.
    auto release = std::make_shared<std::atomic<bool>>(false);
    sender->setScript([release](int32_t sequence, int) {
        return (sequence == 1 && !release->load()) ? sim::PacketFate::Drop : sim::PacketFate::Send;
    });
    const Bytes video = pattern(100, 4);
    sender->queueUnit(0, video, 7);
    sender->queueUnit(0, pattern(200, 5), 8);
    int type = -1, length = -1;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(vdp_read_unit(&type, &length, buffer), 0);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(type, 0);
    }
    release->store(true);
    Unit u = next();
    EXPECT_EQ(u.length, 108);
    EXPECT_TRUE(std::equal(video.begin(), video.end(), u.bytes.begin())) << "the first half was kept";
    EXPECT_EQ(next().length, 208);
}

TEST_F(VdpTest, EmptyPayloadStillCountsAsHalfAUnit) {
    sender->queueUnit(0, pattern(64, 6), 1, /*firstLength*/ 0);
    sender->queueUnit(0, pattern(32, 7), 2, /*firstLength*/ 44);   // second payload empty
    sender->queueUnit(0, pattern(16, 8), 3);
    EXPECT_EQ(next().length, 72);
    EXPECT_EQ(next().length, 40);
    Unit u = next();
    EXPECT_EQ(u.length, 24);
    EXPECT_EQ(u.bytes, [] {
        Bytes b = pattern(16, 8);
        b.resize(28, 0);
        b[16] = 3;
        return b;
    }()) << "boundaries stay in step";
}

TEST_F(VdpTest, AReaderHeldUpFindsItsUnitsInStepBehindTheResends) {
    // Unread, the units go unacknowledged and the sender resends them every few milliseconds: the
    // reader comes back to hundreds of copies queued ahead of the unit sent after them.
    std::vector<Bytes> units;
    for (int i = 0; i < 5; ++i) {
        units.push_back(pattern(size_t(40 + 100 * i), 11 + i));
        sender->queueUnit(uint8_t(i % 2 == 0 ? 0 : 2), units.back(), uint8_t(21 + i));
    }
    std::this_thread::sleep_for(1s);
    units.push_back(pattern(8, 16));
    sender->queueUnit(0, units.back(), 26);
    for (const Bytes& sent : units) {
        const Unit u = next();
        ASSERT_EQ(u.length, int(sent.size()) + 8) << "unit " << &sent - units.data();
        EXPECT_TRUE(std::equal(sent.begin(), sent.end(), u.bytes.begin()));
    }
    EXPECT_TRUE(ackEchoes(26));
}

TEST_F(VdpTest, UnitsOutsideTheDataModelAreDroppedWhole) {
    sender->queuePacket(Bytes(3, 1), 0xFFFFFFFF);       // 7 bytes: no room for the trailer
    sender->queuePacket(Bytes(4, 1), 0);
    Bytes longFirst(1400, 0x11), longSecond(1000, 0x22); // 2400 bytes: beyond the unit buffer
    longSecond[1000 - 4] = 0;
    sender->queuePacket(longFirst, 0xFFFFFFFF);
    sender->queuePacket(longSecond, 2);
    sender->queueUnit(0, pattern(18, 9), 4);             // 18 video bytes: not whole words
    // The unit is dropped, but its echo is readable and goes back: a sender waiting for it goes on.
    bool echoed = false;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!echoed && std::chrono::steady_clock::now() < deadline) {
        int type = 0, length = 0;
        EXPECT_EQ(vdp_read_unit(&type, &length, buffer), 0);
        echoed = sender->waitForAck([](const sim::StreamAck& a) { return a.type == 3 && a.echo == 4; }, 10);
    }
    EXPECT_TRUE(echoed);
    sender->queueUnit(0, pattern(20, 10), 5);
    Unit u = next();
    EXPECT_EQ(u.type, 0);
    EXPECT_EQ(u.length, 28) << "only the well-formed unit comes out";
    EXPECT_TRUE(ackEchoes(5));
    EXPECT_EQ(sender->acks().back().echo, 5u) << "units dropped before their trailer left the echo alone";
}

} // namespace
