// BoxProfile: what one simulated box is, shared by all of its parts.
//
// Identity (what the discovery reply tells about the box), its loopback address and its ports.
// A port of 0 asks for an ephemeral one; once the box has started, `SimulatedBox::profile()` holds
// the ports actually bound, so a second box can be told to share them.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace sim {

struct BoxProfile {
    // --- Where the box lives ---
    std::string host = "127.0.0.1";   // the box's own address; always inside 127.0.0.0/8
    uint16_t discoveryPort = 9955;    // bound at 127.255.255.255 and on `host` (shared with boxes given it)
    uint16_t heartbeatPort = 0;       // announced as "heartaddr"; 0: any free port
    uint16_t remoteControlPort = 19944;
    uint16_t controlPort = 9966;      // TCP control channel (served by the control part, when attached)

    // --- Which of the built-in parts run ---
    bool serveDiscovery = true;
    bool serveHeartbeat = true;
    bool serveRemoteControl = true;

    // --- The discovery reply's members ---
    std::string serialNumber = "QD0000000001";   // "serialnum"
    std::string brand = "quendle";               // "brand"
    std::string buildNumber = "1024";            // "buildnum"
    std::string mode = "QD-1";                   // "mode"
    std::string uiver = "0201";                  // "uiver": four hexadecimal digits, major then minor
    std::optional<int64_t> type = 3;             // "type"; odd: the box hosts several players
    std::string producer = "kavrin";             // "producer"
    std::string protocolNumber = "1";            // "protocolnum"
    std::string version = "2.1.0";               // "version"
    std::string apName = "quendle_0001";         // "apName": the box's own access point
    std::string apPassword = "12345678";         // "apPassword": told to the phone in the reply only
    std::vector<uint32_t> clientAddresses;       // "clientaddr": phones linked, as 32-bit addresses

    // Members left out of the reply, and members added to it (or replacing generated ones).
    std::set<std::string> omittedKeys;
    platform::Value::Dictionary extraKeys;
};

// True for dotted text inside 127.0.0.0/8: the only addresses a simulated box talks to.
bool isLoopbackHost(const std::string& host);

}  // namespace sim
