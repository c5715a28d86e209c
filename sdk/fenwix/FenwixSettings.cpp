/*
 * Keeps one process-wide copy of the SDK settings behind a mutex. The first call to current()
 * fills it from the environment; set() replaces it whole, and after reset() the next read consults
 * the environment again. Callers receive copies, so a later set() does not change values they
 * already hold.
 */
#include "sdk/fenwix/FenwixSettings.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/core/NeverDestroyed.h"
#include "sdk/fenwix/FenwixLog.h"

namespace fenwix {

std::atomic<int> fenwixLogLevel{0};

namespace {
std::mutex gMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::optional<FenwixSettings>> gSettingsHeld;
std::optional<FenwixSettings>& gSettings = gSettingsHeld.value;

// An empty variable counts as unset, so it cannot blank out a default.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}
}  // namespace

FenwixSettings FenwixSettings::fromEnvironment() {
    FenwixSettings s;
    if (auto v = env("QUENDLE_FENWIX_STRATEGY_SERVER")) s.strategyServer = *v;
    if (auto v = env("QUENDLE_FENWIX_EVENT_SERVER")) s.eventServer = *v;
    if (auto v = env("QUENDLE_FENWIX_REQUEST_KEY")) s.requestKey = *v;
    if (auto v = env("QUENDLE_FENWIX_STORE_KEY")) s.storeKey = *v;
    // Text that is not a number converts to 0 and fails the test, so "abc" leaves the default of
    // 30 seconds, as do 0 and negative values.
    if (auto v = env("QUENDLE_FENWIX_PROBE_CONNECT_TIMEOUT"); v && std::atof(v->c_str()) > 0)
        s.probeConnectTimeout = std::atof(v->c_str());
    if (auto v = env("QUENDLE_FENWIX_PROBE_IO_TIMEOUT"); v && std::atof(v->c_str()) > 0)
        s.probeIoTimeout = std::atof(v->c_str());
    if (auto v = env("QUENDLE_FENWIX_PROBE_ANY_ADDRESS")) s.probeAnyAddress = *v == "1";
    return s;
}

FenwixSettings FenwixSettings::current() {
    std::lock_guard lock(gMutex);
    if (!gSettings) gSettings = fromEnvironment();
    return *gSettings;
}

void FenwixSettings::set(FenwixSettings settings) {
    std::lock_guard lock(gMutex);
    gSettings = std::move(settings);
}

void FenwixSettings::reset() {
    std::lock_guard lock(gMutex);
    gSettings.reset();
}

}  // namespace fenwix
