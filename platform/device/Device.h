// Device: the phone's identity as the platform reports it (model, system version, device name,
// the machine's hardware string). On Linux there is no phone, so these come from settings with
// phone-like defaults: the box expects phone values on the wire.
//
// Environment overrides (read once, when the identity is first used):
//   QUENDLE_DEVICE_MODEL, QUENDLE_DEVICE_NAME, QUENDLE_SYSTEM_VERSION, QUENDLE_HARDWARE_STRING,
//   QUENDLE_WIFI_INTERFACE.
#pragma once

#include <string>

namespace platform {

enum class UserInterfaceIdiom { Phone, Pad };

struct DeviceIdentity {
    std::string model = "iPhone";           // the platform's device model text
    std::string localizedModel = "iPhone";
    std::string name = "Quendle iPhone";    // the user's name for the device
    std::string systemName = "iOS";
    std::string systemVersion = "9.3.2";
    std::string hardwareString = "iPhone7,2";  // the system-control value hw.machine
    std::string wifiInterface = "en0";          // the interface that carries Wi-Fi
    UserInterfaceIdiom userInterfaceIdiom = UserInterfaceIdiom::Phone;
};

class Device {
public:
    // A snapshot of the current identity; safe from any thread.
    static DeviceIdentity identity();
    // Replaces the identity (tests; a settings loader).
    static void setIdentity(DeviceIdentity identity);
    // Back to the defaults with the environment overrides applied.
    static void resetIdentity();
    // The defaults above with the environment overrides applied.
    static DeviceIdentity defaultIdentity();
};

}  // namespace platform
