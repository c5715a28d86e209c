/*
 * Looks up each setting in the main bundle on every call, without caching.
 */
#include "app/AppDelegate/BundleSettings.h"

#include "platform/storage/Bundle.h"

namespace quendle::bundle {

namespace {

// A missing bundle or key, a value that is not a string and an empty string all give the fallback.
// The text is copied out while `value` still exists.
std::string setting(const char* key, const char* fallback) {
    auto main = platform::Bundle::mainBundle();
    if (main) {
        const auto value = main->objectForInfoDictionaryKey(key);
        if (const auto* text = value.stringIf(); text && !text->empty()) return *text;
    }
    return fallback;
}

}  // namespace

std::string appKey() { return setting("QuendleAppKey", "Q0ENSU1JGFDIF445"); }
std::string analyticsChannel() { return setting("QuendleAnalyticsChannel", "Xov"); }
std::string chirraAppId() { return setting("QuendleChirraAppId", "zq0000000000000000"); }
std::string lumoAppId() { return setting("QuendleLumoAppId", "100000000"); }

}  // namespace quendle::bundle
