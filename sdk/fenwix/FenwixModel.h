// What the analytics SDK knows of the application, the device and the user (`FenwixAnaModel`),
// the facts that change at run time (`FenwixModel`), and the device and network utilities that
// fill them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/Value.h"
#include "sdk/common/KeyStore.h"

namespace fenwix {

// The identity fields of the model; read as one snapshot, written under the model's lock.
struct AnaModelFields {
    int platformId = 2;
    std::string appId;
    std::string bundleId;
    std::string appVersion;
    std::optional<std::string> channel_id;
    std::string sdkId = "fenwixSDK";
    std::string sdkVersion = "1.8.7";
    std::string qua = "10000";
    std::string gatewayIP = "unknown";
    std::optional<std::string> guid, contact, reserved;
    std::string hardwareModel;
    std::string osVer;
    float osVerFloat = 0;
    std::optional<std::string> udidVendor;
    std::optional<std::string> zorid;
    std::optional<std::string> openudid;
    std::optional<std::string> sessionid;
    std::optional<std::string> Lumo;
    std::optional<platform::Value> addParams;
    std::optional<std::string> country, language;
    int64_t ramSize = 0;
    int64_t romSize = 0;
    bool isReet = false;
};

class FenwixAnaModel {
public:
    static std::shared_ptr<FenwixAnaModel> getDefualtFenwixAnaModel();
    static void resetShared();

    FenwixAnaModel();

    AnaModelFields fields() const;
    void edit(const std::function<void(AnaModelFields&)>& change);

    std::atomic<int64_t> lastRecordTime{0};
    std::atomic<int64_t> serverTimeDelta{0};
    std::atomic<bool> gotServerTime{false};

    // Key store (Documents/.crix.plist; sdk/common/KeyStore.h).
    std::optional<platform::Value> getKey(const std::string& key);
    void setKey(const std::string& key, platform::Value value);
    void unSetKey(const std::string& key);
    void persistKey(const std::string& key, platform::Value value);
    void persistAllKey();

    std::optional<std::string> getVersionHash();
    void saveVersionHash(const std::string& hash);
    // A stored version that differs from the running one: the stored records go.
    bool isVersionChanged() const { return versionChanged_.load(); }
    // The first run of this version as far as the key store tells (no version stored, or another
    // one): reported with the launch event.
    bool isNewWithVersion() const { return newWithVersion_.load(); }

private:
    void checkVersion();

    mutable std::recursive_mutex mutex_;
    AnaModelFields fields_;
    std::atomic<bool> versionChanged_{false};
    std::atomic<bool> newWithVersion_{false};
    sdkcommon::KeyStore keyStore_;
};

// Run-time facts (all empty after creation).
class FenwixModel {
public:
    static std::shared_ptr<FenwixModel> getDefualtFenwixAnaModel();
    static void resetShared();

    std::string apn() const;
    void setApn(std::string value);
    std::string imsi() const;
    void setImsi(std::string value);
    std::string macadd() const;
    void setMacadd(std::string value);
    std::string wifiMac() const;
    void setWifiMac(std::string value);
    std::string networkType() const;
    void setNetworkType(std::string value);
    std::string mbCarrier() const;
    void setMbCarrier(std::string value);

    std::atomic<bool> isnew{false};
    std::atomic<bool> isNewWithVer{false};
    std::atomic<int64_t> appUseTime{0};
    std::atomic<int64_t> appAvaTime{0};

private:
    mutable std::mutex mutex_;
    std::string apn_, imsi_, macadd_, wifiMac_, networkType_, mbCarrier_;
};

namespace FenwixDeviceUtil {
std::string model();
float getOSVerFloat();
std::string getOSVersion();
// "" on this platform (no system version file).
std::string get_sys_buildver();
double getTotalSpace();
std::optional<std::string> vendorIdentifier();
bool isReet();
std::string getDayTimeStrBy(double seconds);
std::string getMonthTimeStrBy(double seconds);
std::string getDayTimeStr();
// From `now` (seconds since 1970) to the coming local midnight, plus 1 + (a random 32-bit number
// mod 600) seconds: when the daily timers fire.
double secondsToNextDayWithJitter(double now);
// Now in ms since 1970 on the platform clock.
int64_t nowMillis();
double nowSeconds();
float cpuUsage();
float memUsage();
}  // namespace FenwixDeviceUtil

namespace FenwixNetworkUtil {
bool networkAvaliable();
bool activeWLAN();
bool activeWWAN();
// Reads the network path at most every 10 s (the first call always reads).
void pingReachabilityInternal();
// Forgets the last reading (tests).
void resetProbe();
std::string getAPN();
std::optional<std::string> getMobileNetType();
std::optional<std::string> getMobileNetCarries();
std::optional<std::string> getIMSI();
// The access point's BSSID read as one hexadecimal number, colons removed; 0 when unknown.
long long getWifiMacAddress();
}  // namespace FenwixNetworkUtil

// Device identifiers (sdk/fenwix/FenwixZorid.cpp): the server's identifier from the key store, else
// the keychain (written back to the key store); the open udid likewise, else a new one.
namespace FenwixBundleUtil {
std::optional<std::string> getZorid();
std::optional<std::string> getAnaOpenUdid();
std::optional<std::string> getSessionId();
// Gives the shared model the identifiers it lacks (server identifier, open udid, vendor udid and,
// with `withSession`, a session id). They are read from the key store and the keychain before the
// model is locked, so no keychain or file work runs under the model's lock; `log` says which ones
// were found.
void fillMissingIdentifiers(bool withSession, bool log);
}  // namespace FenwixBundleUtil

}  // namespace fenwix
