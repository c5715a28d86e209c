// UIDevice(Easy): the phone's Wi-Fi name, fresh identifiers and descriptive values.
#pragma once

#include <string>

#include "platform/core/Value.h"

namespace quendle {

// The name of the Wi-Fi network that the phone is joined to, from the current network information
// of the first interface the platform lists as supported; the empty text (never absent) when there
// is no such interface, no information or no name.
std::string SSID();
// The current network information of the first supported interface, or null.
platform::Value networkInfo();
// A new random UUID as upper-case 8-4-4-4-12 hexadecimal text; every call gives a new value.
std::string UUIDString();
// True when the platform's device model text ends with "Simulator".
bool runningOnSimulator();
// "IPAD" for any user-interface idiom but the phone's, else "IPHONE".
std::string currentModel();

}  // namespace quendle
