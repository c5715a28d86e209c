/*
 * Runs the life of the crash SDK: switching it on and off, its start-up work, its strategy, its
 * daily summary and its reactions to foreground and background. enableModule installs the handlers
 * and queues startWork, which gathers process facts, loads the stored strategy, lets
 * checkAndEnable settle the state and then registers the observers. A strategy comes from the file
 * or through processStrategy, and either way its value map is applied when it has one. mutex_ is
 * taken again by nested calls on one thread, so it must be recursive; strategyMutex_ covers only
 * the strategy pointer and fetchMutex_ only its loading.
 */
#include "sdk/crix/CrixCrashModule.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/core/Clock.h"
#include "platform/core/NeverDestroyed.h"
#include "platform/core/Random.h"
#include "platform/device/DeviceFacts.h"
#include "platform/locale/Calendar.h"
#include "platform/locale/Locale.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Timer.h"
#include "sdk/crix/CrixBlockConfig.h"
#include "sdk/crix/CrixBlockMonitor.h"
#include "sdk/crix/CrixCapture.h"
#include "sdk/crix/CrixCrashHandler.h"
#include "sdk/crix/CrixFilePersistHandler.h"
#include "sdk/crix/CrixHandlers.h"
#include "sdk/crix/CrixLog.h"
#include "sdk/crix/CrixModel.h"
#include "sdk/crix/CrixSettings.h"
#include "sdk/crix/CrixSignals.h"

namespace crixsdk {

namespace {
std::mutex gMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<CrixCrashModule>> gModuleHeld;
std::shared_ptr<CrixCrashModule>& gModule = gModuleHeld.value;

std::optional<std::string> executableName() {
    char path[4096];
    // readlink returns a length and writes no terminator, so the string is built from n. The name
    // is what follows the last slash, "game" for /opt/app/game; with no slash rfind gives npos,
    // npos + 1 is 0, and the whole text stays.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::nullopt;
    const std::string full(path, static_cast<size_t>(n));
    return full.substr(full.rfind('/') + 1);
}

int64_t wholeSecondsMillis() { return static_cast<int64_t>(platform::Clock::now().secondsSince1970) * 1000; }
}  // namespace

std::shared_ptr<CrixCrashModule> CrixCrashModule::sharedInstance() {
    std::lock_guard lock(gMutex);
    if (!gModule) gModule = std::make_shared<CrixCrashModule>();
    return gModule;
}

void CrixCrashModule::resetShared() {
    std::shared_ptr<CrixCrashModule> old;
    {
        std::lock_guard lock(gMutex);
        old = std::move(gModule);
    }
    if (old) {
        old->closeDailySummaryInfodTimer();
        old->unregistObserver();
    }
}

CrixCrashModule::CrixCrashModule() {
    CrixProtocolDataRegister::sharedInstance()->registResponseObjectType(
        [] { return std::make_shared<CrixLocalStrategy>(); }, 510);
}

CrixCrashModule::~CrixCrashModule() {
    if (dailyTimer_) dailyTimer_->invalidate();
}

// Returns a copy of the pointer, so a caller keeps its strategy alive while processStrategy puts
// another in its place. checkAndEnable calls it with mutex_ held, so no code may take mutex_ while
// it holds strategyMutex_.
std::shared_ptr<CrixLocalStrategy> CrixCrashModule::localStrategy() const {
    std::lock_guard lock(strategyMutex_);
    return localStrategy_;
}

size_t CrixCrashModule::observerCount() const {
    std::lock_guard lock(mutex_);
    return observers_.size();
}

void CrixCrashModule::enableModule() {
    {
        std::lock_guard lock(mutex_);
        // The flag is set under the lock before the work starts, so of two simultaneous calls only
        // one goes on. The other returns at once, perhaps before the handlers are in.
        if (enabled_) return;
        enabled_ = true;
    }
    auto model = CrixModelBase::getDefualtAnaModel();
    model->startTime = wholeSecondsMillis();
    auto handler = CrixCrashHandler::sharedInstance();
    handler->installHandler();
    crixAlways("<Working>: sdk install signal handler %@, exception handler %@",
               std::string(CrixSigHandler::sharedInstance()->checkHandler() ? "success" : "failed"),
               std::string(CrixNSExpHandler::sharedInstance()->checkHandler() ? "success" : "failed"));
    handler->registCrashListerner(CrixCrashUploadHandler::sharedInstance());
    initDailySummaryInfoTimer();
    if (model->openudid().empty())
        if (auto udid = CrixBundleUtil::getAnaOpenUdid()) model->setOpenudid(*udid);
    if (auto zorid = CrixBundleUtil::getZorid()) model->zorid = *zorid;
    crixAlways("<Working>: sdk open udid: %@, zorid: %@", model->openudid(), model->zorid);
    // The queued block holds a strong reference, so the module lives until startWork ends.
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self] { self->startWork(); });
    platform::DispatchQueue::main()->after(5.0, [] { CrixBlockMonitorManager::sharedManager()->start(); });
}

void CrixCrashModule::startWork() {
    // exchange sets the flag and returns the former value in one step, so the work runs once for
    // each instance even if two threads arrive together.
    if (startWorkDone_.exchange(true)) {
        crixWarn("sdk crash module has been initialized");
        return;
    }
    initCrashProperties();
    fetchCrashStrategyFormDB();
    // hasLocalDB_ is tested rather than the result of the load, which is false when an earlier
    // call already loaded the strategy.
    if (hasLocalDB_) {
        auto strategy = localStrategy();
        if (strategy && strategy->queryEnable) {
            // Queued before checkAndEnable, so a module that the stored strategy keeps off still
            // asks for a newer one.
            std::weak_ptr<CrixCrashModule> weak = weak_from_this();
            platform::DispatchQueue::global()->after(2.0, [weak] {
                if (weak.lock()) CrixStrategyQueryHandler::sharedInstance()->startStrategyQuery();
            });
        }
        checkAndEnable();
        if (!enabled_) {
            crixWarn("sdk crash module is disable");
            return;
        }
        crixInfo("sdk crash module is enable");
        appCRIXStarted();
    } else {
        appCRIXStarted();
        CrixStrategyQueryHandler::sharedInstance()->startStrategyQuery();
    }
    started_ = true;
    registObserver();
    auto files = CrixFilePersistHandler::sharedInstance();
    files->loadAllDatas();
    files->deleteAllInvalidCrashes();
}

// Brings the module in line with the user's switch and the strategy. The result says whether the
// state changed, not whether the module is on: enabled and still wanted gives false, enabled and
// no longer wanted gives true after disableModule. A missing strategy counts as not wanted.
bool CrixCrashModule::checkAndEnable() {
    std::lock_guard lock(mutex_);
    auto strategy = localStrategy();
    const bool wanted = userEnabled && strategy && strategy->enable;
    if (enabled_) {
        if (wanted) return false;
        disableModule();
        return true;
    }
    if (!wanted) return false;
    enableModule();
    return true;
}

void CrixCrashModule::disableModule() {
    std::lock_guard lock(mutex_);
    if (!enabled_) {
        crixInfo("crash module already uninstalled");
        return;
    }
    enabled_ = false;
    CrixCrashHandler::sharedInstance()->uninstallHandler();
    closeDailySummaryInfodTimer();
    unregistObserver();
    crixInfo("crash module is disable");
}

void CrixCrashModule::applyValueMap(const StringMap& map) {
    if (auto it = map.find("queryInterval"); it != map.end()) {
        // atoi gives 0 for text that is no number, and anything below 1 leaves the interval alone.
        // Values from 1 to 28799 become 86400, so "600" ends up as 86400, while "43200" is taken
        // as it stands.
        int interval = std::atoi(it->second.c_str());
        if (interval >= 1) CrixStrategyQueryHandler::sharedInstance()->queryInterval = interval < 28800 ? 86400 : interval;
    }
    // Applied to a stored strategy too: in merge mode the records already sent are kept, and a new
    // process that forgot the mode would send them again.
    if (auto it = map.find("isMerge"); it != map.end())
        CrixCrashHandler::sharedInstance()->setExpMergeStrategy(it->second == "true");
}

bool CrixCrashModule::fetchCrashStrategyFormDB() {
    // The facade's install and the start-up work may both ask: one of them loads it.
    std::lock_guard lock(fetchMutex_);
    if (localStrategy()) return false;
    auto strategy = CrixFilePersistHandler::sharedInstance()->loadCommonStrategyFile();
    if (!strategy) return false;
    {
        std::lock_guard lock(strategyMutex_);
        localStrategy_ = strategy;
    }
    hasLocalDB_ = true;
    if (strategy->valueMap) applyValueMap(*strategy->valueMap);
    CrixBlockMonitorConfigManager::sharedManager()->updateStrategy(strategy->valueMap, false);
    return true;
}

// Takes over a strategy and returns false only for a null one. An equal strategy is not written to
// file again, but the block monitor still gets the held values. A changed enable flag takes effect
// only at the next checkAndEnable, which is not called here.
bool CrixCrashModule::processStrategy(const std::shared_ptr<CrixLocalStrategy>& strategy) {
    if (!strategy) return false;
    auto held = localStrategy();
    crixInfo("sdk got common strategy: %@", held ? held->debugDescription() : std::string("(null)"));
    if (strategy->isEqual(held.get())) {
        CrixBlockMonitorConfigManager::sharedManager()->updateStrategy(held->valueMap, true);
        return true;
    }
    {
        std::lock_guard lock(strategyMutex_);
        localStrategy_ = strategy;
    }
    hasLocalDB_ = true;
    if (strategy->valueMap) {
        applyValueMap(*strategy->valueMap);
        CrixBlockMonitorConfigManager::sharedManager()->updateStrategy(strategy->valueMap, true);
    }
    crixInfo("sdk got common strategy: %@", strategy->debugDescription());
    CrixFilePersistHandler::sharedInstance()->saveCommonStrategy(strategy);
    return true;
}

void CrixCrashModule::initCrashProperties() {
    std::lock_guard lock(mutex_);
    if (propertiesCollected_.exchange(true)) return;
    auto model = CrixModelBase::getDefualtAnaModel();
    const int64_t pid = platform::DeviceFacts::processId();
    if (pid >= 1) model->processId = pid;
    if (auto name = platform::DeviceFacts::processName(pid)) model->processName = *name;
    // The kernel's name of a process is cut at 15 bytes; the executable's file name is whole, and
    // it is what the image list and the crash log compare against.
    if (auto name = executableName()) model->processName = *name;
    const int64_t ppid = platform::DeviceFacts::parentProcessId();
    if (ppid >= 1) model->parentProcId = ppid;
    if (auto name = platform::DeviceFacts::processName(ppid)) model->parentProcName = *name;
    model->cpuArch = CrixDeviceUtil::getCPUArchName();
    model->diskSize = static_cast<int64_t>(CrixDeviceUtil::getTotalSpace());
    model->memSize = platform::DeviceFacts::physicalMemory();
    // "en_US": language, then country after the first separator.
    const std::string identifier = platform::Locale::current().identifier();
    const size_t cut = identifier.find_first_of("_-");
    // For "en_US@calendar=japanese" cut is 2, the language "en" and the country "US". The
    // two-character test below keeps a script such as Hans in zh_Hans_CN from passing as a
    // country; the model's country then stays as it was.
    if (cut != 0) model->language = identifier.substr(0, cut);
    if (cut != std::string::npos) {
        const std::string rest = identifier.substr(cut + 1);
        const std::string country = rest.substr(0, rest.find_first_of("_-@"));
        if (country.size() == 2) model->country = country;
    }
    CrixStackCollector::sharedInstance()->setProcName(model->processName);
    model->isReet = CrixDeviceUtil::isReet();
    if (model->osVerFloat >= 6.0f && model->idfv.empty())
        if (auto vendor = platform::DeviceFacts::vendorIdentifier()) {
            model->idfv = *vendor;
            crixInfo("sdk vendor udid: %@", model->idfv);
        }
}

void CrixCrashModule::registObserver() {
    std::lock_guard lock(mutex_);
    if (!observers_.empty()) return;
    // The closures stay with the notification center, so they hold weak references; strong ones
    // would keep the module alive until unregistObserver.
    std::weak_ptr<CrixCrashModule> weak = weak_from_this();
    auto& center = platform::NotificationCenter::defaultCenter();
    observers_.push_back(
        center.addObserver(kWillEnterForeground, nullptr, nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->appResumed();
        }));
    observers_.push_back(
        center.addObserver(kDidEnterBackground, nullptr, nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->appEnterBackground();
        }));
}

void CrixCrashModule::unregistObserver() {
    std::lock_guard lock(mutex_);
    for (const auto& token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    observers_.clear();
}

void CrixCrashModule::appResumed() {
    std::lock_guard lock(mutex_);
    crixInfo("#########Crix appResumed ");
    const int64_t now = CrixDeviceUtil::nowMillis();
    auto model = CrixModelBase::getDefualtAnaModel();
    model->resumeTime = now;
    model->lastRecordTime = now;
    const int64_t distance = now - lastResume_;
    lastResume_ = now;
    // The times are noted first, then the work is skipped if the last resume was under a second
    // ago. lastResume_ moves even then: after a resume at 5000, those at 5600 and 6300 have gaps
    // of 600 and 700 and are skipped, and one at 7400 does the work.
    if (distance < 1000) return;
    appCRIXResumed();
    CrixStrategyQueryHandler::sharedInstance()->checkStrategyQuery(double(now) / 1000.0);
}

void CrixCrashModule::appCRIXResumed() {
    checkAndUploadUserInfo();
    CrixSigHandler::sharedInstance()->checkHandler();
    CrixNSExpHandler::sharedInstance()->checkHandler();
}

void CrixCrashModule::appEnterBackground() {
    std::lock_guard lock(mutex_);
    crixInfo("######### appEnterBackground ");
    auto model = CrixModelBase::getDefualtAnaModel();
    const int64_t now = CrixDeviceUtil::nowMillis();
    model->backGroundTime = now;
    model->lastRecordTime = now;
    // A resumeTime of 0 means no resume yet, and the start time stands in for it.
    if (model->resumeTime == 0) model->resumeTime = model->startTime;
    model->persistAllKey();
    CrixFilePersistHandler::sharedInstance()->persistAllUserInfoDatas();
}

void CrixCrashModule::initDailySummaryInfoTimer() {
    std::lock_guard lock(mutex_);
    const platform::Date now = platform::Clock::now();
    // The delay runs to the end of the calendar day plus 1 to 600 seconds: at 23:50 that is 600
    // plus the random part, so 601 to 1200. The day's length comes from the calendar, because a
    // clock change makes it differ from 86400; without a range, 24 hours from now serves as
    // midnight.
    auto day = platform::Calendar::current().rangeOfUnit(platform::Calendar::Day, now);
    const double midnight = day ? day->start.secondsSince1970 + day->length : now.secondsSince1970 + 86400;
    const double delay = (midnight - now.secondsSince1970) + double(platform::Random::next32() % 600 + 1);
    // Closed before the new fields are set, because closing also resets dailyFireUptime_ to -1.
    closeDailySummaryInfodTimer();
    std::weak_ptr<CrixCrashModule> weak = weak_from_this();
    dailyTimer_ = platform::Timer::create(delay, false, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->insertDailySummaryInfo();
    });
    dailyFireUptime_ = platform::Clock::uptimeAfter(delay);
    platform::RunLoop::main()->addTimer(dailyTimer_, platform::RunLoop::kDefaultMode);
}

void CrixCrashModule::closeDailySummaryInfodTimer() {
    std::lock_guard lock(mutex_);
    if (dailyTimer_) dailyTimer_->invalidate();
    dailyTimer_.reset();
    dailyFireUptime_ = -1;
}

// Seconds until the daily timer is due, or -1 without one. It compares uptimes, so setting the
// wall clock does not change it: due at 500 with uptime 480 gives 20.
double CrixCrashModule::dailyTimerDelay() const {
    std::lock_guard lock(mutex_);
    return dailyFireUptime_ < 0 ? -1 : dailyFireUptime_ - platform::Clock::uptime();
}

void CrixCrashModule::insertDailySummaryInfo() {
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self] {
        crixInfo("create user info for daily using");
        // The timer fires once, so the next one is set here first, even when creatSummaryInfo then
        // returns null.
        self->initDailySummaryInfoTimer();
        if (auto summary = self->creatSummaryInfo(3, wholeSecondsMillis())) {
            CrixFilePersistHandler::sharedInstance()->saveOneData(summary);
            self->checkAndUploadUserInfo();
        }
    });
}

std::shared_ptr<CrixSummaryInfo> CrixCrashModule::creatSummaryInfo(int startType, int64_t ms) {
    // A module that is off creates nothing once hasLocalDB_ or hasSyncServer_ is set. While both
    // are false, being off does not yet count as a decision, and the summary is made.
    if (!enabled_ && (hasLocalDB_ || hasSyncServer_)) {
        crixWarn("server startegy closed Crash module, will not create");
        return nullptr;
    }
    auto model = CrixModelBase::getDefualtAnaModel();
    auto info = std::make_shared<CrixSummaryInfo>();
    const int64_t time = ms + model->serverTimeDelta.load();
    info->time = time;
    info->startTime = time;
    info->startType = startType;
    info->userid = model->userid;
    info->proc = model->processName;
    info->sessionId = model->sessionId;
    return info;
}

void CrixCrashModule::appCRIXStarted() {
    if (!enabled_ && hasLocalDB_) return;
    if (CrixUserInfoUploadHandler::sharedInstance()->checkNeedUpload())
        if (auto summary = creatSummaryInfo(1, CrixModelBase::getDefualtAnaModel()->startTime))
            CrixFilePersistHandler::sharedInstance()->saveOneData(summary);
}

// The model's userid must already be the new one, because creatSummaryInfo copies it from there.
// Unlike checkAndUploadUserInfo, this starts the upload without asking checkNeedUpload.
void CrixCrashModule::insertUserChangeSm() {
    if (!enabled_ || !started_) return;
    std::lock_guard lock(mutex_);
    crixInfo("create one summary info for user change");
    if (auto summary = creatSummaryInfo(4, wholeSecondsMillis())) {
        CrixFilePersistHandler::sharedInstance()->saveOneData(summary);
        CrixUserInfoUploadHandler::sharedInstance()->startUserInfoUpload();
    }
}

void CrixCrashModule::checkAndUploadUserInfo() {
    std::lock_guard lock(mutex_);
    if (!enabled_ && hasLocalDB_) return;
    auto handler = CrixUserInfoUploadHandler::sharedInstance();
    if (handler->checkNeedUpload())
        handler->startUserInfoUpload();
    else
        crixInfo("no need to upload the user info");
}

std::string CrixCrashModule::targetUrl() const {
    auto strategy = localStrategy();
    if (strategy) {
        // The strategy's expUrl goes first, then its url; the settings' default is used when both
        // are empty or there is no strategy.
        if (!strategy->expUrl.empty()) return strategy->expUrl;
        if (!strategy->url.empty()) return strategy->url;
    }
    return CrixSettings::current().defaultUrl();
}

}  // namespace crixsdk
