/*
 * Static entry points that settle what the SDK records and sends. The setters change one shared
 * model, the core object, module flags or the upload managers. User actions take a single route:
 * the on... methods end in admit, which notes the call for tests, applies sampling, name and
 * module checks, then hands the event to the record handler. Both enabling calls end in start,
 * which must put modules and strategy in place before it switches the core on. The work type
 * chosen there decides which later calls are accepted: setStrategyForMaxPkgSize needs 1,
 * registAnaUploadConfirmer needs 0.
 */
#include "sdk/fenwix/AnalyticsInterface.h"

#include <atomic>
#include <mutex>

#include "platform/core/NeverDestroyed.h"
#include "sdk/fenwix/FenwixAnalytics.h"
#include "sdk/fenwix/FenwixEventRecord.h"
#include "sdk/fenwix/FenwixLog.h"
#include "sdk/fenwix/FenwixMixUpload.h"
#include "sdk/fenwix/FenwixModel.h"
#include "sdk/fenwix/FenwixRealTime.h"
#include "sdk/fenwix/FenwixSpeed.h"
#include "sdk/fenwix/FenwixStrategy.h"
#include "sdk/fenwix/FenwixTesting.h"

namespace fenwix {

namespace {

// The test record of user actions: kept only while a test asked for it, so a process that runs
// for days does not grow a list with every user action.
std::mutex gRecordMutex;
// Atomic because remember reads it before taking the lock; it is written only while gRecordMutex
// is held, together with the clearing of gRecord.
std::atomic<bool> gRecording{false};
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::vector<UserActionEvent>> gRecordHeld;
std::vector<UserActionEvent>& gRecord = gRecordHeld.value;

// Runs before admit's checks, so the record also holds actions that are then sampled out or
// refused. A nullopt name is kept as an empty string.
void remember(const std::optional<std::string>& name, bool isSucceed, int64_t elapse, int64_t size,
              const std::optional<platform::Value>& params) {
    // Cheap way out for normal runs, where nothing is recorded and no lock should be paid for. A
    // stale value here does no harm, as the flag is read again under the lock.
    if (!gRecording.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(gRecordMutex);
    // The second look is the one that counts: stopRecordingUserActions may have cleared the list
    // between the first check and the lock, and an append now would leave an entry behind after
    // the stop.
    if (gRecording) gRecord.push_back({name.value_or(""), isSucceed, elapse, size, params});
}

std::shared_ptr<FenwixAnaModel> model() { return FenwixAnaModel::getDefualtFenwixAnaModel(); }

// Sets a model field unless the value is nullopt or empty.
void setIfGiven(const std::optional<std::string>& value, const std::function<void(AnaModelFields&, std::string)>& set) {
    // Setters built on this cannot clear a field: nullopt and "" both leave the earlier value
    // standing. setSessionid, setLumo and setAdditionalInfo edit the model directly for that
    // reason of behaviour, and so can store nullopt.
    if (!value || value->empty()) return;
    model()->edit([&](AnaModelFields& f) { set(f, *value); });
}

// Two choices in one value. Batched and Merge go to recordUserEvent, Direct and MergeRealTime to
// recordUserEventAndUpload; the two merge paths pass true as the handler's second argument, the
// others false.
enum class Path { Batched, Direct, Merge, MergeRealTime };

// The order of the checks decides the answer: sampling, then the name, then the module switch,
// then the handler, whose own result is returned. True therefore means accepted, not necessarily
// stored.
bool admit(const std::optional<std::string>& name, bool isSucceed, int64_t elapse, int64_t size,
           const std::optional<platform::Value>& params, bool isOnlyWifiUpload, Path path) {
    remember(name, isSucceed, elapse, size, params);
    // A successful event left out by sampling is reported as true although nothing is stored, so
    // callers do not take it for a failure. Failed events skip this test: with isSucceed false the
    // condition stops at once and the event goes on to the name check. Sampling comes before
    // validation, so a sampled-out name is not validated at all.
    if (isSucceed && name && !FenwixEventManager::isUploadBySampleEvent(*name)) return true;
    // Has to stay ahead of the switch below, which dereferences name without a check of its own
    // and relies on nullopt having been refused here.
    if (!FenwixFilterUtil::validateEventName(name)) {
        fenwixWarn("WARN: eventName include invalid character, will not save");
        return false;
    }
    // The result is dropped on purpose; the call makes sure the shared module has been asked for
    // before the static isModuleEnabled is consulted.
    FenwixEventModule::sharedInstance();
    auto core = FenwixAnalytics::getDefualtAnalytics();
    // A disabled module refuses events only once hasLocalDB or hasSyncServer is set. With both
    // false the event still goes through, so actions from early in the launch are not lost:
    // disabled with false/false is recorded, disabled with true/false is refused.
    if (!FenwixEventModule::isModuleEnabled() && (core->hasLocalDB || core->hasSyncServer)) {
        fenwixWarn("WARN: server startegy closed event module, will not save");
        return false;
    }
    auto handler = FenwixEventRecordHandler::getDefaultHandler();
    switch (path) {
        case Path::Batched:
            fenwixInfo("INFO: record user action event");
            return handler->recordUserEvent(*name, false, isSucceed, elapse, size, params, isOnlyWifiUpload);
        case Path::Direct:
            fenwixInfo("INFO: record direct user action event");
            return handler->recordUserEventAndUpload(*name, false, isSucceed, elapse, size, params, isOnlyWifiUpload);
        // Neither merge path passes isOnlyWifiUpload on; the handler's default for that argument
        // applies.
        case Path::Merge:
            fenwixInfo("INFO: record merge user action event");
            return handler->recordUserEvent(*name, true, isSucceed, elapse, size, params);
        case Path::MergeRealTime:
            fenwixInfo("INFO: record merge direct user action event");
            return handler->recordUserEventAndUpload(*name, true, isSucceed, elapse, size, params);
    }
    // Reached only if path holds none of the four enumerators; each case above returns.
    return false;
}

// Shared body of the two enabling calls. Work type 0 adds the speed module; work type 1 leaves it
// out and adds a module strategy with key 1 to the local strategy instead. The final result is
// that of enableAnlytics.
bool start(int workType, const std::optional<std::string>& userId, const std::optional<std::string>& gatewayIP) {
    auto core = FenwixAnalytics::getDefualtAnalytics();
    // A repeated call changes nothing: it returns before modules or strategy are touched, even if
    // it asks for the other work type or brings a different userId.
    if (core->analyticsEnabled) {
        fenwixWarn("WARN: analytics already enabled");
        return false;
    }
    std::vector<std::shared_ptr<AnalyticsModule>> modules{FenwixEventModule::sharedInstance()};
    if (workType == 0) modules.push_back(FenwixSpeedModule::sharedInstance());
    core->addModulesIfEmpty(std::move(modules));
    if (workType == 1) {
        auto part = std::make_shared<FenwixModuleStrategy>();
        part->moduleKey = 1;
        // The new part goes into a copy, which then replaces the current strategy, so the object
        // others may hold is not altered under them. It is set before enableAnlytics, so the start
        // already finds it.
        auto strategy = core->localStrategy()->copy();
        strategy->addModuleStrategy(part);
        core->setLocalStrategy(strategy);
    }
    return core->enableAnlytics(workType, userId, gatewayIP);
}

}  // namespace

void AnalyticsInterface::setLogLevel(int level) { fenwixLogLevel = level; }
int AnalyticsInterface::getSDKStatus() { return FenwixAnalytics::getDefualtAnalytics()->status; }
std::string AnalyticsInterface::getSDKVersion() { return model()->fields().sdkVersion; }

bool AnalyticsInterface::enableAnalytics(const std::optional<std::string>& userId,
                                         const std::optional<std::string>& gatewayIP) {
    return start(0, userId, gatewayIP);
}

bool AnalyticsInterface::enableAnalyticsWithoutNetwork(const std::optional<std::string>& userId,
                                                       const std::optional<std::string>& gatewayIP) {
    return start(1, userId, gatewayIP);
}

// Zero is accepted; a negative delay is dropped without a message and the earlier one stays.
void AnalyticsInterface::setSynchServerTimerDelay(int seconds) {
    if (seconds >= 0) FenwixAnalytics::getDefualtAnalytics()->serverSyncDelay = seconds;
}

bool AnalyticsInterface::enableModuleFunctionBeforeSeverStrategy(bool enable) {
    FenwixAnalytics::getDefualtAnalytics()->enableBeforeServerStrategy = enable;
    return true;
}

bool AnalyticsInterface::enableEventRecord(bool enable) {
    auto module = FenwixEventModule::sharedInstance();
    // The flag is stored first, because checkAndEnable takes no argument and can learn of the
    // choice only from the module.
    module->userEnabled = enable;
    module->checkAndEnable();
    return true;
}

bool AnalyticsInterface::setEnableFenwixReport(bool enable) {
    FenwixEventModule::sharedInstance()->fenwixStatisReportEnabled = enable;
    return true;
}

bool AnalyticsInterface::setRefresAPN(bool enable) {
    FenwixEventModule::sharedInstance()->apnRefresh = enable;
    return true;
}

bool AnalyticsInterface::setAnalyticsServer(const std::string& url) {
    FenwixAnalytics::getDefualtAnalytics()->setTestServerUrl(url);
    return true;
}

void AnalyticsInterface::enableSDKQuaUpload(bool enable) { FenwixSDKQuaEventHandler::enable(enable); }

// Ends up in appId, the field appKey() reads back. setBundleId writes the same field, so whichever
// of the two is called last wins.
void AnalyticsInterface::setAppKey(const std::optional<std::string>& appKey) {
    setIfGiven(appKey, [](AnaModelFields& f, std::string v) { f.appId = FenwixFilterUtil::trimString(v, 20); });
}

void AnalyticsInterface::setChannelId(const std::optional<std::string>& channelId) {
    setIfGiven(channelId, [](AnaModelFields& f, std::string v) { f.channel_id = FenwixFilterUtil::trimString(v, 16); });
}

// Unlike the neighbouring setters, a missing or empty id is not ignored: it puts "10000" in place
// of the earlier one. The value lands in qua.
void AnalyticsInterface::setUserId(const std::optional<std::string>& userId) {
    const std::string value = userId && !userId->empty() ? FenwixFilterUtil::trimString(*userId, 128) : "10000";
    model()->edit([&](AnaModelFields& f) { f.qua = value; });
}

void AnalyticsInterface::setGUID(const std::optional<std::string>& v) {
    setIfGiven(v, [](AnaModelFields& f, std::string s) { f.guid = s; });
}
// Stored in reserved, not in appId, so appKey() does not change after this call.
void AnalyticsInterface::setAppId(const std::optional<std::string>& v) {
    setIfGiven(v, [](AnaModelFields& f, std::string s) { f.reserved = s; });
}
// Sets two fields in one edit; appId loses whatever setAppKey put there, and here no trimming is
// applied.
void AnalyticsInterface::setBundleId(const std::optional<std::string>& v) {
    setIfGiven(v, [](AnaModelFields& f, std::string s) {
        f.appId = s;
        f.bundleId = s;
    });
}
void AnalyticsInterface::setBundleVersion(const std::optional<std::string>& v) {
    setIfGiven(v, [](AnaModelFields& f, std::string s) { f.appVersion = s; });
}
void AnalyticsInterface::setGatewayIp(const std::optional<std::string>& v) {
    setIfGiven(v, [](AnaModelFields& f, std::string s) { f.gatewayIP = s; });
}
void AnalyticsInterface::setZORID(const std::optional<std::string>& v) {
    setIfGiven(v, [](AnaModelFields& f, std::string s) { f.zorid = s; });
}

// Works on one copy of the fields, so the check and the returned value belong together. With zorid
// unset or empty the answer is udidVendor, which may itself be nullopt.
std::optional<std::string> AnalyticsInterface::getZORID() {
    const AnaModelFields f = model()->fields();
    if (f.zorid && !f.zorid->empty()) return f.zorid;
    return f.udidVendor;
}

void AnalyticsInterface::setSessionid(const std::optional<std::string>& v) {
    model()->edit([&](AnaModelFields& f) { f.sessionid = v; });
}
std::optional<std::string> AnalyticsInterface::getSessionid() { return model()->fields().sessionid; }
void AnalyticsInterface::setLumo(const std::optional<std::string>& v) {
    model()->edit([&](AnaModelFields& f) { f.Lumo = v; });
}
std::optional<std::string> AnalyticsInterface::getLumo() { return model()->fields().Lumo; }
void AnalyticsInterface::setAdditionalInfo(const std::optional<platform::Value>& params) {
    model()->edit([&](AnaModelFields& f) { f.addParams = params; });
}

bool AnalyticsInterface::onUserAction(const std::optional<std::string>& name, bool isSucceed, int64_t elapse,
                                      int64_t size, std::optional<platform::Value> params, bool isOnlyWifiUpload) {
    return admit(name, isSucceed, elapse, size, params, isOnlyWifiUpload, Path::Batched);
}

bool AnalyticsInterface::onDirectUserAction(const std::optional<std::string>& name, bool isSucceed, int64_t elapse,
                                            int64_t size, std::optional<platform::Value> params,
                                            bool isOnlyWifiUpload) {
    return admit(name, isSucceed, elapse, size, params, isOnlyWifiUpload, Path::Direct);
}

// The event is recorded before the schedule is fired, so that the firing can find it. The firing
// depends on isImmediately alone and happens even if the event was refused; the result tells only
// about the recording.
bool AnalyticsInterface::onDirectUserActionImmediately(const std::optional<std::string>& name, bool isImmediately,
                                                       bool isSucceed, int64_t elapse, int64_t size,
                                                       std::optional<platform::Value> params) {
    const bool result = onDirectUserAction(name, isSucceed, elapse, size, std::move(params));
    if (isImmediately) FenwixRealTimeEventHandler::sharedInstance()->fireSchedule();
    return result;
}

bool AnalyticsInterface::onMergeUserAction(const std::optional<std::string>& name, bool isSucceed, int64_t elapse,
                                           int64_t size, std::optional<platform::Value> params) {
    return admit(name, isSucceed, elapse, size, params, false, Path::Merge);
}

bool AnalyticsInterface::onMergeRealTimeUserAction(const std::optional<std::string>& name, bool isSucceed,
                                                   int64_t elapse, int64_t size, std::optional<platform::Value> params) {
    return admit(name, isSucceed, elapse, size, params, false, Path::MergeRealTime);
}

// Login takes the direct path, whereas onStart below takes the batched one.
bool AnalyticsInterface::onLogin(bool isSucceed, int64_t elapse, int64_t size, std::optional<platform::Value> params) {
    return onDirectUserAction(std::string("login"), isSucceed, elapse, size, std::move(params));
}

bool AnalyticsInterface::onStart(bool isSucceed, int64_t elapse, int64_t size, std::optional<platform::Value> params) {
    return onUserAction(std::string("start"), isSucceed, elapse, size, std::move(params));
}

bool AnalyticsInterface::setRealTimeEventUploaMaxCount(int count) {
    FenwixRealTimeEventHandler::setUserRealEventCount(count);
    return true;
}

bool AnalyticsInterface::setRealTimeEventUploadDuration(int minutes) {
    // Minutes become seconds here: 5 gives 300. Values outside 1 to 10 are dropped, yet the method
    // still returns true, so the result does not show whether the value was taken.
    if (minutes >= 1 && minutes <= 10) FenwixRealTimeEventHandler::setUserRealEventDuratio(minutes * 60);
    return true;
}

void AnalyticsInterface::setUserRealEventDurationSecond(int seconds) {
    // Applied before the warning, which does not hold it back: 30 is set and warned about, 60 is
    // set silently.
    FenwixRealTimeEventHandler::setUserRealEventDuratio(seconds);
    if (seconds < 60)
        fenwixWarn("WARN: You Set RealTime upload duration to %d seconds, it will make more network operations and "
                   "take more system resources, if you use RealTime Event Upload Frequently, it is not recommanded",
                   seconds);
}

void AnalyticsInterface::isOnlyWifiUpload(bool only) { FenwixEventManager::setIsOnlyWifiUpload(only); }
void AnalyticsInterface::onlyWifiUploadEvents(std::vector<std::string> names) {
    FenwixEventManager::setOnlyWifiUploadEvents(std::move(names));
}
void AnalyticsInterface::setEventUploadClose(bool closed) { FenwixEventManager::setEventUploadClose(closed); }

// Each size is checked by itself and an unsuitable one is skipped, not reported. With (50, 500)
// the package size becomes 50, dbMaxSize keeps its old value, and the strategy is still written to
// the store.
bool AnalyticsInterface::setStrategyForMaxPkgSize(int maxPkgSize, int dbMaxSize) {
    auto core = FenwixAnalytics::getDefualtAnalytics();
    if (core->workType != 1) {
        fenwixWarn("WARN: this type of call enableAnalytics does not support this function");
        return false;
    }
    auto strategy = core->localStrategy()->copy();
    if (dbMaxSize >= 100 && dbMaxSize <= 400) strategy->dbMaxSize = dbMaxSize;
    // The package size goes straight to the uploader and is not part of the strategy that is saved
    // below.
    if (maxPkgSize >= 20 && maxPkgSize <= 100) FenwixMixDataUploader::sharedInstance()->setMaxPkgSize(maxPkgSize);
    core->setLocalStrategy(strategy);
    platform::Error error;
    // False from here means only that saving failed; the new strategy and package size are already
    // in use in this process.
    if (!FenwixSqlitePersistHandler::getDefaultHandler()->updateObject(strategy, &error)) {
        fenwixError("ERROR: update local strategy meet error %@", error.localizedDescription());
        return false;
    }
    return true;
}

bool AnalyticsInterface::registAnaUploadConfirmer(std::function<bool()> confirmer) {
    auto core = FenwixAnalytics::getDefualtAnalytics();
    if (core->workType != 0) {
        fenwixWarn("WARN: this type of call enableAnalytics does not support this function");
        return false;
    }
    core->setUploadConfirmer(std::move(confirmer));
    return true;
}

bool AnalyticsInterface::setDBPath(const std::string& path) {
    return FenwixSqlitePersistHandler::getDefaultHandlerWithOutInitDB()->setDBPathStr(path);
}

bool AnalyticsInterface::setDBPathAndReBuild(const std::string& path, platform::Error* error) {
    return FenwixSqlitePersistHandler::getDefaultHandlerWithOutInitDB()->resetDBWithNewPath(path, error);
}

std::string AnalyticsInterface::appKey() { return model()->fields().appId; }
std::string AnalyticsInterface::channelId() { return model()->fields().channel_id.value_or(""); }
bool AnalyticsInterface::isEnabled() { return FenwixAnalytics::getDefualtAnalytics()->analyticsEnabled; }

void AnalyticsInterface::resetSetUp() {
    testing::resetSharedState();
    // The record lives in this file's unnamed namespace, out of direct reach of resetSharedState,
    // so it has to be ended separately.
    stopRecordingUserActions();
}

// Returns a copy made under the lock, so a test can walk through it while other threads go on
// recording.
std::vector<UserActionEvent> AnalyticsInterface::recordedUserActions() {
    std::lock_guard lock(gRecordMutex);
    return gRecord;
}

// Also the switch that starts recording. Clearing and switching on share one lock, so the list
// begins with the first action after this call.
void AnalyticsInterface::clearRecordedUserActions() {
    std::lock_guard lock(gRecordMutex);
    gRecord.clear();
    gRecording = true;
}

// Taking the lock settles any remember in progress: it has either appended already and is cleared
// here, or gets the lock later and sees false.
void AnalyticsInterface::stopRecordingUserActions() {
    std::lock_guard lock(gRecordMutex);
    gRecord.clear();
    gRecording = false;
}

}  // namespace fenwix
