/*
 * Records the facade's calls and answers from one shared object, which holds an installed flag and
 * the crash description that the getters copy out.
 */
#include "sdk/standins/CrashReporter.h"

#include "sdk/standins/CallRecord.h"

namespace standins {

std::atomic<CrashCallback> crixExceptionCallback{nullptr};

std::shared_ptr<CrashReporter> CrashReporter::sharedInstance() {
    static auto* instance = new std::shared_ptr<CrashReporter>(std::make_shared<CrashReporter>());
    return *instance;
}

void CrashReporter::enableLog(bool on) { recordCall("CrashReporter.enableLog", {on ? "YES" : "NO"}); }

bool CrashReporter::installWithAppkey(const std::string& appKey) {
    recordCall("CrashReporter.installWithAppkey", {appKey});
    // A refused call has still been recorded above, and refusing an empty key leaves the flag
    // clear, so a later call with a real key succeeds.
    if (appKey.empty() || installed_) return false;
    installed_ = true;
    return true;
}

void CrashReporter::enableBlockMonitor(bool on, bool autoReport) {
    recordCall("CrashReporter.enableBlockMonitor", {on ? "YES" : "NO", autoReport ? "YES" : "NO"});
}

std::optional<CrashException> CrashReporter::getCurrentException() const { return crash_.exception; }
std::string CrashReporter::getCrashType() const { return crash_.type; }
std::string CrashReporter::getCrashStack() const { return crash_.stack; }
std::optional<std::string> CrashReporter::getCrashLog() const { return crash_.log; }

void CrashReporter::reset() {
    installed_ = false;
    crash_ = {};
    // The callback is a global outside the object, so without this line it would outlive the
    // reset.
    crixExceptionCallback = nullptr;
}

}  // namespace standins
