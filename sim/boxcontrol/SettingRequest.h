// The box's "SETTING" module as it sees a request: the request number (argument1, echoed in the
// reply) and a short text naming an action, a method and URL-encoded parameters, e.g.
// "VolumeAction?method=setVolume&volume=5".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace sim::control {

inline constexpr uint32_t kSettingRequestCount = 48;
inline constexpr std::string_view kSettingModule = "SETTING";

// The request text of a number ("&%@" where parameters follow), or nullptr beyond the table.
const char* settingRequestText(uint32_t number);
// Requests whose replies keep coming until they are stopped: 27, 31, 38 and 39.
bool isContinuousSettingRequest(uint32_t number);

std::string percentDecode(std::string_view text);
// The text with its secrets hidden: decoded until no percent sequence is left (so no encoding,
// once or more, upper or lower case, hides a key), then everything after the first key naming a
// secret ("password", "pwd", "passwd", any case, followed by '=' or ':') replaced with "***".
std::string maskSecrets(std::string_view text);

struct SettingRequest {
    uint32_t number = 0;
    std::string text;                               // as received
    std::string action;                             // before the '?': "VolumeAction"
    std::string method;                             // "setVolume"
    std::map<std::string, std::string> parameters;  // the other pairs, decoded
    bool matchesTable = false;                      // the text is the one of its number

    static SettingRequest parse(uint32_t number, std::string text);
    // Action and method for a log line: no parameters, secrets smuggled into the method or a text
    // without '?' masked, cut to a short length, control characters escaped.
    std::string summary() const;
    // A parameter, or "" when absent.
    std::string parameter(const std::string& key) const;
};

}  // namespace sim::control
