/*
 * Runs the analytics SDK's start-up and passes the application's life-cycle to its modules, one of
 * which records events. enableAnlytics stores the settings and queues initLocalService, which in
 * work type 0 loads the stored strategy, switches the modules to match it, tells them once that
 * the application started, asks the server for a strategy and begins to observe foreground and
 * background notifications. Both singletons sit behind their own global mutex, while the module's
 * on/off flag is a global atomic. Launch events draw on two shared models, so the device facts
 * have to be collected before the first one is recorded.
 */
#include "sdk/fenwix/FenwixAnalytics.h"

#include "platform/core/NeverDestroyed.h"
#include "platform/device/DeviceFacts.h"
#include "platform/locale/Locale.h"
#include "platform/runtime/DispatchQueue.h"
#include "sdk/fenwix/FenwixBatched.h"
#include "sdk/fenwix/FenwixEventRecord.h"
#include "sdk/fenwix/FenwixHeartBeat.h"
#include "sdk/fenwix/FenwixLog.h"
#include "sdk/fenwix/FenwixMixUpload.h"
#include "sdk/fenwix/FenwixModel.h"
#include "sdk/fenwix/FenwixNetFlow.h"
#include "sdk/fenwix/FenwixRealTime.h"
#include "sdk/fenwix/FenwixSettings.h"
#include "sdk/fenwix/FenwixStrategy.h"
#include "sdk/fenwix/FenwixZorid.h"

namespace fenwix {

namespace {
// Guards only the pointer to the core; the core's own state has mutex_ and dataMutex_.
std::mutex gCoreMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<FenwixAnalytics>> gCoreHeld;
std::shared_ptr<FenwixAnalytics>& gCore = gCoreHeld.value;
std::mutex gModuleMutex;
platform::NeverDestroyed<std::shared_ptr<FenwixEventModule>> gEventModuleHeld;
std::shared_ptr<FenwixEventModule>& gEventModule = gEventModuleHeld.value;
// Kept outside the module so that isModuleEnabled needs neither a lock nor an instance. That is
// also why FenwixEventModule::resetShared has to clear it: a new module would otherwise start out
// reported as enabled.
std::atomic<bool> gEventModuleEnabled{false};

constexpr const char* kDidEnterBackground = "UIApplicationDidEnterBackgroundNotification";
constexpr const char* kWillEnterForeground = "UIApplicationWillEnterForegroundNotification";
}  // namespace

// ---- core ----

std::shared_ptr<FenwixAnalytics> FenwixAnalytics::getDefualtAnalytics() {
    // The constructor runs with gCoreMutex held, and the mutex is not recursive, so nothing the
    // constructor calls may ask for the shared core.
    std::lock_guard lock(gCoreMutex);
    if (!gCore) gCore = std::make_shared<FenwixAnalytics>();
    return gCore;
}

void FenwixAnalytics::resetShared() {
    // Declared outside the locked block, so that if this was the last reference the destructor,
    // which calls into the notification center, runs after gCoreMutex is released.
    std::shared_ptr<FenwixAnalytics> old;
    {
        std::lock_guard lock(gCoreMutex);
        old = std::move(gCore);
    }
}

FenwixAnalytics::FenwixAnalytics() : localStrategy_(std::make_shared<FenwixLocalStrategy>()) {}

FenwixAnalytics::~FenwixAnalytics() {
    for (const auto& token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

std::shared_ptr<FenwixLocalStrategy> FenwixAnalytics::localStrategy() const {
    std::lock_guard lock(dataMutex_);
    return localStrategy_;
}

void FenwixAnalytics::setLocalStrategy(std::shared_ptr<FenwixLocalStrategy> strategy) {
    std::lock_guard lock(dataMutex_);
    localStrategy_ = std::move(strategy);
}

// Returns a copy of the list, so callers loop over the modules without holding dataMutex_ and a
// module may call back into the core's accessors.
std::vector<std::shared_ptr<AnalyticsModule>> FenwixAnalytics::anaModules() const {
    std::lock_guard lock(dataMutex_);
    return anaModules_;
}

void FenwixAnalytics::addModulesIfEmpty(std::vector<std::shared_ptr<AnalyticsModule>> modules) {
    std::lock_guard lock(dataMutex_);
    if (anaModules_.empty()) anaModules_ = std::move(modules);
}

std::optional<std::string> FenwixAnalytics::testServerUrl() const {
    std::lock_guard lock(dataMutex_);
    return testServerUrl_;
}

void FenwixAnalytics::setTestServerUrl(std::string url) {
    std::lock_guard lock(dataMutex_);
    testServerUrl_ = std::move(url);
}

std::function<bool()> FenwixAnalytics::uploadConfirmer() const {
    std::lock_guard lock(dataMutex_);
    return uploadConfirmer_;
}

void FenwixAnalytics::setUploadConfirmer(std::function<bool()> confirmer) {
    std::lock_guard lock(dataMutex_);
    uploadConfirmer_ = std::move(confirmer);
}

// Returns true before the start-up work has run; status shows how far it got: 1 here, then 2 or 4
// from initLocalService. The core must be owned by a shared_ptr, because shared_from_this is
// called here.
bool FenwixAnalytics::enableAnlytics(int type, const std::optional<std::string>& uin,
                                     const std::optional<std::string>& gatewayIP) {
    status = 1;
    analyticsEnabled = true;
    workType = type;
    // A missing or empty uin becomes "10000", whereas a missing or empty gatewayIP leaves the
    // model's present value alone.
    FenwixAnaModel::getDefualtFenwixAnaModel()->edit([&](AnaModelFields& f) {
        f.qua = uin && !uin->empty() ? *uin : "10000";
        if (gatewayIP && !gatewayIP->empty()) f.gatewayIP = *gatewayIP;
    });
    // The queued block holds a strong reference, so the core outlives a resetShared that comes
    // before the block runs.
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self] { self->initLocalService(); });
    return true;
}

bool FenwixAnalytics::initLocalService() {
    const auto modules = anaModules();
    // Work type 1 only switches the modules on: no stored strategy is read, no server query is
    // started and no life-cycle observer is registered.
    if (workType == 1) {
        for (const auto& m : modules) m->checkAndEnable();
        status = 2;
        return true;
    }
    if (workType != 0) {
        status = 4;
        return true;
    }
    // The factory for type 210 is registered before fetchCommonStrategyFormDB asks the database
    // for an object of that type.
    FenwixPersistObjectRegister::sharedInstance()->registPersisteObjectType(
        [] { return std::make_shared<FenwixLocalStrategy>(); }, 210);
    FenwixProtocolDataRegister::sharedInstance()->registResponseObjectType(
        [] { return std::make_shared<FenwixLocalStrategy>(); }, 101);
    FenwixLocalDataRecordInterface::setPersistListener(FenwixMixDataUploader::sharedInstance());
    // Set before the modules hear of the start, since the event module's appStarted uses
    // hasLocalDB to tell a switched-off module from one that is still undecided.
    hasLocalDB = fetchCommonStrategyFormDB();
    if (hasLocalDB && enableBeforeServerStrategy) {
        for (const auto& m : modules) m->checkAndEnable();
        status = 2;
        fenwixInfo("INFO: Analytics initialed with local strategy");
    }
    bool tell = false;
    {
        // The exchange lets one caller through even if initLocalService runs again or on two
        // threads. The lock is dropped before the modules are called.
        std::lock_guard lock(mutex_);
        tell = !std::exchange(modulesToldOfStart_, true);
    }
    if (tell)
        for (const auto& m : modules) m->appStarted();
    // With a stored strategy in force the query can wait for serverSyncDelay; without one, or with
    // a delay of 0, it starts at once.
    if (hasLocalDB && serverSyncDelay >= 1) {
        std::weak_ptr<FenwixAnalytics> weak = shared_from_this();
        platform::DispatchQueue::global()->after(serverSyncDelay.load(), [weak] {
            // Only for the core that asked (a reset in between forgets the query).
            if (auto self = weak.lock(); self && self == getDefualtAnalytics())
                FenwixStrategyQueryHandler::sharedInstance()->startStrategyQuery();
        });
    } else {
        FenwixStrategyQueryHandler::sharedInstance()->startStrategyQuery();
    }
    registObserver();
    return true;
}

bool FenwixAnalytics::fetchCommonStrategyFormDB() {
    platform::Error error;
    auto stored = std::dynamic_pointer_cast<FenwixLocalStrategy>(
        FenwixSqlitePersistHandler::getDefaultHandler()->getObjectByType(210, &error));
    // Null covers both nothing stored and an object of another class, since the cast fails for the
    // latter. Only a non-zero error code is logged, so a first run without a stored strategy stays
    // quiet.
    if (!stored) {
        if (error.code()) fenwixError("ERROR: gor exp when fetchCommonStrategyFormDB %@", error.localizedDescription());
        return false;
    }
    // Runs before the strategy is published, so other threads do not see the object while it is
    // still being checked.
    stored->checkSafe();
    setLocalStrategy(stored);
    applyStrategyToModules(stored);
    return true;
}

void FenwixAnalytics::registObserver() {
    std::lock_guard lock(dataMutex_);
    // Makes repeated calls harmless: a second start would otherwise have each notification handled
    // twice.
    if (!observers_.empty()) return;
    // The observers hold the core weakly. The destructor is what removes them, so a strong capture
    // could keep the core alive and the removal from happening.
    std::weak_ptr<FenwixAnalytics> weak = shared_from_this();
    auto& center = platform::NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(kWillEnterForeground, nullptr, nullptr, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->appResumed();
    }));
    observers_.push_back(center.addObserver(kDidEnterBackground, nullptr, nullptr, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->appEnterBackground();
    }));
}

void FenwixAnalytics::appResumed() {
    std::lock_guard lock(mutex_);
    FenwixAppUsageEventReporter::setInBackground(false);
    fenwixInfo("INFO: #########Analytics appResumed ");
    const int64_t now = FenwixDeviceUtil::nowMillis();
    // Updated on every return to the foreground, even when the 30-second test below fails, so the
    // gap is measured from the previous return and not from the last one that was acted on.
    const int64_t previous = std::exchange(lastForeground_, now);
    auto model = FenwixAnaModel::getDefualtFenwixAnaModel();
    const int64_t last = model->lastRecordTime;
    // A lastRecordTime of 0 means no start point yet, and a clock set back gives a negative
    // difference; neither is added. With last at 50,000 and now at 80,000, appUseTime grows by
    // 30,000 ms. The background handler adds its interval to appAvaTime as well.
    if (last >= 1 && now - last >= 1) FenwixModel::getDefualtFenwixAnaModel()->appUseTime += now - last;
    model->lastRecordTime = now;
    // Limits strategy checks and launch events when the user switches back and forth. Returns at
    // 100,000, 120,000 and 155,000 ms give gaps of 20,000, which is skipped, and 35,000, which
    // passes. The first return passes because lastForeground_ starts at 0.
    if (now - previous >= 30000) {
        FenwixStrategyQueryHandler::sharedInstance()->checkStrategyQuery(FenwixDeviceUtil::nowSeconds());
        for (const auto& m : anaModules()) m->appResumed();
    }
}

void FenwixAnalytics::appEnterBackground() {
    std::lock_guard lock(mutex_);
    FenwixAppUsageEventReporter::setInBackground(true);
    fenwixInfo("INFO: #########Analytics appEnterBackground ");
    const int64_t now = FenwixDeviceUtil::nowMillis();
    auto model = FenwixAnaModel::getDefualtFenwixAnaModel();
    const int64_t last = model->lastRecordTime;
    if (now - last >= 1) {
        auto runtime = FenwixModel::getDefualtFenwixAnaModel();
        runtime->appAvaTime += now - last;
        runtime->appUseTime += now - last;
    }
    // Restarts the interval, so the next handler counts from here and no stretch of time is added
    // twice.
    model->lastRecordTime = now;
    model->persistAllKey();
    for (const auto& m : anaModules()) m->appEnterBack();
    // Comes after the modules, which may still record something on their way to the background, as
    // the event module does with its exit event.
    FenwixLocalDataRecordInterface::sharedInstance()->flushObjectsToDB();
}

// ---- event module ----

std::shared_ptr<FenwixEventModule> FenwixEventModule::sharedInstance() {
    // The constructor runs under this non-recursive mutex, so code called from it must not ask for
    // sharedInstance.
    std::lock_guard lock(gModuleMutex);
    if (!gEventModule) gEventModule = std::make_shared<FenwixEventModule>();
    return gEventModule;
}

void FenwixEventModule::resetShared() {
    std::shared_ptr<FenwixEventModule> old;
    {
        std::lock_guard lock(gModuleMutex);
        old = std::move(gEventModule);
        gEventModuleEnabled = false;
    }
    // Done after gModuleMutex is released, because stopping the timer takes the module's own
    // mutex_; the two locks are not nested here.
    if (old) old->stopRefreshNetInfoTimer();
}

bool FenwixEventModule::isModuleEnabled() { return gEventModuleEnabled.load(); }

FenwixEventModule::FenwixEventModule() {
    // A built-in strategy, switched on and pointing at the default address, lets the module work
    // before any stored or received one replaces it through setModuleStrategy.
    auto part = std::make_shared<FenwixModuleStrategy>();
    part->moduleKey = 1;
    part->onOff = true;
    part->uploadUrl = FenwixSettings::current().defaultEventUrl();
    moduleStrategy_ = std::move(part);
    registerEventRecordTypes();
    FenwixZoridSyncHandler::registerBodies();
}

std::shared_ptr<FenwixModuleStrategy> FenwixEventModule::moduleStrategy() const {
    std::lock_guard lock(strategyMutex_);
    return moduleStrategy_;
}

void FenwixEventModule::setModuleStrategy(std::shared_ptr<FenwixModuleStrategy> strategy) {
    std::lock_guard lock(strategyMutex_);
    moduleStrategy_ = std::move(strategy);
}

bool FenwixEventModule::closedByServer() const {
    // While the module is off and neither flag is set, the start is still undecided. The answer is
    // then false, so appStarted can still record the launch event.
    if (isModuleEnabled()) return false;
    auto core = FenwixAnalytics::getDefualtAnalytics();
    return core->hasLocalDB || core->hasSyncServer;
}

bool followModuleSwitch(const AnalyticsModule& module, bool userEnabled, const std::function<void()>& enable,
                        const std::function<void()>& disable) {
    const auto strategy = module.moduleStrategy();
    const bool wanted =
        FenwixAnalytics::getDefualtAnalytics()->analyticsEnabled && userEnabled && strategy && strategy->onOff;
    // A module already in the wanted state gets neither callback, so repeated checks do not
    // restart its tasks. A null strategy counts as switched off.
    if (wanted == module.isEnabled()) return false;
    wanted ? enable() : disable();
    return true;
}

bool FenwixEventModule::checkAndEnable() {
    // Held across the whole switch, so two checks cannot enable and disable at once. The mutex is
    // recursive because enableModule reaches initFenwixProperties, which locks it again.
    std::lock_guard lock(mutex_);
    return followModuleSwitch(*this, userEnabled, [this] { enableModule(); }, [this] { disableModule(); });
}

void FenwixEventModule::enableModule() {
    const int type = FenwixAnalytics::getDefualtAnalytics()->workType;
    // Type 0 gives full buffers to the uploader, type 1 hands them back to the event handler
    // itself. Other types get no listener here but still reach the timer and the flag below.
    if (type == 0) {
        FenwixRealTimeEventHandler::sharedInstance()->setMaxSizeDataListener(
            FenwixRealTimeEventUploader::sharedInstance());
        if (FenwixAnalytics::getDefualtAnalytics()->sdkMonitorEnabled) {
            fenwixInfo("INFO: Analytics EventModule： init net flow monitor");
            FenwixNetFlowRecorder::sharedInstance()->enable(true);
            FenwixNetFlowEventRecorder::sharedInstance()->enable(true);
        }
        if (fenwixStatisReportEnabled) {
            FenwixAppUsageEventReporter::sharedInstance()->startAppUsageReportTask();
            FenwixHearBeatUploader::sharedInstance()->nextTryHeartbeat();
        }
        initFenwixProperties();
    } else if (type == 1) {
        FenwixRealTimeEventHandler::sharedInstance()->setMaxSizeDataListener(
            FenwixRealTimeEventHandler::sharedInstance());
    }
    if (apnRefresh) startRefreshNetfnfoTimer();
    // Set last, so threads that poll isModuleEnabled see the module as on only after its listeners
    // and tasks are in place. disableModule clears the flag first for the same reason.
    gEventModuleEnabled = true;
    fenwixInfo("INFO: event record module is enabled");
}

void FenwixEventModule::disableModule() {
    gEventModuleEnabled = false;
    if (fenwixStatisReportEnabled) {
        FenwixAppUsageEventReporter::sharedInstance()->stopAppUsageTask();
        FenwixHearBeatUploader::sharedInstance()->stopHeartBeatTask();
    }
    if (apnRefresh) stopRefreshNetInfoTimer();
    fenwixInfo("INFO: event record module is disabled");
}

bool FenwixEventModule::isFirstUsage() {
    auto v = FenwixAnaModel::getDefualtFenwixAnaModel()->getKey("crix_not_first_usage");
    // A missing key, a value that is not a boolean and a stored false all count as first use; only
    // a stored true does not.
    return !(v && v->boolIf() && *v->boolIf());
}

void FenwixEventModule::initFenwixProperties() {
    // Returns without setting propertiesInited_, so a later call can still collect the facts once
    // reporting is switched on.
    if (!fenwixStatisReportEnabled) return;
    std::lock_guard lock(mutex_);
    if (propertiesInited_) return;
    auto model = FenwixAnaModel::getDefualtFenwixAnaModel();
    auto runtime = FenwixModel::getDefualtFenwixAnaModel();
    // Read before the key is written: the other order would make every start look like a repeated
    // one.
    const bool first = isFirstUsage();
    if (first) model->setKey("crix_not_first_usage", platform::Value(true));
    runtime->isnew = first;
    runtime->isNewWithVer = model->isNewWithVersion();
    const std::string locale = platform::Locale::current().identifier();
    // "en_US" gives language "en" and country "US". "de" has no underscore, so find returns npos,
    // the whole string becomes the language and the country stays empty. At most two characters
    // are kept for the country, which cuts off anything that follows it.
    const std::string language = locale.substr(0, locale.find('_'));
    const size_t sep = locale.find('_');
    const std::string country = sep == std::string::npos ? "" : locale.substr(sep + 1, 2);
    FenwixBundleUtil::fillMissingIdentifiers(true, true);
    // The shift divides by 1,048,576, so 4,294,967,296 becomes 4096.
    const int64_t ramSize = platform::DeviceFacts::physicalMemory() >> 20;
    const double total = FenwixDeviceUtil::getTotalSpace();
    // Divides by 1024 three times and drops the fraction: 256,000,000,000 becomes 238. A total of
    // zero or less is stored as 0.
    const int64_t romSize = total > 0 ? static_cast<int64_t>(total / 1024 / 1024 / 1024) : 0;
    const bool reet = FenwixDeviceUtil::isReet();
    // All facts are gathered beforehand, so the edit only assigns. An empty country or language
    // leaves the earlier value in place.
    model->edit([&](AnaModelFields& f) {
        if (!country.empty()) f.country = country;
        if (!language.empty()) f.language = language;
        f.ramSize = ramSize;
        f.romSize = romSize;
        f.isReet = reet;
    });
    if (apnRefresh) {
        runtime->setApn(FenwixNetworkUtil::getAPN());
        fenwixInfo("INFO:  apn %@", runtime->apn());
        // Network type and carrier are looked up only while still empty, whereas the next lookup
        // replaces its value whenever it returns one.
        if (runtime->networkType().empty())
            if (auto t = FenwixNetworkUtil::getMobileNetType()) runtime->setNetworkType(*t);
        if (runtime->mbCarrier().empty())
            if (auto c = FenwixNetworkUtil::getMobileNetCarries()) runtime->setMbCarrier(*c);
        if (auto imsi = FenwixNetworkUtil::getIMSI()) runtime->setImsi(*imsi);
        runtime->setWifiMac(std::to_string(FenwixNetworkUtil::getWifiMacAddress()));
        fenwixInfo("INFO:  mac : %@  wifimac :%@", runtime->macadd(), runtime->wifiMac());
    }
    propertiesInited_ = true;
}

void FenwixEventModule::startRefreshNetfnfoTimer() {
    std::weak_ptr<FenwixEventModule> weak = shared_from_this();
    platform::performOnMainThread([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        // Keeps a single timer even if the module is enabled several times. The test is made
        // inside the main-thread block under mutex_, where refreshTimer_ is also set.
        if (self->refreshTimer_) return;
        // The module owns the timer, so the timer's block holds the module weakly; a strong
        // capture would form a cycle.
        self->refreshTimer_ = platform::Timer::scheduled(60.0, true, [weak](platform::Timer&) {
            auto module = weak.lock();
            // Drops a tick while the previous lookup is still running, so slow lookups do not pile
            // up on the queue.
            if (!module || module->refreshing_.exchange(true)) return;
            // A strong capture this time: the module stays alive until refreshing_ is cleared.
            platform::DispatchQueue::global()->async([module] {
                FenwixModel::getDefualtFenwixAnaModel()->setApn(FenwixNetworkUtil::getAPN());
                module->refreshing_ = false;
            });
        });
    });
}

void FenwixEventModule::stopRefreshNetInfoTimer() {
    std::lock_guard lock(mutex_);
    if (refreshTimer_) refreshTimer_->invalidate();
    // startRefreshNetfnfoTimer tests this pointer, so it must be emptied for a later start to
    // create a new timer.
    refreshTimer_.reset();
}

void FenwixEventModule::appStarted() {
    if (closedByServer()) return;
    // Gives the foreground and background handlers of the core their first start point.
    FenwixAnaModel::getDefualtFenwixAnaModel()->lastRecordTime = FenwixDeviceUtil::nowMillis();
    if (!fenwixStatisReportEnabled) return;
    // With a stored strategy, getting past closedByServer means the module is enabled, and
    // enableModule has already collected the facts. Without one this is the first chance, and it
    // must precede the launch event that reports them.
    if (!FenwixAnalytics::getDefualtAnalytics()->hasLocalDB) initFenwixProperties();
    FenwixAppLaunchEventHandler::recordAppLaunchEvent(true);
    std::weak_ptr<FenwixEventModule> weak = shared_from_this();
    platform::DispatchQueue::global()->after(3.0, [weak] {
        // The block does nothing for a module that was replaced by resetShared during the delay.
        if (auto self = weak.lock(); self && self == sharedInstance())
            FenwixRealTimeEventHandler::sharedInstance()->fireSchedule();
    });
}

void FenwixEventModule::appResumed() {
    if (closedByServer()) return;
    if (!fenwixStatisReportEnabled) return;
    fenwixInfo("INFO: create applaunch event for app resume");
    FenwixAppLaunchEventHandler::recordAppLaunchEvent(false);
}

void FenwixEventModule::appEnterBack() {
    // The three saves here run even when the server has closed the module, so data already
    // collected is not dropped; only the exit event depends on the switches.
    FenwixRealTimeEventHandler::sharedInstance()->flushObjectsToDB();
    if (auto other = FenwixNetFlowRecorder::otherNotifier()) other->saveFlowData();
    FenwixAppUsageEventReporter::sharedInstance()->cacheCpuData();
    if (closedByServer()) return;
    if (!fenwixStatisReportEnabled) return;
    fenwixInfo("INFO: record app exit event");
    FenwixEventRecordHandler::getDefaultHandler()->recordUserEvent("crix_appexited", false, true, 0, 0, std::nullopt);
}

bool FenwixEventModule::uploadModuleHistoryData() {
    if (!isModuleEnabled()) return false;
    // Flushed first, so that records still in memory are in the database when the upload below
    // reads it.
    FenwixRealTimeEventHandler::sharedInstance()->flushObjectsToDB();
    if (!FenwixEventManager::isEventUploadClose()) FenwixMixDataUploader::sharedInstance()->doUpload();
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        // True for the first call on this instance only, which makes each run ask once regardless
        // of the stored time.
        first = !std::exchange(zoridAsked_, true);
    }
    const double last = FenwixZoridSyncHandler::sharedInstance()->lastZoridTime;
    // After the first call, asks again once 86,400 seconds have passed: with last at 1,000,000, a
    // call at 1,050,000 does not ask and one at 1,086,400 does.
    if (first || last == 0 || FenwixDeviceUtil::nowSeconds() - last >= 86400) FenwixZoridSyncHandler::requestZorid();
    return true;
}

std::vector<int> FenwixEventModule::getModuleUploadPersistTypes() const {
    if (!isModuleEnabled()) return {};
    return {2, 33, 32};
}

bool FenwixEventModule::isCpuReport() const {
    auto s = moduleStrategy();
    // Any non-zero value switches this on; a missing strategy counts as off.
    return s && s->detailInt("cpuMemOnOff") != 0;
}

bool FenwixEventModule::isNeedNewZorid() const {
    auto s = moduleStrategy();
    return s && s->detailInt("newzorid") != 0;
}

// ---- launch event ----

void FenwixAppLaunchEventHandler::recordAppLaunchEvent(bool cold) {
    auto core = FenwixAnalytics::getDefualtAnalytics();
    // The same test as closedByServer, repeated because this entry point is static and can be
    // called without going through the module.
    if (!FenwixEventModule::isModuleEnabled() && (core->hasLocalDB || core->hasSyncServer)) {
        fenwixWarn("WARN: server startegy closed event module, will not save");
        return;
    }
    FenwixEventRecordHandler::getDefaultHandler()->recordUserEventAndUpload(
        "crix_applaunched", false, true, 0, 0, platform::Value(createAppLaunchEventParam(cold)));
    auto runtime = FenwixModel::getDefualtFenwixAnaModel();
    // Cleared only after the parameters were built, so one launch event carries the "Y" marks and
    // later ones in the same run, such as those on resume, carry "N".
    runtime->isnew = false;
    runtime->isNewWithVer = false;
}

platform::Value::Dictionary FenwixAppLaunchEventHandler::createAppLaunchEventParam(bool cold) {
    // A copy of the stored fields, so the values taken from it belong to one moment even if
    // another thread edits the model meanwhile.
    const AnaModelFields m = FenwixAnaModel::getDefualtFenwixAnaModel()->fields();
    auto runtime = FenwixModel::getDefualtFenwixAnaModel();
    platform::Value::Dictionary p;
    // Leaves the key out altogether when the value is unset or empty, so the receiver never gets
    // an empty string for these keys.
    auto putNonEmpty = [&](const char* key, const std::optional<std::string>& v) {
        if (v && !v->empty()) p[key] = platform::Value(*v);
    };
    putNonEmpty("A1", m.guid);
    putNonEmpty("A3", m.zorid);
    putNonEmpty("A4", runtime->imsi());
    putNonEmpty("A6", runtime->macadd());
    if (m.country) p["A11"] = platform::Value(*m.country);
    if (m.language) p["A12"] = platform::Value(*m.language);
    p["A14"] = platform::Value(static_cast<long long>(m.romSize));
    putNonEmpty("A20", runtime->wifiMac());
    p["A21"] = platform::Value(runtime->isnew ? "Y" : "N");
    putNonEmpty("A33", runtime->networkType());
    p["A45"] = platform::Value(runtime->isNewWithVer ? "Y" : "N");
    p["A58"] = platform::Value(m.isReet ? "Y" : "N");
    // "Y" comes from appStarted and "N" from a return to the foreground.
    p["A63"] = platform::Value(cold ? "Y" : "N");
    return p;
}

}  // namespace fenwix
