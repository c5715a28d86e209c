// Quendle: the phone's model of one box — what the box said about itself when it answered the
// discovery broadcast, what the control channel later tells about it, and the choices that follow
// from it (which mirroring page to open, simplified settings, several players).
//
// One box at a time is the current box: the destination of every link, control, remote-control
// and video connection. The heartbeat link sets it; everyone else reads it.
//
// Threads: fields are written on the thread that delivers the data (main thread, the control
// channel's queue, a background queue) and read by screens and channels on others, so every field
// sits behind the box's own lock and accessors hand out copies. The update notifications are
// posted on the writing thread, after the value is stored and outside the lock.
//
// Secrets: the box's access-point password arrives in clear in the discovery reply (the box's
// format) and is kept here for joining that access point; `description()` never shows it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Models/DefaultTCP/DefaultTCPManager.h"
#include "platform/core/Object.h"
#include "platform/core/Value.h"
#include "platform/runtime/Locks.h"

namespace quendle {

class BroadcastResponse;
class ConnectionResponse;

// Update notifications, posted with the box as object on the thread that set the value.
inline constexpr const char* QuendleHomeNetworkStateDidUpdateNotification =
    "QuendleHomeNetworkStateDidUpdateNotification";
inline constexpr const char* QuendleWiFiListNotification = "QuendleWiFiListNotification";
inline constexpr const char* QuendleSettingsRouterListDidUpdateNotification =
    "QuendleSettingsRouterListDidUpdateNotification";
inline constexpr const char* QuendleIsEthernetDidUpdateNotification =
    "QuendleIsEthernetDidUpdateNotification";
inline constexpr const char* QuendleUsernameDidUpdateNotification = "QuendleUsernameDidUpdateNotification";
inline constexpr const char* QuendleHDMIModeDidUpdateNotification = "QuendleHDMIModeDidUpdateNotification";
inline constexpr const char* QuendleVideoOutputTuningModeDidUpdateNotification =
    "QuendleVideoOutputTuningModeDidUpdateNotification";
// Posted (no object) on the default-priority global queue after the device information was applied.
inline constexpr const char* QuendleDeviceInfoDidUpdateNotification =
    "QuendleDeviceInfoDidUpdateNotification";
inline constexpr const char* HomeNetworkStateUpdateKey = "HomeNetworkStateUpdateKey";
inline constexpr const char* WifiListKey = "WifiListKey";

// The mirrored-screen pages belong to the screen-mirroring part of the application. Each page class
// registers its maker (its `newInstance`) here under its class name; a page whose class has not
// registered cannot be made, and `touchGameViewController` then gives none.
class RemoteDisplayPages {
public:
    static constexpr const char* RemoteDisplayViewController = "RemoteDisplayViewController";
    static constexpr const char* QualcommRemoteDisplayViewController = "QualcommRemoteDisplayViewController";
    static constexpr const char* SlaveRemoteDispalyViewController = "SlaveRemoteDispalyViewController";

    using Maker = std::function<std::shared_ptr<platform::Object>()>;
    // Registers (or, with an empty maker, removes) the maker of a page class.
    static void registerPage(std::string className, Maker maker);
    // A new page of the class, or none when its class has not registered.
    static std::shared_ptr<platform::Object> newInstance(std::string_view className);
};

// The box is the control channel's first delegate (the hub registers the current box when it makes
// the channel).
class Quendle : public platform::Object, public DefaultTCPManagerDelegate {
public:
    // `type` of a box whose discovery reply had no "type".
    static constexpr int64_t kNoType = INT32_MIN;

    // The only way the application makes a box: the fields of a discovery reply (the sender's
    // address as `host`, the phone's Wi-Fi name at that moment as `SSID`); everything else zero or
    // absent.
    explicit Quendle(const BroadcastResponse& response);
    ~Quendle() override;

    // ---------------------------------------------------------------- class-side values
    static std::shared_ptr<Quendle> currentQuendle();
    // Replaces the current box; only the heartbeat link calls it.
    static void setCurrentQuendle(std::shared_ptr<Quendle> quendle);
    // "quendle": the product word, also the prefix of every box access-point name.
    static std::string brandName();
    // The product's name, localised ("Quendle" as key).
    static std::string productName();
    // True when the network name begins with "quendle" (case-sensitive); false for none.
    static bool isValideQuendleAP(const std::optional<std::string>& SSID);
    static uint16_t portForRemoteControl();
    static uint16_t portForRemoteDisplayHeatbeat();
    static uint16_t portForVideoProducer();

    // ---------------------------------------------------------------- derived answers
    // `type` known and odd.
    bool supportMultiplayer() const;
    // "uiver" major version known and above 1.
    bool simplifySettings() const;
    // The class name of the mirroring page for this box: the secondary player's page when the box
    // hosts several players and this phone is a secondary controller; else the platform-decoder
    // page for boxes made by "tavelli"; else the default page.
    std::string touchGameViewControllerClassName() const;
    // A new page of that class (none until the page's class has registered its maker).
    std::shared_ptr<platform::Object> touchGameViewController() const;

    // ---------------------------------------------------------------- applying replies
    // The box's answer to the phone's connection request: the three flags, the user name (announced),
    // the host the box gives; then the device information is fetched.
    void updateWithResponse(const ConnectionResponse& response);
    // The system information reply (settings request 0). Posts
    // QuendleDeviceInfoDidUpdateNotification on the default-priority global queue.
    void updateWithDeviceInfo(const platform::Value& info);
    // The video output reply (settings request 11).
    void updateWithHDMIInfo(const platform::Value& info);
    // Forgets the current router and stores the router list without its "currentDevice".
    void clearNetWorkState();
    // "HDMI 1080p 60Hz" ... "4K" for modes 0 to 4 (localised); none for other modes.
    static std::optional<std::string> HDMIModeDescriptionFromHDMIMode(int64_t mode);
    std::optional<std::string> HDMIModeDescription() const;
    // "自动" (automatic) for mode 0, else "手动" (manual), localised.
    std::string videoOutputTuningModeDescription() const;

    // ---------------------------------------------------------------- fields
    std::optional<std::string> brand() const;
    void setBrand(std::optional<std::string> v);
    std::optional<std::string> buildNumber() const;
    void setBuildNumber(std::optional<std::string> v);
    std::optional<std::string> manufacturer() const;
    void setManufacturer(std::optional<std::string> v);
    std::vector<std::string> clientIPs() const;
    void setClientIPs(std::vector<std::string> v);
    uint16_t portForHeartbeat() const;
    void setPortForHeartbeat(uint16_t v);
    std::optional<std::string> mode() const;
    void setMode(std::optional<std::string> v);
    int64_t type() const;
    void setType(int64_t v);
    std::optional<std::string> quendleComunicationProtocol() const;
    void setQuendleComunicationProtocol(std::optional<std::string> v);
    std::optional<std::string> serialNumber() const;
    void setSerialNumber(std::optional<std::string> v);
    std::optional<std::string> version() const;
    void setVersion(std::optional<std::string> v);
    std::optional<int64_t> majorVerion() const;
    void setMajorVerion(std::optional<int64_t> v);
    std::optional<int64_t> minorVerion() const;
    void setMinorVerion(std::optional<int64_t> v);
    std::optional<std::string> quendleAPName() const;
    void setQuendleAPName(std::optional<std::string> v);
    // The box's access-point password (secret: never logged or shown).
    std::optional<std::string> quendleAPPassword() const;
    void setQuendleAPPassword(std::optional<std::string> v);
    std::optional<std::string> host() const;
    void setHost(std::optional<std::string> v);
    std::optional<std::string> SSID() const;
    void setSSID(std::optional<std::string> v);
    bool shouldOpenTheSensor() const;
    void setShouldOpenTheSensor(bool v);
    bool remoteDisplayStarted() const;
    void setRemoteDisplayStarted(bool v);
    bool isSuperAdministrator() const;
    void setIsSuperAdministrator(bool v);
    std::optional<std::string> username() const;
    void setUsername(std::optional<std::string> v);  // posts QuendleUsernameDidUpdateNotification
    std::optional<std::string> password() const;
    void setPassword(std::optional<std::string> v);
    std::optional<std::string> outerHost() const;
    void setOuterHost(std::optional<std::string> v);
    std::optional<std::string> model() const;
    void setModel(std::optional<std::string> v);
    std::optional<std::string> systemMemory() const;
    void setSystemMemory(std::optional<std::string> v);
    std::optional<std::string> availableMemory() const;
    void setAvailableMemory(std::optional<std::string> v);
    std::optional<std::string> androidVersion() const;
    void setAndroidVersion(std::optional<std::string> v);
    std::optional<std::string> systemVersion() const;
    void setSystemVersion(std::optional<std::string> v);
    bool fourKDisplaySupported() const;
    void setFourKDisplaySupported(bool v);
    int64_t HDMIMode() const;
    void setHDMIMode(int64_t v);  // posts QuendleHDMIModeDidUpdateNotification
    int64_t videoOutputTuningMode() const;
    void setVideoOutputTuningMode(int64_t v);  // posts QuendleVideoOutputTuningModeDidUpdateNotification
    double volume() const;
    void setVolume(double v);
    double volumeMaximumValue() const;
    void setVolumeMaximumValue(double v);
    platform::Value settingsRouterList() const;
    void setSettingsRouterList(platform::Value v);  // posts QuendleSettingsRouterListDidUpdateNotification
    platform::Value routerList() const;
    // Stores a copy of the dictionary (an empty one for none); posts QuendleWiFiListNotification.
    void setRouterList(platform::Value v);
    platform::Value currentRouter() const;
    void setCurrentRouter(platform::Value v);
    bool isEthernet() const;
    void setIsEthernet(bool v);  // posts QuendleIsEthernetDidUpdateNotification
    int64_t networkState() const;
    void setNetworkState(int64_t v);  // posts QuendleHomeNetworkStateDidUpdateNotification
    uint32_t systemUpTime() const;

    // Identity and address for logs; the access-point password shows only as present or absent.
    std::string description() const override;

    // Control channel: every frame it reads goes to the box's Wi-Fi module handling (the box's requests).
    using DefaultTCPManagerDelegate::defaultTCPManager;
    void defaultTCPManager(DefaultTCPManager& manager, const DefaultTCPMessage& message) override;
    // Only the Wi-Fi module's frames are turned into messages.
    void defaultTCPManagerDidReadFrame(DefaultTCPManager& manager,
                                       const DefaultTCPReceivedFrame& frame) override;

private:
    struct Fields {
        std::optional<std::string> brand, buildNumber, manufacturer;
        std::vector<std::string> clientIPs;
        uint16_t portForHeartbeat = 0;
        std::optional<std::string> mode;
        int64_t type = kNoType;
        std::optional<std::string> quendleComunicationProtocol, serialNumber, version;
        std::optional<int64_t> majorVerion, minorVerion;
        std::optional<std::string> quendleAPName, quendleAPPassword, host, SSID;
        bool shouldOpenTheSensor = false, remoteDisplayStarted = false, isSuperAdministrator = false;
        std::optional<std::string> username, password, outerHost;
        std::optional<std::string> model, systemMemory, availableMemory, androidVersion, systemVersion;
        bool fourKDisplaySupported = false;
        int64_t HDMIMode = 0;
        int64_t videoOutputTuningMode = 0;
        double volume = 0, volumeMaximumValue = 0;
        platform::Value settingsRouterList, routerList, currentRouter;
        bool isEthernet = false;
        int64_t networkState = 0;
        uint32_t systemUpTime = 0;
    };

    template <class T>
    T get(T Fields::*field) const;
    template <class T>
    void put(T Fields::*field, T value);
    void postUpdate(const char* name, platform::Value::Dictionary userInfo = {});

    mutable platform::Mutex mutex_;
    Fields fields_;
};

}  // namespace quendle
