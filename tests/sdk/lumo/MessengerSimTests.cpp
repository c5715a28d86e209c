// End to end against the simulated messenger family: the log-in through the messenger (its own
// reader decodes the request record) and the space application's older-protocol request and
// command reply.
#include <gmock/gmock.h>

#include "LumoFixture.h"
#include "platform/apps/ApplicationDirectory.h"
#include "platform/device/Device.h"
#include "sdk/lumo/KavrinOpenApi/KavrinOAuth.h"
#include "sim/messenger/LumoMessenger.h"

namespace lumotest {
namespace {

using platform::Value;
using sim::LumoMessenger;

// Drives a session and a simulated messenger through whole exchanges and checks both ends. The
// delegate turns each callback into a line of text, so one list shows what the session reported
// and in what sequence. A test installs a messenger, starts an exchange, waits until enough events
// have come, then compares the list and the records the messenger decoded. The waiting has to come
// first, because the answers arrive in their own time.
struct Delegate : lumo::KavrinSessionDelegate {
    std::vector<std::string> events;
    void kavrinDidLogin() override { events.push_back("login"); }
    void kavrinDidNotLogin(bool cancelled) override { events.push_back(cancelled ? "cancelled" : "not login"); }
    std::optional<bool> onKavrinReq(const std::shared_ptr<lumo::KavrinApiReq>& r) override {
        events.push_back("request " + std::to_string(r->nSeq));
        return false;
    }
    bool appInvitationResponse(const Reply& r) override {
        events.push_back("invitation " + r->errorMsg.value_or(""));
        return true;
    }
};

class MessengerSimTest : public LumoTest {
protected:
    LumoMessenger& install(LumoMessenger::Options options) { return installMessenger(options); }
    // The messenger answers beside the test in real time: tests wait for what they expect, and
    // settle() only gives a reply that must not come the time to come.
    void settle() { env.runUntil([] { return false; }, 0.1); }
    // Takes more events than asked for as success, so a surplus callback does not show here; the
    // exact lists compared afterwards catch it.
    bool eventsReach(size_t count) { return env.runUntil([&] { return delegate->events.size() >= count; }); }
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
};

TEST_F(MessengerSimTest, LogInThroughTheMessenger) {
    auto& messenger = install({});
    auto session = lumo::KavrinOAuth::initWithAppId(std::string(kAppId), delegate);
    ASSERT_TRUE(session->authorize({"get_user_info"}));
    ASSERT_TRUE(eventsReach(1));
    auto received = messenger.received();
    ASSERT_EQ(received.size(), 1u);
    ASSERT_TRUE(received[0].record);
    // Refers into the local list, so the list has to outlive it; the two assertions before it keep
    // the index and the dereference valid.
    const Value& record = *received[0].record;
    EXPECT_EQ(record["app_id"], Value(kAppId));
    EXPECT_EQ(record["client_id"], Value(kAppId));
    EXPECT_EQ(record["bundleid"], Value(kBundleId));
    EXPECT_EQ(record["response_type"], Value("token"));
    EXPECT_EQ(record["scope"], Value("get_user_info"));
    EXPECT_EQ(record["sdkv"], Value("2.9"));
    EXPECT_THAT(delegate->events, ::testing::ElementsAre("login"));
    EXPECT_EQ(session->accessToken(), std::string("TOKEN1"));
    EXPECT_EQ(session->openId(), std::string("OPENID1"));
}

TEST_F(MessengerSimTest, OlderMessengerOnANamedPasteboardCancelsAndGarbageIsNoReply) {
    auto identity = platform::Device::identity();
    // The version is set before the messenger and the session exist, so both start under 6.1.
    identity.systemVersion = "6.1";
    platform::Device::setIdentity(identity);
    install({.version = 2, .answer = LumoMessenger::Answer::Cancel});
    auto session = lumo::KavrinOAuth::initWithAppId(std::string(kAppId), delegate);
    ASSERT_TRUE(session->authorize({"all"}));
    ASSERT_TRUE(eventsReach(1));
    EXPECT_THAT(delegate->events, ::testing::ElementsAre("cancelled"));

    platform::apps::ApplicationDirectory::shared()->uninstall("com.lumo.messenger");
    identity.systemVersion = "9.3.2";
    platform::Device::setIdentity(identity);
    auto& garbage = install({.answer = LumoMessenger::Answer::Garbage});
    ASSERT_TRUE(session->authorize({"all"}));
    // No callback will mark the end of this exchange, so the wait is for the request to reach the
    // messenger; only then does settle() give the garbage answer its time.
    ASSERT_TRUE(env.runUntil([&] { return !garbage.received().empty(); }));
    settle();
    // The one event is the cancellation from the first half, since the delegate is shared by both
    // log-ins.
    EXPECT_EQ(delegate->events.size(), 1u);
    EXPECT_EQ(lumo::KavrinOAuth::authorizeState(), 0);
}

TEST_F(MessengerSimTest, SpaceApplicationRequestIsRefusedAndItsCommandReplyArrives) {
    auto& brisa = install({.kind = LumoMessenger::Kind::Brisa, .version = 5});
    auto session = lumo::KavrinOAuth::initWithAppId(std::string(kAppId), delegate);
    ASSERT_TRUE(brisa.sendRequest(kProtocolScheme, 7, "hello"));
    ASSERT_TRUE(eventsReach(1));
    // The refusal goes back on the general pasteboard: the space application reads it before its
    // own reply takes the pasteboard.
    ASSERT_TRUE(env.runUntil([&] { return !brisa.received().empty(); }));
    // The command reply goes to a scheme made of kavrin and the application id, while the request
    // above used kProtocolScheme.
    ASSERT_TRUE(brisa.sendCommandReply(std::string("kavrin") + kAppId, "AppInvitation", "done"));
    ASSERT_TRUE(eventsReach(2));
    EXPECT_THAT(delegate->events, ::testing::ElementsAre("request 7", "invitation done"));
    auto received = brisa.received();
    // One record means the command reply itself was not answered: only the refusal of request 7
    // went back, with its number inside objReq.
    ASSERT_EQ(received.size(), 1u);
    ASSERT_TRUE(received[0].record);
    EXPECT_EQ((*received[0].record)["$classname"], Value("KavrinApiResp"));
    EXPECT_EQ((*received[0].record)["nRetCode"], Value(-1));
    EXPECT_EQ((*received[0].record)["objReq"]["nSeq"], Value(7));
}

}  // namespace
}  // namespace lumotest
