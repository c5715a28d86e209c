// VqApiTool: the Lumo SDK's small shared tools (property-list facts, the SDK information every
// call carries, the web log-in's token codec, random key texts, digests), and VQOSDKReachability,
// the SDK's network monitor with its cached shared status and change notifications.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Object.h"
#include "platform/core/Value.h"
#include "platform/graphics/Geometry.h"

namespace platform {
class Reachability;
class NotificationObserver;
}  // namespace platform

namespace platform::ui {
class Window;
}

namespace lumo {

class VqApiTool {
public:
    static constexpr const char* kSdkVersion = "2.9";

    static std::optional<std::string> GetURLWithParam(const std::optional<std::string>& base,
                                                      const platform::Value::Dictionary& params);
    static platform::Value getAppDefinePath();
    static bool isRegistSchemeInfoPlistFile(const std::string& scheme);
    static platform::Value::Dictionary SDKInfo();
    static std::string VQOSDKdeviceMachine();
    // Hexadecimal XOR code of the token with the key; nothing for a missing token, an empty key or
    // a token that the decoder could not read back (a unit, or its code, above 0xFF).
    static std::optional<std::string> encryAccessToken(const std::optional<std::string>& token, const std::string& key);
    static std::optional<std::string> decodeAccessToken(const std::optional<std::string>& code, const std::string& key);
    static int NSString16toNSNumber(const std::string& pair);
    static std::string random16Str();
    static std::string seq();
    static double systemVersion();
    static std::string systemVersionString();
    static std::string getAppDisplayName();
    static std::optional<std::string> md5(const std::optional<std::string>& text);
    static void resetSeqForTesting();

    // Window shifts while the SDK shows a window of its own: every application window except those
    // in `leave` and the platform's alert windows moves one own width to the right (out) or left
    // (into), at once or over 0.3 s.
    static void MoveAllWindowOutOfScreen(const std::vector<std::shared_ptr<platform::ui::Window>>& leave,
                                         bool animated);
    static void MoveAllWindowIntoScreen(const std::vector<std::shared_ptr<platform::ui::Window>>& leave,
                                        bool animated);
    // The window's frame shifted by its width: to the right for a non-zero direction, else left.
    static platform::graphics::Rect calcFrameByOrientation(int32_t direction, const platform::ui::Window& window);
    // The application's windows whose four corners all lie off the main screen (right and bottom
    // edges count as off), in the application's order, alert windows left out.
    static std::vector<std::shared_ptr<platform::ui::Window>> windowsOffScreen();
};

// Network status in the SDK's numbering.
enum class VQNetworkStatus { NotReachable = 0, ReachableViaWWAN = 1, ReachableViaWiFi = 2 };

class VQOSDKReachability : public platform::Object {
public:
    static constexpr const char* kPublicChangedNotification = "VQOSDKPublicReachabilityChangedNotification";
    static constexpr const char* kChangedNotification = "VQOSDKReachabilityChangedNotification";

    static std::shared_ptr<VQOSDKReachability> reachabilityForInternetConnection();
    static std::shared_ptr<VQOSDKReachability> reachabilityWithHostName(const std::string& host);
    ~VQOSDKReachability() override;

    // Change callbacks on the main thread's notification path.
    bool startNotifier();
    void stopNotifier();
    VQNetworkStatus currentReachabilityStatus() const;

    // The shared internet monitor's remembered status (made and started on the first call).
    static VQNetworkStatus networkStatus();
    static void resetSharedForTesting();

private:
    explicit VQOSDKReachability(std::shared_ptr<platform::Reachability> inner) : inner_(std::move(inner)) {}
    void changed();

    std::shared_ptr<platform::Reachability> inner_;
    std::shared_ptr<platform::NotificationObserver> observer_;
};

}  // namespace lumo
