#include "app/Libraries/Settings/AppSettings.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/storage/Bundle.h"

namespace quendle {

namespace {

using platform::Value;

const AppSettings::Descriptor kDescriptors[] = {
    {AppSettings::Key::DiscoveryBroadcastAddress, "QuendleDiscoveryBroadcastAddress", "QUENDLE_DISCOVERY_ADDRESS", Value("255.255.255.255")},
    {AppSettings::Key::DiscoveryPort, "QuendleDiscoveryPort", "QUENDLE_DISCOVERY_PORT", Value(9955)},
    {AppSettings::Key::ControlPort, "QuendleControlPort", "QUENDLE_CONTROL_PORT", Value(9966)},
    {AppSettings::Key::RemoteControlPort, "QuendleRemoteControlPort", "QUENDLE_REMOTE_CONTROL_PORT", Value(19944)},
    {AppSettings::Key::RemoteDisplayHeartbeatPort, "QuendleRemoteDisplayHeartbeatPort", "QUENDLE_REMOTE_DISPLAY_HEARTBEAT_PORT", Value(19996)},
    {AppSettings::Key::VideoProducerPort, "QuendleVideoProducerPort", "QUENDLE_VIDEO_PRODUCER_PORT", Value(19900)},
    {AppSettings::Key::VideoHeartbeatPort, "QuendleVideoHeartbeatPort", "QUENDLE_VIDEO_HEARTBEAT_PORT", Value(19910)},
    {AppSettings::Key::StreamPort, "QuendleStreamPort", "QUENDLE_STREAM_PORT", Value(10000)},
    {AppSettings::Key::StreamAckPort, "QuendleStreamAckPort", "QUENDLE_STREAM_ACK_PORT", Value(10001)},
};

std::mutex gMutex;
std::map<AppSettings::Key, Value> gOverrides;

// An environment text takes the type of the default: a number for numeric settings.
Value fromEnvironment(const char* text, const Value& fallback) {
    if (fallback.isInteger()) {
        char* end = nullptr;
        const long long parsed = std::strtoll(text, &end, 10);
        if (end == text || *end != '\0') return Value();
        return Value(parsed);
    }
    return Value(std::string(text));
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
    if (const char* env = std::getenv(d.environmentVariable); env && *env) {
        Value v = fromEnvironment(env, d.fallback);
        if (!v.isNull()) return v;
    }
    if (auto bundle = platform::Bundle::mainBundle()) {
        Value v = bundle->objectForInfoDictionaryKey(d.plistKey);
        if (v.type() == d.fallback.type() || (v.isInteger() && d.fallback.isInteger())) return v;
    }
    return d.fallback;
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
