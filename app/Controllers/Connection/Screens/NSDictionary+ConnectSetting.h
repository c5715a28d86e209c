// NSDictionary(ConnectSetting): the fields of one router entry of the box's Wi-Fi list (a
// dictionary decoded from the Wi-Fi module's JSON). A missing key reads as 0 or none; numbers
// given as texts read by their leading digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "platform/core/Value.h"

namespace quendle {

// "connectState".
inline int64_t connectState(const platform::Value& router) {
    return integerValueFromValue(router["connectState"]);
}
// "IsConfig" equal to 1: the box has the network saved.
inline bool isConfigured(const platform::Value& router) {
    return integerValueFromValue(router["IsConfig"]) == 1;
}
// "ssid", none when absent or not a text.
inline std::optional<std::string> ssid(const platform::Value& router) {
    if (const auto* text = router["ssid"].stringIf()) return *text;
    return std::nullopt;
}
// "security": 0 for an open network, anything else secured (the name is spelled so).
inline int64_t securityTyoe(const platform::Value& router) {
    return integerValueFromValue(router["security"]);
}
// "position": passed back to the box unchanged by the settings requests.
inline const platform::Value& position(const platform::Value& router) { return router["position"]; }

}  // namespace quendle
