// Start-up, strategy query, daily user-info upload and foreground returns, against the simulated
// server on loopback; time on the virtual clock.
#include <sys/stat.h>

#include "CrixFixture.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/storage/FileManager.h"
#include "sdk/crix/CrashReporter.h"
#include "sdk/crix/CrixCrashHandler.h"
#include "sdk/crix/CrixCrashModule.h"
#include "sdk/crix/CrixFilePersistHandler.h"
#include "sdk/crix/CrixHandlers.h"
#include "sdk/crix/CrixLog.h"
#include "sdk/crix/CrixModel.h"
#include "sdk/crix/CrixRecords.h"

namespace crixtest {
namespace {

using crixsdk::CrashReporter;
using crixsdk::CrixCrashModule;
using crixsdk::CrixFilePersistHandler;

// The mask drops the file-type bits, so a directory and a plain file can both be compared with an
// octal mode such as 0700 or 0600. The struct starts zeroed so that a path that cannot be read
// gives no stray mode.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// Each test plays one or more runs of the application against one server, whose request count goes
// on across runs. That is why the tests wait for totals (1, then 2, then 3) and read a run's
// request by its index in the whole list.
class StartupTest : public CrixTest {
protected:
    // First run: no strategy stored, so the query goes at once and carries the start summary.
    void firstRun() {
        CrashReporter::sharedInstance()->setBundleId("com.quendle.app");
        CrashReporter::sharedInstance()->setBundleVer("1.0(1)");
        ASSERT_TRUE(CrashReporter::sharedInstance()->installWithAppkey(std::string("QUENDLEAPPKEY0001")));
        ASSERT_TRUE(waitForRequests(1));
    }
    // The application goes to the background (the key store is written) and a new run starts.
    void nextRun() {
        platform::NotificationCenter::defaultCenter().post(CrixCrashModule::kDidEnterBackground);
        newProcess();
        // Cleared after newProcess and not before it, so that lines logged while the old state is
        // taken down are not taken for lines of the new run.
        clearLog();
        CrashReporter::sharedInstance()->setBundleId("com.quendle.app");
        // This must be the same version as in firstRun: a changed one makes the daily upload due
        // again, and the second run would then no longer be an ordinary restart on the same day.
        CrashReporter::sharedInstance()->setBundleVer("1.0(1)");
        ASSERT_TRUE(CrashReporter::sharedInstance()->installWithAppkey(std::string("QUENDLEAPPKEY0001")));
        // Unlike firstRun, this waits for no request. With a strategy stored, the query is held
        // back until the test itself moves the clock.
        env.runPending();
    }
};

TEST_F(StartupTest, FirstRunQueriesWith540AndTheStartSummaryThenAStoredStrategyQueriesAfterTwoSeconds) {
    firstRun();
    const auto first = server.requests()[0];
    EXPECT_TRUE(first.identified);
    EXPECT_EQ(first.header.cmd, 540);
    EXPECT_EQ(first.header.sdkVersion, "2.1.7");
    EXPECT_EQ(first.header.productId, "QUENDLEAPPKEY0001");
    ASSERT_TRUE(first.userInfo) << first.error;
    EXPECT_EQ(first.userInfo->type, 1);
    ASSERT_EQ(first.userInfo->summaryInfos.size(), 1u);
    EXPECT_EQ(first.userInfo->summaryInfos[0].startType, 1);
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.userInfo->valueMap) keys.push_back(key);
    // The keys are in string order, not number order, so "A13" comes before "A2". A new key
    // belongs at its string position.
    EXPECT_EQ(keys, (std::vector<std::string>{"A1", "A13", "A2", "A23", "A24", "A5"}));

    // Success: the sent summary is gone and the strategy is stored, privately.
    EXPECT_EQ(CrixFilePersistHandler::sharedInstance()->getCurrSize(), 0u);
    EXPECT_TRUE(CrixCrashModule::sharedInstance()->isEnabled());
    const std::string strategyFile = folder() + "/.new_strategy.data";
    ASSERT_TRUE(platform::fileExistsAtPath(strategyFile));
    EXPECT_EQ(modeOf(strategyFile), 0600u);
    EXPECT_EQ(modeOf(folder()), 0700u);
    for (const auto& line : log()) EXPECT_EQ(line.find(kRequestKey), std::string::npos) << line;

    // Next run: the stored strategy allows the query, which waits 2 s and carries no body (the
    // day's summary went already).
    nextRun();
    // 1.9 s and a settle show that nothing leaves early; the further 0.1 s reaches the 2 s
    // exactly.
    env.advance(1.9);
    settle();
    EXPECT_EQ(server.requestCount(), 1u);
    env.advance(0.1);
    ASSERT_TRUE(waitForRequests(2));
    const auto second = server.requests()[1];
    EXPECT_EQ(second.header.cmd, 510);
    EXPECT_TRUE(second.header.sBuffer.empty());
    // The request number goes on from the earlier run, so the counter has to outlive newProcess.
    EXPECT_EQ(second.requestId, first.requestId + 1);
}

TEST_F(StartupTest, AFailedQueryKeepsTheSummaryAndTriesAgainAfterSixtySeconds) {
    crixserver::Reply failing;
    failing.failure = crixserver::Failure::ServerError;
    // Queued before firstRun because the query leaves during the install. A queued reply serves
    // one request, so the retry below gets the server's ordinary, successful answer.
    server.pushReply(failing);
    firstRun();
    EXPECT_EQ(CrixFilePersistHandler::sharedInstance()->getCurrSize(), 1u);
    EXPECT_FALSE(platform::fileExistsAtPath(folder() + "/.new_strategy.data"));

    env.advance(59);
    settle();
    EXPECT_EQ(server.requestCount(), 1u);
    env.advance(1);
    ASSERT_TRUE(waitForRequests(2));
    const auto retry = server.requests()[1];
    EXPECT_EQ(retry.header.cmd, 540);
    ASSERT_TRUE(retry.userInfo);
    // The repeat goes out with the same cmd 540 as a first query, but with type 2 where the
    // first-run test sees type 1.
    EXPECT_EQ(retry.userInfo->type, 2);
    EXPECT_EQ(CrixFilePersistHandler::sharedInstance()->getCurrSize(), 0u);
}

TEST_F(StartupTest, AStoredStrategyThatDisablesTheModuleLeavesHandlersObserversAndFilesAlone) {
    crixserver::Reply off;
    // Starting from the server's default strategy leaves the enable switch as the one difference,
    // so what follows can be put down to it.
    off.strategy = server.defaultStrategy();
    off.strategy->enable = false;
    server.pushReply(off);
    firstRun();
    EXPECT_FALSE(CrixCrashModule::sharedInstance()->isEnabled());

    nextRun();
    auto module = CrixCrashModule::sharedInstance();
    EXPECT_FALSE(module->isEnabled());
    EXPECT_FALSE(crixsdk::CrixCrashHandler::sharedInstance()->handlersInstalled());
    EXPECT_EQ(module->observerCount(), 0u);
    // Below zero means that no daily timer is set; an armed one reports the seconds to its next
    // firing.
    EXPECT_LT(module->dailyTimerDelay(), 0);
    EXPECT_TRUE(logged("CRIX <WARN>: sdk crash module is disable"));
    // The query itself is still allowed by the strategy.
    env.advance(2.0);
    ASSERT_TRUE(waitForRequests(2));
}

TEST_F(StartupTest, TwoReturnsWithinASecondCheckOnce) {
    firstRun();
    nextRun();
    env.advance(2.0);
    // The second run's own query has to be out first. From then on, a return to the foreground
    // finds today's query done and only logs that, which is why the checks are counted in the log
    // and not at the server.
    ASSERT_TRUE(waitForRequests(2));
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto countChecks = [&] {
        int n = 0;
        for (const auto& line : log())
            n += line.find("today already executed strategy query") != std::string::npos;
        return n;
    };
    env.advance(5);
    center.post(CrixCrashModule::kWillEnterForeground);
    env.advance(0.999);
    center.post(CrixCrashModule::kWillEnterForeground);
    settle();
    EXPECT_EQ(countChecks(), 1);
    // Counted from the first return, the three come at 0, 0.999 and 1.999 s. The second falls
    // inside the one-second window and is dropped; the third is a full second after even the
    // dropped one, so it is checked.
    env.advance(1.0);
    center.post(CrixCrashModule::kWillEnterForeground);
    settle();
    EXPECT_EQ(countChecks(), 2);
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(StartupTest, AfterMidnightADailySummaryGoesUpWith520AndAFailureTriesAgainAfterFiveMinutes) {
    firstRun();
    // The clock starts at 07:04:05 UTC (the zone is fixed at UTC): midnight is 60955 s away and the
    // timer adds 1 to 600 s.
    const double delay = CrixCrashModule::sharedInstance()->dailyTimerDelay();
    EXPECT_GE(delay, 60955 + 1);
    EXPECT_LE(delay, 60955 + 600);
    crixserver::Reply failing;
    failing.failure = crixserver::Failure::ServerError;
    // Queued only after firstRun, so that the failure meets the daily upload and not the start-up
    // query.
    server.pushReply(failing);
    // This stops exactly at midnight. The timer adds at least 1 s, so nothing may have gone yet;
    // the 600 s that follow cover the longest delay it can pick.
    env.advance(60955);
    settle();
    EXPECT_EQ(server.requestCount(), 1u);
    env.advance(600);
    ASSERT_TRUE(waitForRequests(2));
    const auto daily = server.requests()[1];
    EXPECT_EQ(daily.header.cmd, 520);
    ASSERT_TRUE(daily.userInfo);
    ASSERT_EQ(daily.userInfo->summaryInfos.size(), 1u);
    // The start type tells what made the summary: 1 for a launch, 3 for the daily one here, and 4
    // for a change of user.
    EXPECT_EQ(daily.userInfo->summaryInfos[0].startType, 3);
    EXPECT_EQ(CrixFilePersistHandler::sharedInstance()->getCurrSize(), 1u);

    env.advance(300);
    ASSERT_TRUE(waitForRequests(3));
    EXPECT_EQ(server.requests()[2].header.cmd, 520);
    EXPECT_EQ(CrixFilePersistHandler::sharedInstance()->getCurrSize(), 0u);
    // Re-armed for the next midnight.
    EXPECT_GT(CrixCrashModule::sharedInstance()->dailyTimerDelay(), 86400 - 1300);
}

TEST_F(StartupTest, AVersionChangeMakesTheDailyUploadDueAgain) {
    firstRun();
    nextRun();
    auto reporter = CrashReporter::sharedInstance();
    auto handler = crixsdk::CrixUserInfoUploadHandler::sharedInstance();
    // Same day and same version as the run before: nothing is due, even though the shared objects
    // are new. Only the version changes before the next check.
    EXPECT_FALSE(handler->checkNeedUpload());
    reporter->setBundleVer("2.0(7)");
    EXPECT_TRUE(handler->checkNeedUpload());
}

TEST_F(StartupTest, TheFacadeInstallsOnceAndLogsByItsLevel) {
    auto reporter = CrashReporter::sharedInstance();
    EXPECT_FALSE(reporter->installWithAppkey(std::nullopt));
    // A missing key is refused without a line. This has to be checked before reportError, which
    // does log.
    EXPECT_TRUE(log().empty());

    reporter->reportError("what", "log");
    EXPECT_TRUE(logged("The sdk has not been initilized"));
    reporter->enableLog(true);
    reporter->enableLog(false);
    ASSERT_TRUE(reporter->installWithAppkey(std::string("QUENDLEAPPKEY0001")));
    EXPECT_TRUE(logged("<Working>: init sdk[2.1.7] with [QUENDLEAPPKEY0001]"));
    // The line expected next is also the beginning of the one the first install wrote, so the log
    // is emptied to make sure that the second call wrote it.
    clearLog();
    EXPECT_FALSE(reporter->installWithAppkey(std::string("QUENDLEAPPKEY0001")));
    EXPECT_TRUE(logged("<Working>: init sdk[2.1.7]"));
    EXPECT_FALSE(logged("sdk has been initialized"));  // a WARN line, and the level is 0
    ASSERT_TRUE(waitForRequests(1));

    // A user id equal to the current one makes no user-change summary.
    const size_t before = CrixFilePersistHandler::sharedInstance()->getCurrSize();
    reporter->setUserId("10000");
    EXPECT_EQ(CrixFilePersistHandler::sharedInstance()->getCurrSize(), before);
    reporter->setUserId("4711");
    // The new id is sent without any move of the clock. That this is request 2 also shows that the
    // refused second install sent nothing.
    ASSERT_TRUE(waitForRequests(2));
    const auto change = server.requests()[1];
    EXPECT_EQ(change.header.cmd, 520);
    ASSERT_TRUE(change.userInfo);
    EXPECT_EQ(change.userInfo->summaryInfos.back().startType, 4);
    EXPECT_EQ(change.userInfo->summaryInfos.back().userid, "4711");

    clearLog();
    reporter->uninstall();
    EXPECT_FALSE(CrixCrashModule::sharedInstance()->isEnabled());
    reporter->reportError("what", "log");
    EXPECT_TRUE(logged("The sdk has not been initilized"));
}

TEST_F(StartupTest, MergeModeOfTheStoredStrategyHoldsAcrossARestart) {
    crixserver::Reply merge;
    merge.strategy = server.defaultStrategy();
    merge.strategy->valueMap["isMerge"] = "true";
    server.pushReply(merge);
    firstRun();
    ASSERT_TRUE(crixsdk::CrixCrashHandler::sharedInstance()->isExpMergeUpload());
    // Today's crash goes up once and stays, marked as sent, for the day's merge.
    auto crash = std::make_shared<crixsdk::CrixExpObj>();
    crash->crashType = "100";
    crash->hash = crash->expUid = "TODAY";
    // The time is set just after the start of today because the merge treats a crash of the
    // current day differently: it is sent and then kept.
    crash->time = crash->cashTime = crixsdk::CrixDeviceUtil::getTimeOfTodayStart() + 1000;
    CrixFilePersistHandler::sharedInstance()->saveOneCrash(crash);
    ASSERT_TRUE(crixsdk::CrixCrashUploadHandler::sharedInstance()->doUpload());
    ASSERT_TRUE(waitForRequests(2));
    // The request reaching the server is not enough: the crash is marked once the reply has been
    // handled. Restarting before that could lose the mark, and the next run would send the crash
    // again. The count comes first in the condition because indexing a missing key would give a
    // null entry.
    ASSERT_TRUE(env.runUntil(
        [] {
            auto metas = CrixFilePersistHandler::sharedInstance()->crashMetas();
            return metas.count("TODAY") && metas["TODAY"]->uplaoded;
        }));

    nextRun();
    EXPECT_TRUE(crixsdk::CrixCrashHandler::sharedInstance()->isExpMergeUpload());
    crixsdk::CrixCrashUploadHandler::sharedInstance()->doUpload();
    env.advance(2.0);
    settle();
    size_t crashUploads = 0;
    // The sum runs over both runs, and requests without crashes add nothing. A total of 1
    // therefore means that the second doUpload did not repeat the crash.
    for (const auto& request : server.requests()) crashUploads += request.crashes ? request.crashes->list.size() : 0;
    // Gathered only to be printed if the count is wrong.
    std::string requests;
    for (const auto& request : server.requests()) requests += request.summary() + "\n";
    for (const auto& line : log()) requests += line + "\n";
    EXPECT_EQ(crashUploads, 1u) << requests;
}

// The line is written while the SDK's log is off (as the application runs it), and the file is
// set aside: the next start does not meet it again.
TEST_F(StartupTest, ADamagedStoredStrategyIsSetAsideWithALineAndCaptureStaysOn) {
    crixsdk::crixLogLevel = 0;
    auto strategyLines = [&] {
        size_t lines = 0;
        for (const auto& line : log()) lines += line.find("CRIX <ERROR>: load crix strategy failed") == 0;
        return lines;
    };
    for (const std::string& content : {std::string("\x0b\x01garbage"), std::string("bplist00\xd1\x01")}) {
        SCOPED_TRACE(content);
        newProcess();
        clearLog();
        ASSERT_TRUE(platform::createDirectoryAtPath(folder(), true));
        ASSERT_TRUE(platform::writeFileAtomically(folder() + "/.new_strategy.data", std::string_view(content)));
        // A strategy in the reply would be stored, and the second start below would then load a
        // good file and hold its query for 2 s instead of sending it at once.
        crixserver::Reply bare;  // success, and no strategy in it
        bare.cmd = 0;
        bare.strategy.reset();
        server.pushReply(bare);
        // The server keeps its count over both passes of the loop: the first pass waits for totals
        // 1 and 2, the second for 3 and 4.
        const size_t before = server.requestCount();
        ASSERT_TRUE(CrashReporter::sharedInstance()->installWithAppkey(std::string("QUENDLEAPPKEY0001")));
        // No strategy was taken from the file, so the query goes at once; its reply has none either.
        ASSERT_TRUE(waitForRequests(before + 1));
        EXPECT_TRUE(CrixCrashModule::sharedInstance()->isEnabled());
        EXPECT_TRUE(crixsdk::CrixCrashHandler::sharedInstance()->handlersInstalled());
        EXPECT_EQ(strategyLines(), 1u);
        EXPECT_TRUE(platform::fileExistsAtPath(folder() + "/.new_strategy.data.damaged"));

        newProcess();
        clearLog();
        server.pushReply(bare);
        ASSERT_TRUE(CrashReporter::sharedInstance()->installWithAppkey(std::string("QUENDLEAPPKEY0001")));
        ASSERT_TRUE(waitForRequests(before + 2));
        // No error line this time: the damaged file no longer lies under the name that is loaded
        // at start.
        EXPECT_EQ(strategyLines(), 0u);
    }
}

}  // namespace
}  // namespace crixtest
