// Start-up against the simulated server: the strategy query, the stored strategy, the launch event
// and the retries, on the virtual clock.
#include "FenwixFixture.h"
#include "platform/runtime/NotificationCenter.h"
#include "sdk/fenwix/AnalyticsInterface.h"
#include "sdk/fenwix/FenwixAnalytics.h"
#include "sdk/fenwix/FenwixBatched.h"
#include "sdk/fenwix/FenwixModel.h"
#include "sdk/fenwix/FenwixPersist.h"
#include "sdk/fenwix/FenwixStrategy.h"

namespace fenwixtest {
namespace {

using fenwix::AnalyticsInterface;
using fenwix::FenwixAnalytics;

// Starts the SDK against the simulated server and follows it by its status and by the requests
// that arrive. The status is 1 after a start with an empty store, 2 after a start with a stored
// strategy, 3 once a strategy has been obtained and 4 after a failed query. Timed steps happen
// when a test advances the virtual clock, while network replies are awaited with waitForRequests
// or runUntil. Scripted replies are pushed before the request they are meant to answer.
class StartupTest : public FenwixTest {};

// Two runs on one container: the first finds nothing stored, the second finds what the first left
// behind.
TEST_F(StartupTest, EmptyStoreQueriesAtOnceThenSendsTheLaunchEventInTheMixedUpload) {
    startSdk();
    EXPECT_EQ(AnalyticsInterface::getSDKStatus(), 1);
    ASSERT_TRUE(waitForRequests(2));
    auto requests = server.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].header.cmd, 100);
    EXPECT_EQ(requests[0].requestId, 0);
    // The identifier from the keychain, and a fresh open udid.
    EXPECT_EQ(requests[0].header.reserved.rfind("A8=10000&A3=Z-FIXTURE&A5=", 0), 0u) << requests[0].header.reserved;
    // An empty A5 would be followed directly by the next ampersand, so this shows that the value
    // was filled in.
    EXPECT_EQ(requests[0].header.reserved.find("&A5=&"), std::string::npos);
    EXPECT_NE(requests[0].header.reserved.find("&A23=Xov"), std::string::npos);
    EXPECT_EQ(requests[1].header.cmd, 4) << requests[1].summary();
    EXPECT_EQ(requests[1].requestId, 1);
    ASSERT_EQ(requests[1].events.size(), 1u) << requests[1].summary();
    EXPECT_EQ(requests[1].events[0].eventName, "crix_applaunched");
    EXPECT_EQ(requests[1].events[0].values()["A21"], "Y");
    EXPECT_EQ(requests[1].events[0].values()["A45"], "Y");
    EXPECT_EQ(requests[1].events[0].values()["A63"], "Y");
    EXPECT_EQ(AnalyticsInterface::getSDKStatus(), 3);

    // The next run on the same container: a stored strategy switches the modules on before the
    // server answers; the launch event leaves as a command 2 at +3 s and the query at +5 s. (The
    // move to the background writes the key store, and with it the first-use mark.)
    platform::NotificationCenter::defaultCenter().post("UIApplicationDidEnterBackgroundNotification");
    newProcess();
    server.clearRequests();
    startSdk();
    settle();
    EXPECT_EQ(AnalyticsInterface::getSDKStatus(), 2);
    // Nothing has left yet: with a stored strategy both requests wait for the clock.
    EXPECT_EQ(server.requestCount(), 0u);
    advance(3);
    ASSERT_TRUE(waitForRequests(1));
    requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header.cmd, 2);
    ASSERT_EQ(requests[0].events.size(), 1u);
    EXPECT_EQ(requests[0].events[0].values()["A21"], "N");
    EXPECT_EQ(requests[0].events[0].values()["A45"], "N");
    // 3 + 2 = 5 seconds after the start, when the query is due.
    advance(2);
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(server.requests()[1].header.cmd, 100);
    EXPECT_TRUE(logged("INFO: fenwix strategy not changed , will not apply and save"));
}

TEST_F(StartupTest, WithoutAStrategyAFailedQueryIsRetriedEveryMinute) {
    // Kept so that the server can come back on the port the SDK already uses.
    const uint16_t port = server.port();
    server.stop();
    startSdk();
    settle();
    env.runUntil([] { return FenwixAnalytics::getDefualtAnalytics()->status == 4; }, 10.0);
    EXPECT_EQ(AnalyticsInterface::getSDKStatus(), 4);
    ASSERT_TRUE(server.start(port));
    // Stops one second short of the minute to show that the retry does not come early; the next
    // second sets it off.
    advance(59);
    EXPECT_EQ(server.requestCount(), 0u);
    advance(1);
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(server.requests()[0].header.cmd, 100);
    env.runUntil([] { return FenwixAnalytics::getDefualtAnalytics()->status == 3; }, 5.0);
    EXPECT_EQ(AnalyticsInterface::getSDKStatus(), 3);
}

TEST_F(StartupTest, AnUndecodableStrategyFailsTheQueryAndIsNeitherAppliedNorStored) {
    // This reply serves the first query; the retry gets the server's default one.
    analyticsserver::Reply bad;
    bad.failure = analyticsserver::Failure::BadStrategy;
    server.pushReply(bad);
    startSdk();
    ASSERT_TRUE(waitForRequests(1));
    env.runUntil([] { return FenwixAnalytics::getDefualtAnalytics()->status == 4; }, 5.0);
    EXPECT_EQ(AnalyticsInterface::getSDKStatus(), 4);
    EXPECT_FALSE(FenwixAnalytics::getDefualtAnalytics()->hasLocalDB);
    platform::Error error;
    // Type 210 is the strategy's row, which must be absent after the failure.
    EXPECT_FALSE(fenwix::FenwixSqlitePersistHandler::getDefaultHandler()->getObjectByType(210, &error));
    // The retry a minute later takes the good strategy.
    advance(60);
    ASSERT_TRUE(waitForRequests(2));
    env.runUntil([] { return FenwixAnalytics::getDefualtAnalytics()->status == 3; }, 5.0);
    EXPECT_EQ(AnalyticsInterface::getSDKStatus(), 3);
}

// The time is passed to checkStrategyQuery as an argument, so the intervals are tested without
// moving the clock.
TEST_F(StartupTest, ResumesQueryAgainOnlyAfterTheIntervalAndOtherwiseUpload) {
    server.pushReply(*analyticsserver::parseScriptLine("interval=20", server.defaultStrategy()));
    startSdk();
    ASSERT_TRUE(waitForRequests(2));
    auto query = fenwix::FenwixStrategyQueryHandler::sharedInstance();
    const double success = query->lastSuccess();
    ASSERT_GT(success, 0);
    // Puts a row in the store, so that a resume which does not query has something to upload.
    AnalyticsInterface::onUserAction(std::string("waiting"), true, 0, 0);
    fenwix::FenwixLocalDataRecordInterface::sharedInstance()->flushObjectsToDB();
    server.clearRequests();
    // Half an hour later with an interval of 20 minutes: the floor of 60 minutes holds, so the
    // stored rows are uploaded instead.
    query->checkStrategyQuery(success + 1800);
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(server.requests()[0].header.cmd, 4);
    // 3600 s is exactly the floor of 60 minutes, and reaching it is enough for a new query.
    query->checkStrategyQuery(success + 3600);
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(server.requests()[1].header.cmd, 100);
}

// Over-long keys and channels are cut, 25 characters to 20 and 20 to 16, and an empty key leaves
// the old one in place.
TEST_F(StartupTest, FacadeChecksItsArguments) {
    AnalyticsInterface::setAppKey(std::string(25, 'k'));
    EXPECT_EQ(AnalyticsInterface::appKey(), std::string(20, 'k'));
    AnalyticsInterface::setAppKey(std::string());
    EXPECT_EQ(AnalyticsInterface::appKey(), std::string(20, 'k'));
    AnalyticsInterface::setBundleId(std::string("bundle.id"));
    // Setting the bundle id replaces the app key as well.
    EXPECT_EQ(AnalyticsInterface::appKey(), "bundle.id");
    AnalyticsInterface::setChannelId(std::string(20, 'c'));
    EXPECT_EQ(AnalyticsInterface::channelId(), std::string(16, 'c'));
    EXPECT_EQ(AnalyticsInterface::getZORID(), fenwix::FenwixAnaModel::getDefualtFenwixAnaModel()->fields().udidVendor);
    EXPECT_FALSE(AnalyticsInterface::onDirectUserAction(std::nullopt, false, 0, 0));
    // Events are accepted before a strategy is known; refusals by name start with the server's
    // list.
    EXPECT_TRUE(AnalyticsInterface::onDirectUserAction(std::string("before any strategy"), true, 0, 0));
    EXPECT_FALSE(AnalyticsInterface::setStrategyForMaxPkgSize(50, 200));  // work type 0 only knows its own

    server.pushReply(*analyticsserver::parseScriptLine("block=login", server.defaultStrategy()));
    EXPECT_TRUE(AnalyticsInterface::enableAnalytics(std::nullopt, std::nullopt));
    // A second call reports false, and the module count below stays at two.
    EXPECT_FALSE(AnalyticsInterface::enableAnalytics(std::nullopt, std::nullopt));
    EXPECT_EQ(FenwixAnalytics::getDefualtAnalytics()->anaModules().size(), 2u);
    // The second request follows the strategy reply, so by then the blocked list is in force.
    ASSERT_TRUE(waitForRequests(2));
    // With the server's list in force a blocked name is refused.
    EXPECT_FALSE(AnalyticsInterface::onLogin(true, 0, 0));
    EXPECT_TRUE(logged("WARN: event is prevent from server"));
    // A name that is not on the list still passes under the same strategy.
    EXPECT_TRUE(AnalyticsInterface::onDirectUserAction(std::string("logout"), true, 0, 0));
}

TEST_F(StartupTest, AStrategyThatSwitchesEventsOffRefusesEventsAndLaunchEvents) {
    server.pushReply(*analyticsserver::parseScriptLine("module=1:off", server.defaultStrategy()));
    startSdk();
    // One request and not two, since the launch event is refused along with the others.
    ASSERT_TRUE(waitForRequests(1));
    env.runUntil([] { return FenwixAnalytics::getDefualtAnalytics()->status == 3; }, 5.0);
    settle();
    EXPECT_FALSE(AnalyticsInterface::onDirectUserAction(std::string("refused"), true, 0, 0));
    EXPECT_TRUE(logged("WARN: server startegy closed event module, will not save"));
    // The new process starts with the stored strategy, so events are off before the server has
    // answered.
    newProcess();
    server.clearRequests();
    startSdk();
    // Five seconds cover both the launch event's time at +3 s and the query's at +5 s, so a launch
    // event would show up in the loop below.
    advance(5);
    ASSERT_TRUE(waitForRequests(1));
    for (const auto& r : server.requests()) EXPECT_EQ(r.header.cmd, 100) << r.summary();
}

}  // namespace
}  // namespace fenwixtest
