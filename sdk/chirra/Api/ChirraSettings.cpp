/*
 * Holds one process-wide copy of the settings behind a mutex, filled from the environment on first
 * use unless a caller has set it before. Callers receive copies, so later changes do not reach
 * them.
 */
#include "sdk/chirra/Api/ChirraSettings.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace chirra {

namespace {
std::mutex gMutex;
std::optional<ChirraSettings> gSettings;

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to empty text counts as unset, so the default stays.
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    // After a trailing comma `start` equals the size, which substr accepts, giving an empty item
    // that is dropped. "a,,b," gives "a" and "b".
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) out.push_back(std::move(item));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}
}  // namespace

ChirraSettings ChirraSettings::fromEnvironment() {
    ChirraSettings s;
    if (auto v = env("QUENDLE_CHIRRA_STORE_PAGE")) s.storePageUrl = *v;
    if (auto v = env("QUENDLE_CHIRRA_OPEN_HOST")) s.openPlatformHost = *v;
    if (auto v = env("QUENDLE_CHIRRA_ANALYTICS_PREFIX")) s.analyticsPrefix = *v;
    // The list replaces the default identifiers instead of adding to them.
    if (auto v = env("QUENDLE_CHIRRA_MESSENGER_IDS")) s.messengerBundleIds = splitList(*v);
    return s;
}

ChirraSettings ChirraSettings::current() {
    std::lock_guard lock(gMutex);
    if (!gSettings) gSettings = fromEnvironment();
    return *gSettings;
}

void ChirraSettings::set(ChirraSettings settings) {
    std::lock_guard lock(gMutex);
    gSettings = std::move(settings);
}

void ChirraSettings::reset() {
    std::lock_guard lock(gMutex);
    // The next call to current() reads the environment again.
    gSettings.reset();
}

}  // namespace chirra
