/*
 * Fronts the crash SDK: nearly every method forwards to a shared object that does the work, such
 * as the model, the crash handler, the crash data or the block monitor. Installing writes the app
 * key into the shared model, turns the crash module on and uploads what an earlier run left
 * behind. The installed flag belongs to the process, not to the object, and the report methods
 * that build an error do nothing but log until it is set. Settings reach the shared objects
 * directly, without asking whether the SDK is installed.
 */
#include "sdk/crix/CrashReporter.h"

#include <atomic>

#include "platform/core/NeverDestroyed.h"
#include "sdk/crix/CrixBlockMonitor.h"
#include "sdk/crix/CrixCapture.h"
#include "sdk/crix/CrixCaughtError.h"
#include "sdk/crix/CrixCrashData.h"
#include "sdk/crix/CrixCrashHandler.h"
#include "sdk/crix/CrixCrashModule.h"
#include "sdk/crix/CrixFilePersistHandler.h"
#include "sdk/crix/CrixHandlers.h"
#include "sdk/crix/CrixLog.h"
#include "sdk/crix/CrixModel.h"
#include "sdk/crix/CrixSignals.h"

namespace crixsdk {

namespace {
// Atomic because the report methods and isInstalled() read it without taking a lock.
std::atomic<bool> gInstalled{false};
// Guards the creation of the shared instance and nothing else; install and uninstall are
// serialized by the member mutex_.
std::mutex gMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<CrashReporter>> gReporterHeld;
// An alias, so the code below can use the held pointer like a plain variable.
std::shared_ptr<CrashReporter>& gReporter = gReporterHeld.value;
}  // namespace

std::shared_ptr<CrashReporter> CrashReporter::sharedInstance() {
    std::lock_guard lock(gMutex);
    if (!gReporter) gReporter = std::make_shared<CrashReporter>();
    return gReporter;
}

bool CrashReporter::isInstalled() const { return gInstalled; }

// A missing key returns false before anything is touched. The key and the version check are
// applied ahead of the installed test, so a second call still replaces appId in the model although
// it returns false.
bool CrashReporter::installWithAppkey(const std::optional<std::string>& appkey) {
    if (!appkey) return false;
    auto model = CrixModelBase::getDefualtAnaModel();
    model->appId = *appkey;
    model->checkVer();
    crixAlways("<Working>: init sdk[%@] with [%@] in the app [%@] on the device[%@, %@", model->sdkVersion,
               *appkey, model->bundleId, model->hardwareModel, model->osVer);
    // Tests and sets in one step: of two threads that install at once, one sees false and goes on,
    // the other sees true and leaves.
    if (gInstalled.exchange(true)) {
        crixWarn("sdk has been initialized");
        return false;
    }
    model->startTime = CrixDeviceUtil::nowMillis();
    // Taken after the flag is set, so isInstalled() can already be true while the module is still
    // being enabled under this lock.
    std::lock_guard lock(mutex_);
    auto module = CrixCrashModule::sharedInstance();
    module->enableModule();
    // The stored strategy is read now rather than on the start-up queue: its merge mode decides
    // which stored records the upload below may send (in merge mode the day's sent records stay).
    module->fetchCrashStrategyFormDB();
    // expExist() is called with mutex_ held. Its answer decides whether an upload starts, but not
    // the return value, which is true either way.
    if (expExist()) CrixCrashUploadHandler::sharedInstance()->uploadCrashes();
    return true;
}

// The module is disabled before the flag is cleared, so a report made in between still passes its
// installed test. Once the flag is false, installWithAppkey can run its full course again.
void CrashReporter::uninstall() {
    std::lock_guard lock(mutex_);
    if (gInstalled) {
        crixInfo("crash reporter uninstalling...");
        CrixCrashModule::sharedInstance()->disableModule();
        gInstalled = false;
    } else {
        crixWarn("crash reporter already uninstalled.");
    }
}

// The level is one variable shared by the whole SDK: 5 when on, 0 when off.
void CrashReporter::enableLog(bool enable) { crixLogLevel = enable ? 5 : 0; }
std::string CrashReporter::sdkVersion() const { return CrixModelBase::getDefualtAnaModel()->sdkVersion; }
std::string CrashReporter::deviceIdentifier() const {
    return CrixModelBase::getDefualtAnaModel()->openudid();
}

// More than a query: it loads the stored records and, in merge mode, may delete some. A last run
// that ended in a crash answers true at once, before any record is loaded.
bool CrashReporter::expExist() {
    auto handler = CrixCrashHandler::sharedInstance();
    if (handler->isLastCloseByCrash()) return true;
    auto files = CrixFilePersistHandler::sharedInstance();
    files->loadAllDatas();
    if (handler->isExpMergeUpload()) {
        auto stale = files->getCrashesNeedDel();
        // With stale records in merge mode, the result of deleting them is the answer, and
        // hasCrash() is not asked.
        if (!stale.empty()) return files->deleteCrashes(stale);
    }
    return files->hasCrash();
}

bool CrashReporter::checkAndUpload() {
    // False means either that there was nothing to send or that uploadCrashes() itself returned
    // false.
    return expExist() ? CrixCrashUploadHandler::sharedInstance()->uploadCrashes() : false;
}

// This getter and the three after it read the one shared expData() record, so what they return is
// whatever that record holds at the moment of the call.
std::shared_ptr<platform::Exception> CrashReporter::getCurrentException() const {
    return CrixCrashData::expData()->exp;
}
std::string CrashReporter::getCrashType() const { return CrixCrashData::expData()->type; }
std::string CrashReporter::getCrashStack() const { return CrixCrashData::expData()->crashStack(); }
std::string CrashReporter::getCrashLog() const { return CrixCrashData::expData()->crashlog; }

// An empty text is ignored, here and in the other identity setters, so a value that is already set
// cannot be blanked through them.
void CrashReporter::setBundleId(const std::string& value) {
    if (!value.empty()) CrixModelBase::getDefualtAnaModel()->bundleId = value;
}
void CrashReporter::setBundleVer(const std::string& value) {
    if (value.empty()) return;
    auto model = CrixModelBase::getDefualtAnaModel();
    model->appVersion = value;
    // The version has changed, so the check made at install is repeated on the new value.
    model->checkVer();
}
void CrashReporter::setChannel(const std::string& value) {
    if (!value.empty()) CrixModelBase::getDefualtAnaModel()->channel = value;
}
// An unchanged id stops here, so setting the same user at every launch does not call
// insertUserChangeSm() again.
void CrashReporter::setUserId(const std::string& value) {
    auto model = CrixModelBase::getDefualtAnaModel();
    if (value.empty() || value == model->userid) return;
    // Stored before the call below, so the model already carries the new id when the change is
    // recorded.
    model->userid = value;
    CrixCrashModule::sharedInstance()->insertUserChangeSm();
}
// Works like setUserId, with the comparison made against openudid(), the same value that
// deviceIdentifier() returns.
void CrashReporter::setDeviceId(const std::string& value) {
    auto model = CrixModelBase::getDefualtAnaModel();
    if (value.empty() || value == model->openudid()) return;
    model->setOpenudid(value);
    CrixCrashModule::sharedInstance()->insertUserChangeSm();
}
// Two places keep the path: the model is switched first, then the record store. The result tells
// about the store alone.
bool CrashReporter::resetDBPath(const std::string& path) {
    CrixModelBase::getDefualtAnaModel()->resetBundlePath(path);
    return CrixFilePersistHandler::sharedInstance()->changeDbPath(path);
}

void CrashReporter::setExpMergeUpload(bool value) {
    CrixCrashHandler::sharedInstance()->setExpMergeUpload(value);
}
void CrashReporter::setUserMachHandler(bool value) {
    CrixCrashHandler::sharedInstance()->setUserMachHandler(value);
}
bool CrashReporter::isLastCloseByCrash() { return CrixCrashHandler::sharedInstance()->isLastCloseByCrash(); }
// The result is a constant true, here and in the next two setters, and says nothing about the
// names given.
bool CrashReporter::setExcludeShortName(std::vector<std::string> names) {
    CrixCrashHandler::sharedInstance()->setExcludeShortNames(std::move(names));
    return true;
}
bool CrashReporter::setIncludeShortName(std::vector<std::string> names) {
    CrixCrashHandler::sharedInstance()->setIncludeShortNames(std::move(names));
    return true;
}
bool CrashReporter::setLastCloseByIncludExclued(bool value) {
    CrixCrashHandler::sharedInstance()->setEnableLastCloseRecord(value);
    return true;
}
// A missing log leaves the earlier one in place; an empty text is a value and is passed on.
void CrashReporter::setAttachLog(const std::optional<std::string>& log) {
    if (log) CrixCrashHandler::sharedInstance()->setAttachLog(log);
}
void CrashReporter::addSessionEvent(const std::string& event) {
    CrixCrashData::expData()->appendSessionEvent(event);
}
void CrashReporter::setUserData(const std::string& key, const std::string& value) {
    CrixCrashData::expData()->addUserMapData(key, value);
}
void CrashReporter::setScene(unsigned long scene) { CrixCrashData::expData()->setScene(scene); }
// Takes the value first and the key second, the reverse of setUserData. Both are strings, so the
// compiler does not notice a swap.
void CrashReporter::addSceneValue(const std::string& value, const std::string& key) {
    CrixCrashData::expData()->addSceneValue(value, key);
}

void CrashReporter::setEnableSymbolicateInProcess(bool value) {
    CrixStackCollector::sharedInstance()->setNeedSymbol(value);
}
bool CrashReporter::checkSignalHandler() { return CrixSigHandler::sharedInstance()->checkHandler(); }
bool CrashReporter::checkNSExceptionHandler() { return CrixNSExpHandler::sharedInstance()->checkHandler(); }
// This switch lives in the NSException handler object, while checkSignalHandler() asks the signal
// handler object.
bool CrashReporter::enableSignalHandlerCheckable(bool value) {
    return CrixNSExpHandler::sharedInstance()->enableSignalHandlerCheck(value);
}
void CrashReporter::enableNSExceptionReporter(bool value) { CrixNSExpHandler::sharedInstance()->enableHandler(value); }
void CrashReporter::enableSignalErrorReporter(bool value) { CrixSigHandler::sharedInstance()->enableHandler(value); }

void CrashReporter::enableBlockMonitor(bool enable, bool autoReport) {
    CrixBlockMonitorManager::enableMonitor(enable, autoReport, true);
}
bool CrashReporter::checkBlockDataExistAndReport() { return CrixBlockMonitorManager::checkLocalDataAndReport(); }
void CrashReporter::startBlockMonitor() { CrixBlockMonitorManager::sharedManager()->toggleBlockMonitor(true); }
void CrashReporter::stopBlockMonitor() { CrixBlockMonitorManager::sharedManager()->toggleBlockMonitor(false); }

// The name is tested first, so a call without one returns silently even when the SDK is not
// installed.
void CrashReporter::reportUnityExceptionWithName(const std::optional<std::string>& name,
                                                 const std::string& reason, const std::string& stack) {
    if (!name) return;
    if (!gInstalled) {
        crixAlways("The sdk has not been initilized");
        return;
    }
    crixInfo("Catch an unity uncaught exception: \n{\n%@ : %@ \nTrace Stack: \n%@ \n}", *name, reason, stack);
    UnityUncaughtException::exceptionWithName(*name, reason, stack)->throwException();
}

void CrashReporter::reportException(const std::shared_ptr<platform::Exception>& exception,
                                    const std::string& message) {
    if (!exception) return;
    if (!gInstalled) {
        crixAlways("The sdk has not been initilized");
        return;
    }
    // Both texts are built for the log line; the error below is made from the exception itself.
    // Addresses are printed in decimal, so 0x1000 appears as 4096.
    std::string symbols, addresses;
    for (const auto& line : exception->callStackSymbols()) symbols += line + "\n";
    for (uintptr_t address : exception->callStackReturnAddresses())
        addresses += std::to_string(address) + "\n";
    crixInfo("Report an NSException: \n {\n%@ : %@ \nRetrace Stack: \n%@ \nTrace Stack: \n%@ \n}",
             exception->name(), exception->reason(), symbols, addresses);
    // The factory may return null, in which case nothing is thrown and the caller is not told.
    if (auto error = CaughtError::errorWithNSException(exception, message)) error->throwException();
}

// Takes the stack as text, for errors that have no exception object. `threads` is handed on as it
// is, nullopt included.
void CrashReporter::reportError(const std::string& name, const std::string& reason, const std::string& callStack,
                                const std::optional<std::string>& threads) {
    if (!gInstalled) {
        crixAlways("The sdk has not been initilized");
        return;
    }
    crixInfo("Report an Error: \n { \n%@ : %@ \nTrace Stack: \n%@  \n}", name, reason, callStack);
    if (auto error = CaughtError::errorWithName(name, reason, callStack, threads)) error->throwException();
}

// Writes both texts to the log and builds no CaughtError, unlike the overload with a call stack.
void CrashReporter::reportError(const std::string& error, const std::string& log) {
    if (gInstalled)
        crixAlways("Report an Error: \n { \n%@ \n %@ \n}", error, log);
    else
        crixAlways("The sdk has not been initilized");
}

}  // namespace crixsdk
