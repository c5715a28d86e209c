/*
 * Answers questions about the device by asking the platform again on each call, so a change of
 * network shows at the next call.
 */
#include "app/Libraries/Extensions/UIDevice+Easy.h"

#include "platform/device/Device.h"
#include "platform/device/WiFi.h"
#include "platform/text/Uuid.h"

namespace quendle {

platform::Value networkInfo() {
    const auto provider = platform::WiFi::provider();
    const auto interfaces = provider->supportedInterfaces();
    if (interfaces.empty()) return {};
    platform::Value info = provider->currentNetworkInfo(interfaces.front());
    // Anything but a dictionary becomes null, so callers have one absent form to handle.
    return info.isDictionary() ? info : platform::Value();
}

std::string SSID() { return networkInfo()["SSID"].stringOr(""); }

std::string UUIDString() { return platform::newUUIDString(); }

bool runningOnSimulator() {
    const std::string model = platform::Device::identity().model;
    static const std::string kSuffix = "Simulator";
    // The length test must come first: on a shorter text the subtraction would wrap.
    return model.size() >= kSuffix.size() && model.compare(model.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

std::string currentModel() {
    return platform::Device::identity().userInterfaceIdiom == platform::UserInterfaceIdiom::Phone ? "IPHONE" : "IPAD";
}

}  // namespace quendle
