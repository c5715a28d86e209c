// ZQOZTAHelper: what the ZTA module knows about the device (ZQOZTAEnv, gathered once), the user
// record, the event index and the module's enable flag, and its byte routines (RC4 under the
// report key, gzip, JSON text). ZQOZTAKeyChain keeps small archived values in the keychain,
// ZQOZTAPasteboard the company domain's pasteboard, ZQOZTATestSpeed is one connect measurement.
//
// Identifiers, the hardware address and network names are reported on the wire only; nothing
// here logs them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/core/Value.h"
#include "sdk/chirra/ZTA/ZQOZTAConfig.h"

namespace chirra::zta {

inline constexpr const char* kSdkVersion = "1.4.6";
inline constexpr const char* kEventIndexKey = "ZTA.EventIndex.Key";
inline constexpr const char* kOpenUdidKey = "ztaopenudid";

struct ZQOZTAEnv {
    Text platform, os_version, language, resolution, deviceid, mccmnc, timezone, app_version, sdk_version,
        devicename, modulename, ifa, ifv, wf;
    bool jailbroken = false;
};

struct ZQOZTAUser {
    Text uid;
    int32_t userType = 0;
    Text appVer;
    uint32_t tagTime = 0;
};

struct ZQOZTATestSpeed {
    Text dm, rip;
    std::optional<int64_t> pt, st, ts, tm;
    std::string toJsonString() const;
    std::string description() const;
};

// Numeric comparison of dotted versions ("1.10" > "1.9"); <0, 0, >0.
int compareVersions(const std::string& a, const std::string& b);

class ZQOZTAHelper {
public:
    static std::shared_ptr<ZQOZTAHelper> getInstance();
    // Drops the singleton and the process-wide index state (tests).
    static void resetForTesting();

    // RC4 under the report key (ZTASettings), in place; the same call deciphers.
    static void ChiperRC4(platform::Data& data);
    static void ChiperRC4(platform::Data& data, const std::string& key);
    // gzip (deflate, window 15 + 16); -1 for empty input or a compressor that cannot start.
    static int32_t GZip(const platform::Data& in, platform::Data* out);
    // The same over bytes where they lie, the stream written after `reserved` leading bytes of
    // `out` (room the caller fills, such as a frame's length), so that nothing is copied twice.
    static int32_t GZip(std::span<const uint8_t> in, platform::Data* out, size_t reserved);
    // inflate (gzip or zlib header); -1 unless the stream ends cleanly within `maxOutput` bytes
    // (a stream that unpacks past it stops there).
    static int32_t GUnzip(const platform::Data& in, platform::Data* out, size_t maxOutput);
    // The Wi-Fi interface's hardware address, or the text of the lookup's failing step.
    static std::string getMacAddress();
    static std::string getCompanyDomain();

    static uint64_t currentIndex();
    static void setCurrentIndex(uint64_t index);  // 0 is ignored
    // The next event index (loads the saved index once per process).
    static uint64_t nextEventIndex();

    ZQOZTAEnv getEnv() const { return env_; }
    // The user record with its type brought up to date; nullopt without a store record.
    std::optional<ZQOZTAUser> getUser();
    bool checkZTAEnable() const { return enable_.load(); }
    void setZTAEnableFlag(bool on) { enable_.store(on); }
    std::string fetchSSIDInfo() const;
    static std::string getJson(const platform::Value& value);
    Text getPQDeviceToken() const;
    std::string getMid() const;
    void saveMid(const std::string& token) const;

    // Saves the device identifier into the company domain's keychain item, keeping what else the
    // item holds (another application's push token).
    static void saveDeviceIdentifier(const std::string& identifier);
    static Text loadDeviceIdentifier();

    ZQOZTAHelper();

private:
    ZQOZTAEnv env_;
    std::mutex userMutex_;
    std::optional<ZQOZTAUser> user_;
    std::atomic<bool> enable_{false};
};

struct ZQOZTAKeyChain {
    static platform::Value::Dictionary getKeychainQuery(const std::string& name);
    static void save(const std::string& name, const platform::Value& object);
    static std::optional<platform::Value> load(const std::string& name);
    static void remove(const std::string& name);
};

struct ZQOZTAPasteboard {
    static void set(const std::string& type, const std::string& value);
    static Text get(const std::string& type);
    static std::string getCompanyDomain();
};

}  // namespace chirra::zta
