#pragma once

// Request and reply header records of the two reporting SDKs. Each travels in an ObnPacket's
// attribute map under "detail" with its type name; the body record rides in `sBuffer`.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "codec/hyx/HyxStream.h"

namespace crix {

// Crash-report request header; the server reads every field as optional.
struct RequestPkg {
    static std::string_view typeName() { return "crix.RequestPkg"; }

    int32_t platformId = 0;
    std::string productId;
    std::string bundleId;
    std::string productVersion;
    std::string channel;
    std::string sdkVersion;
    int32_t cmd = 0;
    analyticskpf::Bytes sBuffer;
    std::string model;
    std::string hardwareOs;
    std::map<std::string, std::string> reserved;
    std::string sessionId;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const RequestPkg&) const = default;
};

// Crash-report reply header: `result` and `cmd` are required.
struct ResponsePkg {
    static std::string_view typeName() { return "crix.ResponsePkg"; }

    int8_t result = 0;
    int32_t cmd = 0;
    analyticskpf::Bytes sBuffer;
    std::string gateWayIp;
    int64_t serverTime = 0;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const ResponsePkg&) const = default;
};

}  // namespace crix

namespace common {

// Analytics request header; the server reads every field as optional.
struct RequestPackage {
    static std::string_view typeName() { return "common.RequestPackage"; }

    int8_t platformId = 0;
    std::string appkey;
    std::string appVersion;
    std::string sdkId;
    std::string sdkVersion;
    int32_t cmd = 0;
    analyticskpf::Bytes sBuffer;
    int8_t encryType = 0;
    int8_t zipType = 0;
    std::string model;
    std::string osVer;
    std::string reserved;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const RequestPackage&) const = default;
};

// Analytics reply header: tags 0 to 6 are required, 7 and 8 optional.
struct ResponsePackage {
    static std::string_view typeName() { return "common.ResponsePackage"; }

    int8_t result = 0;
    int32_t cmd = 0;
    analyticskpf::Bytes sBuffer;
    std::string gateWayIp;
    int8_t encryType = 0;
    int8_t zipType = 0;
    int64_t serverTime = 0;
    std::string encKey;
    std::string encPubKey;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const ResponsePackage&) const = default;
};

}  // namespace common
