/*
 * Sorts and classifies entries of the box's Wi-Fi scan without keeping any state or sending
 * requests. Numeric fields go through one helper that falls back to 0, so that fallback decides
 * how an entry with missing fields is treated.
 */
#include "app/Controllers/More/NetworkRules.h"

#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Models/Application/Quendle.h"

namespace quendle {

using platform::Value;

namespace {
int64_t integer(const Value& router, const char* key) {
    return theIntegerValueWithDefaultValue(router[key], 0);
}
}  // namespace

Value::Array filterRouters(const Value& routers, const std::optional<std::string>& apName) {
    Value::Array shown;
    const auto* list = routers.arrayIf();
    if (!list) return shown;
    for (const auto& router : *list) {
        if (!router.isDictionary()) continue;
        const std::string ssid = router["ssid"].stringOr("");
        if (Quendle::isValideQuendleAP(ssid)) continue;
        // Without a known access-point name this test is skipped, and the check above is the one
        // name filter left.
        if (apName && ssid == *apName) continue;
        shown.push_back(router);
    }
    return shown;
}

ConnectChoice connectChoice(const Value& router) {
    if (integer(router, "connectState") == 1) return ConnectChoice::Nothing;
    // A missing "security" reads as 0, so such an entry counts as open and gets no password
    // prompt.
    if (integer(router, "IsConfig") == 1 || integer(router, "security") == 0)
        return ConnectChoice::ConnectAtOnce;
    return ConnectChoice::AskForPassword;
}

std::optional<Value> rejectedRouter(const Value::Array& routers, const Value& selected) {
    if (!selected.isDictionary()) return std::nullopt;
    const std::string ssid = selected["ssid"].stringOr("");
    for (const auto& router : routers)
        if (router["ssid"].stringOr("") == ssid && integer(router, "connectState") == 3) return router;
    return std::nullopt;
}

bool isJoining(const Value& router) {
    const int64_t state = integer(router, "connectState");
    return state == 2 || state == 7 || state == 8;
}

}  // namespace quendle
