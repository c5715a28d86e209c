/*
 * Keeps one process-wide settings value behind a mutex and checks senders and page functions
 * against its lists. The first reader fills the value from the environment, unless a caller has
 * already put one in place, and later readers get copies of the stored value. A copy does not
 * follow later replacements, and a changed environment variable is seen only after the stored
 * value is reset.
 */
#include "sdk/lumo/KavrinOpenApi/LumoSettings.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace lumo {

namespace {
std::mutex gMutex;
// No value means "not read yet": it makes `current` go to the environment, and `reset` returns to
// that state.
std::optional<LumoSettings> gSettings;

// Set (even to empty: that turns a server off) or not.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    // Unset and empty stay apart here, because `fromEnvironment` keeps the default for the first
    // and, for most settings, stores the empty text for the second.
    if (!value) return std::nullopt;
    return std::string(value);
}

// Empty items are dropped and blanks are kept: "a,,b" gives "a" and "b", while "a, b" gives "a"
// and " b". An empty text gives an empty list, which replaces the default list.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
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

LumoSettings LumoSettings::fromEnvironment() {
    LumoSettings s;
    if (auto v = env("QUENDLE_LUMO_CONNECT_BASE")) s.connectBase = *v;
    if (auto v = env("QUENDLE_LUMO_SHARE_BASE")) s.shareBase = *v;
    if (auto v = env("QUENDLE_LUMO_PORTAL_HOST")) s.portalHost = *v;
    if (auto v = env("QUENDLE_LUMO_REPORT_BASE")) s.reportBase = *v;
    if (auto v = env("QUENDLE_LUMO_CGI_BASE")) s.cgiBase = *v;
    if (auto v = env("QUENDLE_LUMO_CHECK_BASE")) s.checkBase = *v;
    if (auto v = env("QUENDLE_LUMO_DOMAIN")) s.domain = *v;
    if (auto v = env("QUENDLE_LUMO_APPID_TABLE")) s.appIdTablePath = *v;
    // An empty value keeps the default here, as it does for the digest texts and the callback
    // host; the server addresses take an empty value as it is.
    if (auto v = env("QUENDLE_LUMO_ZTA_PREFIX"); v && !v->empty()) s.ztaPrefix = *v;
    if (auto v = env("QUENDLE_LUMO_MESSENGER_IDS")) s.messengerBundleIds = splitList(*v);
    if (auto v = env("QUENDLE_LUMO_OPENAPI_BASE")) s.openApiBase = *v;
    if (auto v = env("QUENDLE_LUMO_OPENAPI_PLAIN_BASE")) s.openApiPlainBase = *v;
    if (auto v = env("QUENDLE_LUMO_DIGEST_HEAD"); v && !v->empty()) s.digestHead = *v;
    if (auto v = env("QUENDLE_LUMO_DIGEST_TAIL"); v && !v->empty()) s.digestTail = *v;
    if (auto v = env("QUENDLE_LUMO_STATIC_BASE")) s.staticBase = *v;
    if (auto v = env("QUENDLE_LUMO_CALLBACK_HOST"); v && !v->empty()) s.callbackHost = *v;
    if (auto v = env("QUENDLE_LUMO_OAUTH_BASE")) s.oauthBase = *v;
    if (auto v = env("QUENDLE_LUMO_BROWSER_IDS")) s.browserBundleIds = splitList(*v);
    if (auto v = env("QUENDLE_LUMO_BROWSER_CALLBACKS")) s.browserCallbacks = splitList(*v);
    if (auto v = env("QUENDLE_LUMO_MULTITASKING")) s.multitasking = *v != "0";
    return s;
}

LumoSettings LumoSettings::current() {
    std::lock_guard lock(gMutex);
    // Runs with the lock held, so `fromEnvironment` must not call `current`, `set` or `reset`: the
    // mutex is not recursive.
    if (!gSettings) gSettings = fromEnvironment();
    return *gSettings;
}

void LumoSettings::set(LumoSettings settings) {
    std::lock_guard lock(gMutex);
    gSettings = std::move(settings);
}

void LumoSettings::reset() {
    std::lock_guard lock(gMutex);
    gSettings.reset();
}

bool LumoSettings::senderAllowed(const std::string& sender) const {
    if (sender.empty()) return true;
    return std::find(messengerBundleIds.begin(), messengerBundleIds.end(), sender) != messengerBundleIds.end();
}

bool LumoSettings::browserAllowed(const std::string& sender) const {
    if (sender.empty()) return true;
    return std::find(browserBundleIds.begin(), browserBundleIds.end(), sender) != browserBundleIds.end();
}

bool LumoSettings::browserCallbackAllowed(const std::string& name) const {
    // Unlike the two sender checks, an empty name gets no pass: it has to be in the list like any
    // other.
    return std::find(browserCallbacks.begin(), browserCallbacks.end(), name) != browserCallbacks.end();
}

}  // namespace lumo
