/*
 * Answers Wi-Fi queries from a stored SSID and BSSID, and holds the one provider the process uses.
 * provider() hands out a shared pointer and drops the global lock before the caller queries it, so
 * a provider replaced through setProvider() lives on until its last user lets go. One lock guards
 * which provider is installed; each StaticWiFiProvider has its own for its fields.
 */
#include "platform/device/WiFi.h"

#include <cstdlib>

#include "platform/device/Device.h"

namespace platform {

StaticWiFiProvider::StaticWiFiProvider(std::string interfaceName, std::optional<std::string> ssid, std::string bssid)
    : interface_(std::move(interfaceName)), ssid_(std::move(ssid)), bssid_(std::move(bssid)) {}

void StaticWiFiProvider::setSSID(std::optional<std::string> ssid) {
    std::lock_guard lock(mutex_);
    ssid_ = std::move(ssid);
}

void StaticWiFiProvider::setBSSID(std::string bssid) {
    std::lock_guard lock(mutex_);
    bssid_ = std::move(bssid);
}

std::vector<std::string> StaticWiFiProvider::supportedInterfaces() const {
    std::lock_guard lock(mutex_);
    return {interface_};
}

Value StaticWiFiProvider::currentNetworkInfo(const std::string& interfaceName) const {
    std::lock_guard lock(mutex_);
    // A different interface and a missing SSID both give a null Value, so a caller cannot tell
    // them apart.
    if (interfaceName != interface_ || !ssid_) return Value();
    Value info;
    info.set("SSID", *ssid_);
    info.set("BSSID", bssid_);
    info.set("SSIDDATA", Data(ssid_->begin(), ssid_->end()));
    return info;
}

namespace {

std::shared_ptr<WiFiProvider> makeDefaultProvider() {
    const char* env = std::getenv("QUENDLE_WIFI_SSID");
    std::optional<std::string> ssid = env ? std::optional<std::string>(env) : std::optional<std::string>("HomeNetwork");
    // An unset variable has already become "HomeNetwork" here, so only a variable set to empty
    // text leads to no network.
    if (ssid && ssid->empty()) ssid.reset();
    return std::make_shared<StaticWiFiProvider>(Device::identity().wifiInterface, ssid);
}

// Both are made on first use and never destroyed: timers on other threads may still ask for the
// provider while the process exits.
std::mutex& providerMutex() {
    static auto* m = new std::mutex;
    return *m;
}

std::shared_ptr<WiFiProvider>& storedProvider() {
    static auto* p = new std::shared_ptr<WiFiProvider>(makeDefaultProvider());
    return *p;
}

}  // namespace

namespace WiFi {

std::shared_ptr<WiFiProvider> provider() {
    std::lock_guard lock(providerMutex());
    return storedProvider();
}

void setProvider(std::shared_ptr<WiFiProvider> provider) {
    std::lock_guard lock(providerMutex());
    // Null builds a new default, which reads the environment again.
    storedProvider() = provider ? std::move(provider) : makeDefaultProvider();
}

}  // namespace WiFi

}  // namespace platform
