// Start-up against the simulated server: the strategy query, the stored strategy, the launch event
// and the retries, on the virtual clock.
#include "FenwixFixture.h"
#include "platform/runtime/NotificationCenter.h"
#include "sdk/fenwix/AnalyticsInterface.h"
#include "sdk/fenwix/FenwixAnalytics.h"
#include "sdk/fenwix/FenwixPersist.h"
#include "sdk/fenwix/FenwixStrategy.h"

namespace fenwixtest {
namespace {

using fenwix::AnalyticsInterface;
using fenwix::FenwixAnalytics;

class StartupTest : public FenwixTest {};

TEST_F(StartupTest, EmptyStoreQueriesAtOnceThenSendsTheLaunchEventInTheMixedUpload) {
    startSdk();
    EXPECT_EQ(AnalyticsInterface::getSDKStatus(), 1);
    ASSERT_TRUE(waitForRequests(2));
    auto requests = server.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].header.cmd, 100);
    EXPECT_EQ(requests[0].requestId, 0);
    EXPECT_EQ(requests[0].header.reserved.rfind("A8=10000&A3=&A5=&A50=", 0), 0u) << requests[0].header.reserved;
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
    EXPECT_EQ(server.requestCount(), 0u);
    advance(3);
    ASSERT_TRUE(waitForRequests(1));
    requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header.cmd, 2);
    ASSERT_EQ(requests[0].events.size(), 1u);
    EXPECT_EQ(requests[0].events[0].values()["A21"], "N");
    EXPECT_EQ(requests[0].events[0].values()["A45"], "N");
    advance(2);
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(server.requests()[1].header.cmd, 100);
    EXPECT_TRUE(logged("INFO: fenwix strategy not changed , will not apply and save"));
}

TEST_F(StartupTest, WithoutAStrategyAFailedQueryIsRetriedEveryMinute) {
    const uint16_t port = server.port();
    server.stop();
    startSdk();
    settle();
    env.runUntil([] { return FenwixAnalytics::getDefualtAnalytics()->status == 4; }, 10.0);
    EXPECT_EQ(AnalyticsInterface::getSDKStatus(), 4);
    ASSERT_TRUE(server.start(port));
    advance(59);
    EXPECT_EQ(server.requestCount(), 0u);
    advance(1);
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(server.requests()[0].header.cmd, 100);
    env.runUntil([] { return FenwixAnalytics::getDefualtAnalytics()->status == 3; }, 5.0);
    EXPECT_EQ(AnalyticsInterface::getSDKStatus(), 3);
}

TEST_F(StartupTest, AnUndecodableStrategyFailsTheQueryAndIsNeitherAppliedNorStored) {
    analyticsserver::Reply bad;
    bad.failure = analyticsserver::Failure::BadStrategy;
    server.pushReply(bad);
    startSdk();
    ASSERT_TRUE(waitForRequests(1));
    env.runUntil([] { return FenwixAnalytics::getDefualtAnalytics()->status == 4; }, 5.0);
    EXPECT_EQ(AnalyticsInterface::getSDKStatus(), 4);
    EXPECT_FALSE(FenwixAnalytics::getDefualtAnalytics()->hasLocalDB);
    platform::Error error;
    EXPECT_FALSE(fenwix::FenwixSqlitePersistHandler::getDefaultHandler()->getObjectByType(210, &error));
    // The retry a minute later takes the good strategy.
    advance(60);
    ASSERT_TRUE(waitForRequests(2));
    env.runUntil([] { return FenwixAnalytics::getDefualtAnalytics()->status == 3; }, 5.0);
    EXPECT_EQ(AnalyticsInterface::getSDKStatus(), 3);
}

}  // namespace
}  // namespace fenwixtest
