// WiFi: the platform's captive-network query — which interfaces can carry Wi-Fi and the current
// network information of one of them ("SSID", "BSSID", "SSIDDATA"). The process has one provider;
// tests install their own. The default provider reports one interface whose network name comes
// from the environment variable QUENDLE_WIFI_SSID (default "HomeNetwork"; set it to the empty text
// to model a phone without Wi-Fi).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace platform {

class WiFiProvider {
public:
    virtual ~WiFiProvider() = default;
    // Interface names that the platform lists as supported, in its order.
    virtual std::vector<std::string> supportedInterfaces() const = 0;
    // The current network information of an interface: a dictionary, or null when there is none.
    virtual Value currentNetworkInfo(const std::string& interfaceName) const = 0;
};

// A provider with one settable network on one interface; thread-safe.
class StaticWiFiProvider : public WiFiProvider {
public:
    explicit StaticWiFiProvider(std::string interfaceName = "en0", std::optional<std::string> ssid = std::nullopt,
                                std::string bssid = "02:00:00:00:00:01");
    // None means "not joined to any network": no information at all.
    void setSSID(std::optional<std::string> ssid);
    void setBSSID(std::string bssid);

    std::vector<std::string> supportedInterfaces() const override;
    Value currentNetworkInfo(const std::string& interfaceName) const override;

private:
    mutable std::mutex mutex_;
    std::string interface_;
    std::optional<std::string> ssid_;
    std::string bssid_;
};

namespace WiFi {
// The process-wide provider (never null).
std::shared_ptr<WiFiProvider> provider();
// Installs a provider; null restores the default one.
void setProvider(std::shared_ptr<WiFiProvider> provider);
}  // namespace WiFi

}  // namespace platform
