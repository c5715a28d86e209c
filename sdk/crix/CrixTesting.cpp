/*
 * Uninstalls the crash reporter if it is installed, then drops the shared objects one by one and
 * clears the exception callback, so that the next test starts with new ones.
 */
#include "sdk/crix/CrixTesting.h"

#include "sdk/crix/CrashReporter.h"
#include "sdk/crix/CrixBlockConfig.h"
#include "sdk/crix/CrixBlockMonitor.h"
#include "sdk/crix/CrixBlockReport.h"
#include "sdk/crix/CrixThreadCollector.h"
#include "sdk/crix/CrixCrashData.h"
#include "sdk/crix/CrixCrashHandler.h"
#include "sdk/crix/CrixCrashModule.h"
#include "sdk/crix/CrixFilePersistHandler.h"
#include "sdk/crix/CrixHandlers.h"
#include "sdk/crix/CrixLog.h"
#include "sdk/crix/CrixModel.h"
#include "sdk/crix/CrixNetRequest.h"
#include "sdk/crix/CrixPackages.h"

namespace crixsdk::testing {

void resetSharedState() {
    // Comes before the resets, while the shared objects of the installed reporter still stand. The
    // log level is 0 just for the uninstall and then returns to the caller's value.
    if (CrashReporter::sharedInstance()->isInstalled()) {
        const int level = crixLogLevel;
        crixLogLevel = 0;
        CrashReporter::sharedInstance()->uninstall();
        crixLogLevel = level;
    }
    CrixBlockMonitorManager::resetShared();
    CrixBlockReportManager::resetShared();
    CrixBlockMonitorConfigManager::resetShared();
    CrixSandboxManager::resetShared();
    CrixThreadCollector::resetShared();
    CrixCrashModule::resetShared();
    CrixStrategyQueryHandler::resetShared();
    CrixUserInfoUploadHandler::resetShared();
    CrixCrashUploadHandler::resetShared();
    CrixCrashHandler::resetShared();
    CrixFilePersistHandler::resetShared();
    CrixCrashData::resetShared();
    CrixProtocolDataRegister::resetShared();
    CrixNetRequestQueue::resetShared();
    CrixModelBase::resetShared();
    CrixNetworkUtil::resetProbe();
    // Cleared too, or a callback set by one test could still be called in the next.
    crixExceptionCallback = nullptr;
}

}  // namespace crixsdk::testing
