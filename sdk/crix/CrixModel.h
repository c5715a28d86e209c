// The SDK model (identity of the application, the device and the SDK, session times, the key
// store) and the utilities that fill it: bundle values and device identifiers, device facts and
// date texts, and the network path.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/Value.h"
#include "sdk/common/KeyStore.h"

namespace crixsdk {

class CrixModelBase {
public:
    static std::shared_ptr<CrixModelBase> getDefualtAnaModel();
    static void resetShared();

    CrixModelBase();

    // Identity; written at start (facade, module), read by every request.
    int platformId = 2;
    std::string appId;
    std::string appVersion;
    std::string bundleId;
    std::string hardwareModel;
    std::string osVer;
    float osVerFloat = 0;
    std::string userid = "10000";
    std::string zorid;
    std::string channel;
    std::string sdkVersion = "2.1.7";
    std::string sessionId;
    std::string pIdentity;
    std::atomic<int64_t> serverTimeDelta{0};
    std::atomic<int64_t> lastRecordTime{0};
    int64_t startTime = 0;
    int64_t backGroundTime = 0;
    int64_t resumeTime = 0;
    bool isReet = false;
    int64_t processId = 0;
    int64_t parentProcId = 0;
    std::string processName;
    std::string parentProcName;
    std::string cpuArch;
    int64_t diskSize = 0;
    int64_t memSize = 0;
    std::string idfv;
    std::string country;
    std::string language;

    // Shared across threads behind the model's lock.
    std::string openudid() const;
    void setOpenudid(std::string value);
    std::string gatewayIP() const;
    void setGatewayIP(std::string value);

    // Version check: sets the version-changed flag when the stored version differs (or none is
    // stored) and stores the running one.
    void checkVer();
    bool isVersionChanged() const { return versionChanged_.load(); }

    // Key store (".crixios.plist" beside the record files; sdk/common/KeyStore.h).
    std::optional<platform::Value> getKey(const std::string& key);
    void setKey(const std::string& key, platform::Value value);
    void unSetKey(const std::string& key);
    void persistKey(const std::string& key, platform::Value value);
    void persistAllKey();
    void resetBundlePath(const std::string& dir);

private:

    mutable std::recursive_mutex mutex_;
    std::string openudid_;
    std::string gatewayIP_ = "unknown";
    std::optional<std::string> localVer_;
    std::atomic<bool> versionChanged_{false};
    sdkcommon::KeyStore keyStore_;
};

namespace CrixBundleUtil {
std::string getBundleId();
std::string getBundleVersion();
std::string getBundleShortVer();
std::string getXovCIBuildUUID();
// The shared device identifier: key store, then the shared pasteboard (a string, nothing else),
// then the keychain item the analytics SDK writes; nullopt when none has one.
std::optional<std::string> getZorid();
// The SDK's own device identifier, made once and kept in keychain, pasteboard and key store.
std::optional<std::string> getAnaOpenUdid();
std::string createOpenUdid();
}  // namespace CrixBundleUtil

namespace CrixDeviceUtil {
std::string model();
float getOSVerFloat();
std::string getOSVersion();
std::string get_sys_buildver();
std::string generateUUID();
std::string getDayTimeStrBy(double seconds);
std::string getFullTimeStrBy(double seconds);
std::string getFullTimeFileStrBy(double seconds);
// Now as "%d-%02d-%02d %02d:%02d:%02d.%03d %+05d": local date and time, milliseconds and the zone
// as signed hours times 100 plus minutes east of UTC ("+0530").
std::string getFullTimeMsStr();
std::string getFullTimeMsStrBy(double seconds);
int64_t getTimeOfTodayStart();
double getFreeSpace();
double getFreeSDCard();
double getTotalSpace();
double getFreeMemory();
double getCpuUsage();
std::string getCPUArchName();
bool isReet();
bool isJailBrokenDevice();
// Now in milliseconds since 1970 (platform clock).
int64_t nowMillis();
}  // namespace CrixDeviceUtil

namespace CrixNetworkUtil {
bool networkAvaliable();
bool activeWLAN();
bool activeWWAN();
// The IPv4 address of the Wi-Fi interface (a non-loopback interface whose name begins with "wl",
// "en" or "eth"; the last one listed wins), dotted; nullopt when none has one.
std::optional<std::string> localWiFiIPAddress();
// Reads the network path at most once per 30 s; tests call `resetProbe` to read it again.
void pingReachabilityInternal();
void resetProbe();
}  // namespace CrixNetworkUtil

}  // namespace crixsdk
