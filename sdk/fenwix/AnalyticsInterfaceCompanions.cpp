// The facade's calls into the companion features: work-type-1 uploaders, heartbeat, speed tests,
// traffic accounting, the application log and the heat map.
#include "sdk/fenwix/AnalyticsInterface.h"

#include "sdk/fenwix/FenwixAnalytics.h"
#include "sdk/fenwix/FenwixAppLog.h"
#include "sdk/fenwix/FenwixHeartBeat.h"
#include "sdk/fenwix/FenwixHeatmap.h"
#include "sdk/fenwix/FenwixLog.h"
#include "sdk/fenwix/FenwixMixUpload.h"
#include "sdk/fenwix/FenwixNetFlow.h"
#include "sdk/fenwix/FenwixRealTime.h"
#include "sdk/fenwix/FenwixSpeed.h"

namespace fenwix {

namespace {
// Gate for the calls that only make sense when the host sends the packages itself. A mismatch is
// logged and left to the caller to turn into nullptr or false.
bool workTypeIs(int type) {
    if (FenwixAnalytics::getDefualtAnalytics()->workType == type) return true;
    fenwixWarn("WARN: this type of call enableAnalytics does not support this function");
    return false;
}

// Takes a pointer to member so that four setters can share one check. Values below 1 are ignored
// without a message: setAppLogMaxFileNum(0) keeps the earlier limit. The .get() is needed because
// standard smart pointers offer no ->* operator.
void setLimit(int value, int FenwixAppLogUploadHandler::*field) {
    if (value >= 1) FenwixAppLogUploadHandler::getDefaultHandler().get()->*field = value;
}
}  // namespace

// Gives nullptr unless the work type is 1, so callers have to check before use.
std::shared_ptr<FenwixMixDataUploader> AnalyticsInterface::getMixDataUploader() {
    return workTypeIs(1) ? FenwixMixDataUploader::sharedInstance() : nullptr;
}

std::shared_ptr<FenwixRealTimeEventUploader> AnalyticsInterface::getRealTimeEventDataUploader() {
    return workTypeIs(1) ? FenwixRealTimeEventUploader::sharedInstance() : nullptr;
}

// The notifier comes as a weak_ptr, so registering it does not keep it alive; the host must hold
// its own shared_ptr for as long as it wants to be told.
bool AnalyticsInterface::registMixDataUploadNotifier(std::weak_ptr<AnaUplaodNotifier> notifier) {
    if (!workTypeIs(1)) return false;
    FenwixMixDataUploader::sharedInstance()->setMaxSizeDataListener(std::move(notifier));
    return true;
}

bool AnalyticsInterface::registRealTimeEventDataUploadNotifier(std::weak_ptr<AnaUplaodNotifier> notifier) {
    if (!workTypeIs(1)) return false;
    // Registered with the event handler, not with the uploader that getRealTimeEventDataUploader
    // returns.
    FenwixRealTimeEventHandler::sharedInstance()->setMaxSizeDataListener(std::move(notifier));
    return true;
}

void AnalyticsInterface::heartEventUpload() { FenwixHearBeatUploader::sharedInstance()->nextTryHeartbeatWhatever(); }

bool AnalyticsInterface::enableSpeedTrack(bool enable) {
    auto module = FenwixSpeedModule::sharedInstance();
    // Same order as enableEventRecord: store the wish, then let checkAndEnable act on it. The
    // module's shared instance is used whether or not start added it to the core, which it does
    // only for work type 0.
    module->userEnabled = enable;
    module->checkAndEnable();
    return true;
}

bool AnalyticsInterface::setDayMaxSpeedTrackCount(int count) {
    // Zero is a valid limit. A negative count is dropped, and the method returns true all the
    // same.
    if (count >= 0) FenwixSpeedTrackHandler::getDefaultHandler()->maxDaySpeedTrackCount = count;
    return true;
}

// The application's own single speed tests are not offered: the module tests only the server's
// targets, on its own schedule. The calls answer false and do nothing.
bool AnalyticsInterface::testSpeedIp(const FenwixIPSource*) { return false; }
bool AnalyticsInterface::testSpeedDomain(const FenwixDomainSource*) { return false; }
bool AnalyticsInterface::testSpeedHost(const FenwixHostSource*) { return false; }

bool AnalyticsInterface::enableNetFlowRecord(bool enable) {
    FenwixAnalytics::getDefualtAnalytics()->sdkMonitorEnabled = enable;
    auto recorder = FenwixNetFlowRecorder::sharedInstance();
    // The recorder is switched on only if it is not running yet, so repeated calls do not enable
    // it twice. Passing false changes just the core's flag; the recorder itself is not called.
    if (enable && !recorder->enabled()) recorder->enable(true);
    return true;
}

// Loads the stored data before reading, so the figure does not depend on some earlier call having
// loaded it. getToDayUsedNetFlow does the same for the day's counter.
long long AnalyticsInterface::getCurrentMonthTotalNetFlow() {
    auto recorder = FenwixNetFlowRecorder::sharedInstance();
    recorder->loadData();
    return recorder->counters().totalFlow;
}

long long AnalyticsInterface::getToDayUsedNetFlow() {
    auto recorder = FenwixNetFlowRecorder::sharedInstance();
    recorder->loadData();
    return recorder->counters().toDayFlow;
}

// Two clearing steps, one for the recorder and one for its persisted data, both after the same
// load the getters do.
bool AnalyticsInterface::cleanNetFlowData() {
    auto recorder = FenwixNetFlowRecorder::sharedInstance();
    recorder->loadData();
    recorder->clean();
    recorder->cleanPersistData();
    return true;
}

bool AnalyticsInterface::setDayMaxUpFlow(long long bytes) {
    FenwixNetFlowRecorder::sharedInstance()->maxDayFlow = bytes;
    return true;
}

void AnalyticsInterface::setAppLogUserId(const std::optional<std::string>& userId) {
    FenwixAppLogUploadHandler::setAppLogUserId(userId);
}
void AnalyticsInterface::doUploadAppLogRecords() { FenwixAppLogUploadHandler::doUploadAppLogRecords(); }
void AnalyticsInterface::doUploadAppLogRecordsWithResult(std::function<void(bool, int)> result) {
    FenwixAppLogUploadHandler::doUploadAppLogRecordsWithResult(std::move(result));
}
bool AnalyticsInterface::onAppLogUploadAction(const std::optional<std::string>& text, bool isRealTime) {
    return FenwixAppLogUploadHandler::onAppLogUploadAction(text, isRealTime);
}
// This and the next three differ only in the field they name. The numbers are stored as given,
// with no unit conversion, so the handler's fields hold KiB for the file size and MiB for the
// day's flow.
void AnalyticsInterface::setAppLogMaxSaveDay(int days) { setLimit(days, &FenwixAppLogUploadHandler::maxSaveDay); }
void AnalyticsInterface::setAppLogMaxFileNum(int count) { setLimit(count, &FenwixAppLogUploadHandler::maxFileNum); }
void AnalyticsInterface::setAppLogMaxFileSize(int kib) { setLimit(kib, &FenwixAppLogUploadHandler::maxFileSize); }
void AnalyticsInterface::setAppLogMaxDayFlow(int mib) { setLimit(mib, &FenwixAppLogUploadHandler::maxDayFlow); }

void AnalyticsInterface::setPageKey(const std::optional<std::string>& key) {
    // The handler is given an empty string for nullopt, so calling without a key replaces the
    // earlier one instead of leaving it, unlike the identity setters.
    FenwixHeatmapHandler::setPageKey(key.value_or(""));
}

// Each call builds a new window and keeps no reference, so it lives only as long as the caller
// holds the result.
std::shared_ptr<FenwixTouchWindow> AnalyticsInterface::initHeatMapWindow() {
    return std::make_shared<FenwixTouchWindow>();
}

}  // namespace fenwix
