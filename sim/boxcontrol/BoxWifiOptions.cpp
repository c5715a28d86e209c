/*
 * Turns command-line texts into a list of networks, a current network and an access-point switch,
 * then writes them over a box's defaults. Parsing only collects into the options value; the
 * profile and state change when the two apply functions run. A network's place in the collected
 * list also decides its made-up address and signal level.
 */
#include "sim/boxcontrol/BoxWifiOptions.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "sim/box/BoxProfile.h"

namespace sim {

std::optional<Router> parseRouterOption(const std::string& text, size_t index, std::string& error) {
    Router router;
    const auto first = text.find(':');
    router.ssid = text.substr(0, first);
    if (router.ssid.empty()) {
        error = "--router wants SSID[:SECURITY[:PASSWORD]]";
        return std::nullopt;
    }
    if (first != std::string::npos) {
        const auto second = text.find(':', first + 1);
        const std::string security =
            text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        char* end = nullptr;
        const long long value = std::strtoll(security.c_str(), &end, 10);
        // The end pointer must reach the terminator, so "2x" fails. Empty text, as in "Lab:",
        // needs its own test because strtoll would read it as 0.
        if (security.empty() || *end != '\0' || value < 0 || value > 99) {
            error = "--router " + router.ssid + ": SECURITY is a number from 0 to 99";
            return std::nullopt;
        }
        router.security = value;
        // The password runs to the end of the text, colons included: "Lab:2:a:b" gives "a:b".
        if (second != std::string::npos) router.password = text.substr(second + 1);
        if (router.security != 0 && router.password.empty()) {
            error = "--router " + router.ssid + ": a secured network needs a password";
            return std::nullopt;
        }
    }
    // A made-up hardware address per network, in scan order.
    char mac[18];
    std::snprintf(mac, sizeof mac, "A0:63:91:2C:20:%02zX", index & 0xFF);
    router.mac = mac;
    // From -40 at index 0 down to -89 at index 49, then -40 again.
    router.level = -40 - static_cast<int64_t>(index % 50);
    return router;
}

bool parseBoxWifiOption(const std::string& option, const std::function<std::string()>& value,
                        const std::string& nextArgument, BoxWifiOptions& options, std::string& error) {
    if (option == "--ap-name" && nextArgument == "none") {
        value();
        options.noAccessPoint = true;
        return true;
    }
    if (option == "--router") {
        // True means the option was recognised, not that its value was good: a malformed network
        // is not added, and the caller has to check `error`.
        if (auto router = parseRouterOption(value(), options.routers.size(), error))
            options.routers.push_back(std::move(*router));
        return true;
    }
    if (option == "--current-router") {
        const std::string name = value();
        options.currentRouter = name == "none" ? std::string() : name;
        return true;
    }
    return false;
}

std::string accessPointNameForBox(const std::string& base, int index) {
    if (index <= 0) return base;
    size_t digits = base.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(base[digits - 1]))) --digits;
    if (digits == base.size() || base.size() - digits > 9) return base + "_" + std::to_string(index + 1);
    // "quendle_0009" with index 1 gives 10, padded back to "quendle_0010"; "box9" grows to
    // "box10". The nine-digit limit above keeps stoll within range.
    const std::string number = std::to_string(std::stoll(base.substr(digits)) + index);
    const size_t width = base.size() - digits;
    return base.substr(0, digits) + std::string(number.size() < width ? width - number.size() : 0, '0') + number;
}

void applyBoxWifiOptions(const BoxWifiOptions& options, BoxProfile& profile) {
    if (!options.noAccessPoint) return;
    profile.omittedKeys.insert("apName");
    profile.omittedKeys.insert("apPassword");
}

void applyBoxWifiOptions(const BoxWifiOptions& options, BoxState& state) {
    if (!options.routers.empty()) {
        state.routers = options.routers;
        // The default current network stays only when it is among the given ones.
        bool listed = false;
        for (const auto& r : state.routers) listed = listed || r.ssid == state.currentSsid;
        if (!listed) state.currentSsid.clear();
    }
    // Applied after the check above, so an explicit choice wins even when no listed network has
    // that name; an empty one leaves the box on no network.
    if (options.currentRouter) state.currentSsid = *options.currentRouter;
    // The network the box is on is one it keeps, as after any join ("IsConfig" 1).
    for (auto& r : state.routers)
        if (!state.currentSsid.empty() && r.ssid == state.currentSsid) r.saved = true;
}

}  // namespace sim
