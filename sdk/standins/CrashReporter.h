// CrashReporter: the crash-report SDK's facade as the launch uses it, recording its calls.
// `installWithAppkey` answers false for an empty key or a second call. The crash being handled
// (exception, type, stack, log) is whatever a test sets with `setCurrentCrash`.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace standins {

struct CrashException {
    std::string name;
    std::string reason;
    std::vector<std::string> callStackSymbols;
};

struct CrashDescription {
    std::optional<CrashException> exception;  // none for a signal crash
    std::string type;
    std::string stack;
    std::optional<std::string> log;
};

class CrashReporter {
public:
    static std::shared_ptr<CrashReporter> sharedInstance();

    void enableLog(bool on);
    bool installWithAppkey(const std::string& appKey);
    void enableBlockMonitor(bool on, bool autoReport);
    std::optional<CrashException> getCurrentException() const;
    std::string getCrashType() const;
    std::string getCrashStack() const;
    std::optional<std::string> getCrashLog() const;

    bool isInstalled() const { return installed_; }
    // Tests: the crash being handled, and a fresh state (not installed, no crash).
    void setCurrentCrash(CrashDescription crash) { crash_ = std::move(crash); }
    void reset();

private:
    bool installed_ = false;
    CrashDescription crash_;
};

// Called by the SDK, when set, after it has saved a captured crash; the result is ignored.
using CrashCallback = int (*)();
extern std::atomic<CrashCallback> crixExceptionCallback;

}  // namespace standins
