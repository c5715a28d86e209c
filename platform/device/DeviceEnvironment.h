// DeviceEnvironment: further facts the reporting SDKs read about the phone: the name of the
// system time zone, the user's preferred language, the Wi-Fi interface's hardware address and the
// open device identifier that every application of the phone shares.
#pragma once

#include <optional>
#include <string>

namespace platform::DeviceEnvironment {

// The name of the process's default time zone ("Europe/Berlin", "UTC").
std::string timeZoneName();

// The first of the user's preferred languages: the user default "AppleLanguages" when it holds a
// list, else the language of LANGUAGE, LC_ALL or LANG ("de_DE.UTF-8" gives "de-DE"; "C" and
// "POSIX" give "en").
std::string preferredLanguage();

// The hardware address of the interface that carries Wi-Fi (the device identity's
// `wifiInterface`, QUENDLE_WIFI_INTERFACE) as "%02X:%02X:%02X:%02X:%02X:%02X", read through
// getifaddrs. On failure, the text of the step that failed: "if_nametoindex failure" (no such
// interface), "sysctl mgmtInfoBase failure" (the interface list cannot be read), "sysctl
// msgBuffer failure" (the interface has no link-level address).
std::string wifiHardwareAddress();
std::string hardwareAddressOf(const std::string& interfaceName);

// One identifier for all applications of the phone: a UUID kept in the file
// "OpenDeviceIdentifier" beside the pasteboards' folder, made by whichever application asks
// first (two racing applications still agree); a damaged file is replaced by a new identifier.
// nullopt when the file can be neither read nor made.
std::optional<std::string> sharedOpenDeviceIdentifier();

}  // namespace platform::DeviceEnvironment
