// ZQOZTAConfig: every setting of the ZTA analytics module with its built-in default, and
// ZTASettings: where reports go and how they are keyed, read from the environment.
//
// The module's queues and the callers of its class operations read and write the settings at
// once, so every accessor takes the object's lock (a plain property would be a data race here).
//
// Environment (read once, tests replace the values with `ZTASettings::set`):
//   QUENDLE_ZTA_REPORT_URL      the report endpoint, scheme included (default loopback, port 18750)
//   QUENDLE_ZTA_RC4_KEY         the report key (never logged)
//   QUENDLE_ZTA_SPEED_ALLOW     address kinds a connect-time test may reach besides public ones:
//                               a comma list of loopback, private, linklocal, multicast (default none)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace chirra::zta {

using Text = std::optional<std::string>;

struct ZTASettings {
    std::string reportUrl = "http://127.0.0.1:18750/mstat/report";
    std::string rc4Key = "5d81c0f47b29e63a0c95d2184fa6e7b0";
    bool speedAllowLoopback = false;
    bool speedAllowPrivate = false;
    bool speedAllowLinkLocal = false;
    bool speedAllowMulticast = false;
    // At most this many connect-time targets are tried from one configuration.
    size_t speedMaxTargets = 8;

    static ZTASettings current();
    static void set(ZTASettings settings);
    static void reset();
    static ZTASettings fromEnvironment();
};

#define ZTA_SETTING(Type, name, Setter, init)          \
public:                                                \
    Type name() const {                                \
        std::lock_guard lock(mutex_);                  \
        return name##_;                                \
    }                                                  \
    void Setter(Type value) {                          \
        std::lock_guard lock(mutex_);                  \
        name##_ = std::move(value);                    \
    }                                                  \
                                                       \
private:                                               \
    Type name##_ = init;

class ZQOZTAConfig {
public:
    static std::shared_ptr<ZQOZTAConfig> getInstance();
    // Back to every default (tests).
    static void resetForTesting();

    ZTA_SETTING(bool, statEnable, setStatEnable, true)
    ZTA_SETTING(bool, debugEnable, setDebugEnable, false)
    ZTA_SETTING(uint32_t, sessionTimeoutSecs, setSessionTimeoutSecs, 30)
    ZTA_SETTING(int32_t, reportStrategy, setReportStrategy, 3)
    ZTA_SETTING(bool, smartReporting, setSmartReporting, true)
    ZTA_SETTING(uint32_t, minBatchReportCount, setMinBatchReportCount, 30)
    ZTA_SETTING(uint32_t, sendPeriodMinutes, setSendPeriodMinutes, 1440)
    ZTA_SETTING(uint32_t, maxStoreEventCount, setMaxStoreEventCount, 1024)
    ZTA_SETTING(uint32_t, maxLoadEventCount, setMaxLoadEventCount, 30)
    ZTA_SETTING(uint32_t, maxSendRetryCount, setMaxSendRetryCount, 3)
    ZTA_SETTING(uint32_t, maxParallelTimingEvents, setMaxParallelTimingEvents, 1024)
    ZTA_SETTING(uint32_t, maxReportEventLength, setMaxReportEventLength, 4096)
    ZTA_SETTING(int32_t, maxSessionStatReportCount, setMaxSessionStatReportCount, -1)
    ZTA_SETTING(Text, channel, setChannel, std::string("appstore"))
    ZTA_SETTING(Text, appkey, setAppkey, std::nullopt)
    ZTA_SETTING(Text, lumo, setLumo, std::nullopt)
    ZTA_SETTING(Text, account, setAccount, std::nullopt)
    ZTA_SETTING(int8_t, accountType, setAccountType, 0)
    ZTA_SETTING(Text, accountExt, setAccountExt, std::nullopt)
    ZTA_SETTING(Text, customerUserID, setCustomerUserID, std::nullopt)
    ZTA_SETTING(Text, customerAppVersion, setCustomerAppVersion, std::nullopt)
    ZTA_SETTING(Text, ifa, setIfa, std::nullopt)
    ZTA_SETTING(Text, pushDeviceToken, setPushDeviceToken, std::nullopt)
    ZTA_SETTING(Text, statReportURL, setStatReportURL, std::nullopt)
    ZTA_SETTING(Text, sp, setSp, std::nullopt)
    ZTA_SETTING(Text, op, setOp, std::nullopt)
    ZTA_SETTING(Text, cn, setCn, std::nullopt)
    ZTA_SETTING(bool, autoExceptionCaught, setAutoExceptionCaught, true)
    ZTA_SETTING(std::function<void()>, crashCallback, setCrashCallback, nullptr)

public:
    // The application configuration's value for `key`, else `fallback`.
    std::string getCustomProperty(const std::string& key, const std::string& fallback) const;

private:
    mutable std::mutex mutex_;
};

#undef ZTA_SETTING

}  // namespace chirra::zta
