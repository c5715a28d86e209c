// AppSettings: the ports, addresses and periods that the product builds in, made settable.
//
// Each setting has a key of the application's Info.plist, an environment variable and the
// product's built-in default. A value is looked up in this order: a test override, the
// environment variable, the Info.plist key, the default. Tests and the demo point everything at
// loopback this way (the discovery broadcast at 127.255.255.255, boxes at 127.0.0.x); the
// defaults stay those of the product.
//
// A port is a whole number from 0 to 65535, an address a dotted IPv4 address. A value that is set
// but is not one of these is never replaced quietly: `problems()` names every such setting, and a
// program checks it at start-up and refuses to run. (Lookups of a bad setting give the default.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

    enum class Kind { port, address };

    struct Descriptor {
        Key key;
        Kind kind;
        const char* plistKey;
        const char* environmentVariable;
        platform::Value fallback;
    };

    static const Descriptor& descriptor(Key key);

    // One text per setting whose environment variable or Info.plist value cannot be used, naming
    // the variable (or key) and the value, e.g. `QUENDLE_DISCOVERY_PORT="70000" is not a port
    // number (0 to 65535)`. Empty when every setting is usable.
    static std::vector<std::string> problems();

    static platform::Value value(Key key);
    static std::string string(Key key);
    static uint16_t port(Key key);

    // Test overrides: take precedence over everything until cleared.
    static void setOverride(Key key, platform::Value value);
    static void clearOverrides();
};

}  // namespace quendle
