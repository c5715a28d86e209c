// Discovery restricted to loopback: the search socket is bound to 127.0.0.1 and still finds boxes
// through the broadcast to 127.255.255.255, and the receive filter drops replies from beyond
// 127.0.0.0/8. Nothing here sends outside loopback: the filter is fed sender addresses directly.
#include <gtest/gtest.h>

#include "app/Libraries/Discovery/QuendleDiscoverer.h"
#include "tests/app/Libraries/Wire/WireLogCapture.h"
#include "tests/app/Models/Connection/LinkTestSupport.h"

namespace quendle::testing {
namespace {

TEST(DiscoveryScope, TheFilterTakesRepliesFromBeyondLoopbackOnlyWhenNotRestricted) {
    WireLogCapture quiet;
    Value body;
    body.set("serialnum", "QD-SCOPE");
    body.set("heartaddr", 5000);
    const Data valid = discoveryReply(body);
    Data badMagic = valid;
    badMagic[0] = 0x00;
    struct Case {
        bool loopbackOnly;
        const char* host;
        const Data* datagram;
        bool taken;
    };
    const Case cases[] = {
        {true, "192.0.2.7", &valid, false},  {true, "10.0.0.2", &valid, false},
        {true, "128.0.0.1", &valid, false},  {true, "127.0.0.1", &valid, true},
        {true, "127.0.0.2", &valid, true},   {true, "127.0.0.1", &badMagic, false},
        {false, "192.0.2.7", &valid, true},  {false, "192.0.2.7", &badMagic, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.loopbackOnly ? " restricted" : " unrestricted"));
        LinkScope::setLoopbackOnly(c.loopbackOnly);
        EXPECT_EQ(QuendleDiscoverer::acceptsReply(*c.datagram, {c.host, 9955}), c.taken);
    }
    LinkScope::setLoopbackOnly(false);
}

// A socket bound to 127.0.0.1 sends the broadcast to 127.255.255.255 and gets the boxes' unicast
// replies, from 127.0.0.1 and from another loopback address alike.
TEST(DiscoveryScope, RestrictedToLoopbackTheSearchSocketIsBoundTo127001AndFindsLoopbackBoxes) {
    platform::testing::TestEnvironment env;
    LoopbackOnlyScope loopbackOnly;
    sim::SimulatedBox box{loopbackProfile("127.0.0.1", "QD-A")};
    ASSERT_TRUE(box.start());
    auto profile = loopbackProfile("127.0.0.2", "QD-B");
    profile.discoveryPort = box.profile().discoveryPort;  // both hear the same broadcast
    sim::SimulatedBox other(profile);
    ASSERT_TRUE(other.start());
    AppSettings::setOverride(AppSettings::Key::DiscoveryBroadcastAddress, Value("127.255.255.255"));
    AppSettings::setOverride(AppSettings::Key::DiscoveryPort,
                             Value(static_cast<int64_t>(box.profile().discoveryPort)));

    auto discoverer = std::make_shared<QuendleDiscoverer>();
    discoverer->start();
    env.runPending();
    const auto local = discoverer->broadcastSocket()->localAddress();
    ASSERT_TRUE(local);
    EXPECT_EQ(local->host, "127.0.0.1");
    ASSERT_TRUE(env.runUntil([&] { return discoverer->discoveredQuendles().size() == 2; }));
    std::vector<std::string> hosts;
    for (const auto& found : discoverer->discoveredQuendles()) hosts.push_back(found->host().value_or(""));
    std::sort(hosts.begin(), hosts.end());
    EXPECT_EQ(hosts, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));

    discoverer->stop();
    env.runPending();
    other.stop();
    box.stop();
    AppSettings::clearOverrides();
}

}  // namespace
}  // namespace quendle::testing
