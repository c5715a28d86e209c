// AppSettings: the ports, addresses and periods that the product builds in, made settable.
//
// Each setting has a key of the application's Info.plist, an environment variable and the
// product's built-in default. A value is looked up in this order: a test override, the
// environment variable, the Info.plist key, the default. Tests and the demo point everything at
// loopback this way (the discovery broadcast at 127.255.255.255, boxes at 127.0.0.x); the
// defaults stay those of the product.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Value.h"

namespace quendle {

class AppSettings {
public:
    enum class Key {
        DiscoveryBroadcastAddress,  // "255.255.255.255"
        DiscoveryPort,              // 9955
        ControlPort,                // 9966
        RemoteControlPort,          // 19944
        RemoteDisplayHeartbeatPort, // 19996
        VideoProducerPort,          // 19900
        VideoHeartbeatPort,         // 19910
        StreamPort,                 // 10000: the phone's Pelvaro stream port
        StreamAckPort,              // 10001: the sender's acknowledgement port
    };

    struct Descriptor {
        Key key;
        const char* plistKey;
        const char* environmentVariable;
        platform::Value fallback;
    };

    static const Descriptor& descriptor(Key key);

    static platform::Value value(Key key);
    static std::string string(Key key);
    static uint16_t port(Key key);

    // Test overrides: take precedence over everything until cleared.
    static void setOverride(Key key, platform::Value value);
    static void clearOverrides();
};

}  // namespace quendle
