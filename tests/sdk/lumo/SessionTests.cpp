// The session made at launch (app-id check and conversion, the registrations and requests it
// makes), its validity, the SDK tools, and the log-in through a messenger installed in the
// process that answers as the messenger would.
#include <gmock/gmock.h>

#include "LumoFixture.h"
#include "platform/core/Clock.h"
#include "platform/device/Device.h"
#include "platform/net/Reachability.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/storage/KeyedArchive.h"
#include "platform/storage/Pasteboard.h"
#include "sdk/lumo/KavrinOpenApi/ConfigManager.h"
#include "sdk/lumo/KavrinOpenApi/KXAppidConvert.h"
#include "sdk/lumo/KavrinOpenApi/KavrinOAuth.h"
#include "sdk/lumo/KavrinOpenApi/VQDataReport.h"
#include "sdk/lumo/KavrinOpenApi/VqApiTool.h"

namespace lumotest {
namespace {

using lumo::KavrinOAuth;
using lumo::OpenApi;
using lumo::VqApiTool;
using lumoserver::LumoServer;
using platform::Value;

// Keeps the analytics calls in order as short texts. Custom events are noted by name without their
// parameters, and reportLumo leaves no trace, so a test cannot see that call through this list.
struct Analytics : lumo::LumoAnalyticsComponent {
    std::vector<std::string> calls;
    void setSendPeriodMinutes(int m) override { calls.push_back("period " + std::to_string(m)); }
    void setReportStrategy(int s) override { calls.push_back("strategy " + std::to_string(s)); }
    void setChannel(const std::string& c) override { calls.push_back("channel " + c); }
    void startWithAppkey(const std::string& k) override { calls.push_back("start " + k); }
    void setStatEnable(bool e) override { calls.push_back(e ? "enable" : "disable"); }
    void trackCustomEvent(const std::string& n, const std::vector<std::string>&) override { calls.push_back(n); }
    void reportLumo(const std::string&) override {}
};

// Records the callbacks in order. An invitation reply has a callback of its own, and returning
// true there marks it as handled, so it is not heard a second time as a general reply.
struct Delegate : lumo::KavrinSessionDelegate {
    std::vector<std::string> events;
    void kavrinDidLogin() override { events.push_back("login"); }
    void kavrinDidNotLogin(bool cancelled) override { events.push_back(cancelled ? "cancelled" : "not login"); }
    bool appInvitationResponse(const Reply&) override {
        events.push_back("appInvitation");
        return true;
    }
    bool handlesResponses() const override { return true; }
    bool responseDidReceived(const Reply& r, const std::string& message) override {
        events.push_back("received " + message + " " + r->errorMsg.value_or(""));
        return true;
    }
};

using SessionTest = LumoTest;

TEST_F(SessionTest, AppIdTable) {
    // The two results go together: an accepted id yields both the connection id and the plug-in
    // id, a refused one yields neither. The plug-in id is "Lumo" and the number as eight
    // upper-case hexadecimal digits, so "0042" loses its zeros, becomes 42 and ends in 0000002A.
    // The id 101010101 would come out as 06054AB5 by that rule, but the table's entry takes
    // precedence. 4294967295 is the largest number that 32 bits hold.
    struct Case {
        std::optional<std::string> id;
        std::optional<std::string> connection, plugin;
    };
    const std::vector<Case> cases = {
        {"", "0", "Lumo00000000"},
        {"255", "255", "Lumo000000FF"},
        {"0042", "42", "Lumo0000002A"},
        {"101010101", "101010101", "Lumo00ABCDEF"},  // mapped by the table
        {"4294967295", "4294967295", "LumoFFFFFFFF"},
        {"4294967296", std::nullopt, std::nullopt},  // beyond 32 bits
        {"12345678901", std::nullopt, std::nullopt},
        {"12a", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        lumo::KXAppidConvert convert;
        EXPECT_EQ(convert.InitWithAppId(c.id), c.connection.has_value()) << c.id.value_or("(none)");
        EXPECT_EQ(convert.GetConnectionAppId(), c.connection) << c.id.value_or("(none)");
        EXPECT_EQ(convert.GetMLumoAppId(), c.plugin) << c.id.value_or("(none)");
    }
    // Pins the size of the table, so that an entry lost or added by accident shows up here.
    EXPECT_EQ(lumo::KXAppidConvert::GetAppIdTable().size(), 195u);
}

TEST_F(SessionTest, LaunchSessionFetchesTheConfigurationAndRegistersNoScheme) {
    // Analytics and hand-over functions have to be in place before the session is made, because
    // making it is what calls them.
    auto analytics = std::make_shared<Analytics>();
    lumo::VQDataReport::setAnalyticsComponent(analytics);
    std::vector<std::string> handed;
    lumo::LumoApiHandover::install({.registerLumoConnectAppId = [&](const std::string& id) { handed.push_back(id); },
                                    .registerPluginWithId = [&](const std::string& id) { handed.push_back(id); }});
    // The leading zero shows which form goes where. The session's app id and the hand-over use the
    // converted 255 and its hexadecimal form, while the analytics key and both requests carry 0255
    // as it was given.
    auto session = KavrinOAuth::initWithAppId(std::string("0255"), nullptr);
    EXPECT_EQ(session->appId(), std::string("255"));
    EXPECT_EQ(OpenApi::registeredScheme(), "");
    EXPECT_THAT(handed, ::testing::ElementsAre("255", "Lumo000000FF"));
    // The order matters here: period, strategy and channel are set before the start call. 1440
    // minutes are one day.
    EXPECT_THAT(analytics->calls, ::testing::ElementsAre("period 1440", "strategy 5", "channel LumoConnect",
                                                         "start LMC0255"));
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(server.requestsFor(LumoServer::kPolicyPath).at(0).query.at("client_id"), "0255");
    EXPECT_EQ(server.requestsFor(LumoServer::kShareLimitPath).at(0).query.at("oauth_consumer_key"), "0255");
    // As no scheme was registered, a reply address that would fit this app id is still not taken.
    EXPECT_FALSE(KavrinOAuth::HandleOpenURL("kavrin255://bzapp/x/0?generalpastboard=0"));
}

TEST_F(SessionTest, ARefusedIdMakesASessionThatDoesNothing) {
    auto analytics = std::make_shared<Analytics>();
    lumo::VQDataReport::setAnalyticsComponent(analytics);
    bool handed = false;
    lumo::LumoApiHandover::install({.registerLumoConnectAppId = [&](const std::string&) { handed = true; }});
    auto session = KavrinOAuth::initWithAppId(std::string("12a"), std::make_shared<Delegate>());
    EXPECT_FALSE(session->appId());
    EXPECT_FALSE(handed);
    EXPECT_TRUE(analytics->calls.empty());
    // The condition is never true, so the loop runs for the full time. That gives a request made
    // by mistake the chance to reach the server before the count is read.
    env.runUntil([] { return false; }, 0.2);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(SessionTest, ValidityAtExpiry) {
    auto session = KavrinOAuth::initWithAppId(std::string("255"), nullptr);
    session->setAccessToken(std::string("t"));
    // An expiry equal to the present moment already counts as expired; one second ahead is valid.
    // Expiry is thus a strict comparison.
    session->setExpirationDate(platform::Clock::now());
    EXPECT_FALSE(session->isSessionValid());
    session->setExpirationDate(platform::Clock::dateAfter(1));
    EXPECT_TRUE(session->isSessionValid());
    // Without an access token, skey and uin together still make the session valid. They satisfy
    // the open-id check too, though no open id has been set.
    session->setAccessToken(std::nullopt);
    session->setSkey(std::string("s"));
    session->setUin(std::string("u"));
    EXPECT_TRUE(session->isSessionValid());
    EXPECT_TRUE(session->isOpenIdValid());
}

TEST(LumoTools, TokenCodecAndKeys) {
    // Each character is combined with the key by exclusive or and written as two hexadecimal
    // digits: A is 41 and k is 6b, giving 2a; B is 42, giving 29. Decoding therefore needs an even
    // number of digits, and "2a2" is refused.
    const std::string code = *VqApiTool::encryAccessToken(std::string("AB"), "k");
    EXPECT_EQ(code, "2a29");
    EXPECT_EQ(VqApiTool::decodeAccessToken(code, "k"), std::string("AB"));
    EXPECT_FALSE(VqApiTool::decodeAccessToken(std::string("2a2"), "k"));
    EXPECT_FALSE(VqApiTool::encryAccessToken(std::string("\xE4\xB8\xAD"), "k"));  // a unit above 0xFF
    EXPECT_FALSE(VqApiTool::encryAccessToken(std::string("a"), ""));
    EXPECT_EQ(VqApiTool::encryAccessToken(std::string(""), "k"), std::string(""));
    // The key is random in length as well as content, so one draw would prove little. Many draws
    // check that the length stays even and between 2 and 16.
    for (int i = 0; i < 64; ++i) {
        const std::string key = VqApiTool::random16Str();
        EXPECT_TRUE(key.size() >= 2 && key.size() <= 16 && key.size() % 2 == 0) << key;
    }
    EXPECT_EQ(VqApiTool::md5(std::string("")), std::string("d41d8cd98f00b204e9800998ecf8427e"));
    // The explicit length keeps the zero byte inside the string. The digest equals that of "a", so
    // hashing stops at the first zero byte and what follows it does not count.
    EXPECT_EQ(VqApiTool::md5(std::string("a\0b", 3)), VqApiTool::md5(std::string("a")));
}

TEST_F(SessionTest, SchemeCheckAndSystemVersion) {
    // The scheme is compared with case taken into account: a capital K is enough to miss the
    // registered one.
    EXPECT_TRUE(VqApiTool::isRegistSchemeInfoPlistFile("kavrin100000000"));
    EXPECT_FALSE(VqApiTool::isRegistSchemeInfoPlistFile("Kavrin100000000"));
    // status_version holds just the major number of the version that status_os gives in full.
    EXPECT_EQ(VqApiTool::SDKInfo()["status_version"], Value("9"));
    EXPECT_EQ(VqApiTool::SDKInfo()["status_os"], Value("9.3.2"));
}

TEST_F(SessionTest, ReachabilityNotificationsNameTheirMonitor) {
    // Cellular starts switched off, so that switching it on later is a real change for the
    // monitors.
    platform::Reachability::setCellularAvailable(false);
    std::vector<std::string> seen;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto a = center.addObserver(lumo::VQOSDKReachability::kPublicChangedNotification, nullptr, nullptr,
                                [&](const platform::Notification&) { seen.push_back("public"); });
    auto b = center.addObserver(lumo::VQOSDKReachability::kChangedNotification, nullptr, nullptr,
                                [&](const platform::Notification&) { seen.push_back("host"); });
    const auto before = lumo::VQOSDKReachability::networkStatus();
    auto host = lumo::VQOSDKReachability::reachabilityWithHostName("127.0.0.1");
    host->startNotifier();
    platform::Reachability::setCellularAvailable(true);
    // The status is the one from the last callback and not a fresh reading, so it stays the same
    // until the loop has run.
    EXPECT_EQ(lumo::VQOSDKReachability::networkStatus(), before);  // not yet called back
    env.advance(1.0);
    env.runPending();
    platform::Reachability::setCellularAvailable(false);
    // Both observers write to the local list by reference, so they must be gone before this
    // function returns.
    center.removeObserver(a);
    center.removeObserver(b);
    // On a machine that already has a network the switch need not change anything, so the
    // notifications are checked only if there was none to begin with. The order of the two
    // monitors is left open.
    if (before == lumo::VQNetworkStatus::NotReachable) {
        EXPECT_THAT(seen, ::testing::UnorderedElementsAre("public", "host"));
        EXPECT_EQ(host->currentReachabilityStatus(), lumo::VQNetworkStatus::NotReachable);
    }
}

// ---------------------------------------------------------------- log-in through the messenger

class LoginTest : public LumoTest {
protected:
    static constexpr const char* kMessenger = "com.lumo.messenger";
    // The pasteboard type is "com.kavrin." followed by the application's scheme. Request and reply
    // use the same type, so a reply replaces the request that was lying there.
    static constexpr const char* kGeneralType = "com.kavrin.kavrin100000000";
    static constexpr const char* kReply = "kavrin100000000://bzapp/x/";

    void installMessenger(std::vector<std::string> schemes) { installPeer(kMessenger, std::move(schemes)); }
    // These three schemes make up a messenger that takes the log-in over the general pasteboard.
    // Tests of older ones install mlumoOpensdkSSoLogin alone.
    void installCurrentMessenger() { installMessenger({"mlumoopensdkapiV2", "mlumoOpensdkSSoLogin", "mlumo"}); }
    // Makes a session and starts the log-in, leaving the result of authorize in ok. The session is
    // returned so that the test keeps it alive while replies come in.
    std::shared_ptr<KavrinOAuth> login() {
        auto session = KavrinOAuth::initWithAppId(std::string(kAppId), delegate);
        ok = session->authorize({"get_user_info", "add_share"});
        settle();
        // Without a messenger that takes the request the web log-in is tried, and its attempt ends
        // over the network (state 2 until then): a loaded machine takes longer than the settle.
        env.runUntil([] { return KavrinOAuth::authorizeState() != 2; }, 10);
        return session;
    }
    // Lets the loop run for a fixed short time, as the condition never holds. It serves where
    // there is no single event to wait for, including checks that nothing happens.
    void settle() { env.runUntil([] { return false; }, 0.05); }
    static platform::Data archive(const Value::Dictionary& record) {
        return *platform::KeyedArchiver::archivedDataWithRootObject(Value(record));
    }
    // The messenger's reply on the general pasteboard.
    bool replyOnGeneral(const Value::Dictionary& record, const std::string& command = "0",
                        const std::string& sender = kMessenger) {
        // The data must be on the pasteboard before the link is opened, since the link just names
        // the command and the place to look. The return value says whether the link was taken from
        // that sender; the loop has run by then, so callers can check the events at once.
        platform::Pasteboard::generalPasteboard()->setData(archive(record), kGeneralType);
        const bool taken = openFrom(sender, kReply + command + "?generalpastboard=1");
        settle();
        return taken;
    }
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    bool ok = false;
};

TEST_F(LoginTest, RefusedWithoutAMessengerThatTakesTheRequest) {
    login();
    EXPECT_TRUE(ok);  // the web log-in was tried instead
    EXPECT_EQ(KavrinOAuth::authorizeState(), 0);
    EXPECT_EQ(KavrinOAuth::getLastErrorMsg(), std::string("lumoversion < kLumoVersion4_0"));
    // The system version decides what is asked of a messenger. At 7.0 the single log-in scheme is
    // not enough and the request is refused, whereas the same messenger is accepted at 6.1 in the
    // named-pasteboard test.
    auto identity = platform::Device::identity();
    identity.systemVersion = "7.0";
    platform::Device::setIdentity(identity);
    installMessenger({"mlumoOpensdkSSoLogin"});
    login();
    EXPECT_EQ(KavrinOAuth::authorizeState(), 0);
    EXPECT_EQ(KavrinOAuth::getLastErrorMsg(), std::string("lumoversion not suport opensdkapiV2"));
    EXPECT_TRUE(opened.empty());
}

TEST_F(LoginTest, GeneralPasteboardRequestAndTokenReply) {
    installCurrentMessenger();
    auto session = login();
    ASSERT_TRUE(ok);
    // State 1 means the request is with the messenger; the reply brings it back to 0, as checked
    // at the end.
    EXPECT_EQ(KavrinOAuth::authorizeState(), 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].second,
              "mlumoOpensdkSSoLogin://SSoLogin/kavrin100000000/com.kavrin.kavrin100000000?generalpastboard=1");
    auto bytes = platform::Pasteboard::generalPasteboard()->dataForPasteboardType(kGeneralType);
    ASSERT_TRUE(bytes);
    auto record = lumo::OpenApi::dictionaryFromArchive(*bytes);
    ASSERT_TRUE(record);
    std::vector<std::string> keys;
    for (auto& [k, v] : *record) keys.push_back(k);
    // The list is exact, so a field added to the request fails here and has to be considered
    // before it is shared on a pasteboard other applications can read.
    EXPECT_THAT(keys, ::testing::ElementsAre("app_id", "app_name", "bundleid", "client_id", "response_type", "scope",
                                             "sdkp", "sdkv", "status_machine", "status_os", "status_version"));
    EXPECT_EQ((*record)["scope"], Value("get_user_info,add_share"));
    EXPECT_EQ((*record)["app_name"], Value("Quendle"));

    // The lifetime comes as text and is added to the present time. The field "extra" is no part of
    // the log-in and ends up alone in passData.
    ASSERT_TRUE(replyOnGeneral({{"openid", "OID"}, {"access_token", "TOK"}, {"expires_in", "3600"}, {"extra", "x"}}));
    EXPECT_THAT(delegate->events, ::testing::ElementsAre("login"));
    EXPECT_EQ(session->accessToken(), std::string("TOK"));
    EXPECT_EQ(session->openId(), std::string("OID"));
    EXPECT_DOUBLE_EQ(session->expirationDate()->secondsSince1970, platform::Clock::now().secondsSince1970 + 3600);
    EXPECT_EQ(session->passData().size(), 1u);
    EXPECT_EQ(KavrinOAuth::authorizeState(), 0);
    // Reading the reply also removes it, so the token is not left on the general pasteboard.
    EXPECT_FALSE(platform::Pasteboard::generalPasteboard()->dataForPasteboardType(kGeneralType));
    for (const auto& line : log) EXPECT_EQ(line.find("TOK"), std::string::npos) << line;
}

TEST_F(LoginTest, LifetimesAndAMissingOpenId) {
    installCurrentMessenger();
    auto session = login();
    const double now = platform::Clock::now().secondsSince1970;
    // Without a lifetime the token gets 30 days: 30 × 86400 = 2592000 seconds. A lifetime of "0"
    // means no expiry and gives the distant future.
    replyOnGeneral({{"openid", "O"}, {"access_token", "T"}});
    EXPECT_DOUBLE_EQ(session->expirationDate()->secondsSince1970, now + 2592000);
    replyOnGeneral({{"openid", "O"}, {"access_token", "T"}, {"expires_in", "0"}});
    EXPECT_EQ(session->expirationDate()->secondsSince1970, platform::Clock::kDistantFuture.secondsSince1970);
    // The lifetime is a number here and not text, but the missing open id decides the outcome: the
    // delegate hears "not login". All three replies follow a single request.
    replyOnGeneral({{"access_token", "T"}, {"expires_in", 60}});
    EXPECT_THAT(delegate->events, ::testing::ElementsAre("login", "login", "not login"));
    EXPECT_EQ(session->accessToken(), std::string("T"));
}

TEST_F(LoginTest, NamedPasteboardReplyIsClearedAndAnEmptyOneIsACancel) {
    auto identity = platform::Device::identity();
    identity.systemVersion = "6.1";
    platform::Device::setIdentity(identity);
    installMessenger({"mlumoOpensdkSSoLogin"});
    auto session = login();
    ASSERT_TRUE(ok);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].second.find("?generalpastboard=0"), std::string::npos);
    // The name is read back from the SDK, as the board is made for this request. The false
    // argument asks for an existing board without creating one, so finding it proves that the SDK
    // made it.
    const std::string name = lumo::OpenApi::lastPasteboardName();
    auto board = platform::Pasteboard::pasteboardWithName(name, false);
    ASSERT_TRUE(board);
    board->setData(archive({{"openid", "O"}, {"access_token", "T"}}), "bzappDataType");
    ASSERT_TRUE(openFrom(kMessenger, std::string(kReply) + "0?generalpastboard=0"));
    settle();
    EXPECT_FALSE(platform::Pasteboard::pasteboardWithName(name, false));  // the token does not stay behind
    // The same link is opened again, now with no board behind it. A reply without data counts as
    // the user's cancel and not as an error.
    ASSERT_TRUE(openFrom(kMessenger, std::string(kReply) + "0?generalpastboard=0"));
    settle();
    EXPECT_THAT(delegate->events, ::testing::ElementsAre("login", "cancelled"));
}

TEST_F(LoginTest, CommandRepliesAndStrangers) {
    installCurrentMessenger();
    auto session = login();
    lumo::APIResponse response;
    response.errorMsg = "m";
    const platform::Data data =
        *platform::KeyedArchiver::archivedDataWithRootObject(std::make_shared<lumo::APIResponse>(response));
    // Five replies give four events. The command is compared as text: "01" stays an unknown name
    // and is passed on as it is, while "1" stands for SendStory. AppInvitation goes to its own
    // callback, and the bytes 1, 2, 3 are no archive, so that reply is dropped without an event.
    replyOnGeneral({{"response_data", data}}, "01");
    replyOnGeneral({{"response_data", data}}, "AppInvitation");
    replyOnGeneral({{"response_data", data}}, "Foo");
    replyOnGeneral({{"response_data", platform::Data{1, 2, 3}}}, "Foo");
    replyOnGeneral({{"response_data", data}}, "1");
    EXPECT_THAT(delegate->events,
                ::testing::ElementsAre("received 01 m", "appInvitation", "received Foo m", "received SendStory m"));
    // The content would be a good log-in, but the sender is not the messenger. The link is not
    // taken, no event is added, and the data stays on the pasteboard unread.
    EXPECT_FALSE(replyOnGeneral({{"openid", "O"}, {"access_token", "T"}}, "0", "com.stranger.app"));
    EXPECT_EQ(delegate->events.size(), 4u);
    EXPECT_TRUE(platform::Pasteboard::generalPasteboard()->dataForPasteboardType(kGeneralType));
}

}  // namespace
}  // namespace lumotest
