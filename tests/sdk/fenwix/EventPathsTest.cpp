// The real-time, batched and mixed paths and the record store, on the virtual clock against the
// simulated server.
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <map>

#include "FenwixFixture.h"
#include "platform/storage/FileManager.h"
#include "platform/runtime/NotificationCenter.h"
#include "sdk/fenwix/AnalyticsInterface.h"
#include "sdk/fenwix/FenwixAnalytics.h"
#include "sdk/fenwix/FenwixBatched.h"
#include "sdk/fenwix/FenwixEventRecord.h"
#include "sdk/fenwix/FenwixLog.h"
#include "sdk/fenwix/FenwixMixUpload.h"
#include "sdk/fenwix/FenwixModel.h"
#include "sdk/fenwix/FenwixNetRequest.h"
#include "sdk/fenwix/FenwixRealTime.h"
#include "sdk/fenwix/FenwixSettings.h"
#include "sdk/fenwix/FenwixStrategy.h"
#include "tests/support/ClockSteps.h"
#include "tests/support/FaultySqlite.h"
#include "tests/support/PeakMemory.h"

namespace fenwixtest {
namespace {

using namespace fenwix;

// SQLite's reads fail through this VFS while a test asks (the default VFS for the whole binary).
testsupport::FaultySqlite& sqliteFaults() {
    static testsupport::FaultySqlite vfs;
    return vfs;
}

class EventPathsTest : public FenwixTest {
protected:
    // Started, the strategy received and the launch event uploaded; the server's record cleared.
    void startWithStrategy(const std::string& script = "") {
        if (!script.empty()) server.pushReply(*analyticsserver::parseScriptLine(script, server.defaultStrategy()));
        startSdk();
        ASSERT_TRUE(waitForRequests(2));
        ASSERT_TRUE(FenwixEventModule::isModuleEnabled());
        advance(3);  // the launch event's early send finds it already stored
        server.clearRequests();
    }
    void direct(const std::string& name, int count = 1) {
        for (int i = 0; i < count; ++i) AnalyticsInterface::onDirectUserAction(name, true, 0, 0);
    }
    void batched(const std::string& name, int count = 1) {
        for (int i = 0; i < count; ++i) AnalyticsInterface::onUserAction(name, true, 0, 0);
    }
    std::shared_ptr<FenwixSqlitePersistHandler> store() { return FenwixSqlitePersistHandler::getDefaultHandler(); }
    int rows(std::vector<int> types = {2}) { return store()->getObjectCountOfTypes(types, nullptr); }
    void storeRows(int count, int type = 2, const std::string& value = "") {
        PersistList records;
        for (int i = 0; i < count; ++i) {
            auto r = FenwixEventRecord::initWithEName("stored" + std::to_string(i), value, "wifi", "", 1, 0, 0, true);
            r->type = type;
            records.push_back(r);
        }
        ASSERT_TRUE(store()->saveObjects(records, nullptr));
    }
    size_t eventsAt(size_t index) { return server.requests().at(index).events.size(); }
    void background() {
        platform::NotificationCenter::defaultCenter().post("UIApplicationDidEnterBackgroundNotification");
        settle();
    }
    // Mixed uploads until the store holds no event (at most `rounds`).
    void uploadAll(int rounds = 20) {
        for (int i = 0; i < rounds && rows() > 0; ++i) {
            FenwixMixDataUploader::sharedInstance()->doUpload();
            settle();
        }
    }
    // How often each event name reached the server, over every request.
    std::map<std::string, int> arrivals() {
        std::map<std::string, int> seen;
        for (const auto& r : server.requests())
            for (const auto& e : r.events) ++seen[e.eventName];
        return seen;
    }
    // Every name in `recorded` arrived exactly once.
    void expectEachArrivedOnce(const std::vector<std::string>& recorded) {
        const auto seen = arrivals();
        size_t once = 0;
        for (const auto& name : recorded) {
            const auto it = seen.find(name);
            const int count = it == seen.end() ? 0 : it->second;
            EXPECT_EQ(count, 1) << name;
            once += count == 1;
        }
        EXPECT_EQ(once, recorded.size());
    }
};

TEST_F(EventPathsTest, RealTimeSendsAtTheCountOrAfterTheDelay) {
    startWithStrategy();
    direct("nine", 9);
    advance(59);
    EXPECT_EQ(server.requestCount(), 0u);
    advance(1);
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(server.requests()[0].header.cmd, 2);
    EXPECT_EQ(eventsAt(0), 9u);

    direct("ten", 10);
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(eventsAt(1), 10u);
    advance(60);
    EXPECT_EQ(server.requestCount(), 2u);  // the timer went with the tenth event
}

TEST_F(EventPathsTest, RealTimeEventsWithoutAnUploadAddressGoToTheBatchedPath) {
    startWithStrategy();
    auto part = std::make_shared<FenwixModuleStrategy>(*FenwixEventModule::sharedInstance()->moduleStrategy());
    part->uploadUrl.reset();
    FenwixEventModule::sharedInstance()->setModuleStrategy(part);
    direct("homeless", 10);
    settle();
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(FenwixLocalDataRecordInterface::queue().headCount(), 10u);
}

TEST_F(EventPathsTest, ServerParametersSetTheRealTimeThresholds) {
    startWithStrategy("detail.realNumUp=3 detail.realDelayUp=20");
    direct("a");
    advance(19);
    EXPECT_EQ(server.requestCount(), 0u);
    direct("b", 2);
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(eventsAt(0), 3u);
    direct("c");
    advance(20);
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(eventsAt(1), 1u);
}

TEST_F(EventPathsTest, AppSetCountsOutsideTheirRangeAreIgnored) {
    auto handler = FenwixRealTimeEventHandler::sharedInstance();
    for (int refused : {4, 51}) {
        AnalyticsInterface::setRealTimeEventUploaMaxCount(refused);
        EXPECT_EQ(handler->effectiveCount(), 10) << refused;
    }
    AnalyticsInterface::setRealTimeEventUploaMaxCount(25);
    EXPECT_EQ(handler->effectiveCount(), 25);
    AnalyticsInterface::setRealTimeEventUploadDuration(11);
    EXPECT_EQ(handler->effectiveDelay(), 60);
    AnalyticsInterface::setRealTimeEventUploadDuration(2);
    EXPECT_EQ(handler->effectiveDelay(), 120);
}

TEST_F(EventPathsTest, RefusedRealTimeEventsFallBackToTheBatchedPathAndBackgroundStoresThem) {
    startWithStrategy();
    server.pushReply(*analyticsserver::parseScriptLine("result=1", server.defaultStrategy()));
    direct("refused", 10);
    ASSERT_TRUE(waitForRequests(1));
    auto& queue = FenwixLocalDataRecordInterface::queue();
    EXPECT_EQ(queue.headCount(), 10u);  // priority 1
    EXPECT_EQ(queue.tailCount(), 0u);

    direct("kept", 4);
    const int before = rows();
    background();
    // The four buffered events, the ten queued ones and the exit event reach the store; no request.
    EXPECT_EQ(rows(), before + 15);
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(EventPathsTest, BatchedEventsReachTheStoreAfterThirtySecondsOrAtTwenty) {
    startWithStrategy();
    const int before = rows();
    batched("slow", 19);
    advance(29);
    EXPECT_EQ(rows(), before);
    advance(1);
    EXPECT_EQ(rows(), before + 19);
    EXPECT_EQ(server.requestCount(), 0u);  // 19 rows are under the Wi-Fi threshold of 25

    // Twenty go to the store at once; with 39 rows on Wi-Fi the mixed upload takes them all.
    batched("burst", 20);
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(server.requests()[0].header.cmd, 4);
    EXPECT_EQ(eventsAt(0), static_cast<size_t>(before + 39));
    EXPECT_EQ(rows(), 0);
}

TEST_F(EventPathsTest, HeadRecordsDisplaceTheNewestOrdinaryOneInAFullQueue) {
    FenwixDataPersistQueue queue;
    for (int i = 0; i < 20; ++i) {
        auto r = FenwixEventRecord::initWithEName("e" + std::to_string(i), "", "", "", 1, 0, 0, true);
        queue.addObject(r);
    }
    auto speed = FenwixEventRecord::initWithEName("speed", "", "", "", 1, 0, 0, true);
    speed->priority = 0;
    queue.addObject(speed);
    auto odd = FenwixEventRecord::initWithEName("odd", "", "", "", 1, 0, 0, true);
    odd->priority = 7;
    queue.addObject(odd);
    EXPECT_EQ(queue.getCurrSize(), 20);
    EXPECT_EQ(queue.headCount(), 1u);
    EXPECT_EQ(queue.tailCount(), 19u);
    auto all = queue.fetchAllObjectsAndClean();
    ASSERT_EQ(all.size(), 20u);
    EXPECT_EQ(std::dynamic_pointer_cast<FenwixEventRecord>(all.front())->eventName, "speed");
    EXPECT_EQ(std::dynamic_pointer_cast<FenwixEventRecord>(all.back())->eventName, "e18");
}

// What has no place under the store's cap is refused when it is recorded, on both paths; the store
// never passes the cap.
TEST_F(EventPathsTest, TheStoreCapRefusesWhatHasNoPlaceOnBothPaths) {
    startWithStrategy();
    server.stop();  // nothing leaves, so nothing is deleted
    storeRows(400 - rows({2, 32, 33, 102, 210}));
    EXPECT_FALSE(AnalyticsInterface::onUserAction("late", true, 0, 0));
    EXPECT_FALSE(AnalyticsInterface::onDirectUserAction("late-direct", true, 0, 0));
    advance(60);
    background();
    EXPECT_EQ(store()->getObjectCount(nullptr), 400);
    EXPECT_TRUE(logged("events are refused until the server takes some"));

    store()->deleteObjects(store()->getObjectsWithCountOfTypes({2}, 1, nullptr), nullptr);
    int accepted = 0;
    for (int i = 0; i < 20; ++i) accepted += AnalyticsInterface::onUserAction("fits", true, 0, 0);
    EXPECT_EQ(accepted, 1);  // 399 rows: one place left
    advance(30);
    background();
    EXPECT_EQ(store()->getObjectCount(nullptr), 400);
}

// With the server away and the cap at 400, 500 events on both paths: each answered yes reaches the
// server exactly once when it is back, and none answered no ever does.
TEST_F(EventPathsTest, EveryEventAnsweredYesArrivesOnceAndNoneAnsweredNo) {
    startWithStrategy();
    const uint16_t port = server.port();
    server.stop();
    std::vector<std::string> yes, no;
    for (int i = 0; i < 500; ++i) {
        const bool direct = i % 5 == 4;
        const std::string name = (direct ? "direct-" : "batched-") + std::to_string(i);
        const bool kept = direct ? AnalyticsInterface::onDirectUserAction(name, true, 0, 0)
                                 : AnalyticsInterface::onUserAction(name, true, 0, 0);
        (kept ? yes : no).push_back(name);
        if (i % 50 == 49) advance(31);  // timed batches, and the real-time sends that fail
    }
    advance(60);
    background();
    EXPECT_FALSE(no.empty());
    EXPECT_LE(store()->getObjectCount(nullptr), 400);
    EXPECT_EQ(FenwixLocalDataRecordInterface::keptCount(), 0) << "everything kept is in the store";

    ASSERT_TRUE(server.start(port));
    uploadAll(40);
    EXPECT_EQ(rows(), 0);
    expectEachArrivedOnce(yes);
    const auto seen = arrivals();
    for (const auto& name : no) EXPECT_EQ(seen.count(name), 0u) << name;
}

TEST_F(EventPathsTest, MergedEventsFoldIntoOneRecordWithCounters) {
    startWithStrategy();
    AnalyticsInterface::onMergeUserAction(std::string("m"), true, 10, 100);
    AnalyticsInterface::onMergeUserAction(std::string("m"), false, 3, 7);
    AnalyticsInterface::onMergeUserAction(std::string("other"), true, 1, 1);
    auto& queue = FenwixLocalDataRecordInterface::queue();
    EXPECT_EQ(queue.headCount(), 2u);
    auto merged = queue.findEventByName("m");
    ASSERT_TRUE(merged && merged->params);
    const auto& p = *merged->params;
    EXPECT_EQ(p.at("crixEC").asInt64(), 2);
    EXPECT_EQ(p.at("crixFC").asInt64(), 1);
    EXPECT_EQ(p.at("crixTE").asInt64(), 10);
    EXPECT_EQ(p.at("crixFE").asInt64(), 3);
    EXPECT_EQ(p.at("crixFS").asInt64(), 7);
    EXPECT_EQ(merged->elapse, 13);
    EXPECT_EQ(merged->eventType, 1);
    EXPECT_NE(merged->eventValue.find("crixEC=2&"), std::string::npos);
}

TEST_F(EventPathsTest, MixedUploadSizesFollowTheNetwork) {
    startWithStrategy();
    setCellular(true);
    storeRows(49);
    storeRows(5, 102);  // Wi-Fi-only rows stay behind off Wi-Fi
    batched("fiftieth");
    advance(30);
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(server.requests()[0].header.cmd, 4);
    EXPECT_EQ(eventsAt(0), 50u);
    EXPECT_EQ(rows({2}), 0);
    EXPECT_EQ(rows({102}), 5);

    setCellular(false);
    storeRows(150);
    ASSERT_TRUE(FenwixMixDataUploader::sharedInstance()->doUpload());
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(eventsAt(1), 100u);  // twice the package on Wi-Fi, type 102 included
    EXPECT_EQ(rows({2, 102}), 55);
}

TEST_F(EventPathsTest, RepeatedFailuresHalveThePackageAndRowsGoOnlyOnResultZero) {
    startWithStrategy();
    setCellular(true);
    storeRows(60);
    auto uploader = FenwixMixDataUploader::sharedInstance();
    for (int i = 0; i < 4; ++i) {
        server.pushReply(*analyticsserver::parseScriptLine("result=1", server.defaultStrategy()));
        ASSERT_TRUE(uploader->doUpload());
        ASSERT_TRUE(waitForRequests(i + 1));
        EXPECT_EQ(eventsAt(i), 50u);
    }
    EXPECT_EQ(uploader->failureCount(), 3);
    EXPECT_EQ(rows(), 60);
    ASSERT_TRUE(uploader->doUpload());
    ASSERT_TRUE(waitForRequests(5));
    EXPECT_EQ(eventsAt(4), 25u);
    EXPECT_EQ(rows(), 35);
    EXPECT_EQ(uploader->failureCount(), 0);
}

// A hostile server: a reply that inflates to 32 MiB (as a whole, or its body inside an ordinary
// envelope), one that drips a byte a second, one that goes silent after its first bytes, one whose
// headers never end. With the log off, as in the application, each upload ends with its line while
// the process grows by a few MB at most; the events stay in the store and the next upload takes
// them all.
TEST_F(EventPathsTest, HostileServersEndTheUploadWithALineAndTheEventsStay) {
    startWithStrategy();
    fenwixLogLevel = 0;
    storeRows(10);
    auto uploader = FenwixMixDataUploader::sharedInstance();
    const std::string url = server.url();
    const std::string inflated = "ERROR: the reply inflates past 262144 bytes; it is refused";
    const std::string idle = "in the last 30 s (fewer than 1024); it is stopped as idle";
    const struct {
        const char* script;
        std::vector<std::string> line;
    } cases[] = {
        {"fail=bomb", {inflated}},
        {"fail=bodybomb", {inflated}},
        {"fail=drip", {"UrlConnection: the transfer of " + url + " moved ", idle}},
        {"fail=silent", {"UrlConnection: the transfer of " + url + " moved ", idle}},
        {"fail=headers", {"UrlConnection: the headers of " + url + " are longer than 65536 bytes"}},
    };
    for (const auto& c : cases) {
        auto reply = analyticsserver::parseScriptLine(c.script, server.defaultStrategy());
        ASSERT_TRUE(reply) << c.script;
        server.pushReply(*reply);
        const size_t before = server.requestCount();
        testsupport::PeakMemory memory;
        ASSERT_TRUE(uploader->doUpload()) << c.script;
        ASSERT_TRUE(env.runUntil([&] { return server.requestCount() > before; })) << c.script;
        // Only a drip or silence needs the clock: the idle window, far short of the whole time-out.
        if (simscripted::needsClock(reply->stall)) testsupport::advanceInSteps(env, FenwixAnaNetRequest::kStallSeconds);
        ASSERT_TRUE(env.runUntil([&] { return !uploader->isUploading(); })) << c.script;
        for (const auto& piece : c.line) EXPECT_TRUE(logged(piece)) << c.script << ": " << piece;
        EXPECT_LT(memory.growth(), testsupport::PeakMemory::kSlack / 4) << c.script;
        EXPECT_EQ(rows(), 10) << c.script;
    }
    const size_t before = server.requestCount();
    ASSERT_TRUE(uploader->doUpload());
    ASSERT_TRUE(waitForRequests(before + 1));
    EXPECT_EQ(eventsAt(before), 10u);
    EXPECT_EQ(rows(), 0);
}

TEST_F(EventPathsTest, AnOversizedFirstRowIsSentAlone) {
    startWithStrategy();
    storeRows(1, 2, std::string(70000, 'x'));  // over even the Wi-Fi budget
    storeRows(3);
    ASSERT_TRUE(FenwixMixDataUploader::sharedInstance()->doUpload());
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(eventsAt(0), 1u);
    ASSERT_TRUE(FenwixMixDataUploader::sharedInstance()->doUpload());
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(eventsAt(1), 3u);
}

TEST_F(EventPathsTest, AServerDownOverManyRunsKeepsTheStoreCappedAndLaterSendsWhatWasKept) {
    startWithStrategy();
    auto strategy = FenwixAnalytics::getDefualtAnalytics()->localStrategy()->copy();
    strategy->dbMaxSize = 100;
    FenwixAnalytics::getDefualtAnalytics()->setLocalStrategy(
        FenwixCommonStrategyProcesser::saveOrUpdateCommonsStrategytoDb(strategy));  // the cap of 100, stored
    const uint16_t port = server.port();
    server.stop();
    for (int run = 0; run < 4; ++run) {
        newProcess();
        startSdk();
        settle();
        for (int trip = 0; trip < 3; ++trip) {
            direct("d", 30);
            batched("b", 25);
            advance(30);
            background();
        }
        EXPECT_LE(store()->getObjectCount(nullptr), 100 + 20 + 30) << run;
    }
    const int kept = rows();
    ASSERT_GT(kept, 0);
    ASSERT_TRUE(server.start(port));
    newProcess();
    startSdk();
    advance(5);
    ASSERT_TRUE(waitForRequests(2));
    for (int i = 0; i < 10 && rows() > 0; ++i) {
        FenwixMixDataUploader::sharedInstance()->doUpload();
        settle();
    }
    EXPECT_EQ(rows(), 0);
    size_t arrived = 0;
    for (const auto& r : server.requests())
        if (r.header.cmd == 4) arrived += r.events.size();
    EXPECT_GE(arrived, static_cast<size_t>(kept));
}

// What the SDK accepted reaches the server: judged by what the server received, not by rows.
TEST_F(EventPathsTest, EventsRecordedOverThreeLaunchesWithTheServerDownAllArriveOnceItIsBack) {
    startWithStrategy();
    const uint16_t port = server.port();
    server.stop();
    std::vector<std::string> recorded;
    for (int run = 0; run < 3; ++run) {
        if (run > 0) {
            newProcess();
            startSdk();
            settle();
        }
        for (int i = 0; i < 30; ++i) {
            const std::string name = (i < 25 ? "direct-" : "batched-") + std::to_string(run) + "-" + std::to_string(i);
            const bool accepted = i < 25 ? AnalyticsInterface::onDirectUserAction(name, true, 0, 0)
                                         : AnalyticsInterface::onUserAction(name, true, 0, 0);
            ASSERT_TRUE(accepted) << name;
            recorded.push_back(name);
        }
        advance(60);  // the real-time delay: its sends fail and the events fall back to the store
        background();
    }
    ASSERT_EQ(recorded.size(), 90u);
    ASSERT_TRUE(server.start(port));
    newProcess();
    startSdk();
    advance(5);
    uploadAll();
    EXPECT_EQ(rows(), 0);
    expectEachArrivedOnce(recorded);
}

// While a batch is written the queue fills again; what finds it full goes straight into the
// store, so a burst is refused only once the store is at its cap.
TEST_F(EventPathsTest, ABurstIsKeptWholeWhileTheStoreHasRoom) {
    startWithStrategy();
    std::vector<std::string> accepted;
    for (int i = 0; i < 45; ++i) {
        const std::string name = "burst-" + std::to_string(i);
        if (AnalyticsInterface::onUserAction(name, true, 0, 0)) accepted.push_back(name);
    }
    EXPECT_EQ(accepted.size(), 45u);
    advance(30);
    uploadAll();
    expectEachArrivedOnce(accepted);
}

// A store file that is no database is set aside once, with a line written while the log is off;
// the events recorded afterwards reach the server, and the next launch opens the new store.
TEST_F(EventPathsTest, AStoreThatIsNoDatabaseIsSetAsideOnceAndEventsFlowAgain) {
    const std::string db =
        platform::stringByAppendingPathComponent(container.container().documentsPath(), ".analytics.db");
    ASSERT_TRUE(platform::writeFileAtomically(db, std::string_view("written over by something else entirely")));
    fenwixLogLevel = 0;
    const std::string line = "ERROR: analytics store: " + db + " is damaged (file is not a database); moved aside to " +
                             db + ".damaged, starting afresh";
    startWithStrategy();
    EXPECT_EQ(loggedCount(line), 1);
    EXPECT_TRUE(platform::fileExistsAtPath(db + ".damaged"));
    std::vector<std::string> recorded;
    for (int i = 0; i < 5; ++i) {
        recorded.push_back("after-" + std::to_string(i));
        ASSERT_TRUE(AnalyticsInterface::onUserAction(recorded.back(), true, 0, 0));
    }
    advance(30);
    uploadAll();
    expectEachArrivedOnce(recorded);

    newProcess();
    startSdk();
    advance(5);
    EXPECT_EQ(loggedCount("moved aside"), 1);
}

// A store that cannot be opened (its reads fail) is said once; the events answered yes meanwhile
// wait in memory, and the store is tried again with every batch: once it opens they are written and
// sent.
TEST_F(EventPathsTest, EventsWaitInMemoryWhileTheStoreCannotBeOpenedAndItIsSaidOnce) {
    startWithStrategy();
    newProcess();
    std::vector<std::string> recorded;
    {
        testsupport::FaultySqlite::Failing failing(sqliteFaults());
        startSdk();
        settle();
        for (int i = 0; i < 5; ++i) {
            recorded.push_back("waiting-" + std::to_string(i));
            ASSERT_TRUE(AnalyticsInterface::onUserAction(recorded.back(), true, 0, 0));
        }
        advance(30);
        advance(30);  // tried again: still not open, and not said again
        EXPECT_EQ(loggedCount("cannot be opened now; events are kept in memory"), 1);
        EXPECT_GE(FenwixLocalDataRecordInterface::keptCount(), 5);  // with the launch event
    }
    advance(30);
    EXPECT_EQ(FenwixLocalDataRecordInterface::keptCount(), 0);
    uploadAll();
    expectEachArrivedOnce(recorded);
}

// A write refused by a file-size limit (the signal ignored, as the application does) is said once;
// the events wait in memory and are written once the limit allows.
TEST_F(EventPathsTest, AWriteRefusedByAFileSizeLimitIsSaidOnceAndTheEventsWait) {
    startWithStrategy();
    const uint16_t port = server.port();
    server.stop();
    std::vector<std::string> recorded;
    {
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        small.rlim_cur = 4096;  // less than one page frame of the store's log
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        for (int i = 0; i < 5; ++i) {
            recorded.push_back("limited-" + std::to_string(i) + std::string(200, 'x'));
            ASSERT_TRUE(AnalyticsInterface::onUserAction(recorded.back(), true, 0, 0));
        }
        advance(30);
        advance(30);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    EXPECT_EQ(loggedCount("refused a write"), 1);
    EXPECT_EQ(FenwixLocalDataRecordInterface::keptCount(), 5);
    advance(30);
    EXPECT_EQ(FenwixLocalDataRecordInterface::keptCount(), 0);
    ASSERT_TRUE(server.start(port));
    uploadAll();
    expectEachArrivedOnce(recorded);
}

TEST_F(EventPathsTest, ARealTimePackageHandedBackKeepsAllItsEvents) {
    startWithStrategy();
    server.stop();
    const int before = rows();
    auto body = std::make_shared<FenwixEventRecordPackage>();
    for (int i = 0; i < 30; ++i) {
        auto r = FenwixEventRecord::initWithEName("back" + std::to_string(i), "", "wifi", "", 1, 0, 0, true);
        r->type = 2;
        r->priority = 1;
        body->list.push_back(r);
    }
    FenwixRealTimeEventHandler::sharedInstance()->saveObjectsToLocalDB(FenwixRequestPackage::initWithData(2, body));
    settle();
    FenwixLocalDataRecordInterface::sharedInstance()->flushObjectsToDB();
    EXPECT_EQ(rows(), before + 30);
}

TEST_F(EventPathsTest, EventsADecliningConfirmerHeldBackGoOutOnceItAccepts) {
    startWithStrategy();
    std::atomic<bool> allow{false};
    std::atomic<int> asked{0};
    ASSERT_TRUE(AnalyticsInterface::registAnaUploadConfirmer([&] {
        ++asked;
        return allow.load();
    }));
    std::vector<std::string> recorded;
    for (int i = 0; i < 10; ++i) {
        recorded.push_back("declined-direct-" + std::to_string(i));
        ASSERT_TRUE(AnalyticsInterface::onDirectUserAction(recorded.back(), true, 0, 0));
    }
    for (int i = 0; i < 26; ++i) {
        recorded.push_back("declined-batched-" + std::to_string(i));
        ASSERT_TRUE(AnalyticsInterface::onUserAction(recorded.back(), true, 0, 0));
        settle();  // one at a time: a full queue being written would refuse the next
    }
    advance(30);
    FenwixMixDataUploader::sharedInstance()->doUpload();
    settle();
    EXPECT_GE(asked.load(), 2);  // the real-time package and a mixed upload were offered
    EXPECT_EQ(server.requestCount(), 0u);

    allow = true;
    FenwixLocalDataRecordInterface::sharedInstance()->flushObjectsToDB();
    uploadAll();
    EXPECT_EQ(rows(), 0);
    expectEachArrivedOnce(recorded);
}

}  // namespace
}  // namespace fenwixtest
