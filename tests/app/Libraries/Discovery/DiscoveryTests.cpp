// Box discovery against simulated boxes on loopback: the 35 ms requests, the search restarting
// every 3.0 s until a box answers, one announcement per serial number, and replies the filter
// refuses. Broadcasts go to 127.255.255.255 and the boxes' ephemeral discovery port.
#include <gtest/gtest.h>

#include "app/Libraries/Discovery/QuendleDiscoverer.h"
#include "app/Libraries/Extensions/UIDevice+Easy.h"
#include "tests/app/Libraries/Wire/WireLogCapture.h"
#include "tests/app/Models/Connection/LinkTestSupport.h"

namespace quendle::testing {
namespace {

struct RecordingDelegate : QuendleDiscovererDelegate {
    std::vector<std::shared_ptr<Quendle>> found;
    bool onMainThread = true;
    void quendleDiscoverer(QuendleDiscoverer&, const std::shared_ptr<Quendle>& quendle) override {
        onMainThread = onMainThread && platform::DispatchQueue::isMainThread();
        found.push_back(quendle);
    }
};

struct DiscoveryTest : ::testing::Test {
    platform::testing::TestEnvironment env;
    sim::SimulatedBox box{loopbackProfile("127.0.0.1", "QD-A")};
    std::shared_ptr<QuendleDiscoverer> discoverer = std::make_shared<QuendleDiscoverer>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    NotificationRecorder notes{{DiscoveredQuendleNotification}};

    void SetUp() override {
        ASSERT_TRUE(box.start());
        AppSettings::setOverride(AppSettings::Key::DiscoveryBroadcastAddress, Value("127.255.255.255"));
        AppSettings::setOverride(AppSettings::Key::DiscoveryPort,
                                 Value(static_cast<int64_t>(box.profile().discoveryPort)));
        discoverer->setDelegate(delegate);
    }
    void TearDown() override {
        discoverer->stop();
        env.runPending();
        box.stop();
        AppSettings::clearOverrides();
    }
    // The discovery requests the box heard from one phone port.
    size_t requestsFrom(uint16_t port) {
        size_t n = 0;
        for (const auto& d : box.recorder().received(sim::BoxChannel::Discovery))
            if (d.from.port == port) ++n;
        return n;
    }
    std::vector<std::string> announcedSerials() const {
        std::vector<std::string> serials;
        for (const auto& e : notes.entries(DiscoveredQuendleNotification)) {
            EXPECT_TRUE(e.onMainThread);
            EXPECT_EQ(e.object, discoverer);
            serials.push_back(
                e.userInfo.at(DiscoveredQuendleKey).objectAs<Quendle>()->serialNumber().value_or("(none)"));
        }
        return serials;
    }
    // The discovery replies `from` (the test's box unless named) sent to one phone port.
    size_t repliesTo(uint16_t port, sim::SimulatedBox* from = nullptr) {
        size_t n = 0;
        for (const auto& d : (from ? *from : box).recorder().sent(sim::BoxChannel::Discovery))
            if (d.to.port == port) ++n;
        return n;
    }
    // Waits until the search socket has read every reply the boxes had sent to it when the wait
    // began: the box sending a reply is not the phone reading it.
    ::testing::AssertionResult readRepliesSentSoFar(const std::shared_ptr<platform::UdpSocket>& socket,
                                                    std::initializer_list<sim::SimulatedBox*> boxes) {
        size_t sent = 0;
        for (auto* b : boxes) sent += repliesTo(socket->localPort(), b);
        if (env.runUntil([&] { return socket->handledCount() >= sent; })) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the phone read " << socket->handledCount() << " of " << sent;
    }
    // Starts `fresh`, lets the box answer ten of its requests and waits until the phone has read
    // every reply sent to it by then (the box sending a reply is not the phone reading it). Counted
    // by the port they go to: under load the box may still be answering requests of an earlier
    // search, and those replies never reach `fresh`.
    ::testing::AssertionResult startAndReadTenReplies(QuendleDiscoverer& fresh) {
        fresh.start();
        env.runPending();
        const auto socket = fresh.broadcastSocket();
        if (!socket) return ::testing::AssertionFailure() << "no search socket";
        env.advance(0.5);
        if (!env.runUntil([&] { return socket->localPort() != 0 && repliesTo(socket->localPort()) >= 10; }))
            return ::testing::AssertionFailure() << "the box answered " << repliesTo(socket->localPort());
        return readRepliesSentSoFar(socket, {&box});
    }
    // The box's whole reply, under the serial number `serial`, is announced once; `fresh` stops.
    void expectAWholeReplyAnnounced(QuendleDiscoverer& fresh, const std::string& serial) {
        box.updateProfile([&](sim::BoxProfile& p) {
            p.serialNumber = serial;
            p.omittedKeys.clear();
        });
        box.discovery().setFaults({});
        env.advance(0.1);
        ASSERT_TRUE(env.runUntil([&] { return delegate->found.size() == 1; }));
        EXPECT_EQ(delegate->found[0]->serialNumber(), serial);
        EXPECT_EQ(notes.count(DiscoveredQuendleNotification), 1u);
        fresh.stop();
        env.runPending();
    }
    void silence(sim::SimulatedBox& b) {
        sim::link::ReplyFaults silent;
        silent.silent = true;
        b.discovery().setFaults(silent);
    }
};

TEST_F(DiscoveryTest, WithNoAnswerTheSearchStartsOverEveryThreeSeconds) {
    silence(box);
    discoverer->start();
    env.runPending();
    const auto first = discoverer->broadcastSocket();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(env.runUntil([&] { return first->localPort() != 0; }));
    const uint16_t firstPort = first->localPort();

    env.advance(2.99);
    EXPECT_EQ(discoverer->broadcastSocket(), first);
    env.advance(0.01);
    const auto second = discoverer->broadcastSocket();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_TRUE(discoverer->isWaitingForFirstReply());

    // One burst per socket: a request every 35 ms from 0 to 2.975 s.
    ASSERT_TRUE(env.runUntil([&] { return requestsFrom(firstPort) == 86; })) << requestsFrom(firstPort);
    const auto requests = box.recorder().received(sim::BoxChannel::Discovery);
    for (size_t i = 1; i < 86; ++i) {
        ASSERT_TRUE(requests[i].link && requests[i].link->valid);
        EXPECT_EQ(requests[i].link->header->sequence, requests[i - 1].link->header->sequence + 1);
    }

    env.advance(3.0);
    EXPECT_NE(discoverer->broadcastSocket(), second);
    EXPECT_EQ(notes.count(DiscoveredQuendleNotification), 0u);
}

TEST_F(DiscoveryTest, AfterTheFirstReplyTheSearchNeverRestarts) {
    discoverer->start();
    env.runPending();
    ASSERT_TRUE(env.runUntil([&] { return delegate->found.size() == 1; }));
    const auto socket = discoverer->broadcastSocket();
    EXPECT_FALSE(discoverer->isWaitingForFirstReply());

    const size_t readBefore = socket->handledCount();
    env.advance(10.0);
    EXPECT_EQ(discoverer->broadcastSocket(), socket);
    // Requests go on every 35 ms until stop; the box answering them again and again is announced
    // once. The ten seconds release some 285 requests at once, more than a receive buffer may
    // hold, so the test waits for 20 more replies read by the phone, not for every one to arrive.
    ASSERT_TRUE(env.runUntil([&] { return socket->handledCount() >= readBefore + 20; }))
        << socket->handledCount() - readBefore;
    EXPECT_EQ(announcedSerials(), (std::vector<std::string>{"QD-A"}));
    EXPECT_EQ(delegate->found.size(), 1u);
    EXPECT_TRUE(delegate->onMainThread);

    const auto quendle = discoverer->discoveredQuendles().at(0);
    EXPECT_EQ(quendle->host(), "127.0.0.1");
    EXPECT_EQ(quendle->portForHeartbeat(), box.profile().heartbeatPort);
    EXPECT_EQ(quendle->SSID(), SSID());

    discoverer->stop();
    EXPECT_EQ(discoverer->broadcastSocket(), nullptr);
    EXPECT_EQ(discoverer->discoveredQuendles().size(), 1u);
}

TEST_F(DiscoveryTest, TwoBoxesAreEachAnnouncedOnceInTheOrderOfTheirFirstReplies) {
    auto profile = loopbackProfile("127.0.0.2", "QD-B");
    profile.discoveryPort = box.profile().discoveryPort;  // both hear the same broadcast
    sim::SimulatedBox other(profile);
    ASSERT_TRUE(other.start());

    discoverer->start();
    env.runPending();
    ASSERT_TRUE(env.runUntil([&] { return delegate->found.size() == 2; }));
    env.advance(1.0);
    ASSERT_TRUE(env.runUntil([&] { return other.recorder().countSent(sim::BoxChannel::Discovery) >= 25; }));
    ASSERT_TRUE(readRepliesSentSoFar(discoverer->broadcastSocket(), {&box, &other}));

    const auto serials = announcedSerials();
    ASSERT_EQ(serials.size(), 2u);
    EXPECT_NE(serials[0], serials[1]);
    std::vector<std::string> listed, delegated;
    for (const auto& q : discoverer->discoveredQuendles()) listed.push_back(*q->serialNumber());
    for (const auto& q : delegate->found) delegated.push_back(*q->serialNumber());
    EXPECT_EQ(listed, serials);
    EXPECT_EQ(delegated, serials);

    // The same discoverer, stopped and started again, never announces them again.
    discoverer->stop();
    discoverer->start();
    env.runPending();
    env.advance(0.5);
    ASSERT_TRUE(env.runUntil([&] {
        return discoverer->broadcastSocket()->localPort() != 0 &&
               repliesTo(discoverer->broadcastSocket()->localPort(), &other) >= 10;
    }));
    ASSERT_TRUE(readRepliesSentSoFar(discoverer->broadcastSocket(), {&box, &other}));
    EXPECT_EQ(notes.count(DiscoveredQuendleNotification), 2u);
    EXPECT_EQ(delegate->found.size(), 2u);
    other.stop();
}

TEST_F(DiscoveryTest, TwoBoxesWithoutSerialNumbersCountAsOne) {
    box.updateProfile([](sim::BoxProfile& p) { p.omittedKeys = {"serialnum"}; });
    auto profile = loopbackProfile("127.0.0.2", "unused");
    profile.discoveryPort = box.profile().discoveryPort;
    profile.omittedKeys = {"serialnum"};
    sim::SimulatedBox other(profile);
    ASSERT_TRUE(other.start());

    discoverer->start();
    env.runPending();
    ASSERT_TRUE(env.runUntil([&] { return delegate->found.size() == 1; }));
    env.advance(0.5);
    ASSERT_TRUE(env.runUntil([&] {
        return box.recorder().countSent(sim::BoxChannel::Discovery) >= 10 &&
               other.recorder().countSent(sim::BoxChannel::Discovery) >= 10;
    }));
    ASSERT_TRUE(readRepliesSentSoFar(discoverer->broadcastSocket(), {&box, &other}));
    EXPECT_EQ(notes.count(DiscoveredQuendleNotification), 1u);
    other.stop();
}

// Replies with a bad magic, command or length never reach the main thread: the search keeps
// restarting, and when the box then answers properly (under a new serial number) that reply is
// the first and only one announced.
TEST_F(DiscoveryTest, RepliesWithABadMagicCommandOrLengthAreIgnored) {
    WireLogCapture quiet;
    struct Case {
        const char* name;
        std::function<void(sim::link::ReplyFaults&)> fault;
    };
    const Case cases[] = {
        {"bad magic", [](auto& f) { f.magic = 0xA5A55A5A; }},
        {"heartbeat reply command", [](auto& f) { f.command = 0x00020002; }},
        {"request command", [](auto& f) { f.command = 0x00010001; }},
        {"length one too long", [](auto& f) { f.lengthDelta = 1; }},
        {"length one too short", [](auto& f) { f.lengthDelta = -1; }},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = std::make_shared<QuendleDiscoverer>();
        fresh->setDelegate(delegate);
        delegate->found.clear();
        notes.clear();
        sim::link::ReplyFaults faults;
        c.fault(faults);
        box.discovery().setFaults(faults);
        box.updateProfile([](sim::BoxProfile& p) { p.serialNumber = "QD-FAULTY"; });

        ASSERT_TRUE(startAndReadTenReplies(*fresh));
        EXPECT_TRUE(fresh->isWaitingForFirstReply());

        expectAWholeReplyAnnounced(*fresh, "QD-GOOD-" + std::to_string(++round));
    }
}

// A reply that cannot stand for a box is refused with one log line and counts as no answer: the
// search keeps restarting, and the same box's good reply is then announced.
TEST_F(DiscoveryTest, RepliesThatNameNoBoxOrGiveNoHeartbeatPortAreRefused) {
    struct Case {
        const char* name;
        std::function<void(sim::link::ReplyFaults&, sim::BoxProfile&)> fault;
        const char* why;
    };
    const Case cases[] = {
        {"an array", [](auto& f, auto&) { f.json = "[1, 2]"; }, "not a JSON object"},
        {"not JSON", [](auto& f, auto&) { f.json = "quendle"; }, "not a JSON object"},
        {"no name", [](auto&, auto& p) { p.omittedKeys = {"apName", "serialnum"}; }, "names no box"},
        {"no heartbeat port", [](auto&, auto& p) { p.omittedKeys = {"heartaddr"}; }, "no heartbeat port"},
        {"heartbeat port 0",
         [](auto& f, auto&) { f.json = R"({"serialnum": "QD-ZERO", "apName": "quendle_0009", "heartaddr": 0})"; },
         "no heartbeat port"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WireLogCapture log;
        auto fresh = std::make_shared<QuendleDiscoverer>();
        fresh->setDelegate(delegate);
        delegate->found.clear();
        notes.clear();
        sim::link::ReplyFaults faults;
        box.updateProfile([&](sim::BoxProfile& p) { c.fault(faults, p); });
        box.discovery().setFaults(faults);

        ASSERT_TRUE(startAndReadTenReplies(*fresh));
        EXPECT_TRUE(fresh->isWaitingForFirstReply());
        EXPECT_TRUE(delegate->found.empty());
        EXPECT_EQ(log.lines().size(), 1u) << log.joined();
        EXPECT_TRUE(log.contains("discovery reply from 127.0.0.1 refused")) << log.joined();
        EXPECT_TRUE(log.contains(c.why)) << log.joined();

        expectAWholeReplyAnnounced(*fresh, "QD-WHOLE-" + std::to_string(++round));
    }
}

TEST_F(DiscoveryTest, TheAccessPointPasswordNeverShowsInADescription) {
    discoverer->start();
    env.runPending();
    ASSERT_TRUE(env.runUntil([&] { return delegate->found.size() == 1; }));
    const auto quendle = delegate->found[0];
    EXPECT_EQ(quendle->quendleAPPassword(), box.profile().apPassword);
    EXPECT_EQ(quendle->description().find(box.profile().apPassword), std::string::npos);
    EXPECT_NE(quendle->description().find("<hidden>"), std::string::npos);
    EXPECT_EQ(platform::Value(quendle).description().find(box.profile().apPassword), std::string::npos);
}

}  // namespace
}  // namespace quendle::testing
