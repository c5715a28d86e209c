#pragma once

// Body records that the analytics SDK sends: events (command 2), the device identifier (104, and
// its reply 105), the mixed package (4) with the speed-test package inside it, and the log (5).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "codec/hyx/HyxStream.h"

namespace eventrecord {

// `eventName` and `eventValue` are held as UTF-8 and travel as GB 18030 bytes. A text with no
// GB 18030 form (it is not valid UTF-8) is written as an empty string and logged; reading does
// the reverse, and GB 18030 bytes that do not decode are read as an empty string and logged.
struct EventRecord {
    std::string apn;
    std::string srcIp;
    std::string eventName;
    bool isSuccess = true;
    int64_t packageSize = 0;
    int64_t elapse = 0;
    std::string eventValue;
    int64_t eventTime = 0;
    int32_t eventType = 0;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const EventRecord&) const = default;
};

}  // namespace eventrecord

struct EventRecordPackage {
    std::vector<eventrecord::EventRecord> list;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const EventRecordPackage&) const = default;
};

// Device-identifier request and reply: twelve strings, all optional on read.
struct ZoridInfo {
    std::string zorid;
    std::string openuuid;
    std::string guid;
    std::string userid;
    std::string osver;
    std::string model;
    std::string vendorId;
    std::string advId;
    std::string mac;
    std::string sFromat;  // carrier name; the schema's spelling
    std::string LUMO;     // messenger account
    std::string appKey;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const ZoridInfo&) const = default;
};

// Request-type key -> that package's bare body. Keys used: 1 events, 3 speed tests, 104 device id.
struct MixPackage {
    static constexpr int32_t kEventRecordKey = 1;
    static constexpr int32_t kSpeedMonitorKey = 3;
    static constexpr int32_t kZoridKey = 104;

    std::map<int32_t, analyticskpf::Bytes> mixMap;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const MixPackage&) const = default;
};

namespace speedmonitor {

struct IpMonitor {
    std::string apn;
    std::string srcIp;
    std::string destIp;
    int32_t destPort = 0;
    int64_t connectTime = 0;
    int64_t testTime = 0;
    int64_t reqSendTime = 0;
    int64_t rspWaitTime = 0;
    int64_t rspReadTime = 0;
    int32_t protocolType = 0;
    int32_t resultCode = 0;
    analyticskpf::Bytes errorInfo;
    std::string extendField;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const IpMonitor&) const = default;
};

struct DomainMonitor {
    std::string apn;
    std::string srcIp;
    std::string destDomain;
    int64_t dnsTime = 0;
    int64_t tcpTime = 0;
    int64_t reqSendTime = 0;
    int64_t netWaitTime = 0;
    int64_t rspRecvTime = 0;
    std::string targetIp;
    std::string dnsServerIp;
    int64_t testTime = 0;
    int32_t protocolType = 0;
    int32_t resultCode = 0;
    analyticskpf::Bytes errorInfo;
    std::string extendField;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const DomainMonitor&) const = default;
};

// Tags 0..13 as DomainMonitor, then the host's own fields.
struct KxHostMonitor {
    std::string apn;
    std::string srcIp;
    std::string destDomain;
    int64_t dnsTime = 0;
    int64_t tcpTime = 0;
    int64_t reqSendTime = 0;
    int64_t netWaitTime = 0;
    int64_t rspRecvTime = 0;
    std::string targetIp;
    std::string dnsServerIp;
    int64_t testTime = 0;
    int32_t protocolType = 0;
    int32_t resultCode = 0;
    analyticskpf::Bytes errorInfo;
    std::string hostIp;
    std::string destUrl;
    int32_t destPort = 0;
    std::string extendField;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const KxHostMonitor&) const = default;
};

}  // namespace speedmonitor

struct SpeedMonitorPackage {
    std::vector<speedmonitor::IpMonitor> ipList;
    std::vector<speedmonitor::DomainMonitor> domainList;
    std::vector<speedmonitor::KxHostMonitor> hostList;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const SpeedMonitorPackage&) const = default;
};

struct UploadLog {
    std::string log;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const UploadLog&) const = default;
};
