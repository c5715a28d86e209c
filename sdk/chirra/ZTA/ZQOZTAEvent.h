// The ZTA event family: each fact the module reports is one event with a type number, the
// device-wide event index, its time, session and app key, and becomes one JSON object (the wire
// format of a report, read by the server by these keys).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Value.h"
#include "sdk/chirra/ZTA/ZQOZTAConfig.h"

namespace chirra::zta {

struct ZQOZTAAppMonitorStat {
    Text interface;
    uint32_t requestPackageSize = 0, responsePackageSize = 0;
    uint64_t consumedMilliseconds = 0;
    int32_t returnCode = 0, resultType = 0;
    uint32_t sampling = 0;
};

class ZQOZTAEvent {
public:
    // Sets the time to now and draws the next event index.
    ZQOZTAEvent();
    virtual ~ZQOZTAEvent() = default;

    virtual int32_t getType() const { return 0; }
    virtual void encode(platform::Value::Dictionary& /*dictionary*/) const {}
    // The event as one compact JSON object; "" when it has no JSON form.
    std::string toJsonString() const;

    uint64_t eventIndex = 0;
    uint32_t ts = 0;
    uint32_t sid = 0;
    Text appkey;
    bool isRealTime = false;
};

class ZQOZTAPageView : public ZQOZTAEvent {
public:
    int32_t getType() const override { return 1; }
    void encode(platform::Value::Dictionary& d) const override;
    Text page, refer;
    uint32_t duration = 0;
};

class ZQOZTASessionEnv : public ZQOZTAEvent {
public:
    int32_t getType() const override { return 2; }
    void encode(platform::Value::Dictionary& d) const override;
};

class ZQOZTAErrorEvent : public ZQOZTAEvent {
public:
    int32_t getType() const override { return 3; }
    void encode(platform::Value::Dictionary& d) const override;
    Text error;
    uint32_t attr = 0;
    Text availableMemory, freeDiskSpace, processName;
};

class ZQOZTACustomEvent : public ZQOZTAEvent {
public:
    int32_t getType() const override { return 1000; }
    void encode(platform::Value::Dictionary& d) const override;
    Text eventID;
    std::optional<platform::Value::Array> args;
    std::optional<platform::Value::Dictionary> kvs;
    uint32_t duration = 0;
};

class ZQOZTAAdditionEvent : public ZQOZTAEvent {
public:
    int32_t getType() const override { return 1001; }
    void encode(platform::Value::Dictionary& d) const override;
};

class ZQOZTAAccountEvent : public ZQOZTAEvent {
public:
    int32_t getType() const override { return 1001; }
    void encode(platform::Value::Dictionary& d) const override;
};

class ZQOZTAMonitorStatEvent : public ZQOZTAEvent {
public:
    int32_t getType() const override { return 1002; }
    void encode(platform::Value::Dictionary& d) const override;
    std::shared_ptr<ZQOZTAAppMonitorStat> stat;
};

class ZQOZTAGameUserEvent : public ZQOZTAEvent {
public:
    int32_t getType() const override { return 1003; }
    void encode(platform::Value::Dictionary& d) const override;
    Text uid, world, level;
};

class ZQOZTATestSpeedEvent : public ZQOZTAEvent {
public:
    int32_t getType() const override { return 1004; }
    void encode(platform::Value::Dictionary& d) const override;
    Text sp, op, cn;
};

// "WIFI" over Wi-Fi, "CellNetwork" over the cellular link, else none.
Text currentNetworkKind();

}  // namespace chirra::zta
