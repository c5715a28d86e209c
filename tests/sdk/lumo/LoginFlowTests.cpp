// The session's log-in interface end to end with the simulated messenger: the central entry's
// paths and reports, the configuration alert, server-side mode, incremental and repeated
// authorisation, log-out and the token digest.
#include <gmock/gmock.h>

#include "LumoFixture.h"
#include "platform/apps/ApplicationDirectory.h"
#include "platform/core/Clock.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/PropertyList.h"
#include "platform/ui/controls/AlertView.h"
#include "sdk/lumo/KavrinOpenApi/KavrinOAuth.h"
#include "sim/messenger/LumoMessenger.h"

namespace lumotest {
namespace {

using lumo::KavrinOAuth;
using lumoserver::LumoServer;
using platform::Value;
using sim::LumoMessenger;

// Records the session's callbacks as text so that tests can compare their order. The update
// callbacks answer true, meaning handled.
struct Delegate : lumo::KavrinSessionDelegate {
    std::vector<std::string> events;
    bool logsOut = true;
    void kavrinDidLogin() override { events.push_back("login"); }
    void kavrinDidNotLogin(bool cancelled) override { events.push_back(cancelled ? "cancelled" : "not login"); }
    bool handlesUpdates() const override { return true; }
    bool kavrinDidUpdate(KavrinOAuth&) override {
        events.push_back("updated");
        return true;
    }
    bool kavrinFailedUpdate(int32_t reason) override {
        events.push_back("update failed " + std::to_string(reason));
        return true;
    }
    // With logsOut false it records nothing and answers false, which stands for a delegate that
    // does not implement the callback.
    bool kavrinDidLogout() override {
        if (logsOut) events.push_back("logout");
        return logsOut;
    }
};

class LoginFlowTest : public LumoTest {
protected:
    // The alert records are shared by the whole process. They are cleared at both ends so that a
    // test expecting exactly one alert does not count another test's.
    LoginFlowTest() { platform::ui::AlertView::resetRecords(); }
    ~LoginFlowTest() override { platform::ui::AlertView::resetRecords(); }

    LumoMessenger& installMessenger(LumoMessenger::Options options = {}) {
        return LumoTest::installMessenger(options);
    }
    // Creating a session makes it ask for its launch configuration. Those requests are awaited and
    // then cleared, so what reports() finds later was caused by the test itself.
    std::shared_ptr<KavrinOAuth> makeSession() {
        auto s = KavrinOAuth::initWithAppId(std::string(kAppId), delegate);
        EXPECT_TRUE(waitForLaunchConfiguration());
        server.clearRequests();
        return s;
    }
    // Runs the loop for its full 0.1 s, as the predicate never holds, to let stray callbacks and
    // requests come in.
    void settle() { env.runUntil([] { return false; }, 0.1); }
    // The legacy reports' actions and the check reports' commands the server has seen, once
    // `expected` have arrived (each report is its own request, so a loaded machine delays some) and
    // a moment more for any beyond them.
    std::vector<std::string> reports(size_t expected = 0) {
        // Rebuilds the list from the server's records at every poll. Requests on other paths are
        // skipped, and so are check requests whose data carries another command.
        const auto seen = [this] {
            std::vector<std::string> out;
            for (const auto& r : server.requests()) {
                if (r.path == LumoServer::kLegacyReportPath) out.push_back("action " + r.query.at("nValue"));
                if (r.path == LumoServer::kReportCgiPath) out.push_back("login report");
                if (r.path == LumoServer::kCheckPath &&
                    r.query.at("data").find("cmd=LOGIN_CHECK_SDK") != std::string::npos)
                    out.push_back("check");
            }
            return out;
        };
        // The outcome is ignored on purpose: if too few reports come within 10 s, the caller's
        // matcher fails and shows which are there. With the default of 0 the condition holds at
        // once and only the settling time is spent.
        env.runUntil([&] { return seen().size() >= expected; }, 10);
        settle();
        return seen();
    }
    // The scope of the newest request the messenger received (answers and other links it is
    // opened with carry no record).
    static std::string scopeOf(const LumoMessenger& m) {
        // Searched from the back for the first entry that has a record. The answer is empty both
        // when no entry has one and when its scope is not a string.
        const auto received = m.received();
        for (auto it = received.rbegin(); it != received.rend(); ++it)
            if (it->record) return (*it->record)["scope"].stringOr("");
        return "";
    }

    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
};

// Follows one log-in through the messenger: the state is 1 while the request is out and returns to
// 0 once the delegate has been told.
TEST_F(LoginFlowTest, MessengerPathReportsAndLogsIn) {
    auto& messenger = installMessenger();
    auto session = makeSession();
    ASSERT_TRUE(session->authorize({"get_user_info", "add_share"}));
    EXPECT_EQ(KavrinOAuth::authorizeState(), 1);
    ASSERT_TRUE(env.runUntil([&] { return !delegate->events.empty(); }));
    EXPECT_THAT(delegate->events, ::testing::ElementsAre("login"));
    EXPECT_EQ(KavrinOAuth::authorizeState(), 0);
    EXPECT_EQ(scopeOf(messenger), "get_user_info,add_share");
    EXPECT_EQ(session->permissions(), (std::vector<std::string>{"get_user_info", "add_share"}));
    // Compared without order because the reports travel as separate requests and may arrive in any
    // sequence.
    EXPECT_THAT(reports(3), ::testing::UnorderedElementsAre("action 10786", "login report", "check"));
}

TEST_F(LoginFlowTest, ServerSideModeAndReplacedPermissions) {
    auto& messenger = installMessenger();
    auto session = makeSession();
    // Mode 1 adds "server_side" to the end of the scope, after the permissions asked for, and it
    // stays in force for the second authorisation below.
    session->setAuthMode(1);
    ASSERT_TRUE(session->authorize({"all"}));
    // The messenger answers beside the test in real time: wait for the log-in, not a fixed stretch.
    ASSERT_TRUE(env.runUntil([&] { return !delegate->events.empty(); }));
    EXPECT_EQ(scopeOf(messenger), "all,server_side");

    // A log-in delegate that swaps the requested permissions for its own: "asked" goes in and the
    // messenger sees "chosen".
    struct Chooser : lumo::KavrinLoginDelegate {
        std::vector<std::string> events;
        std::optional<std::vector<std::string>> getAuthorizedPermissions(const std::vector<std::string>&,
                                                                         const Value::Dictionary&) override {
            return std::vector<std::string>{"chosen"};
        }
        void kavrinDidLogin() override { events.push_back("login"); }
    };
    auto chooser = std::make_shared<Chooser>();
    ASSERT_TRUE(session->authorizeWithPermissions({"asked"}, {}, chooser, false));
    // Waits on the chooser and not on the fixture's delegate, since this log-in is reported to the
    // delegate passed with the call.
    ASSERT_TRUE(env.runUntil([&] { return !chooser->events.empty(); }));
    EXPECT_EQ(scopeOf(messenger), "chosen,server_side");
    EXPECT_EQ(session->getServerSideCode(), std::string("TOKEN1"));
}

TEST_F(LoginFlowTest, AnUndeclaredSchemeShowsTheConfigurationAlertAndStillAnswersYes) {
    // An application whose Info.plist declares only its protocol scheme.
    const std::string bundle = bundlePath();
    // Overwrites the fixture's Info.plist, leaving out the "kavrin" plus app id scheme that the
    // log-in needs. The bundle is then created anew from the path so that the session sees this
    // file.
    Value info = Value::Dictionary{{"CFBundleIdentifier", kBundleId},
                                   {"CFBundleDisplayName", "Quendle"},
                                   {"CFBundleURLTypes", Value::Array{Value::Dictionary{
                                                            {"CFBundleURLSchemes", Value::Array{kProtocolScheme}}}}}};
    platform::PropertyList::writePropertyList(info, bundle + "/Info.plist", platform::PropertyListFormat::XML);
    platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(bundle));
    auto session = makeSession();
    EXPECT_TRUE(session->authorize({"all"}));
    // The call answers true although no authorisation was begun, so callers cannot take the answer
    // as proof that one is under way.
    EXPECT_EQ(KavrinOAuth::authorizeState(), 0);
    auto alerts = platform::ui::AlertView::history();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "配置错误");
    EXPECT_EQ(alerts[0].message, "应用工程配置错误，scheme(kavrin100000000)没有配置，请检查appid并参考SDK使用文档");
    EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"我知道啦"}));
    EXPECT_THAT(reports(1), ::testing::ElementsAre("check"));
}

// Goes through the refusals first, then a successful increment, a repeated authorisation and a
// cancelled one. The delegate's events pile up, which is why the later waits count to 2 and 3.
TEST_F(LoginFlowTest, IncrementalAndRepeatedAuthorisationUpdateTheSession) {
    auto& messenger = installMessenger();
    auto session = makeSession();
    EXPECT_FALSE(session->incrAuthWithPermissions({"add_topic"})) << "no token yet";
    session->setAccessToken(std::string(""));
    EXPECT_FALSE(session->incrAuthWithPermissions({"add_topic"})) << "an empty token is none";
    session->setAccessToken(std::string("OLD"));
    EXPECT_FALSE(session->incrAuthWithPermissions({}));
    // None of the refused calls may have reached the messenger: no token, an empty token, and a
    // token with no permissions.
    EXPECT_TRUE(messenger.received().empty());

    ASSERT_TRUE(session->incrAuthWithPermissions({"add_topic"}));
    ASSERT_TRUE(env.runUntil([&] { return !delegate->events.empty(); }));
    EXPECT_THAT(delegate->events, ::testing::ElementsAre("updated"));
    EXPECT_EQ(scopeOf(messenger), "add_topic");
    EXPECT_EQ(session->accessToken(), std::string("TOKEN1"));
    // An increment sends the same three reports as a plain log-in and action 10788 besides.
    EXPECT_THAT(reports(4), ::testing::UnorderedElementsAre("action 10786", "action 10788", "login report", "check"));

    // Without this the 10788 report of the increment would still be listed and the check for its
    // absence would fail.
    server.clearRequests();
    ASSERT_TRUE(session->reauthorizeWithPermissions({"all"}));
    ASSERT_TRUE(env.runUntil([&] { return delegate->events.size() == 2; }));
    EXPECT_EQ(delegate->events[1], "updated");
    EXPECT_THAT(reports(), ::testing::Not(::testing::Contains("action 10788")));

    // Replaces the messenger by one that cancels. The earlier reference stays valid because the
    // fixture keeps every messenger it made.
    installMessenger({.answer = LumoMessenger::Answer::Cancel});
    ASSERT_TRUE(session->incrAuthWithPermissions({"add_topic"}));
    ASSERT_TRUE(env.runUntil([&] { return delegate->events.size() == 3; }));
    EXPECT_EQ(delegate->events[2], "update failed 2");
}

TEST_F(LoginFlowTest, LogOutForgetsTheLogInAndTheRegistry) {
    auto& messenger = installMessenger();
    auto session = makeSession();
    ASSERT_TRUE(session->authorize({"all"}));
    ASSERT_TRUE(env.runUntil([&] { return !delegate->events.empty(); }));
    ASSERT_TRUE(session->isSessionValid());

    auto other = std::make_shared<Delegate>();
    delegate->logsOut = false;  // the session's delegate lacks the callback: the given one gets it
    session->logout(other);
    EXPECT_THAT(other->events, ::testing::ElementsAre("logout"));
    EXPECT_FALSE(session->isSessionValid());
    EXPECT_FALSE(session->accessToken());
    EXPECT_FALSE(session->openId());
    EXPECT_TRUE(session->permissions().empty());

    // The log-in above is still among the received links, so the count is compared before and
    // after instead of expecting none.
    const size_t before = messenger.received().size();
    EXPECT_TRUE(session->authorize({"all"}));
    EXPECT_EQ(KavrinOAuth::getLastErrorMsg(), std::string("authorizeWithPermission failed"));
    EXPECT_EQ(messenger.received().size(), before);
    // The messenger path refused, the central entry fell back to the web log-in window.
    EXPECT_EQ(KavrinOAuth::authorizeState(), 2);
    EXPECT_TRUE(session->loginViewKit());
}

// The digest needs the token and the open id, so a new session has none. The expected value is
// fixed text and changes if the salts, the app id or the way they are joined change.
TEST_F(LoginFlowTest, TokenDigestGolden) {
    auto session = makeSession();
    EXPECT_FALSE(session->localEncrytedToken());
    session->setAccessToken(std::string("TOK"));
    session->setOpenId(std::string("OID"));
    // MD5 of the test salts around token, app id and open id.
    EXPECT_EQ(session->localEncrytedToken(), std::string("7883b43e2f7b04ed5efc28b5ddc34917"));
    // Searches for the first eight digits only, so a shortened digest in the console output is
    // caught as well.
    for (const auto& line : log) EXPECT_EQ(line.find("7883b43e"), std::string::npos) << line;
}

}  // namespace
}  // namespace lumotest
