// The box program's options for the box's own access point and the Wi-Fi networks it sees:
//
//   --ap-name none                  the box announces no access point (no "apName", "apPassword")
//   --router SSID[:SECURITY[:PASSWORD]]   a network the box sees (repeatable, in scan order);
//                                   SECURITY 0 is open (the default when only SSID is given: 0),
//                                   any other value secured; the first --router replaces the
//                                   default networks
//   --current-router SSID           the network the box is on, one it keeps ("IsConfig" 1; none: ""
//                                   or "none")
//
// Networks may carry any name: boxes' access points ("quendle_0003") and other letter cases
// ("Quendle-Lab") are listed as given, so a phone's filtering can be watched. Passwords are never
// written to the box's log.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/boxcontrol/BoxState.h"

namespace sim {

struct BoxProfile;

struct BoxWifiOptions {
    bool noAccessPoint = false;
    std::vector<Router> routers;  // empty: keep the box's default networks
    std::optional<std::string> currentRouter;
};

inline constexpr const char* kBoxWifiUsage =
    "  --ap-name none           announce no access point of the box's own\n"
    "  --router SSID[:SECURITY[:PASSWORD]]  a Wi-Fi network the box sees (repeatable; replaces the\n"
    "                           default ones); SECURITY 0 open (default), else secured\n"
    "  --current-router SSID    the network the box is on, saved on it (none: none)\n";

// Reads `option` when it is one of these; false for other options. A bad value leaves a message in
// `error`. "--ap-name" is taken only with the value "none" (`value` is then consumed).
bool parseBoxWifiOption(const std::string& option, const std::function<std::string()>& value,
                        const std::string& nextArgument, BoxWifiOptions& options, std::string& error);
// One --router value; none (with `error`) when malformed.
std::optional<Router> parseRouterOption(const std::string& text, size_t index, std::string& error);
// The access-point name of the box `index` (from 0) of several served together: the number at the
// end of `base` counted up by the index, its width kept (quendle_0001, quendle_0002, ...); `base`
// without a number at its end gets "_<index + 1>" from the second box on.
std::string accessPointNameForBox(const std::string& base, int index);
// The profile without an access point when asked.
void applyBoxWifiOptions(const BoxWifiOptions& options, BoxProfile& profile);
// The networks and the current one into the state.
void applyBoxWifiOptions(const BoxWifiOptions& options, BoxState& state);

}  // namespace sim
