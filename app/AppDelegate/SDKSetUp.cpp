/*
 * Starts analytics and crash reporting independently, both with the key read from the bundle
 * settings. Analytics is configured before its call returns, while the crash reporter is installed
 * later on a background queue, and its callback then turns a captured crash into console lines.
 */
#include "app/AppDelegate/SDKSetUp.h"

#include <string>

#include "app/AppDelegate/BundleSettings.h"
#include "platform/console/Console.h"
#include "platform/runtime/DispatchQueue.h"
#include "sdk/fenwix/AnalyticsInterface.h"
#include "sdk/crix/CrashReporter.h"
#include "sdk/crix/CrixCrashHandler.h"

namespace quendle {

void setUpAnalytics() {
    fenwix::AnalyticsInterface::setAppKey(bundle::appKey());
    fenwix::AnalyticsInterface::enableAnalytics(std::nullopt, std::nullopt);
    fenwix::AnalyticsInterface::setChannelId(bundle::analyticsChannel());
}

void setUpCrashReporter(const std::shared_ptr<crixsdk::CrashReporter>& reporter) {
    // The block holds its own reference to the reporter, so the caller may let go of it before the
    // queue gets there.
    platform::DispatchQueue::global()->async([reporter] {
        reporter->enableLog(false);
        reporter->installWithAppkey(bundle::appKey());
        reporter->enableBlockMonitor(true, true);
        crixsdk::crixExceptionCallback = &crashCallback;
    });
}

// Registered as a plain function pointer without context, so it fetches the shared reporter
// itself.
int crashCallback() {
    auto reporter = crixsdk::CrashReporter::sharedInstance();
    platform::Console::log("enter the callback handler");
    if (auto exception = reporter->getCurrentException()) {
        std::string symbols;
        // Newlines go between symbols only: "a" and "b" become "a\nb".
        for (const auto& symbol : exception->callStackSymbols()) symbols += (symbols.empty() ? "" : "\n") + symbol;
        platform::Console::log("sdk catch an NSException: \n" + exception->name() + ":" + exception->reason() +
                               "\nRetrace stack:\n" + symbols);
    } else {
        platform::Console::log("sdk catch an exception: \nType:" + reporter->getCrashType() + " \nTrace stack:\n" +
                               reporter->getCrashStack());
        if (auto log = reporter->getCrashLog(); !log.empty())
            platform::Console::log("sdk save a crash log: \n" + log);
    }
    return 1;
}

}  // namespace quendle
