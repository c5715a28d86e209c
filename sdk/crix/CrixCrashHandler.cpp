/*
 * Turns a filled crash record into an upload record, stores it and hands it on. crashHapped drives
 * the path: saveCrashData marks the run as crashed, applies the name filters, builds the object
 * through generateExpUploadObj, stores it, runs the application's callback and stores it again
 * with the data attached by then. The listeners get the object after that. The record's type,
 * threads and crash log must be filled beforehand, because this path only reads them. The crash
 * path releases mutex_ before it calls the callback or a listener.
 */
#include "sdk/crix/CrixCrashHandler.h"

#include <algorithm>
#include <cstdio>

#include "platform/core/NeverDestroyed.h"
#include "platform/text/Unicode.h"
#include "sdk/crix/CrixCrashData.h"
#include "sdk/crix/CrixFilePersistHandler.h"
#include "sdk/crix/CrixLog.h"
#include "sdk/crix/CrixModel.h"
#include "sdk/crix/CrixPackages.h"
#include "sdk/crix/CrixSignals.h"

namespace crixsdk {

std::atomic<CrixExceptionCallback> crixExceptionCallback{nullptr};

namespace {
std::mutex gMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<CrixCrashHandler>> gHandlerHeld;
std::shared_ptr<CrixCrashHandler>& gHandler = gHandlerHeld.value;

std::string fmtDouble(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", v);
    return text;
}
}  // namespace

std::shared_ptr<CrixCrashHandler> CrixCrashHandler::sharedInstance() {
    std::lock_guard lock(gMutex);
    if (!gHandler) gHandler = std::make_shared<CrixCrashHandler>();
    return gHandler;
}

void CrixCrashHandler::resetShared() {
    std::lock_guard lock(gMutex);
    gHandler.reset();
}

void CrixCrashHandler::installHandler() {
    // Each result goes into its own variable before the &&, so a failed signal install does not
    // stop the exception hook from being tried. The flag needs both: one success and one failure
    // leave it false.
    const bool signals = CrixSigHandler::sharedInstance()->install();
    const bool exceptions = CrixNSExpHandler::sharedInstance()->install();
    handlersInstalled_ = signals && exceptions;
}

void CrixCrashHandler::uninstallHandler() {
    CrixNSExpHandler::sharedInstance()->uninstall();
    CrixSigHandler::sharedInstance()->uninstall();
    handlersInstalled_ = false;
}

void CrixCrashHandler::registCrashListerner(std::shared_ptr<CrixCrashListener> listener) {
    if (!listener) return;
    std::lock_guard lock(mutex_);
    // The module registers its uploader at every enable: once is enough, twice sends each crash twice.
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return;
    listeners_.push_back(std::move(listener));
}

void CrixCrashHandler::setExpMergeUpload(bool value) {
    // The value is written before the flag, so a thread that sees mergeSetByFacade_ true also
    // reads the value chosen here. In the other order it could read the initial false.
    mergeFacade_ = value;
    mergeSetByFacade_ = true;
}
void CrixCrashHandler::setExpMergeStrategy(bool value) { mergeStrategy_ = value; }
// Once setExpMergeUpload has been called, its value outranks the strategy even when it is false:
// facade false and strategy true give false.
bool CrixCrashHandler::isExpMergeUpload() const {
    return mergeSetByFacade_ ? mergeFacade_.load() : mergeStrategy_.load();
}

void CrixCrashHandler::setAttachLog(std::optional<std::string> log) {
    std::lock_guard lock(mutex_);
    attachLog_ = std::move(log);
}
void CrixCrashHandler::setExcludeShortNames(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    excludeShortNames_ = std::move(names);
}
void CrixCrashHandler::setIncludeShortNames(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    includeShortNames_ = std::move(names);
}

// Answers for the whole run from the first call's reading. The stored mark is cleared as soon as
// it has been read, so without the cached lastClose_ a second call would say false after a crash.
// The two helpers run under mutex_, which is not recursive, so they must not lock it themselves.
bool CrixCrashHandler::isLastCloseByCrash() {
    std::lock_guard lock(mutex_);
    if (!lastClose_) {
        lastClose_ = hasLastCrashNeedReport();
        if (*lastClose_) persistLastCrashNeedReport(false);
    }
    return *lastClose_;
}

bool CrixCrashHandler::hasLastCrashNeedReport() {
    auto model = CrixModelBase::getDefualtAnaModel();
    if (model->isVersionChanged()) {
        model->unSetKey("last_crash_reported");
        return false;
    }
    auto value = model->getKey("last_crash_reported");
    if (!value || !value->isNumber()) return false;
    return value->asInt64().value_or(0) != 0;
}

void CrixCrashHandler::persistLastCrashNeedReport(bool value) {
    CrixModelBase::getDefualtAnaModel()->persistKey("last_crash_reported", platform::Value(value));
}

void CrixCrashHandler::persistLastCrashTime(int64_t time) {
    // A time of zero or less is dropped, so the value stored earlier stays in place.
    if (time > 0) CrixModelBase::getDefualtAnaModel()->persistKey("last_crash_time", platform::Value(time));
}

int64_t CrixCrashHandler::getLastCrashTime() {
    auto model = CrixModelBase::getDefualtAnaModel();
    if (model->isVersionChanged()) {
        model->unSetKey("last_crash_time");
        return 0;
    }
    auto value = model->getKey("last_crash_time");
    return value ? value->asInt64().value_or(0) : 0;
}

std::shared_ptr<CrixExpObj> CrixCrashHandler::getCurrExpObj() {
    std::lock_guard lock(mutex_);
    return currExp_;
}

bool CrixCrashHandler::crashHapped() {
    auto exp = saveCrashData();
    if (exp) {
        std::vector<std::shared_ptr<CrixCrashListener>> listeners;
        {
            // The list is copied so that listeners run without mutex_. A listener that calls
            // getCurrExpObj would otherwise lock a non-recursive mutex twice on one thread.
            std::lock_guard lock(mutex_);
            listeners = listeners_;
        }
        crixInfo("notify crash to all crash listerner , count is %d", int(listeners.size()));
        for (const auto& listener : listeners) {
            crixInfo("notify crash to crash listerner %@ ,include crash uploader",
                     std::string("CrixCrashUploadHandler"));
            listener->onCrashHappened(exp);
        }
    }
    CrixFilePersistHandler::sharedInstance()->persistAllUserInfoDatas();
    return exp != nullptr;
}

std::shared_ptr<CrixExpObj> CrixCrashHandler::saveCrashData() {
    crixInfo("crash happen and save the crash data");
    auto record = CrixCrashData::expData();
    if (record->type.empty()) return nullptr;
    // The time and the crash mark are stored before the filters, so a crash that the filters drop
    // still counts for isLastCloseByCrash in the next run, unless enableLastCloseRecord_ is off.
    persistLastCrashTime(record->time);
    if (enableLastCloseRecord_) persistLastCrashNeedReport(true);

    std::vector<std::string> include, exclude;
    std::optional<std::string> attachLog;
    {
        std::lock_guard lock(mutex_);
        include = includeShortNames_;
        exclude = excludeShortNames_;
        attachLog = attachLog_;
    }
    // With an include list, at least one frame name must contain one of its entries: {"Game"} lets
    // a stack of libc and GameCore through and drops one of libc alone. An empty list, or a record
    // without short names, skips the test.
    if (!include.empty() && record->hasCrashStackShortNames) {
        bool hit = false;
        for (const auto& name : record->crashStackShortNames)
            for (const auto& wanted : include)
                if (name.find(wanted) != std::string::npos) {
                    crixInfo("crash stack contains include shortname %@, will log crash", wanted);
                    hit = true;
                }
        if (!hit) return nullptr;
    }
    // Checked after the include list, so an exclude match wins when a stack matches both.
    if (!exclude.empty() && record->hasCrashStackShortNames) {
        for (const auto& name : record->crashStackShortNames)
            for (const auto& unwanted : exclude)
                if (name.find(unwanted) != std::string::npos) {
                    crixWarn("crash stack contains exclude shortname %@, will not log crash", unwanted);
                    return nullptr;
                }
    }

    auto exp = generateExpUploadObj();
    {
        std::lock_guard lock(mutex_);
        currExp_ = exp;
    }
    // Stored before the application's callback runs, so the save does not depend on that callback
    // returning. The object is passed by reference, and the steps below work on whatever exp holds
    // after the call.
    persistCrashToFile(exp);
    // Loaded once, so that the null test and the call see the same pointer even if another thread
    // replaces it.
    const auto callback = crixExceptionCallback.load();
    crixInfo("call exception callback function: %lli",
             static_cast<long long>(reinterpret_cast<intptr_t>(callback)));
    if (callback) callback();

    // Read again because the callback may have added user data since generateExpUploadObj took its
    // copy. An empty map leaves the earlier copy in place.
    auto userMaps = record->userMaps();
    if (!userMaps.empty()) exp->userMap = userMaps;
    if (!exp->valueMap) exp->valueMap.emplace();
    if (attachLog) {
        // The limit counts UTF-16 units, not bytes: off WLAN a log of 12000 units keeps its first
        // 10240. This replaces the uncut text that generateExpUploadObj put under the same key.
        const size_t limit = CrixNetworkUtil::activeWLAN() ? 204800 : 10240;
        std::string text = *attachLog;
        if (platform::utf16Length(text) > limit)
            text = platform::substringWithRange(text, {0, limit}).value_or(text.substr(0, limit));
        (*exp->valueMap)["attachDatas"] = text;
    }
    // Scene values come last, so one whose key is already in the map replaces that entry.
    for (const auto& [key, value] : record->sceneData()) (*exp->valueMap)[key] = value;
    CrixFilePersistHandler::sharedInstance()->updateOneCrash(exp);
    crixInfo("success save crash data, will upload when the app started again, now it will crash");
    return exp;
}

std::shared_ptr<CrixExpObj> CrixCrashHandler::generateExpUploadObj() {
    crixInfo("generate crash object to upload");
    auto r = CrixCrashData::expData();
    auto m = CrixModelBase::getDefualtAnaModel();
    auto exp = std::make_shared<CrixExpObj>();
    exp->time = r->time;
    const int64_t delta = m->serverTimeDelta.load();
    exp->cashTime = r->time + delta;
    exp->crashType = r->isUnityException() ? "104" : "100";
    exp->exceptionType = r->type;
    exp->excepitonAddress = r->address;
    std::string threadKey = "err";
    if (r->ocThreadInfo)
        threadKey = r->ocThreadInfo->getCurrThreadUUID();
    else if (r->crashThreadInfo)
        threadKey = r->crashThreadInfo->getCurrThreadUUID();
    // Repeats are recognised by this hash, so it takes parts that stay the same when one crash
    // recurs: application, version, type and thread key. Without thread information the key is
    // "err", and crashes of one type then share a hash. Adding the time would stop repeats from
    // being counted together.
    exp->hash = CrixEncryptUtil::MD5(m->appId + m->appVersion + r->type + threadKey);
    exp->expUid = CrixDeviceUtil::generateUUID();
    if (r->crashThreadInfo) exp->threadName = std::to_string(r->crashThreadInfo->threadIndex);
    exp->callStack = r->crashStack();
    exp->causedBy = r->error.empty() ? "nil" : r->error;
    exp->appInfo = std::make_shared<CrixAppInfo>();
    exp->appInfo->processName = r->processName;
    exp->appInfo->processUUID = r->processUUID;
    exp->appInfo->cpuArchVersion = r->processArch;
    exp->appInfo->processBaseAddr = r->processAddr;
    exp->sessionInfo = std::make_shared<CrixAppSession>();
    exp->sessionInfo->sessionId = m->sessionId;
    exp->sessionInfo->events = r->sessionEvents();
    if (r->hasCrashBinInfos)
        for (const auto& bin : r->crashBinInfos) {
            auto info = std::make_shared<CrixAppInfo>();
            info->processName = bin.processName;
            info->processUUID = bin.processUUID;
            info->cpuArchVersion = bin.processArch;
            info->processBaseAddr = bin.processAddr;
            exp->appInfoList.push_back(info);
        }
    StringMap& values = exp->valueMap.emplace();
    values["A8"] = fmtDouble(CrixDeviceUtil::getCpuUsage());
    values["A9"] = fmtDouble(CrixDeviceUtil::getFreeMemory());
    values["A11"] = fmtDouble(CrixDeviceUtil::getFreeSpace());
    values["A10"] = fmtDouble(CrixDeviceUtil::getFreeSDCard());
    values["A2"] = std::to_string(m->diskSize);
    values["A1"] = std::to_string(m->memSize);
    values["A5"] = m->cpuArch;
    values["A13"] = CrixDeviceUtil::isReet() ? "true" : "false";
    values["A24"] = m->osVer;
    values["A23"] = m->appVersion;
    values["A33"] = std::to_string(m->processId);
    values["A31"] = std::to_string(m->parentProcId);
    values["A34"] = m->processName;
    values["A32"] = m->parentProcName;
    // Background means that the application went there and has not come back since: backGroundTime
    // 5000 with resumeTime 3000 is true, with resumeTime 8000 false. A backGroundTime of 0 gives
    // false.
    const bool background =
        !(m->resumeTime > m->backGroundTime && m->resumeTime > 0) && m->backGroundTime != 0;
    values["A36"] = background ? "true" : "false";
    if (!m->pIdentity.empty()) values["productIdentify"] = m->pIdentity;
    if (!m->zorid.empty()) values["zorid"] = m->zorid;
    exp->userId = m->userid;
    exp->deviceId = m->openudid();
    exp->userMap = r->userMaps();
    {
        std::lock_guard lock(mutex_);
        if (attachLog_) values["attachDatas"] = *attachLog_;
    }
    values["A17"] = m->country;
    if (!m->idfv.empty()) values["A4"] = m->idfv;
    // The log goes along only if crixBuildCrashLog has filled the record before this call; it is
    // not built here.
    if (!r->crashlog.empty()) {
        auto log = std::make_shared<CrixExpAttachment>();
        log->type = 11;
        log->fileName = "crash.log";
        log->data.assign(r->crashlog.begin(), r->crashlog.end());
        exp->attachmentList.push_back(log);
    }
    return exp;
}

bool CrixCrashHandler::persistCrashToFile(std::shared_ptr<CrixExpObj>& exp) {
    // A repeat of a stored crash (same hash) is counted in the stored record in both modes: in
    // merge mode the stored record may already be reported; otherwise it is one not yet sent, which
    // a plain save would replace, and the server would never learn of the earlier occurrences.
    return CrixFilePersistHandler::sharedInstance()->saveOrFoldCrash(exp);
}

}  // namespace crixsdk
