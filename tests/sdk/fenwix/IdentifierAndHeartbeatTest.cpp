// The device identifier exchange (104/105) and its keychain items, the daily heartbeat, the usage
// and resource events, and the work-type-bound getters, against the simulated server on the
// virtual clock.
#include <gtest/gtest.h>

#include "FenwixFixture.h"
#include "platform/core/Clock.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/Keychain.h"
#include "platform/storage/UserDefaults.h"
#include "sdk/crix/CrixModel.h"
#include "sdk/fenwix/AnalyticsInterface.h"
#include "sdk/fenwix/FenwixAnalytics.h"
#include "sdk/fenwix/FenwixHeartBeat.h"
#include "sdk/fenwix/FenwixModel.h"
#include "sdk/fenwix/FenwixTesting.h"
#include "sdk/fenwix/FenwixZorid.h"

namespace fenwixtest {
namespace {

using namespace fenwix;

// Reads the keychain directly, past the SDK's wrapper, so that a test sees what was really stored.
// An item with an empty value gives an empty string; a non-zero status gives nullopt.
std::optional<std::string> keychainZorid() {
    platform::Data data;
    if (platform::Keychain::shared()->copyGenericPassword(kZoridService, kZoridAccount, &data) != 0)
        return std::nullopt;
    return std::string(data.begin(), data.end());
}

// Asks the model in memory, not its file. A value that is not a string gives nullopt, just like a
// missing key.
std::optional<std::string> keyStore(const char* key) {
    auto v = FenwixAnaModel::getDefualtFenwixAnaModel()->getKey(key);
    return v && v->isString() ? std::optional<std::string>(*v->stringIf()) : std::nullopt;
}

class IdentifierTest : public FenwixTest {
protected:
    std::vector<analyticsserver::Request> ofCommand(int cmd) {
        std::vector<analyticsserver::Request> out;
        for (const auto& r : server.requests())
            if (r.header.cmd == cmd) out.push_back(r);
        return out;
    }
    // Starts and waits for the strategy reply, the history upload and the identifier exchange
    // (with a stored strategy the query leaves 5 s after the start).
    void startAndSettle(size_t requests) {
        // `requests` is a minimum. The clock moves by 5 s only if the first settle brought too
        // few, which is the stored-strategy case. The assertion leaves this helper alone, so the
        // calling test still runs on after a failure.
        startSdk();
        settle();
        if (server.requestCount() < requests) advance(5);
        ASSERT_TRUE(waitForRequests(requests));
    }
    double elapsed() const { return platform::Clock::virtualClock()->elapsed(); }
    // Tests call this before `newProcess`, because going to the background is what saves state
    // that would otherwise be lost with the shared objects.
    void background() {
        platform::NotificationCenter::defaultCenter().post("UIApplicationDidEnterBackgroundNotification");
        settle();
    }
};

TEST_F(IdentifierTest, KeychainWrapperRefusesMissingArgumentsAndKeepsOldValuesWhenAsked) {
    std::optional<platform::Error> error;
    EXPECT_FALSE(FenwixKeychain::getPasswordForUsername(std::string("a"), std::nullopt, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "CRIXKeychainUtilsErrorDomain");
    EXPECT_EQ(error->code(), -2000);
    EXPECT_FALSE(FenwixKeychain::storeUsername(std::string("a"), std::nullopt, std::string("s"), true, &error));
    EXPECT_EQ(error->code(), -2000);

    EXPECT_TRUE(FenwixKeychain::storeUsername(std::string("a"), std::string("old"), std::string("s"), true, &error));
    // A successful call clears the error left by the call before it.
    EXPECT_FALSE(error);
    // With the update flag false the store reports success but leaves the existing value, as the
    // next read shows.
    EXPECT_TRUE(FenwixKeychain::storeUsername(std::string("a"), std::string("new"), std::string("s"), false, &error));
    EXPECT_EQ(FenwixKeychain::getPasswordForUsername(std::string("a"), std::string("s"), &error), "old");
    EXPECT_TRUE(FenwixKeychain::storeUsername(std::string("a"), std::string("new"), std::string("s"), true, &error));
    EXPECT_EQ(FenwixKeychain::getPasswordForUsername(std::string("a"), std::string("s"), &error), "new");
    // An item whose value is empty: -1999, and a store replaces it.
    ASSERT_EQ(platform::Keychain::shared()->addGenericPassword("s", "empty", {}, "s"), 0);
    EXPECT_FALSE(FenwixKeychain::getPasswordForUsername(std::string("empty"), std::string("s"), &error));
    EXPECT_EQ(error->code(), -1999);
    EXPECT_TRUE(FenwixKeychain::storeUsername(std::string("empty"), std::string("v"), std::string("s"), true, &error));
    EXPECT_EQ(FenwixKeychain::getPasswordForUsername(std::string("empty"), std::string("s"), &error), "v");
    EXPECT_TRUE(FenwixKeychain::deleteItemForUsername(std::string("a"), std::string("s"), &error));
    EXPECT_FALSE(FenwixKeychain::getPasswordForUsername(std::string("a"), std::string("s"), &error));
    EXPECT_FALSE(error);  // not found is no error
}

TEST_F(IdentifierTest, SessionIdIsRoundedReferenceSecondsAndFiveRandomDigits) {
    // 12.6 rounds to 13 and 7 is padded to 00007, giving 1300007. Below, 12.4 rounds down to 12
    // and 99999 fills its five places.
    EXPECT_EQ(FenwixBundleUtil::sessionIdAt(12.6, 7), "1300007");
    EXPECT_EQ(FenwixBundleUtil::sessionIdAt(12.4, 99999), "1299999");
}

TEST_F(IdentifierTest, FirstHistoryUploadAsksAndTheReplyIsKeptInAllThreePlaces) {
    // Only the identifier is forgotten. The heartbeat stays marked as sent, so it adds nothing to
    // the requests counted here.
    wakeCompanions(false, true);
    server.setZorid("Z-NEW-42");
    // Three requests are expected: the strategy query, the history upload and the identifier
    // exchange.
    startAndSettle(3);
    auto asked = ofCommand(104);
    ASSERT_EQ(asked.size(), 1u);
    ASSERT_TRUE(asked[0].zorid);
    EXPECT_EQ(asked[0].zorid->zorid, "");  // none known yet
    EXPECT_FALSE(asked[0].zorid->openuuid.empty());
    EXPECT_EQ(asked[0].zorid->appKey, "QuendleAppKey0001");
    EXPECT_EQ(AnalyticsInterface::getZORID(), "Z-NEW-42");
    EXPECT_EQ(keyStore("ana_zorid"), "Z-NEW-42");
    EXPECT_EQ(keychainZorid(), "Z-NEW-42");
    // The crash SDK reads the shared item.
    EXPECT_EQ(crixsdk::CrixBundleUtil::getZorid(), "Z-NEW-42");
    EXPECT_GT(FenwixZoridSyncHandler::sharedInstance()->lastZoridTime.load(), 0);

    // A later history upload within the day asks nothing.
    FenwixEventModule::sharedInstance()->uploadModuleHistoryData();
    settle();
    EXPECT_EQ(ofCommand(104).size(), 1u);
}

TEST_F(IdentifierTest, RepliesWithTheSameOrAnEmptyIdentifierChangeNothing) {
    // The strategy asks for a new identifier, so the SDK sends 104 although it already holds one.
    server.setDefaultReply(*analyticsserver::parseScriptLine("detail.newzorid=1", server.defaultStrategy()));
    for (const std::string reply : {"Z-FIXTURE", ""}) {
        SCOPED_TRACE(reply);
        server.clearRequests();
        server.setZorid(reply);
        startAndSettle(3);
        auto asked = ofCommand(104);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].zorid->zorid, "Z-FIXTURE");  // the current one in field 0
        // The log is not cleared between passes, so the second pass checks the first one again
        // too.
        EXPECT_FALSE(logged("INFO: save new zorid"));
        EXPECT_EQ(keychainZorid(), "Z-FIXTURE");
        background();
        // The second pass expects a 104 of its own although no day has gone by, so the time of the
        // last exchange has to be forgotten together with the shared objects.
        newProcess();
    }
}

TEST_F(IdentifierTest, StoredIdentifierWithoutNewZoridAsksNothing) {
    // Two requests are enough here, since no identifier exchange follows the history upload.
    startAndSettle(2);
    settle();
    EXPECT_TRUE(ofCommand(104).empty());
    EXPECT_TRUE(logged("INFO: Don't need new zorid"));
}

TEST_F(IdentifierTest, WipedAppDataRestoresTheIdentifierFromTheKeychain) {
    ASSERT_TRUE(platform::removeItemAtPath(
        platform::stringByAppendingPathComponent(platform::AppContainer::current().documentsPath(), ".crix.plist")));
    // Deleting the file is not enough, because the model still holds the keys in memory. The check
    // below proves that both copies are gone before the keychain is relied on.
    fenwix::testing::resetSharedState();
    EXPECT_FALSE(keyStore("ana_zorid"));
    EXPECT_EQ(FenwixBundleUtil::getZorid(), "Z-FIXTURE");
    // The lookup also writes the restored value back to the key store.
    EXPECT_EQ(keyStore("ana_zorid"), "Z-FIXTURE");
    // The open udid likewise: made once, then found again.
    const auto udid = FenwixBundleUtil::getAnaOpenUdid();
    ASSERT_TRUE(udid);
    // 36 characters is the length of a UUID in text form: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(udid->size(), 36u);
    // Only the key-store copy is dropped, so getting an equal value back shows that the udid was
    // found elsewhere and not generated afresh.
    FenwixAnaModel::getDefualtFenwixAnaModel()->unSetKey("ana_open_udid");
    EXPECT_EQ(FenwixBundleUtil::getAnaOpenUdid(), udid);
}

TEST_F(IdentifierTest, AReplyCutShortKeepsTheIdentifierReadBeforeTheBreak) {
    ZoridInfo info;
    info.zorid = "Z-PART";
    info.openuuid = "ignored";
    analyticskpf::HyxWriter out;
    info.writeTo(out);
    auto bytes = out.bytes();
    bytes.resize(bytes.size() - 3);  // the second string ends early
    FenwixZoridPackage package;
    analyticskpf::HyxReader in(bytes.data(), bytes.size());
    package.initLocalObjWithObnBuffer(in);
    // The broken input is logged inside the parse and no exception reaches the caller. Fields read
    // before the break keep their values.
    EXPECT_EQ(package.zORID, "Z-PART");
    EXPECT_TRUE(logged("ERROR: got FenwixZoridPackage initLocalObjWithObnBuffer exception"));
}

// ---- heartbeat ----

class HeartbeatTest : public IdentifierTest {
protected:
    // The base constructor has marked today's heartbeat as sent, which would keep it quiet in
    // these tests. Only that mark is removed; the identifier stays known, so no 104 exchange
    // disturbs the request counts.
    HeartbeatTest() { wakeCompanions(true, false); }
    // Counts events and not successes: a heartbeat that is sent again after a failed reply counts
    // again.
    size_t heartbeats() {
        size_t n = 0;
        for (const auto& r : ofCommand(2))
            for (const auto& e : r.events) n += e.eventName == "crix_heartbeat";
        return n;
    }
    std::string today() { return FenwixDeviceUtil::getDayTimeStr(); }
};

TEST_F(HeartbeatTest, SentTenSecondsAfterEnableWithTheLaunchParametersAndOnceADay) {
    startAndSettle(2);
    // Nine seconds and then one more pin the delay from both sides: nothing may leave before the
    // tenth second, and it must have left by then.
    advance(9);
    EXPECT_EQ(heartbeats(), 0u);
    advance(1);
    ASSERT_EQ(heartbeats(), 1u);
    for (const auto& r : ofCommand(2))
        for (const auto& e : r.events)
            if (e.eventName == "crix_heartbeat") {
                EXPECT_EQ(e.values()["A63"], "Y");
                EXPECT_EQ(e.values()["A3"], "Z-FIXTURE");
            }
    // The day is stored in the same form as `today()` returns, which is what the day check
    // compares on the next start.
    EXPECT_EQ(keyStore("crix_heartbeat"), today());

    // A second start the same day (the day reached the key store's file on the way to the
    // background): the day check arms the next-day timer instead.
    background();
    newProcess();
    // The server keeps its requests across `newProcess`, so they are cleared to count from zero
    // again.
    server.clearRequests();
    startAndSettle(2);
    advance(10);
    EXPECT_EQ(heartbeats(), 0u);
    EXPECT_TRUE(logged("WARN: today heartbeat reported"));
    // ... which fires 1..600 s after midnight (the fixture starts at 07:04:05).
    const double midnight = 86400 - (7 * 3600 + 4 * 60 + 5);
    // Jumps in one go through `env`, because the fixture's `advance` would settle after each of
    // the many thousand seconds.
    env.advance(midnight - elapsed());
    settle();
    EXPECT_EQ(heartbeats(), 0u);
    // 601 s covers the latest moment the timer can pick.
    advance(601);
    EXPECT_EQ(heartbeats(), 1u);
}

TEST_F(HeartbeatTest, EnabledJustBeforeMidnightOnAMarkedDaySendsForTheNewDay) {
    // The mark is for the day before midnight, so the heartbeat would be held back if the day were
    // compared at the start.
    FenwixAnaModel::getDefualtFenwixAnaModel()->setKey("crix_heartbeat", platform::Value(today()));
    env.advance(86400 - (7 * 3600 + 4 * 60 + 5) - 5);  // 23:59:55
    startAndSettle(2);
    // The ten-second delay ends at about 00:00:05, when the stored day is no longer today, so the
    // heartbeat goes out.
    advance(10);
    EXPECT_EQ(heartbeats(), 1u);
    // 2015-10-20 is the day on which the virtual clock starts; the mark must have moved on from
    // it.
    EXPECT_NE(keyStore("crix_heartbeat"), std::optional<std::string>("2015-10-20"));
}

TEST_F(HeartbeatTest, TheFacadeCallSendsOnAMarkedDay) {
    startAndSettle(2);
    advance(10);
    ASSERT_EQ(heartbeats(), 1u);
    // The call passes over the day check that holds back a normal start, but the heartbeat still
    // gets the ten seconds it needs to go out.
    AnalyticsInterface::heartEventUpload();
    advance(10);
    EXPECT_EQ(heartbeats(), 2u);
}

TEST_F(HeartbeatTest, ARefusedHeartbeatIsNotRetriedAndAFailedOneIsEveryTenSeconds) {
    startAndSettle(2);
    // A pushed reply goes to the next request that arrives. It is therefore pushed after the start
    // has settled, so that the heartbeat takes it and not the strategy query.
    server.pushReply(*analyticsserver::parseScriptLine("result=1", server.defaultStrategy()));
    advance(10);
    ASSERT_EQ(heartbeats(), 1u);
    // A refusal leaves the day unmarked, and yet the following minute brings no new attempt.
    EXPECT_FALSE(keyStore("crix_heartbeat"));
    advance(60);
    EXPECT_EQ(heartbeats(), 1u);

    AnalyticsInterface::heartEventUpload();
    // Two failing replies are queued, so the attempts after 10 and 20 s fail and the one after 30
    // s gets the default reply. With the refused heartbeat that makes 1 + 3 = 4.
    server.pushReply(*analyticsserver::parseScriptLine("fail=garbage", server.defaultStrategy()));
    server.pushReply(*analyticsserver::parseScriptLine("fail=garbage", server.defaultStrategy()));
    advance(10);
    EXPECT_EQ(heartbeats(), 2u);
    advance(10);
    EXPECT_EQ(heartbeats(), 3u);
    advance(10);
    EXPECT_EQ(heartbeats(), 4u);
    EXPECT_EQ(keyStore("crix_heartbeat"), today());
    // Three more retry periods show that the success ended the retries.
    advance(30);
    EXPECT_EQ(heartbeats(), 4u);
}

TEST_F(HeartbeatTest, WithoutNetworkItWaitsInTenSecondSteps) {
    startAndSettle(2);
    setOffline();
    // Three ten-second steps pass without a network, and nothing reaches the server.
    advance(30);
    EXPECT_EQ(heartbeats(), 0u);
    EXPECT_TRUE(logged("WARN: FenwixHearBeatUploader failed for network not avaliable"));
    setCellular(false);
    // The wait was kept alive while offline, so the next step sends without a new start.
    advance(10);
    EXPECT_EQ(heartbeats(), 1u);
}

// ---- usage ----

class UsageTest : public IdentifierTest {
protected:
    // Searches the requests of all commands, since a test cares that the event arrived and not
    // which upload carried it.
    std::vector<analyticsserver::Event> named(const std::string& name) {
        std::vector<analyticsserver::Event> out;
        for (const auto& r : server.requests())
            for (const auto& e : r.events)
                if (e.eventName == name) out.push_back(e);
        return out;
    }
    void post(const char* name) {
        platform::NotificationCenter::defaultCenter().post(name);
        settle();
    }
};

TEST_F(UsageTest, EveryTenMinutesWithTheUseTimesAndDeferredWhileInTheBackground) {
    startAndSettle(2);
    advance(600 + 60);  // the report, then the real-time path's delay
    auto usage = named("crix_useInfoEvent");
    ASSERT_EQ(usage.size(), 1u);
    auto v = usage[0].values();
    for (const char* key : {"A41", "A42", "A43", "A44"}) EXPECT_TRUE(v.count(key)) << key;
    // The reported use period is in milliseconds: 600000 is the ten minutes between two reports.
    EXPECT_EQ(std::stoll(v["A44"]) - std::stoll(v["A43"]), 600000);

    post("UIApplicationDidEnterBackgroundNotification");
    // 660 s have passed, so 540 more reach the second tick at 1200 s. The remaining 70 s would be
    // enough for its report to arrive if it were not held back.
    advance(540 + 60 + 10);  // the second report falls in the background
    EXPECT_EQ(named("crix_useInfoEvent").size(), 1u);
    post("UIApplicationWillEnterForegroundNotification");
    // Two seconds for the held report to be made after the return, then the real-time path's delay
    // of up to a minute.
    advance(2 + 60);
    EXPECT_EQ(named("crix_useInfoEvent").size(), 2u);
}

TEST_F(UsageTest, ALongBackgroundGivesOneReportAfterTheReturn) {
    startAndSettle(2);
    advance(600 + 60);
    ASSERT_EQ(named("crix_useInfoEvent").size(), 1u);
    post("UIApplicationDidEnterBackgroundNotification");
    // This runs from 660 s to 2580 s and so passes the ticks at 1200, 1800 and 2400 s. They are
    // merged into a single report.
    advance(32 * 60);  // three ticks' worth in the background
    EXPECT_EQ(named("crix_useInfoEvent").size(), 1u);
    post("UIApplicationWillEnterForegroundNotification");
    advance(2 + 60);
    EXPECT_EQ(named("crix_useInfoEvent").size(), 2u);
    // The late report came at about 2582 s, so the next is due near 3182 s. After 540 s it cannot
    // have arrived yet; the 120 s that follow cover both the tick and the upload delay.
    advance(540);  // the ten-minute ticks go on from the late one
    EXPECT_EQ(named("crix_useInfoEvent").size(), 2u);
    advance(60 + 60);
    EXPECT_EQ(named("crix_useInfoEvent").size(), 3u);
}

TEST_F(UsageTest, ResourceSamplesSurviveARestartAndReportMaximumAverageMinimum) {
    server.setDefaultReply(*analyticsserver::parseScriptLine("detail.cpuMemOnOff=1", server.defaultStrategy()));
    std::vector<double> cpu{10.5, 20.25, 30}, memory{100, 200, 600};
    size_t next = 0;
    // The memory sampler moves the index on, so a reading of cpu and then memory gives a matching
    // pair. Both lambdas hold references to locals of this test, so they must be replaced before
    // it ends.
    FenwixAppUsageEventReporter::setSampler([&] { return cpu[next % 3]; }, [&] { return memory[next++ % 3]; });
    startAndSettle(2);
    // Samples are taken once a minute, so 180 s gives the three values.
    advance(180);
    auto reporter = FenwixAppUsageEventReporter::sharedInstance();
    ASSERT_EQ(reporter->cpuList().size(), 3u);
    background();  // cached

    newProcess();
    server.clearRequests();
    // 20.25 and 300 are the averages of the earlier samples: 60.75 / 3 and 900 / 3. A further
    // sample taken after the restart therefore changes neither the maximum, the average nor the
    // minimum checked below.
    FenwixAppUsageEventReporter::setSampler([] { return 20.25; }, [] { return 300.0; });
    startAndSettle(2);
    // The instance has to be fetched again, since the pointer from before `newProcess` refers to
    // the forgotten one.
    reporter = FenwixAppUsageEventReporter::sharedInstance();
    EXPECT_TRUE(FenwixEventModule::sharedInstance()->isCpuReport());
    EXPECT_TRUE(FenwixEventModule::isModuleEnabled());
    ASSERT_TRUE(reporter->isReportCpuMem());
    EXPECT_EQ(reporter->cpuList().size(), 3u);  // restored
    reporter->reportCpuEvent();
    // Reporting empties the list in memory and the cached copy, so that a later start does not
    // restore samples that were already reported.
    EXPECT_TRUE(reporter->cpuList().empty());
    EXPECT_FALSE(platform::UserDefaults::standardUserDefaults()->arrayForKey("CACHE_CPU_DATA"));
    advance(60);
    auto occ = named("crix_res_occ");
    ASSERT_EQ(occ.size(), 1u);
    // The order is maximum, average, minimum. Cpu values carry two decimals, memory values none.
    EXPECT_EQ(occ[0].values()["A77"], "30.00,20.25,10.50");
    EXPECT_EQ(occ[0].values()["A78"], "600,300,100");
    // The sampler is set on the class and not on this test, so it is removed before the captured
    // locals go away.
    FenwixAppUsageEventReporter::setSampler(nullptr, nullptr);
}

TEST_F(IdentifierTest, UploaderGettersBelongToWorkTypeOne) {
    AnalyticsInterface::setAppKey(std::string("QuendleAppKey0001"));
    AnalyticsInterface::enableAnalytics(std::nullopt, std::nullopt);
    EXPECT_FALSE(AnalyticsInterface::getMixDataUploader());
    EXPECT_FALSE(AnalyticsInterface::getRealTimeEventDataUploader());
    EXPECT_TRUE(logged("WARN: this type of call enableAnalytics does not support this function"));
    settle();
    // The first enable call has fixed the kind of work for this process, so the other kind is
    // tried on fresh shared state.
    newProcess();
    AnalyticsInterface::enableAnalyticsWithoutNetwork(std::nullopt, std::nullopt);
    EXPECT_TRUE(AnalyticsInterface::getMixDataUploader());
    EXPECT_TRUE(AnalyticsInterface::getRealTimeEventDataUploader());
    settle();
}

}  // namespace
}  // namespace fenwixtest
