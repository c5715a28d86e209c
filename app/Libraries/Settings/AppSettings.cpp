#include "app/Libraries/Settings/AppSettings.h"

#include <arpa/inet.h>

#include <charconv>
#include <optional>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/storage/Bundle.h"

namespace quendle {

namespace {

using platform::Value;
using Kind = AppSettings::Kind;

// Never destroyed, as the overrides below: a worker may still read a setting's fallback while the
// process exits.
const std::vector<AppSettings::Descriptor>& kDescriptors = *new const std::vector<AppSettings::Descriptor>{
    {AppSettings::Key::DiscoveryBroadcastAddress, Kind::address, "QuendleDiscoveryBroadcastAddress",
     "QUENDLE_DISCOVERY_ADDRESS", Value("255.255.255.255")},
    {AppSettings::Key::DiscoveryPort, Kind::port, "QuendleDiscoveryPort",
     "QUENDLE_DISCOVERY_PORT", Value(9955)},
    {AppSettings::Key::ControlPort, Kind::port, "QuendleControlPort",
     "QUENDLE_CONTROL_PORT", Value(9966)},
    {AppSettings::Key::RemoteControlPort, Kind::port, "QuendleRemoteControlPort",
     "QUENDLE_REMOTE_CONTROL_PORT", Value(19944)},
    {AppSettings::Key::RemoteDisplayHeartbeatPort, Kind::port, "QuendleRemoteDisplayHeartbeatPort",
     "QUENDLE_REMOTE_DISPLAY_HEARTBEAT_PORT", Value(19996)},
    {AppSettings::Key::VideoProducerPort, Kind::port, "QuendleVideoProducerPort",
     "QUENDLE_VIDEO_PRODUCER_PORT", Value(19900)},
    {AppSettings::Key::VideoHeartbeatPort, Kind::port, "QuendleVideoHeartbeatPort",
     "QUENDLE_VIDEO_HEARTBEAT_PORT", Value(19910)},
    {AppSettings::Key::StreamPort, Kind::port, "QuendleStreamPort",
     "QUENDLE_STREAM_PORT", Value(10000)},
    {AppSettings::Key::StreamAckPort, Kind::port, "QuendleStreamAckPort",
     "QUENDLE_STREAM_ACK_PORT", Value(10001)},
};

std::mutex gMutex;
// Never destroyed: a receiver's socket retry or another worker may still read a setting while the
// process exits, after the static objects have begun to go.
std::map<AppSettings::Key, Value>& gOverrides = *new std::map<AppSettings::Key, Value>;

// A value given for a setting, and where it was given.
struct Given {
    std::string origin;  // "QUENDLE_DISCOVERY_PORT=", "Info.plist key QuendleDiscoveryPort = "
    Value value;         // environment values are text
};

// The environment variable when it is set and not empty, else the Info.plist key when present.
std::optional<Given> given(const AppSettings::Descriptor& d) {
    if (const char* env = std::getenv(d.environmentVariable); env && *env)
        return Given{std::string(d.environmentVariable) + "=", Value(std::string(env))};
    if (auto bundle = platform::Bundle::mainBundle()) {
        Value v = bundle->objectForInfoDictionaryKey(d.plistKey);
        if (!v.isNull()) return Given{std::string("Info.plist key ") + d.plistKey + " = ", std::move(v)};
    }
    return std::nullopt;
}

// The whole text as a decimal number (no blanks, no sign other than a leading minus).
std::optional<int64_t> wholeNumber(const std::string& text) {
    int64_t n = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, n);
    if (error != std::errc() || stop != end) return std::nullopt;
    return n;
}

// The value in the setting's own form (a port as a number, an address as text); nothing when it is
// not one.
std::optional<Value> usable(Kind kind, const Value& v) {
    const std::string* text = v.stringIf();
    if (kind == Kind::address) {
        in_addr address{};
        if (text && inet_pton(AF_INET, text->c_str(), &address) == 1) return v;
        return std::nullopt;
    }
    const std::optional<int64_t> n = text ? wholeNumber(*text) : v.isInteger() ? v.asInt64() : std::nullopt;
    if (n && *n >= 0 && *n <= 65535) return Value(*n);
    return std::nullopt;
}

std::string problemWith(const AppSettings::Descriptor& d, const Given& g) {
    const std::string shown = g.value.stringIf() ? "\"" + *g.value.stringIf() + "\"" : g.value.description();
    return g.origin + shown +
           (d.kind == Kind::port ? " is not a port number (0 to 65535)"
                                 : " is not an IPv4 address (such as 127.255.255.255)");
}

}  // namespace

const AppSettings::Descriptor& AppSettings::descriptor(Key key) {
    for (const auto& d : kDescriptors)
        if (d.key == key) return d;
    std::abort();  // every Key has a descriptor
}

Value AppSettings::value(Key key) {
    {
        std::lock_guard lock(gMutex);
        auto it = gOverrides.find(key);
        if (it != gOverrides.end()) return it->second;
    }
    const auto& d = descriptor(key);
    if (const auto g = given(d)) {
        if (auto v = usable(d.kind, g->value)) return *v;
    }
    return d.fallback;
}

std::vector<std::string> AppSettings::problems() {
    std::vector<std::string> out;
    for (const auto& d : kDescriptors) {
        const auto g = given(d);
        if (g && !usable(d.kind, g->value)) out.push_back(problemWith(d, *g));
    }
    return out;
}

std::string AppSettings::string(Key key) {
    Value v = value(key);
    if (auto s = v.stringIf()) return *s;
    return v.description();
}

uint16_t AppSettings::port(Key key) {
    const auto v = value(key).asInt64();
    if (!v || *v < 0 || *v > 65535) {
        const auto fallback = descriptor(key).fallback.asInt64();
        return static_cast<uint16_t>(fallback.value_or(0));
    }
    return static_cast<uint16_t>(*v);
}

void AppSettings::setOverride(Key key, Value value) {
    std::lock_guard lock(gMutex);
    gOverrides[key] = std::move(value);
}

void AppSettings::clearOverrides() {
    std::lock_guard lock(gMutex);
    gOverrides.clear();
}

}  // namespace quendle
