// The numbers the simulated box gives its phones, and what a test or a command
// script changes in its heartbeat replies while it runs.
#include <gtest/gtest.h>

#include "platform/runtime/testing/TestEnvironment.h"
#include "sim/box/Seats.h"
#include "sim/box/SimulatedBox.h"
#include "sim/boxcontrol/BoxActions.h"
#include "sim/boxcontrol/ControlServer.h"
#include "tests/sim/box/PhoneSocket.h"

namespace {

using platform::Data;
using platform::Value;
using simtest::PhoneSocket;

platform::SocketAddress phoneAt(uint16_t port) {
  return platform::SocketAddress{"127.0.0.1", port};
}

TEST(Seats, LowestFreeNumberInLinkOrderAroundPhonesSeatedElsewhere) {
  sim::Seats seats;
  EXPECT_EQ(seats.link(phoneAt(1)), 0); // the main phone
  EXPECT_EQ(seats.link(phoneAt(2)), 1);
  EXPECT_EQ(seats.link(phoneAt(1)),
            0); // a phone linking again keeps its number
  seats.unlink(phoneAt(1));
  EXPECT_EQ(seats.link(phoneAt(3)),
            0); // the freed number goes to the next phone
  EXPECT_EQ(seats.link(phoneAt(1)), 2);

  // Phones seated elsewhere take the lowest numbers the linked phones leave
  // free.
  seats.setSeated(2); // 0, 1, 2 linked: the two outside phones hold 3 and 4
  EXPECT_EQ(seats.link(phoneAt(4)), 5);
  seats.unlink(phoneAt(2)); // 1 freed: an outside phone moves down to it
  EXPECT_EQ(seats.nextFree(), 4);

  // A full box: the ninth phone is told 8 and holds no seat, so it gets 8
  // again.
  sim::Seats full;
  full.setSeated(8);
  EXPECT_EQ(full.link(phoneAt(9)), 8);
  EXPECT_EQ(full.linkedCount(), 0u);
  EXPECT_FALSE(full.number(phoneAt(9)));
  EXPECT_EQ(full.link(phoneAt(9)), 8);
  full.setSeated(7);
  EXPECT_EQ(full.link(phoneAt(9)), 7);
  full.setSeated(-3);
  EXPECT_EQ(full.seated(), 0);
}

// A heartbeat request: header, time stamp, no JSON.
Data heartbeatRequest(uint32_t command, uint32_t seq) {
  Data out;
  for (uint32_t word : {sim::link::kMagic, 1u, seq, command, 8u})
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<uint8_t>(word >> shift));
  out.resize(out.size() + 8, 0);
  return out;
}

struct BoxActionsTest : ::testing::Test {
  platform::testing::TestEnvironment env;
  std::unique_ptr<sim::SimulatedBox> box;
  std::shared_ptr<PhoneSocket> main = PhoneSocket::open();
  std::shared_ptr<PhoneSocket> second = PhoneSocket::open();
  uint32_t seq = 1;

  void SetUp() override {
    sim::BoxProfile profile;
    profile.discoveryPort = profile.heartbeatPort = profile.remoteControlPort =
        0;
    box = std::make_unique<sim::SimulatedBox>(profile);
    ASSERT_TRUE(box->start());
  }
  // Sends one request and returns the reply's second time-stamp word and JSON
  // (none: no JSON).
  std::pair<uint64_t, std::optional<Value>> ask(PhoneSocket &phone,
                                                uint32_t command) {
    const size_t before = phone.received.size();
    phone.send(heartbeatRequest(command, seq++), "127.0.0.1",
               box->profile().heartbeatPort);
    EXPECT_TRUE(env.runUntil([&] { return phone.received.size() > before; }));
    if (phone.received.size() <= before)
      return {};
    const Data &reply = phone.received.back().bytes;
    uint64_t word = 0;
    for (size_t i = 28; i < 36 && i < reply.size(); ++i)
      word = (word << 8) | reply[i];
    if (reply.size() <= 36)
      return {word, std::nullopt};
    return {word,
            Value::fromJSON(std::string(reply.begin() + 36, reply.end()))};
  }
  std::optional<int64_t> hostOf(PhoneSocket &phone, uint32_t command) {
    auto [word, json] = ask(phone, command);
    if (!json || !(*json)["host"].isNumber())
      return std::nullopt;
    return (*json)["host"].asInt64();
  }
};

TEST_F(BoxActionsTest, PhonesAreNumberedInLinkOrderOnceNumberingIsOn) {
  using namespace sim::link;
  // Numbering off (the default): replies carry no JSON.
  EXPECT_FALSE(ask(*main, kConnect).second);
  ask(*main, kDisconnect);

  sim::setBoxSeated(*box, 0);
  EXPECT_EQ(hostOf(*main, kConnect), 0);
  EXPECT_EQ(hostOf(*second, kConnect), 1);
  EXPECT_EQ(hostOf(*second, kKeepAlive), 1);
  EXPECT_EQ(hostOf(*main, kDisconnect), 0);
  EXPECT_EQ(hostOf(*main, kConnect),
            0); // the main phone's number was free again

  // Seven seated elsewhere beside the main phone: a ninth phone is told 8.
  ask(*second, kDisconnect);
  sim::setBoxSeated(*box, 7);
  EXPECT_EQ(hostOf(*second, kConnect), 8);
  EXPECT_EQ(hostOf(*main, kKeepAlive), 0);
  EXPECT_EQ(box->heartbeat().seats().linkedCount(), 1u);

  // A scripted "host" wins over the numbering.
  sim::HeartbeatScript script = box->heartbeat().script();
  script.host = 3;
  box->heartbeat().setScript(script);
  EXPECT_EQ(hostOf(*main, kKeepAlive), 3);
}

TEST_F(BoxActionsTest, ActionsChangeTheNextReply) {
  using namespace sim::link;
  sim::setBoxApp(*box, sim::BoxApp{7, "com.kavrin.game", 2, 1});
  sim::setBoxMirror(*box, true);
  sim::setBoxAuth(*box, false);
  auto [word, json] = ask(*main, kConnect);
  EXPECT_EQ(word, 1u);
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["appInfor"].toJSON(),
            Value(Value::Dictionary{{"id", int64_t{7}},
                                    {"name", "com.kavrin.game"},
                                    {"mode", int64_t{2}},
                                    {"type", int64_t{1}}})
                .toJSON());
  EXPECT_EQ((*json)["auth"].toJSON(), Value(false).toJSON());

  sim::setBoxApp(*box,
                 sim::BoxApp{9, "com.android.settings", -1, std::nullopt});
  sim::setBoxMirror(*box, false);
  std::tie(word, json) = ask(*main, kKeepAlive);
  EXPECT_EQ(word, 0u);
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["appInfor"]["mode"].asInt64(), -1);
  EXPECT_FALSE((*json)["appInfor"]["type"].isNumber());

  sim::setBoxApp(*box, std::nullopt);
  std::tie(word, json) = ask(*main, kKeepAlive);
  ASSERT_TRUE(json);
  EXPECT_FALSE((*json)["appInfor"].isDictionary());

  // Silent: heard, recorded, not answered; then answering again.
  sim::setBoxSilent(*box, true);
  const size_t before = main->received.size();
  main->send(heartbeatRequest(kKeepAlive, seq++), "127.0.0.1",
             box->profile().heartbeatPort);
  ASSERT_TRUE(env.runUntil(
      [&] { return box->recorder().countReceived(kKeepAlive) == 3; }));
  box->context()->queue()->sync([] {});
  sim::setBoxSilent(*box, false);
  EXPECT_TRUE(ask(*main, kKeepAlive).second);
  // Loopback keeps the order: the one reply since is the answer to the later
  // request.
  ASSERT_EQ(main->received.size(), before + 1);
  EXPECT_EQ(main->received.back().bytes[11], static_cast<uint8_t>(seq - 1));
}

TEST(BoxActions, HomeNetwork) {
  sim::ControlServer control{sim::BoxProfile{}};
  auto stateAfter = [&](sim::BoxNetwork network) {
    sim::setBoxNetwork(control, network);
    return sim::networkState(control.state())["state"].asInt64();
  };
  control.updateState([](sim::BoxState &s) { s = sim::BoxState::defaults(); });
  EXPECT_EQ(stateAfter(sim::BoxNetwork::None), 0);
  EXPECT_EQ(control.state().currentSsid, "");
  EXPECT_EQ(stateAfter(sim::BoxNetwork::Wifi), 1);
  EXPECT_EQ(control.state().currentSsid, "HomeNet"); // the saved network
  EXPECT_EQ(stateAfter(sim::BoxNetwork::Ethernet), 2);
  // A box that sees no network joins one of its own making.
  control.updateState([](sim::BoxState &s) { s.routers.clear(); });
  EXPECT_EQ(stateAfter(sim::BoxNetwork::Wifi), 1);
  ASSERT_EQ(control.state().routers.size(), 1u);
  EXPECT_TRUE(control.state().routers[0].saved);
}

} // namespace
