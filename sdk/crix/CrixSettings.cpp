/*
 * Builds the SDK's settings from defaults overridden by environment variables and shares one
 * process-wide set. The first `current()` reads the environment and keeps the result; later calls
 * return copies of it, so a variable changed afterwards has no effect until `reset()`. `set()`
 * replaces the whole set, and all three take the same mutex.
 */
#include "sdk/crix/CrixSettings.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/core/NeverDestroyed.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"

namespace crixsdk {

namespace {
std::mutex gMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::optional<CrixSettings>> gSettingsHeld;
// Empty means not loaded yet, so the next `current()` reads the environment.
std::optional<CrixSettings>& gSettings = gSettingsHeld.value;

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as unset and leaves the default in place.
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}
}  // namespace

std::string CrixSettings::defaultUrl() const { return "http://" + server + kServerPath; }

std::string CrixSettings::probeRootPath() const {
    if (!probeRoot.empty()) return probeRoot;
    return platform::stringByAppendingPathComponent(platform::AppContainer::current().systemPath(),
                                                    "DeviceRoot");
}

CrixSettings CrixSettings::fromEnvironment() {
    CrixSettings s;
    if (auto v = env("QUENDLE_CRIX_SERVER")) s.server = *v;
    if (auto v = env("QUENDLE_CRIX_REQUEST_KEY")) s.requestKey = *v;
    if (auto v = env("QUENDLE_CRIX_REPLY_KEY")) s.replyKey = *v;
    if (auto v = env("QUENDLE_CRIX_PROBE_ROOT")) s.probeRoot = *v;
    if (auto v = env("QUENDLE_CRIX_CRASH_CAP")) {
        // `atoi` yields 0 for text without leading digits, so "abc", "0" and "-5" keep the
        // default, while "12x" gives 12.
        const int cap = std::atoi(v->c_str());
        if (cap > 0) s.crashCap = cap;
    }
    if (auto v = env("QUENDLE_CRIX_BLOCK_CAP")) {
        const int cap = std::atoi(v->c_str());
        if (cap > 0) s.blockFileCap = cap;
    }
    if (auto v = env("QUENDLE_CRIX_TIMEOUT")) {
        const double t = std::atof(v->c_str());
        if (t > 0) s.timeoutSeconds = t;
    }
    if (auto v = env("QUENDLE_CRIX_CRASH_WAIT")) {
        const double t = std::atof(v->c_str());
        if (t > 0) s.crashWaitSeconds = t;
    }
    return s;
}

CrixSettings CrixSettings::current() {
    std::lock_guard lock(gMutex);
    // Runs with `gMutex` held, so `fromEnvironment()` must not lock it or call `current()`.
    if (!gSettings) gSettings = fromEnvironment();
    return *gSettings;
}

void CrixSettings::set(CrixSettings settings) {
    std::lock_guard lock(gMutex);
    gSettings = std::move(settings);
}

void CrixSettings::reset() {
    std::lock_guard lock(gMutex);
    gSettings.reset();
}

}  // namespace crixsdk
