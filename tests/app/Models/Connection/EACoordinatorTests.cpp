// The accessory transport against the simulated accessory over a socket pair: which accessory it
// takes, connect and disconnect, pacing on the virtual clock, packets larger than the stream's free
// space, and incoming bytes gathered into one buffer.
#include <gtest/gtest.h>

#include <mutex>
#include <numeric>

#include "app/Models/Connection/EACoordinator.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "sim/accessory/SimulatedAccessory.h"

namespace quendle {
namespace {

constexpr const char* kProtocol = "com.quendle.accessory.test";

// The callbacks may run on the coordinator's own thread while the test thread polls, so the mutex
// guards the counters and both vectors. Tests look at them through read() and do not touch the
// fields directly.
struct Recorder : EACoordinatorDelegate {
    std::mutex mutex;
    int connects = 0, disconnects = 0;
    std::vector<std::pair<platform::Data, int64_t>> sent;
    std::vector<platform::Data> received;

    void coordinatorDidConnectToAccessoryProtocol(EACoordinator&, const std::string& protocol) override {
        std::lock_guard lock(mutex);
        EXPECT_EQ(protocol, kProtocol);
        ++connects;
    }
    void coordinatorDidDisconnectToAccessoryProtocol(EACoordinator&, const std::string&) override {
        std::lock_guard lock(mutex);
        ++disconnects;
    }
    void coordinatorDidReceiveData(EACoordinator&, const platform::Data& data) override {
        std::lock_guard lock(mutex);
        received.push_back(data);
    }
    void coordinatorDidSendData(EACoordinator&, const platform::Data& data, int64_t tag) override {
        std::lock_guard lock(mutex);
        sent.emplace_back(data, tag);
    }
    // Runs f under the lock. The plain auto return type drops references, so the caller gets a
    // copy that stays valid after the lock is released; f must not hand out pointers into the
    // recorder.
    template <class F>
    auto read(F f) {
        std::lock_guard lock(mutex);
        return f(*this);
    }
};

// Values wrap modulo 256: bytes(10, 1) is 1, 8, 15 and so on up to 64. As 7 shares no factor with
// 256, the pattern repeats only after 256 bytes, so lost or swapped pieces show up in a
// comparison.
platform::Data bytes(size_t count, uint8_t seed) {
    platform::Data data(count);
    for (size_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(seed + i * 7);
    return data;
}

class EACoordinatorTest : public ::testing::Test {
protected:
    // Set before the test body runs, and so before create() makes a coordinator that has to know
    // which protocol to look for.
    EACoordinatorTest() { EACoordinator::setAccessoryProtocol(kProtocol); }
    // The order matters: the coordinator goes first, so it does not see the accessories vanish as
    // disconnects. Both are released by hand because the wait below needs the accessories gone
    // while env is still alive, and members are destroyed only after this body.
    ~EACoordinatorTest() override {
        coordinator.reset();
        accessories.clear();
        // Every accessory is gone before the next test looks for one.
        EXPECT_TRUE(env.runUntil([] { return platform::AccessoryManager::shared().connectedAccessories().empty(); }));
    }

    // The reference stays good when the vector grows, since the vector moves only the owning
    // pointers. It ends at teardown; unplugging leaves the object in the list, so indexes follow
    // the order of plugging in.
    sim::SimulatedAccessory& plugIn(std::vector<std::string> protocols, size_t outputBufferBytes = 4096) {
        accessories.push_back(sim::SimulatedAccessory::plugIn({"Pad", std::move(protocols), outputBufferBytes}));
        return *accessories.back();
    }
    void makeCoordinator() {
        coordinator = EACoordinator::create();
        coordinator->setDelegate(recorder);
    }
    // The session opens on the coordinator's own thread; with an accessory already connected at
    // creation that may happen before the delegate is set, so the session itself is waited for.
    bool connected() {
        return env.runUntil([&] { return coordinator->isConnected(); });
    }

    // Declared first and therefore destroyed last, after everything that runs on its virtual
    // clock.
    platform::testing::TestEnvironment env;
    std::vector<std::unique_ptr<sim::SimulatedAccessory>> accessories;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<EACoordinator> coordinator;
};

TEST_F(EACoordinatorTest, TakesOnlyAnAccessoryThatSpeaksTheProtocol) {
    plugIn({"com.other.protocol"});  // already connected at start: passed over
    makeCoordinator();
    EXPECT_FALSE(coordinator->isConnected());
    plugIn({"com.other.protocol", "com.other.second"});  // connects later: ignored
    auto& wanted = plugIn({"com.other.protocol", kProtocol});
    ASSERT_TRUE(connected());

    coordinator->sendData({1, 2, 3}, 1);
    ASSERT_TRUE(env.runUntil([&] { return wanted.receivedCount() == 3; }));
    // Indexes 0 and 1 are the two foreign accessories in the order they were plugged in; the
    // wanted one is index 2.
    EXPECT_EQ(accessories[0]->receivedCount() + accessories[1]->receivedCount(), 0u);
}

TEST_F(EACoordinatorTest, ConnectAndDisconnectReachTheDelegate) {
    // Made before any accessory exists, so the delegate is in place when the session opens and the
    // connect count can be waited for exactly.
    makeCoordinator();
    auto& accessory = plugIn({kProtocol});
    ASSERT_TRUE(env.runUntil([&] { return recorder->read([](Recorder& r) { return r.connects; }) == 1; }));
    // Read straight after the callback, without another wait: the state must already have changed
    // by the time the delegate hears of it. The same holds for the disconnect below.
    EXPECT_TRUE(coordinator->isConnected());
    accessory.unplug();
    ASSERT_TRUE(env.runUntil([&] { return recorder->read([](Recorder& r) { return r.disconnects; }) == 1; }));
    EXPECT_FALSE(coordinator->isConnected());

    // The next accessory of the protocol is taken again.
    plugIn({kProtocol});
    ASSERT_TRUE(env.runUntil([&] { return recorder->read([](Recorder& r) { return r.connects; }) == 2; }));
}

TEST_F(EACoordinatorTest, PacketsQueuedAtOnceStartTheSpacingApartAndEmptyDataIsIgnored) {
    auto& accessory = plugIn({kProtocol});
    makeCoordinator();
    ASSERT_TRUE(connected());
    coordinator->setSendTimeinterval(0.05);

    coordinator->sendData(bytes(10, 1), 1);
    // Sits between packets 1 and 2 on purpose. If empty data took a slot, packet 2 would need two
    // intervals and the wait for 20 bytes after one would fail; tag 9 would also turn up among the
    // sent ones.
    coordinator->sendData({}, 9);
    coordinator->sendData(bytes(10, 2), 2);
    coordinator->sendData(bytes(10, 3), 3);
    // Virtual time stands still while the loopback bytes travel; it moves only by the test.
    ASSERT_TRUE(env.runUntil([&] { return accessory.receivedCount() == 10; }));
    // Time moves only after the previous packet has arrived whole. Advancing earlier could stamp
    // that packet late and shrink the measured gap.
    env.advance(0.05);
    ASSERT_TRUE(env.runUntil([&] { return accessory.receivedCount() == 20; }));
    env.advance(0.05);
    ASSERT_TRUE(env.runUntil([&] { return accessory.receivedCount() == 30; }));

    // Offsets 0, 10 and 20 are the first bytes of the three packets, so the gaps run from start to
    // start. The 1e-9 below allows for rounding in the sums of doubles.
    const double first = accessory.arrivalTimeOfByte(0), second = accessory.arrivalTimeOfByte(10),
                 third = accessory.arrivalTimeOfByte(20);
    EXPECT_GE(second - first, 0.05 - 1e-9);
    EXPECT_GE(third - second, 0.05 - 1e-9);
    ASSERT_TRUE(env.runUntil([&] { return recorder->read([](Recorder& r) { return r.sent.size(); }) == 3; }));
    recorder->read([](Recorder& r) {
        EXPECT_EQ(r.sent[0].second, 1);
        EXPECT_EQ(r.sent[1].second, 2);
        EXPECT_EQ(r.sent[2].second, 3);
        return 0;
    });
    platform::Data expected = bytes(10, 1);
    for (uint8_t seed : {2, 3}) {
        const auto more = bytes(10, seed);
        expected.insert(expected.end(), more.begin(), more.end());
    }
    EXPECT_EQ(accessory.received(), expected);
}

TEST_F(EACoordinatorTest, APacketLargerThanTheFreeSpaceArrivesWholeAndInOrder) {
    // At 64 bytes a fill, 5000 bytes take at least 79 fills, so the coordinator has to keep its
    // place in the packet between writes.
    auto& accessory = plugIn({kProtocol}, /*outputBufferBytes=*/64);
    makeCoordinator();
    ASSERT_TRUE(connected());
    const auto large = bytes(5000, 11), small = bytes(100, 99);
    coordinator->sendData(large, 1);
    // Queued right behind the large packet, which may still be partly written; none of these bytes
    // may slip in between its pieces.
    coordinator->sendData(small, 2);
    ASSERT_TRUE(env.runUntil([&] { return accessory.receivedCount() == large.size() + small.size(); }));
    platform::Data expected = large;
    expected.insert(expected.end(), small.begin(), small.end());
    EXPECT_EQ(accessory.received(), expected);
    ASSERT_TRUE(env.runUntil([&] { return recorder->read([](Recorder& r) { return r.sent.size(); }) == 2; }));
    recorder->read([&](Recorder& r) {
        EXPECT_EQ(r.sent[0], std::make_pair(large, int64_t{1}));  // reported once, whole
        EXPECT_EQ(r.sent[1], std::make_pair(small, int64_t{2}));
        return 0;
    });
}

TEST_F(EACoordinatorTest, IncomingBytesReadInStepsComeOutAsOneBuffer) {
    auto& accessory = plugIn({kProtocol});
    makeCoordinator();
    ASSERT_TRUE(connected());
    const auto incoming = bytes(1000, 5);  // almost eight read steps
    ASSERT_TRUE(accessory.send(incoming));
    // Waits only for the first buffer. Had the bytes been handed over step by step, that first
    // buffer would hold just a part of the 1000 and the comparison at the end would fail.
    ASSERT_TRUE(env.runUntil([&] { return !recorder->read([](Recorder& r) { return r.received.empty(); }); }));
    const auto received = recorder->read([](Recorder& r) { return r.received; });
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], incoming);
}

}  // namespace
}  // namespace quendle
