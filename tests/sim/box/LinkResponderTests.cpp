// The simulated box's discovery and heartbeat responders, driven with hand-written request bytes
// from a bare socket; replies are read back field by field here, without the box's own encoder.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "platform/core/Clock.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "sim/box/BoxProfile.h"
#include "sim/box/LinkWire.h"
#include "sim/box/SimulatedBox.h"
#include "tests/sim/box/PhoneSocket.h"
#include "tests/support/PlainBind.h"
#include "tests/support/ReservedPort.h"

namespace {

using platform::Data;
using platform::Value;
using simtest::hex;
using simtest::PhoneSocket;

uint32_t be32(const Data& d, size_t at) {
    return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | d[at + 3];
}
uint64_t be64(const Data& d, size_t at) { return (uint64_t{be32(d, at)} << 32) | be32(d, at + 4); }

// The discovery request with sequence `seq` (below 256).
Data discoverRequest(uint8_t seq) {
    Data out = hex("5A5AA5A5 00000001 00000000 00010001 00000000");
    out[11] = seq;
    return out;
}

// A heartbeat request: header, time stamp, JSON.
Data heartbeatRequest(uint32_t command, uint32_t seq, const std::string& json) {
    Data out = hex("5A5AA5A5 00000001");
    for (uint32_t word : {seq, command, static_cast<uint32_t>(json.size() + 8)}) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(word >> shift));
    }
    Data stamp = hex("0000014F90464208");  // 1441234567688 ms
    out.insert(out.end(), stamp.begin(), stamp.end());
    out.insert(out.end(), json.begin(), json.end());
    return out;
}

sim::link::ReplyFaults faultsWith(const std::function<void(sim::link::ReplyFaults&)>& set) {
    sim::link::ReplyFaults faults;
    set(faults);
    return faults;
}

sim::BoxProfile testProfile(const std::string& host = "127.0.0.1", const std::string& serial = "QD-A") {
    sim::BoxProfile profile;
    profile.host = host;
    profile.serialNumber = serial;
    profile.discoveryPort = 0;
    profile.heartbeatPort = 0;
    profile.remoteControlPort = 0;
    return profile;
}

struct LinkResponderTest : ::testing::Test {
    platform::testing::TestEnvironment env;
    std::shared_ptr<PhoneSocket> phone = PhoneSocket::open();

    bool waitReplies(size_t n) { return env.runUntil([&] { return phone->received.size() >= n; }); }
    // Lets the box finish the handler of what it has received (its queue is serial).
    void settle(sim::SimulatedBox& box) { box.context()->queue()->sync([] {}); }
};

TEST_F(LinkResponderTest, DiscoveryReplyDescribesTheBoxFromItsOwnAddress) {
    auto profile = testProfile();
    profile.clientAddresses = {0xC0A80102u};  // 192.168.1.2: above the signed 32-bit range
    sim::SimulatedBox box(profile);
    ASSERT_TRUE(box.start());
    const auto bound = box.profile();
    ASSERT_NE(bound.discoveryPort, 0);
    ASSERT_NE(bound.heartbeatPort, 0);

    phone->send(discoverRequest(7), "127.255.255.255", bound.discoveryPort);
    ASSERT_TRUE(waitReplies(1));
    const auto& reply = phone->received[0];
    EXPECT_EQ(reply.from.host, "127.0.0.1");
    ASSERT_GE(reply.bytes.size(), 20u);
    EXPECT_EQ(be32(reply.bytes, 0), 0x5A5AA5A5u);
    EXPECT_EQ(be32(reply.bytes, 4), 1u);
    EXPECT_EQ(be32(reply.bytes, 8), 7u);
    EXPECT_EQ(be32(reply.bytes, 12), 0x00020001u);
    EXPECT_EQ(be32(reply.bytes, 16) + 20, reply.bytes.size());

    auto json = Value::fromJSON(std::string(reply.bytes.begin() + 20, reply.bytes.end()));
    ASSERT_TRUE(json && json->isDictionary());
    EXPECT_EQ(json->count(), 13u);
    EXPECT_EQ((*json)["serialnum"].stringOr(), "QD-A");
    EXPECT_EQ((*json)["heartaddr"].asUInt64(), bound.heartbeatPort);
    EXPECT_EQ((*json)["brand"].stringOr(), profile.brand);
    EXPECT_EQ((*json)["buildnum"].stringOr(), profile.buildNumber);
    EXPECT_EQ((*json)["mode"].stringOr(), profile.mode);
    EXPECT_EQ((*json)["uiver"].stringOr(), "0201");
    EXPECT_EQ((*json)["type"].asInt64(), 3);
    EXPECT_EQ((*json)["producer"].stringOr(), profile.producer);
    EXPECT_EQ((*json)["protocolnum"].stringOr(), profile.protocolNumber);
    EXPECT_EQ((*json)["version"].stringOr(), profile.version);
    EXPECT_EQ((*json)["apName"].stringOr(), profile.apName);
    EXPECT_EQ((*json)["apPassword"].stringOr(), profile.apPassword);
    EXPECT_EQ((*json)["clientaddr"][0].asUInt64(), 0xC0A80102u);

    const auto received = box.recorder().received(sim::BoxChannel::Discovery);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].arrival, platform::Clock::uptime());
    EXPECT_EQ(received[0].from, phone->socket->localAddress().value());
    ASSERT_TRUE(received[0].link && received[0].link->valid);
    EXPECT_EQ(received[0].link->header->sequence, 7u);
    EXPECT_EQ(box.recorder().countSent(sim::BoxChannel::Discovery), 1u);

    // Identity changes while running reach the next reply; left-out members stay out.
    box.updateProfile([](sim::BoxProfile& p) {
        p.omittedKeys = {"serialnum", "type"};
        p.extraKeys["uiver"] = "0a1F";
    });
    phone->send(discoverRequest(8), "127.0.0.1", bound.discoveryPort);
    ASSERT_TRUE(waitReplies(2));
    json = Value::fromJSON(std::string(phone->received[1].bytes.begin() + 20, phone->received[1].bytes.end()));
    ASSERT_TRUE(json);
    EXPECT_TRUE((*json)["serialnum"].isNull());
    EXPECT_TRUE((*json)["type"].isNull());
    EXPECT_EQ((*json)["uiver"].stringOr(), "0a1F");
}

TEST_F(LinkResponderTest, MalformedDiscoveryRequestsAreRecordedAndNotAnswered) {
    sim::SimulatedBox box(testProfile());
    ASSERT_TRUE(box.start());
    const uint16_t port = box.profile().discoveryPort;
    const std::vector<Data> bad = {
        hex("5A5AA5A5 00000001 00000001 00010001 000000"),           // 19 bytes
        hex("5A5AA5A4 00000001 00000002 00010001 00000000"),         // magic
        hex("5A5AA5A5 00000001 00000003 00010002 00000000"),         // a keep-alive
        hex("5A5AA5A5 00000001 00000004 00020001 00000000"),         // a reply
        hex("5A5AA5A5 00000001 00000005 00010001 00000001"),         // length 1, no body
        hex("5A5AA5A5 00000001 00000006 00010001 00000000 00"),      // length 0, one body byte
    };
    for (const auto& datagram : bad) phone->send(datagram, "127.255.255.255", port);
    phone->send(discoverRequest(9), "127.255.255.255", port);
    ASSERT_TRUE(waitReplies(1));
    ASSERT_TRUE(env.runUntil([&] { return box.recorder().countReceived(sim::BoxChannel::Discovery) == 7; }));
    settle(box);
    env.runUntil([] { return false; }, 0.05);
    ASSERT_EQ(phone->received.size(), 1u);
    EXPECT_EQ(be32(phone->received[0].bytes, 8), 9u);
    int invalid = 0;
    for (const auto& d : box.recorder().received()) {
        ASSERT_TRUE(d.link);
        if (!d.link->valid) {
            ++invalid;
            EXPECT_FALSE(d.link->problem.empty());
        }
    }
    EXPECT_EQ(invalid, 6);
}

TEST_F(LinkResponderTest, TwoBoxesAnswerOneBroadcastEachFromItsOwnAddress) {
    sim::SimulatedBox first(testProfile("127.0.0.1", "QD-A"));
    ASSERT_TRUE(first.start());
    // The number the first box picked stays held on every address while it runs: no program
    // beside it is given it for 127.0.0.2, where the second box binds it.
    EXPECT_FALSE(testsupport::bindsPlainly(SOCK_DGRAM, "127.0.0.2", first.profile().discoveryPort));
    auto second = testProfile("127.0.0.2", "QD-B");
    second.discoveryPort = first.profile().discoveryPort;
    sim::SimulatedBox other(second);
    ASSERT_TRUE(other.start());
    const uint16_t port = first.profile().discoveryPort;

    phone->send(discoverRequest(1), "127.255.255.255", port);
    ASSERT_TRUE(waitReplies(2));
    std::map<std::string, std::string> serialByHost;
    for (const auto& reply : phone->received) {
        auto json = Value::fromJSON(std::string(reply.bytes.begin() + 20, reply.bytes.end()));
        ASSERT_TRUE(json);
        serialByHost[reply.from.host] = (*json)["serialnum"].stringOr();
    }
    EXPECT_EQ(serialByHost, (std::map<std::string, std::string>{{"127.0.0.1", "QD-A"}, {"127.0.0.2", "QD-B"}}));

    // A request sent to one box's own address reaches that box alone, and one sent to an address
    // no box has reaches none. Each box hears the broadcast sent after them, and a socket takes
    // what one sender sends it in order: once both have it, whatever they were sent before is in.
    phone->received.clear();
    phone->send(discoverRequest(2), "127.0.0.2", port);
    phone->send(discoverRequest(3), "127.0.0.9", port);
    phone->send(discoverRequest(4), "127.255.255.255", port);
    ASSERT_TRUE(env.runUntil([&] {
        return first.recorder().countReceived(sim::BoxChannel::Discovery) >= 2 &&
               other.recorder().countReceived(sim::BoxChannel::Discovery) >= 3;
    }));
    settle(first);
    settle(other);
    EXPECT_EQ(first.recorder().countReceived(sim::BoxChannel::Discovery), 2u);
    EXPECT_EQ(other.recorder().countReceived(sim::BoxChannel::Discovery), 3u);
    ASSERT_TRUE(waitReplies(3));
    std::multiset<std::string> from;
    for (const auto& reply : phone->received) from.insert(reply.from.host);
    EXPECT_EQ(from, (std::multiset<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.2"}));
}

// Boxes given no discovery port get one that no other socket holds, not even one that allows
// sharing (a box of another program, made before boxes took their ports this way): boxes that
// were not given the same port never hear each other's phones. Hundreds of sharing sockets make a
// port that one of them holds likely to come up if that could happen.
TEST_F(LinkResponderTest, BoxesStartedSideBySideNeverShareADiscoveryPort) {
    std::set<uint16_t> held;
    std::vector<int> sharing;
    for (int i = 0; i < 600; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sharing.push_back(fd);
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        socklen_t length = sizeof any;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&any), length), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length), 0);
        held.insert(ntohs(any.sin_port));
    }
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<sim::SimulatedBox>> boxes;
        std::set<uint16_t> ports;
        for (int i = 0; i < 100; ++i) {
            auto profile = testProfile("127.0.0.1", "QD-" + std::to_string(i));
            profile.serveHeartbeat = false;
            profile.serveRemoteControl = false;
            boxes.push_back(std::make_unique<sim::SimulatedBox>(profile));
            ASSERT_TRUE(boxes.back()->start());
            const uint16_t port = boxes.back()->profile().discoveryPort;
            EXPECT_EQ(held.count(port), 0u) << "a box took port " << port << ", which a sharing socket holds";
            EXPECT_TRUE(ports.insert(port).second) << "two boxes took port " << port;
        }
        for (auto& box : boxes) box->stop();
    }
    for (const int fd : sharing) ::close(fd);
}

TEST_F(LinkResponderTest, HeartbeatRepliesCarryStampsMirrorWordAndScriptedJson) {
    sim::SimulatedBox box(testProfile());
    ASSERT_TRUE(box.start());
    const uint16_t port = box.profile().heartbeatPort;
    const std::string connectJson = "{\n  \"mode\" : \"iPhone7,2\",\n  \"name\" : \"Test\",\n  \"uuid\" : \"U-1\"\n}";

    // Without a script: the bare 36-byte reply.
    phone->send(heartbeatRequest(0x00010003, 0, connectJson), "127.0.0.1", port);
    ASSERT_TRUE(waitReplies(1));
    const Data& bare = phone->received[0].bytes;
    ASSERT_EQ(bare.size(), 36u);
    EXPECT_EQ(phone->received[0].from, (platform::SocketAddress{"127.0.0.1", port}));
    EXPECT_EQ(be32(bare, 0), 0x5A5AA5A5u);
    EXPECT_EQ(be32(bare, 8), 0u);
    EXPECT_EQ(be32(bare, 12), 0x00020003u);
    EXPECT_EQ(be32(bare, 16), 16u);
    EXPECT_EQ(be64(bare, 20), static_cast<uint64_t>(platform::Clock::uptime() * 1000));
    EXPECT_EQ(be64(bare, 28), 0u);
    ASSERT_EQ(box.heartbeat().linkedPhones().size(), 1u);

    auto received = box.recorder().received(sim::BoxChannel::Heartbeat);
    ASSERT_EQ(received.size(), 1u);
    ASSERT_TRUE(received[0].link && received[0].link->valid);
    EXPECT_EQ(received[0].link->timestamp, 1441234567688u);
    ASSERT_TRUE(received[0].link->json);
    EXPECT_EQ((*received[0].link->json)["mode"].stringOr(), "iPhone7,2");

    Value app{Value::Dictionary{{"id", 7}, {"name", "com.example.game"}, {"mode", 2}, {"type", 1}}};
    sim::HeartbeatScript script;
    script.appInfor = app;
    script.host = 1;
    script.auth = false;
    script.mirrorWord = 1;
    box.heartbeat().setScript(script);
    struct Case {
        uint32_t request, reply;
    };
    const Case cases[] = {{0x00010002, 0x00020002}, {0x00010004, 0x00020004}};
    uint32_t seq = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        phone->received.clear();
        phone->send(heartbeatRequest(c.request, seq, "{\n  \"appInfor\" : {\n    \"id\" : 7\n  }\n}"), "127.0.0.1", port);
        ASSERT_TRUE(waitReplies(1));
        const Data& r = phone->received[0].bytes;
        ASSERT_GT(r.size(), 36u);
        EXPECT_EQ(be32(r, 8), seq);
        EXPECT_EQ(be32(r, 12), c.reply);
        EXPECT_EQ(be32(r, 16) + 20, r.size());
        EXPECT_EQ(be64(r, 28), 1u);
        auto json = Value::fromJSON(std::string(r.begin() + 36, r.end()));
        ASSERT_TRUE(json);
        EXPECT_EQ((*json)["appInfor"], app);
        EXPECT_EQ((*json)["host"].asInt64(), 1);
        ASSERT_NE((*json)["auth"].boolIf(), nullptr);
        EXPECT_FALSE(*(*json)["auth"].boolIf());
        ++seq;
    }
    EXPECT_TRUE(box.heartbeat().linkedPhones().empty());
    EXPECT_EQ(box.recorder().countReceived(sim::link::kDisconnect), 1u);
}

// A box that reports only changes: the JSON part goes in the connect reply, then only once after
// each change, and again after the next connect; "auth" false goes every time.
TEST_F(LinkResponderTest, ChangesOnlyBoxSendsTheJsonAfterTheConnectAndAfterEachChange) {
    sim::SimulatedBox box(testProfile());
    box.heartbeat().setAppInfoReporting(sim::AppInfoReporting::Changes);
    ASSERT_TRUE(box.start());
    const uint16_t port = box.profile().heartbeatPort;
    sim::HeartbeatScript script;
    const auto app = [&](int id) {
        script.appInfor = Value(Value::Dictionary{{"id", id}, {"name", "com.racer"}, {"mode", 2}, {"type", 0}});
        box.heartbeat().setScript(script);
    };
    uint32_t seq = 0;
    // Whether the reply to one request carries JSON.
    const auto carriesJson = [&](uint32_t command) {
        phone->received.clear();
        phone->send(heartbeatRequest(command, seq++, "{}"), "127.0.0.1", port);
        EXPECT_TRUE(waitReplies(1));
        return !phone->received.empty() && phone->received[0].bytes.size() > 36;
    };
    app(77);
    EXPECT_TRUE(carriesJson(0x00010003));
    EXPECT_FALSE(carriesJson(0x00010002));
    EXPECT_FALSE(carriesJson(0x00010002));
    app(78);
    EXPECT_TRUE(carriesJson(0x00010002));
    EXPECT_FALSE(carriesJson(0x00010002));
    EXPECT_TRUE(carriesJson(0x00010003));  // a new link hears it again
    EXPECT_FALSE(carriesJson(0x00010002));
    script.auth = false;
    box.heartbeat().setScript(script);
    EXPECT_TRUE(carriesJson(0x00010002));
    EXPECT_TRUE(carriesJson(0x00010002));
    box.stop();
}

TEST_F(LinkResponderTest, MalformedHeartbeatRequestsGoUnanswered) {
    sim::SimulatedBox box(testProfile());
    ASSERT_TRUE(box.start());
    const uint16_t port = box.profile().heartbeatPort;
    Data wrongLength = heartbeatRequest(0x00010002, 1, "{}");
    wrongLength[19] += 1;
    Data badMagic = heartbeatRequest(0x00010002, 2, "{}");
    badMagic[3] = 0;
    const std::vector<Data> bad = {
        wrongLength, badMagic,
        heartbeatRequest(0x00010001, 3, "{}"),   // a discovery request on the heartbeat port
        hex("5A5AA5A5 00000001 00000004 00010002 00000004 00000000"),   // no room for the time stamp
    };
    for (const auto& datagram : bad) phone->send(datagram, "127.0.0.1", port);
    phone->send(heartbeatRequest(0x00010002, 5, ""), "127.0.0.1", port);
    ASSERT_TRUE(waitReplies(1));
    ASSERT_TRUE(env.runUntil([&] { return box.recorder().countReceived(sim::BoxChannel::Heartbeat) == 5; }));
    settle(box);
    env.runUntil([] { return false; }, 0.05);
    ASSERT_EQ(phone->received.size(), 1u);
    EXPECT_EQ(be32(phone->received[0].bytes, 8), 5u);
}

TEST_F(LinkResponderTest, ScriptedFaultsShapeTheReplies) {
    // A port the kernel never hands out, so that it is free on 127.0.0.2 too for the reply from there.
    const testsupport::ReservedUdpPort heartbeat;
    auto profile = testProfile();
    profile.heartbeatPort = heartbeat.port();
    sim::SimulatedBox box(profile);
    ASSERT_TRUE(box.start());
    const uint16_t port = box.profile().heartbeatPort;
    struct Case {
        const char* name;
        sim::link::ReplyFaults faults;
        std::function<void(const simtest::Datagram&)> check;
    };
    const std::vector<Case> cases = {
        {"wrong length", faultsWith([](auto& f) { f.lengthDelta = 1; }),
         [](const simtest::Datagram& d) { EXPECT_EQ(be32(d.bytes, 16), d.bytes.size() - 20 + 1); }},
        {"bad magic", faultsWith([](auto& f) { f.magic = 0x5A5AA5A4; }),
         [](const simtest::Datagram& d) { EXPECT_EQ(be32(d.bytes, 0), 0x5A5AA5A4u); }},
        {"other command", faultsWith([](auto& f) { f.command = 0x00010002; }),
         [](const simtest::Datagram& d) { EXPECT_EQ(be32(d.bytes, 12), 0x00010002u); }},
        {"other address", faultsWith([](auto& f) { f.fromHost = "127.0.0.2"; }),
         [port](const simtest::Datagram& d) { EXPECT_EQ(d.from, (platform::SocketAddress{"127.0.0.2", port})); }},
        {"broken json", faultsWith([](auto& f) { f.json = "{\"host\": "; }),
         [](const simtest::Datagram& d) {
             EXPECT_EQ(std::string(d.bytes.begin() + 36, d.bytes.end()), "{\"host\": ");
             EXPECT_EQ(be32(d.bytes, 16), 16u + 9u);
         }},
    };
    uint32_t seq = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        phone->received.clear();
        box.heartbeat().setFaults(c.faults);
        phone->send(heartbeatRequest(0x00010002, ++seq, ""), "127.0.0.1", port);
        ASSERT_TRUE(waitReplies(1));
        EXPECT_EQ(be32(phone->received[0].bytes, 8), seq);
        c.check(phone->received[0]);
    }

    // Silence: the request is recorded, nothing comes back; the next one after the fault is lifted
    // is answered.
    phone->received.clear();
    box.heartbeat().setFaults(faultsWith([](auto& f) { f.silent = true; }));
    phone->send(heartbeatRequest(0x00010002, 100, ""), "127.0.0.1", port);
    ASSERT_TRUE(env.runUntil([&] { return box.recorder().countReceived(sim::BoxChannel::Heartbeat) == seq + 1; }));
    settle(box);
    box.heartbeat().setFaults({});
    phone->send(heartbeatRequest(0x00010002, 101, ""), "127.0.0.1", port);
    ASSERT_TRUE(waitReplies(1));
    env.runUntil([] { return false; }, 0.05);
    ASSERT_EQ(phone->received.size(), 1u);
    EXPECT_EQ(be32(phone->received[0].bytes, 8), 101u);

    // Delay: the reply leaves when the Clock has moved on by the delay, not before.
    phone->received.clear();
    box.heartbeat().setFaults(faultsWith([](auto& f) { f.delay = 2.0; }));
    phone->send(heartbeatRequest(0x00010002, 102, ""), "127.0.0.1", port);
    ASSERT_TRUE(env.runUntil([&] { return box.recorder().countReceived(sim::BoxChannel::Heartbeat) == seq + 3; }));
    settle(box);
    env.advance(1.999);
    env.runUntil([] { return false; }, 0.05);
    EXPECT_TRUE(phone->received.empty());
    env.advance(0.001);
    ASSERT_TRUE(waitReplies(1));
    EXPECT_EQ(be32(phone->received[0].bytes, 8), 102u);
}

// A reply scripted to leave from another box's address leaves from the shared port there, and that
// box still hears every request sent to it afterwards.
TEST_F(LinkResponderTest, DiscoveryFaultsApplyToDiscoveryReplies) {
    sim::SimulatedBox box(testProfile());
    ASSERT_TRUE(box.start());
    const uint16_t port = box.profile().discoveryPort;
    auto neighbourProfile = testProfile("127.0.0.3", "QD-C");
    neighbourProfile.discoveryPort = port;
    neighbourProfile.serveHeartbeat = neighbourProfile.serveRemoteControl = false;
    sim::SimulatedBox neighbour(neighbourProfile);
    ASSERT_TRUE(neighbour.start());
    box.discovery().setFaults(faultsWith([](auto& f) {
        f.fromHost = "127.0.0.3";
        f.json = "not json";
    }));
    phone->send(discoverRequest(3), "127.0.0.1", port);
    ASSERT_TRUE(waitReplies(1));
    EXPECT_EQ(phone->received[0].from, (platform::SocketAddress{"127.0.0.3", port}));
    EXPECT_EQ(std::string(phone->received[0].bytes.begin() + 20, phone->received[0].bytes.end()), "not json");
    EXPECT_EQ(be32(phone->received[0].bytes, 16), 8u);

    for (uint32_t seq = 4; seq < 7; ++seq) phone->send(discoverRequest(seq), "127.0.0.3", port);
    ASSERT_TRUE(env.runUntil([&] { return neighbour.recorder().countReceived(sim::BoxChannel::Discovery) == 3; }));
    ASSERT_TRUE(waitReplies(4));
    EXPECT_EQ(box.recorder().countReceived(sim::BoxChannel::Discovery), 1u);
}

TEST_F(LinkResponderTest, StartRefusesOutsideLoopbackAndNamesThePartThatFailed) {
    platform::Error error;
    sim::SimulatedBox outside(testProfile("192.168.1.5"));
    EXPECT_FALSE(outside.start(&error));
    EXPECT_NE(error.localizedDescription().find("192.168.1.5"), std::string::npos);

    // A port the kernel never hands out: nobody else can take it while it is free between the boxes.
    const testsupport::ReservedUdpPort heartbeat;
    auto clash = testProfile();
    clash.heartbeatPort = heartbeat.port();
    sim::SimulatedBox first(clash);
    ASSERT_TRUE(first.start());
    sim::SimulatedBox second(clash);
    EXPECT_FALSE(second.start(&error));
    EXPECT_NE(error.localizedDescription().find("heartbeat"), std::string::npos);
    EXPECT_FALSE(second.isRunning());
    // Once the port is free the same box starts.
    first.stop();
    EXPECT_TRUE(second.start(&error)) << error.localizedDescription();
}

}  // namespace

namespace {

TEST(BoxRecorderCapacity, KeepsTheNewestEntries) {
    sim::BoxRecorder recorder;
    recorder.setCapacity(3);
    for (int i = 0; i < 10; ++i) {
        sim::ReceivedDatagram d;
        d.arrival = i;
        recorder.addReceived(d);
    }
    const auto kept = recorder.received();
    ASSERT_GE(kept.size(), 3u);
    EXPECT_LT(kept.size(), 6u);
    EXPECT_EQ(kept.back().arrival, 9);
    EXPECT_EQ(kept.front().arrival, 10 - static_cast<double>(kept.size()));
}

// The responders answer only loopback senders; the check reads dotted addresses strictly.
TEST(LoopbackHostTest, OnlyDottedAddressesInTheLoopbackBlockCount) {
    const struct {
        const char* host;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},     {"127.255.255.254", true}, {"127.1.2.3", true},
        {"128.0.0.1", false},    {"10.127.0.1", false},     {"0.0.0.0", false},
        {"127.0.0.256", false},  {"127.0.0", false},        {"127.0.0.1.5", false},
        {"127.0.0.1x", false},   {" 127.0.0.1", false},     {"", false},
        {"localhost", false},    {"1270.0.0.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(sim::isLoopbackHost(c.host), c.loopback) << '"' << c.host << '"';
}

// Keep-alives carry the same body each time, so the box keeps the last parse: a body that differs
// from the last one, parsable or not, is never answered with the earlier one's result.
TEST(HeartbeatRequestJsonMemo, GivesEachBodyItsOwnParse) {
    const std::string app = "{\"appInfor\":{\"id\":\"\"}}";
    const std::string other = "{\"appInfor\":{\"id\":\"7\"}}";
    sim::link::JsonMemo memo;
    for (const std::string& body : {app, app, other, std::string("{\"appInfor\":"), app, std::string("[]"), app}) {
        SCOPED_TRACE(body);
        const auto request = sim::link::decodeHeartbeatRequest(heartbeatRequest(0x00010002, 1, body), &memo);
        ASSERT_TRUE(request.valid);
        const auto expected = Value::fromJSON(body);
        EXPECT_EQ(request.json, expected);
        EXPECT_EQ(request.problem, expected ? "" : "body is not JSON");
    }
}

}  // namespace
