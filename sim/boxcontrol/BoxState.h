// The simulated box's own state behind its control port, and how it answers by default: settings
// requests, the Wi-Fi module, the log-in of a phone and an open text entry. A plain value: the
// control server keeps one under its lock, tests read and change it through the server.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "sim/boxcontrol/ByteMessage.h"
#include "sim/boxcontrol/SettingRequest.h"

namespace sim {

struct BoxProfile;

// A Wi-Fi network the box can see.
struct Router {
    std::string ssid;
    std::string mac;
    int64_t security = 0;  // 0: open
    std::string password;  // what the box accepts when joining a secured network (never logged)
    bool saved = false;    // the box keeps the network ("IsConfig" 1)
    int64_t level = -50;   // signal in dBm
};

struct BluetoothDevice {
    std::string address;
    std::string name;
    int64_t type = 6;  // 0 computer, 1 phone, 2 printer, 3 earphone, 4 keyboard, 5 mouse, 6 pad
    bool bonded = false;
    bool connected = false;
    bool inRange = true;  // a discovery finds it
};

struct BoxState {
    // Device information (request 0); brand, product and serial come from the box's profile.
    std::string model;  // empty: the profile's mode
    std::string storage = " 8.00 GB";
    std::string availableStorage = "5.12 GB ";
    std::string androidVersion = "4.4.2";
    std::string systemVersion = "10151200";  // at or above the phone's forced-upgrade minimum
    int64_t cleanedMegabytes = 128;          // what a clean-up frees
    int64_t sleepCount = 0;
    int64_t factoryResets = 0;

    // Picture and output.
    bool autoZoom = true;
    int64_t zoomHorizontal = 100;  // percent, 80 to 100
    int64_t zoomVertical = 100;
    int64_t hdmiMode = 0;  // 0 1080p60, 1 1080p50, 2 720p60, 3 720p50, 4 4K
    bool fourKSupported = false;

    // Volume.
    int64_t volume = 8;
    int64_t maxVolume = 15;

    // Networks.
    std::vector<Router> routers;
    std::string currentSsid;  // the joined Wi-Fi network; empty: none
    bool ethernet = false;
    std::string failedSsid;                    // the last network a join failed on
    int64_t joinError = 0;                     // its code: 1 wrong password, 2 no such network
    std::string pairingPassword = "12345678";  // request 34 (never logged)

    // Bluetooth.
    bool bluetoothOn = true;
    bool discovering = false;
    int64_t searchRounds = 2;  // search replies with "searchState" 0 before a discovery ends
    int64_t searchRepliesSoFar = 0;
    std::vector<BluetoothDevice> bluetoothDevices;

    // System upgrade.
    std::string newVersion = "10160101";  // empty: no new version
    int64_t newVersionSize = 100 * 1024 * 1024;
    bool downloading = false;
    bool downloaded = false;
    int64_t progress = -1;      // percent; -1 before any download
    int64_t progressStep = 10;  // per progress reply while downloading
    // Percent at which a download waits (0: never): its progress replies report this much until the
    // phone stops asking for them (the screen that followed it has gone); then it moves on.
    int64_t downloadHold = 0;
    bool downloadHoldReleased = false;
    std::string releaseNotesAddress = "http://127.0.0.1/quendle/release-notes.html";

    // Phones ("LoginAndPay").
    bool shouldOpenTheSensor = false;
    bool remoteDisplayStarted = false;
    bool superAdministrator = true;
    std::string defaultUsername = "Player";
    std::map<std::string, std::string> usernames;  // by phone identity
    std::vector<platform::Value> clients;          // Wi-Fi module client information received

    // Text entry ("RemoteInput").
    struct TextEntry {
        bool open = false;
        platform::Value editInfo;  // the field's description
        control::Bytes key;        // the announcement's opaque bytes
        std::string text;          // the phone's last text
        int32_t cursorPosition = 0;
        std::vector<int32_t> actions;  // the phone's action keys, in order
        int64_t uuidsReceived = 0;
        // Every text the phone sent, with its arrival (Clock::uptime()) and whether the field was
        // secret then (inputType bit 0x80); the box's log masks secret fields.
        struct Text {
            double time = 0;
            std::string text;
            int32_t cursorPosition = 0;
            bool secure = false;
        };
        std::vector<Text> texts;
        // Whether the field's description asks for secret entry.
        bool secure() const;
    } textEntry;

    // The state a freshly set-up box starts with: three home networks (one saved and joined),
    // another box's access point, two paired pads and a keyboard nearby.
    static BoxState defaults();
};

inline constexpr const char* kWifiModule = "com.kavrin.connmgr";
inline constexpr const char* kLoginAndPayModule = "LoginAndPay";
inline constexpr const char* kRemoteInputModule = "RemoteInput";

// Wi-Fi module codes, as read little-endian from argument2.
enum WifiCode : uint32_t {
    kWifiScan = 0x00010001,
    kWifiConnect = 0x00010002,
    kWifiClientInfo = 0x00010003,
    kWifiGetState = 0x00010004,
    kWifiRouterList = 0x00020001,
    kWifiConnectResult = 0x00020002,
    kWifiState = 0x00020004,
    kWifiStatePush = 0x00030001,
};

// "ret" values of the box's settings replies.
enum SettingRet : int64_t { kRetOk = 0, kRetFailed = 1, kRetBadParameter = 2, kRetUnsupported = 3 };

struct SettingOutcome {
    platform::Value reply;        // the JSON dictionary
    bool networkChanged = false;  // the Wi-Fi module pushes the new state
};
// Applies one settings request (or one round of a continuous one) to the state.
SettingOutcome answerSetting(BoxState& state, const BoxProfile& profile,
                             const control::SettingRequest& request);

struct WifiOutcome {
    std::optional<uint32_t> replyCode;  // nothing: no reply
    platform::Value reply;
    bool networkChanged = false;
};
WifiOutcome answerWifi(BoxState& state, uint32_t command, const std::optional<platform::Value>& json);
// The home-network state as the Wi-Fi module reports it ("wifistate", "ethstate", "state", "device").
platform::Value networkState(const BoxState& state);

control::ConnectionResponseFields connectionResponseFor(const BoxState& state, const BoxProfile& profile,
                                                        const std::string& phoneIdentity);

}  // namespace sim
