// Traffic accounting, the application log files and their upload, and the heat map.
#include <gtest/gtest.h>

#include "FenwixFixture.h"
#include "platform/core/Clock.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/UserDefaults.h"
#include "sdk/fenwix/AnalyticsInterface.h"
#include "sdk/fenwix/FenwixAnalytics.h"
#include "sdk/fenwix/FenwixAppLog.h"
#include "sdk/fenwix/FenwixBatched.h"
#include "sdk/fenwix/FenwixEventRecord.h"
#include "sdk/fenwix/FenwixHeatmap.h"
#include "sdk/fenwix/FenwixMixUpload.h"
#include "sdk/fenwix/FenwixModel.h"
#include "sdk/fenwix/FenwixNetFlow.h"
#include "sdk/fenwix/FenwixPersist.h"
#include "sdk/fenwix/FenwixStrategy.h"

namespace fenwixtest {
namespace {

using namespace fenwix;

// ---- traffic ----

struct OverloadCounter : AnaCommunicationNetFlowDelegate {
    // Besides the number of calls this keeps the upload figure of the latest one, so a test can
    // see which sum crossed the limit and not just that one did.
    int overloads = 0;
    int64_t lastUp = 0;
    void onDayNetFlowOverload(const std::string&, int32_t, int64_t up, int64_t) override {
        ++overloads;
        lastUp = up;
    }
};

// The members have their initial values before the constructor's body runs, so the counter already
// exists when it is handed to the recorder.
class TrafficTest : public FenwixTest {
protected:
    TrafficTest() {
        recorder = FenwixNetFlowRecorder::sharedInstance();
        recorder->enable(true);
        recorder->setOtherNotifier(counter);
    }
    // This takes the static entry point and not the recorder held by the test, so a transfer
    // reaches whichever shared recorder exists at that moment.
    void transfer(bool wifi, int64_t up, int64_t down) {
        FenwixNetFlowRecorder::notifyTransfer("http://x", "SUCCESS", 1, wifi, up, down, 0);
    }
    // The virtual clock starts at 07:04:05, which leaves 60955 seconds until midnight. The time
    // already passed is taken off, so the day ends at the same point however long the test has
    // run. Called again after that midnight it would come out negative, so it serves one change of
    // day per test.
    void toNextDay(double extra = 0) {
        const double midnight = 86400 - (7 * 3600 + 4 * 60 + 5);
        env.advance(midnight - platform::Clock::virtualClock()->elapsed() + extra);
        settle();
    }
    std::shared_ptr<FenwixNetFlowRecorder> recorder;
    std::shared_ptr<OverloadCounter> counter = std::make_shared<OverloadCounter>();
};

TEST_F(TrafficTest, MobileTransfersCountPerDayAndMonthAndADayEndsAtMidnight) {
    // Uploads and downloads are summed apart: three transfers of 100 up and 50 down give 300 and
    // 150. Only the upload sum appears as the day's flow.
    for (int i = 0; i < 3; ++i) transfer(false, 100, 50);
    auto c = recorder->counters();
    EXPECT_EQ(c.toDayFlow, 300);
    EXPECT_EQ(c.toDayDownFlow, 150);
    EXPECT_EQ(c.todayCount, 3);
    EXPECT_EQ(c.totalFlow, 300);
    EXPECT_EQ(c.totalCount, 3);
    EXPECT_EQ(c.toDayWiFiFlow, 0);
    auto model = FenwixAnaModel::getDefualtFenwixAnaModel();
    EXPECT_EQ(model->getKey("AnaNetFlowDayVal"), platform::Value(300LL));
    // A counter that has seen no traffic has no key at all, rather than a stored zero.
    EXPECT_FALSE(model->getKey("AnaNetFlowDayWiFiVal"));
    EXPECT_EQ(AnalyticsInterface::getToDayUsedNetFlow(), 300);

    // One minute past midnight the timed reset may not have fired yet, as it comes up to 600
    // seconds late. The day's counters must be back at zero all the same.
    toNextDay(60);
    transfer(true, 10, 10);
    c = recorder->counters();
    EXPECT_EQ(c.toDayFlow, 0);
    EXPECT_EQ(c.todayCount, 0);
    EXPECT_EQ(c.todayWifiCount, 1);
    EXPECT_EQ(c.totalFlow, 300);  // the same month
    EXPECT_FALSE(model->getKey("AnaNetFlowDayVal"));
}

TEST_F(TrafficTest, OneOverloadADayOutsideWiFiOnly) {
    // 600 stays below 1000 and the Wi-Fi transfer is left out of the comparison. The next 600
    // makes 1200 and gives the one report, and 1800 after it stays silent until the day is reset.
    recorder->maxDayFlow = 1000;
    transfer(false, 600, 0);
    EXPECT_EQ(counter->overloads, 0);
    transfer(true, 5000, 5000);
    EXPECT_EQ(counter->overloads, 0);
    transfer(false, 600, 0);
    EXPECT_EQ(counter->overloads, 1);
    EXPECT_EQ(counter->lastUp, 1200);
    transfer(false, 600, 0);
    EXPECT_EQ(counter->overloads, 1);
    toNextDay(601);  // the reset fires 1..600 s after midnight
    transfer(false, 1, 0);
    EXPECT_EQ(counter->overloads, 2);  // the month's total is what is compared
}

TEST_F(TrafficTest, AProcessStartingAboveTheMaximumReportsNoOverload) {
    // The limit is not set here, so this amount has to lie above the one the recorder starts with.
    transfer(false, 3000000, 0);
    EXPECT_EQ(counter->overloads, 1);
    // The counters must be on disk before the process is replaced, or the new one would start from
    // zero and the test would prove nothing.
    FenwixAnaModel::getDefualtFenwixAnaModel()->persistAllKey();
    newProcess();
    // The recorder the test held belongs to the old process, so the new one has to be fetched,
    // enabled and given the notifier again. The counter object is the same, so its number runs on
    // across both.
    recorder = FenwixNetFlowRecorder::sharedInstance();
    recorder->enable(true);
    recorder->setOtherNotifier(counter);
    transfer(false, 10, 0);
    // The limit is in force without a new report: the first process has already told the delegate,
    // and a restart must not tell it again.
    EXPECT_TRUE(recorder->dayFlowRetained());
    EXPECT_EQ(counter->overloads, 1);
}

TEST_F(TrafficTest, TheRunningTotalIsReportedTenSecondsAfterEnablingUnlessZero) {
    startSdk();
    // The two requests made at startup have to be over first. Otherwise they could arrive after
    // the list is cleared and mix with the report.
    ASSERT_TRUE(waitForRequests(2));
    for (long long total : {0LL, 500LL}) {
        SCOPED_TRACE(total);
        server.clearRequests();
        // The totals are put in place before the shared recorder is dropped, so that the new one
        // starts from them. 500 in all and 100 outside Wi-Fi come back as A64 and A65.
        platform::UserDefaults::standardUserDefaults()->setObject(
            platform::Value(platform::Value::Dictionary{{"total", platform::Value(total)},
                                                        {"notwifi", platform::Value(total / 5)}}),
            "crix_sdk_net_consumed");
        FenwixNetFlowEventRecorder::resetShared();
        FenwixNetFlowEventRecorder::sharedInstance()->enable(true);
        // Ten seconds bring the report, and the further minute gives its event time to be
        // uploaded.
        advance(10 + 60);
        std::vector<analyticsserver::Event> seen;
        for (const auto& r : server.requests())
            for (const auto& e : r.events)
                if (e.eventName == "crix_sdk_net_consumed") seen.push_back(e);
        if (total == 0) {
            EXPECT_TRUE(seen.empty());
        } else {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].values()["A64"], "500");
            EXPECT_EQ(seen[0].values()["A65"], "100");
        }
    }
}

TEST_F(TrafficTest, TheHttpLayerReportsEachRequest) {
    // The fixture has already switched the recorder on. It goes off again here so that the counts
    // below can only come from the public switch.
    recorder->enable(false);
    AnalyticsInterface::enableNetFlowRecord(true);
    startSdk();
    ASSERT_TRUE(waitForRequests(2));
    auto c = FenwixNetFlowRecorder::sharedInstance()->counters();
    EXPECT_EQ(c.todayWifiCount, 2);
    EXPECT_GT(c.toDayWiFiFlow, 430);
}

TEST_F(TrafficTest, TheDayLimitStopsEventRecordingUntilItsReset) {
    recorder->maxDayFlow = 1000;
    transfer(false, 2000, 0);
    ASSERT_TRUE(recorder->dayFlowRetained());
    auto handler = FenwixEventRecordHandler::getDefaultHandler();
    // The event is dropped but the call still returns true, so the caller sees no error. Only the
    // empty queue and the log line show the refusal.
    EXPECT_TRUE(handler->recordUserEvent("blocked", false, true, 0, 0, std::nullopt));  // refused quietly
    EXPECT_TRUE(handler->recordUserEventAndUpload("blocked", false, true, 0, 0, std::nullopt));
    EXPECT_FALSE(FenwixLocalDataRecordInterface::queue().findEventByName("blocked"));
    EXPECT_TRUE(logged("ERROR: got max day flow set ,will not enable event recortd"));
    // The reset comes at most 600 seconds after midnight, so 601 is the first whole second at
    // which it must have happened.
    toNextDay(601);
    EXPECT_TRUE(handler->recordUserEvent("allowed", false, true, 0, 0, std::nullopt));
    EXPECT_TRUE(FenwixLocalDataRecordInterface::queue().findEventByName("allowed"));
}

TEST_F(TrafficTest, RunningTrafficEventsAreOneRowPerNetworkKindAndStartAgainOnceUploaded) {
    startSdk();
    ASSERT_TRUE(waitForRequests(2));
    auto events = FenwixNetFlowEventRecorder::sharedInstance();
    auto report = [&](bool wifi, int64_t up, int64_t down) { events->onNetFlowHappened("u", "SUCCESS", 1, wifi, up, down, 0); };
    // The Wi-Fi report stands between the two others on purpose. If both kinds shared a row, it
    // would overwrite the first sum and the second mobile report would start again at 100.
    report(false, 100, 10);
    report(true, 7, 3);
    report(false, 100, 10);
    auto store = FenwixSqlitePersistHandler::getDefaultHandler();
    ASSERT_EQ(store->getObjectCountOfTypes({32, 33}, nullptr), 2);  // neither overwrote the other
    auto other = std::dynamic_pointer_cast<FenwixEventRecord>(store->getObjectByType(33, nullptr));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->eventName, "crix_upload_nowifi_consumed");
    // The package size adds up the downloads, 10 + 10, while the upload sum of 200 and the number
    // of transfers are kept in the event's text.
    EXPECT_EQ(other->packageSize, 20);
    EXPECT_NE(other->eventValue.find("timescounted=2&"), std::string::npos) << other->eventValue;
    EXPECT_NE(other->eventValue.find("upconsumed=200&"), std::string::npos) << other->eventValue;

    server.clearRequests();
    ASSERT_TRUE(FenwixMixDataUploader::sharedInstance()->doUpload());
    ASSERT_TRUE(waitForRequests(1));
    std::map<std::string, std::map<std::string, std::string>> seen;
    for (const auto& r : server.requests())
        for (const auto& e : r.events) seen[e.eventName] = e.values();
    ASSERT_TRUE(seen.count("crix_upload_nowifi_consumed") && seen.count("crix_upload_wifi_consumed"));
    EXPECT_EQ(seen["crix_upload_nowifi_consumed"]["upconsumed"], "200");
    EXPECT_EQ(seen["crix_upload_wifi_consumed"]["timescounted"], "1");
    EXPECT_EQ(seen["crix_upload_wifi_consumed"]["starttime"], std::to_string(1445324645LL * 1000));
    // The rows go once they have been sent. If they stayed, the next upload would report the same
    // sums a second time.
    EXPECT_EQ(store->getObjectCountOfTypes({32, 33}, nullptr), 0);

    report(false, 5, 1);  // the sent row is gone: the sums start again
    other = std::dynamic_pointer_cast<FenwixEventRecord>(store->getObjectByType(33, nullptr));
    ASSERT_TRUE(other);
    EXPECT_NE(other->eventValue.find("timescounted=1&"), std::string::npos) << other->eventValue;
    EXPECT_EQ(other->packageSize, 1);
}

// ---- application log ----

class AppLogTest : public FenwixTest {
protected:
    AppLogTest() : handler(FenwixAppLogUploadHandler::getDefaultHandler()) {}
    std::string path(const std::string& name) { return platform::stringByAppendingPathComponent(handler->dirPath(), name); }
    // The file is written directly and not through the handler, so neither rotation nor upload
    // starts until the test asks for it.
    void file(const std::string& name, size_t bytes) {
        ASSERT_TRUE(platform::writeFileAtomically(path(name), std::string(bytes, 'x')));
    }
    std::vector<std::string> files() { return platform::contentsOfDirectoryAtPath(handler->dirPath()).value_or(std::vector<std::string>{}); }
    std::vector<std::string> logs() {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            if (r.log) out.push_back(*r.log);
        return out;
    }
    std::shared_ptr<FenwixAppLogUploadHandler> handler;
};

TEST_F(AppLogTest, FilesRotateByCountAndSize) {
    EXPECT_EQ(handler->getSaveFilePath(), path("00001"));
    for (int i = 1; i <= 51; ++i) {
        char name[12];  // room for any int: the compiler checks the directive's widest output
        std::snprintf(name, sizeof name, "%05d", i);
        file(name, 10);
    }
    // Adding text is what trims the folder: of 51 files the oldest 25 go, which leaves 00026 to
    // 00051. The four letters then join the ten bytes already in the newest file.
    ASSERT_TRUE(AnalyticsInterface::onAppLogUploadAction(std::string("more")));
    auto names = files();
    ASSERT_EQ(names.size(), 26u);
    EXPECT_EQ(names.front(), "00026");
    EXPECT_EQ(platform::readFile(path("00051"))->size(), 14u);  // appended

    // A file of exactly 512 KB still takes more text. Above that the next number is used, so a
    // file may grow past the mark by its last addition.
    file("00051", 512 * 1024);
    EXPECT_EQ(handler->getSaveFilePath(), path("00051"));
    file("00051", 513 * 1024);
    EXPECT_EQ(handler->getSaveFilePath(), path("00052"));
}

TEST_F(AppLogTest, UploadsAppendTheUserIdDeleteSentFilesAndStopAtElevenAFailureKeepsTheFile) {
    AnalyticsInterface::setAppLogUserId(std::string("u1"));
    ASSERT_TRUE(AnalyticsInterface::onAppLogUploadAction(std::string("abc")));
    const auto kept = platform::readFile(path("00001"));
    ASSERT_TRUE(kept);
    // The user id is not part of the file. It is joined on with a bar only when the text is sent,
    // so the id in use at upload time is the one that counts.
    EXPECT_EQ(std::string(kept->begin(), kept->end()), "abc");
    std::vector<bool> results;
    AnalyticsInterface::doUploadAppLogRecordsWithResult([&](bool ok, int zero) {
        EXPECT_EQ(zero, 0);
        results.push_back(ok);
    });
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(logs(), (std::vector<std::string>{"abc|u1"}));
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(results, (std::vector<bool>{true}));  // the run ended: no file left

    // One file more than a single run will send, so that the stop at eleven shows: 00012 stays for
    // the next run.
    for (int i = 1; i <= 12; ++i) {
        char name[12];  // room for any int: the compiler checks the directive's widest output
        std::snprintf(name, sizeof name, "%05d", i);
        file(name, 3);
    }
    server.clearRequests();
    AnalyticsInterface::doUploadAppLogRecords();
    ASSERT_TRUE(waitForRequests(11));
    // Settling after the eleventh request gives a twelfth the chance to turn up. Without it the
    // exact count below could pass too early.
    settle();
    EXPECT_EQ(server.requestCount(), 11u);
    EXPECT_EQ(files(), (std::vector<std::string>{"00012"}));

    server.clearRequests();
    // The server answers, but with something that cannot be read as a reply. That must count as a
    // failure, as the file is deleted only once its arrival is confirmed.
    server.pushReply(*analyticsserver::parseScriptLine("fail=garbage", server.defaultStrategy()));
    results.clear();
    AnalyticsInterface::doUploadAppLogRecordsWithResult([&](bool ok, int) { results.push_back(ok); });
    ASSERT_TRUE(waitForRequests(1));
    settle();
    EXPECT_EQ(results, (std::vector<bool>{false}));
    EXPECT_EQ(files(), (std::vector<std::string>{"00012"}));
}

TEST_F(AppLogTest, TextAppendedDuringAFileUploadStartsTheNextFile) {
    file("00003", 3);
    // The slow reply keeps the request open, so the text below is added while 00003 is still being
    // sent.
    server.pushReply(*analyticsserver::parseScriptLine("fail=slow", server.defaultStrategy()));
    AnalyticsInterface::doUploadAppLogRecords();
    ASSERT_TRUE(env.runUntil([&] { return server.requestCount() == 1; }));
    ASSERT_TRUE(handler->isUploading());
    // A file is deleted after it has been sent, so text added to 00003 now would be lost with it.
    // The next number takes the text instead.
    ASSERT_TRUE(AnalyticsInterface::onAppLogUploadAction(std::string("late")));
    EXPECT_TRUE(platform::fileExistsAtPath(path("00004")));
    // The held reply is let go before the test ends, so that the upload can finish while the
    // objects it uses still exist.
    server.releaseSlow();
    settle();
}

TEST_F(AppLogTest, TheDayBudgetCountsOnlyOutsideWiFi) {
    handler->recordFileFlow(100);
    EXPECT_EQ(handler->dayFlow(), 0u);  // on Wi-Fi
    setCellular(true);
    // This is 10485760 bytes, enough to use up the day's budget in one step.
    handler->recordFileFlow(10ull << 20);
    EXPECT_FALSE(handler->checkFileFlow());
    std::vector<bool> results;
    file("00001", 3);
    AnalyticsInterface::doUploadAppLogRecordsWithResult([&](bool ok, int) { results.push_back(ok); });
    // The callback has run by now without any settling: an upload over budget is refused within
    // the call itself.
    EXPECT_EQ(results, (std::vector<bool>{false}));
    // The flag asks for the text to be sent at once. With the budget gone it is added to the file,
    // and 3 + 2 bytes make the 5 checked below.
    ASSERT_TRUE(AnalyticsInterface::onAppLogUploadAction(std::string("rt"), true));
    settle();
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(platform::readFile(path("00001"))->size(), 5u);  // kept in the file instead
}

TEST_F(AppLogTest, FilesOlderThanTheirDaysGoWhenTheHandlerStarts) {
    file("00001", 3);
    const auto made = platform::creationDateOfItemAtPath(path("00001"));
    ASSERT_TRUE(made);
    // The virtual clock starts years before the file was made: move it to just short of 7 days on.
    env.advance(made->secondsSince1970 - FenwixDeviceUtil::nowSeconds() + 7 * 86400 - 60);
    // Old files are looked for when the handler is built, so moving the clock is not enough: a new
    // handler has to be made each time.
    FenwixAppLogUploadHandler::resetShared();
    handler = FenwixAppLogUploadHandler::getDefaultHandler();
    EXPECT_EQ(files(), (std::vector<std::string>{"00001"}));
    // The clock stood 60 seconds short of seven days, so 120 more put it 60 seconds past them.
    env.advance(120);
    FenwixAppLogUploadHandler::resetShared();
    handler = FenwixAppLogUploadHandler::getDefaultHandler();
    EXPECT_TRUE(files().empty());
}

// ---- heat map ----

class HeatmapTest : public FenwixTest {
protected:
    // The current strategy is copied so that its other settings survive and only the detail
    // changes. The handler is dropped last, so that the next one starts with the new detail.
    void featureOn(const std::map<std::string, std::string>& detail) {
        auto part = std::make_shared<FenwixModuleStrategy>(*FenwixEventModule::sharedInstance()->moduleStrategy());
        part->detail = detail;
        FenwixEventModule::sharedInstance()->setModuleStrategy(part);
        FenwixHeatmapHandler::resetShared();
    }
    std::vector<std::string> entries() { return FenwixHeatmapHandler::shareInstance()->entries(); }
};

TEST_F(HeatmapTest, GesturesBecomeTheirTexts) {
    AnalyticsInterface::setPageKey(std::string("home"));
    auto window = AnalyticsInterface::initHeatMapWindow();
    window->tapAction({1.5, 2});
    window->longPressAction(FenwixTouchWindow::State::Changed, {9, 9});  // only a beginning counts
    window->longPressAction(FenwixTouchWindow::State::Began, {3, 4.5});
    window->panAction(FenwixTouchWindow::State::Began, {0, 0});
    // Four moves and the end point make five points. The starting point is not among them, as it
    // has its own field before the trail.
    for (int i = 1; i <= 4; ++i) window->panAction(FenwixTouchWindow::State::Changed, {double(i), 0});
    window->panAction(FenwixTouchWindow::State::Ended, {5, 0});
    window->panAction(FenwixTouchWindow::State::Began, {0, 0});
    for (int i = 0; i < 24; ++i) window->panAction(FenwixTouchWindow::State::Changed, {double(i), 1});
    window->panAction(FenwixTouchWindow::State::Ended, {24, 1});
    auto list = entries();
    ASSERT_EQ(list.size(), 4u);
    // The first field is the page, the second the kind of gesture: 1 for a tap, 2 for a long
    // press, 3 and 4 for the short and the long pan. The trail at the end stays empty for a
    // gesture at a single point.
    EXPECT_EQ(list[0], "home,1,1,1.5-2.0,1,");
    EXPECT_EQ(list[1], "home,2,1,3.0-4.5,1,");
    EXPECT_EQ(list[2], "home,3,1,0.0-0.0,1,1.0-0.0 2.0-0.0 3.0-0.0 4.0-0.0 5.0-0.0 ");
    std::string pan = "home,4,1,0.0-0.0,1,";
    // The points run from 0 to 24, and taking every second one from the first leaves 13, the end
    // point included.
    for (int i = 0; i < 25; i += 2) pan += std::to_string(i) + ".0-1.0 ";
    EXPECT_EQ(list[3], pan);  // 25 points, every second one
}

TEST_F(HeatmapTest, UploadsFromTenEntriesWhenOnAndStaysBoundedWhenOff) {
    // A count of zero in the detail is not taken at its word: the handler falls back to 25, so
    // uploads do not start on every gesture.
    featureOn({{"heatmapOnOff", "1"}, {"heatmapCount", "0"}});
    EXPECT_EQ(FenwixHeatmapHandler::shareInstance()->heatmapCount(), 25);
    for (int i = 0; i < 9; ++i) FenwixHeatmapHandler::addTap({1, 1});
    FenwixHeatmapHandler::heatMapUpload();
    EXPECT_EQ(entries().size(), 9u);  // fewer than 10: nothing sent
    // 9 + 16 makes 25, and reaching that number sends the entries without a call to heatMapUpload.
    // They go into the queue as one ordinary event and the list starts empty again.
    for (int i = 0; i < 16; ++i) FenwixHeatmapHandler::addTap({1, 1});
    EXPECT_TRUE(entries().empty());  // the 25th entry sent them
    EXPECT_TRUE(logged("INFO: Heatmap: event record."));
    auto queued = FenwixLocalDataRecordInterface::queue().findEventByName("crix_heatmap");
    ASSERT_TRUE(queued);

    // With an empty detail the feature is off. Gestures are still collected but nothing takes them
    // away, so the bound alone keeps the list from growing.
    featureOn({});
    for (int i = 0; i < 1005; ++i) FenwixHeatmapHandler::addTap({double(i), 0});
    auto list = entries();
    ASSERT_EQ(list.size(), FenwixHeatmapHandler::kMaxEntries);
    // Of 1005 taps numbered from 0 the first five were dropped, so the list begins at 5.0. The
    // page field is empty because this test sets no page key.
    EXPECT_EQ(list.front(), ",1,1,5.0-0.0,1,");  // the oldest went first
}

}  // namespace
}  // namespace fenwixtest
