/*
 * Holds two process-wide states, each behind its own mutex: settings drawn from environment
 * variables and the shared configuration object. Callers get the settings as a copy but the
 * configuration as a shared pointer, so a setter called on the latter is seen by its other
 * holders. Custom properties are looked up in the data-configuration holder at each call.
 */
#include "sdk/chirra/ZTA/ZQOZTAConfig.h"

#include <cstdlib>

#include "platform/core/NeverDestroyed.h"
#include "sdk/chirra/ZTA/ZQOZTADataConfig.h"

namespace chirra::zta {

namespace {
std::mutex gSettingsMutex;
// Never destroyed: the module's queues read them while the process may be exiting.
platform::NeverDestroyed<std::optional<ZTASettings>> gSettingsHeld;
std::optional<ZTASettings>& gSettings = gSettingsHeld.value;

std::mutex gConfigMutex;
platform::NeverDestroyed<std::shared_ptr<ZQOZTAConfig>> gConfigHeld;
std::shared_ptr<ZQOZTAConfig>& gConfig = gConfigHeld.value;

// A variable set to nothing counts as unset, so the built-in default stays.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}
}  // namespace

ZTASettings ZTASettings::fromEnvironment() {
    ZTASettings s;
    if (auto v = env("QUENDLE_ZTA_REPORT_URL")) s.reportUrl = *v;
    if (auto v = env("QUENDLE_ZTA_RC4_KEY")) s.rc4Key = *v;
    if (auto v = env("QUENDLE_ZTA_SPEED_ALLOW")) {
        size_t start = 0;
        // For "loopback,private" the first comma is at 8, so the items are "loopback" and, from 9,
        // "private". Names must match exactly, without spaces, and unknown ones are ignored. A
        // trailing comma leaves start equal to the size, where substr still yields an empty item.
        while (start <= v->size()) {
            const size_t comma = v->find(',', start);
            const std::string item = v->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (item == "loopback") s.speedAllowLoopback = true;
            if (item == "private") s.speedAllowPrivate = true;
            if (item == "linklocal") s.speedAllowLinkLocal = true;
            if (item == "multicast") s.speedAllowMulticast = true;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return s;
}

ZTASettings ZTASettings::current() {
    std::lock_guard lock(gSettingsMutex);
    // The environment is read on first use and again after reset(), unless set() supplied values
    // first.
    if (!gSettings) gSettings = fromEnvironment();
    return *gSettings;
}

void ZTASettings::set(ZTASettings settings) {
    std::lock_guard lock(gSettingsMutex);
    gSettings = std::move(settings);
}

void ZTASettings::reset() {
    std::lock_guard lock(gSettingsMutex);
    gSettings.reset();
}

std::shared_ptr<ZQOZTAConfig> ZQOZTAConfig::getInstance() {
    std::lock_guard lock(gConfigMutex);
    if (!gConfig) gConfig = std::make_shared<ZQOZTAConfig>();
    return gConfig;
}

void ZQOZTAConfig::resetForTesting() {
    std::lock_guard lock(gConfigMutex);
    gConfig = std::make_shared<ZQOZTAConfig>();
}

std::string ZQOZTAConfig::getCustomProperty(const std::string& key, const std::string& fallback) const {
    auto holder = ZQOZTADataConfigHolder::getInstance();
    if (!holder) return fallback;
    const platform::Value value = holder->getAppProperty(key);
    if (value.isNull()) return fallback;
    // Strings come back bare and other values as JSON text, so a number 5 gives "5".
    if (const auto* s = value.stringIf()) return *s;
    return value.toJSON().value_or(fallback);
}

}  // namespace chirra::zta
