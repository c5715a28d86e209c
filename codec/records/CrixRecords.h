#pragma once

// Body records of the crash-report SDK: the server's strategy (reply 510), the user-information
// upload (520, 540) and the crash/stall upload (530). Bodies are bare field sequences.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "codec/hyx/HyxStream.h"

namespace crix {

// DES key texts of the strategy (nested in tag 5); both required when the struct is present.
struct StrategyKeys {
    std::string encKey;
    std::string encPubKey;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const StrategyKeys&) const = default;
};

// The server's crash-report strategy. The three switches are required chars; a non-zero value
// switches the module on.
struct LocalStrategy {
    bool enable = true;
    bool userInfoEnable = true;
    bool queryEnable = true;
    std::string url;
    std::string expUrl;
    StrategyKeys keys;
    std::map<std::string, std::string> valueMap;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const LocalStrategy&) const = default;
};

// One stored session summary. `startType` keeps the low 8 bits of the model's value.
struct SummaryInfo {
    int64_t startTime = 0;
    int8_t startType = 0;
    std::string userid;
    std::string proc;
    std::string sessionId;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const SummaryInfo&) const = default;
};

struct UserInfoPackage {
    int8_t type = 0;
    std::string proceName;
    std::string deviceId;
    std::vector<SummaryInfo> summaryInfos;
    std::map<std::string, std::string> valueMap;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const UserInfoPackage&) const = default;
};

struct AppSession {
    std::string sessionId;
    std::vector<std::string> events;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const AppSession&) const = default;
};

// A process or a loaded binary image.
struct AppInfo {
    std::string processName;
    std::string cpuArchVersion;
    std::string processUUID;
    std::string processBaseAddr;
    std::string version;
    std::map<std::string, std::string> detailMap;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const AppInfo&) const = default;
};

struct Attachment {
    int8_t type = 0;
    std::string fileName;
    analyticskpf::Bytes data;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const Attachment&) const = default;
};

// One crash, exception or stall record. The misspelt names are the wire schema's own.
struct ExceptionUpload {
    std::string crashType;
    int64_t cashTime = 0;
    std::string exceptionType;
    std::string causedBy;
    std::string excepitonAddress;
    std::string threadName;
    std::string callStack;
    std::map<std::string, std::string> allStacks;
    std::string expUid;
    AppSession sessionInfo;
    int32_t dcount = 0;
    std::string userId;
    std::string deviceId;
    AppInfo appInfo;
    std::vector<AppInfo> appInfoList;
    std::vector<AppInfo> spareAppInfoList;
    std::vector<Attachment> attachmentList;
    std::map<std::string, std::string> valueMap;
    std::map<std::string, std::string> userMap;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const ExceptionUpload&) const = default;
};

struct ExceptionUploadPackage {
    std::vector<ExceptionUpload> list;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const ExceptionUploadPackage&) const = default;
};

}  // namespace crix
