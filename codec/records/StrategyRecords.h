/*
 * Plain value types that nest from a whole strategy down to single speed test targets:
 * LocalStrategy holds modules, each module holds one SpeedMonitorStrategy, and that holds the
 * three target lists. Fields stand in tag order, starting at 0, in each struct. Members are held
 * by value, so copying a LocalStrategy copies the whole tree, and the defaulted comparisons
 * compare it deeply.
 */
#pragma once

// The analytics server's strategy (reply 101): query interval, upload address, free parameters
// and one strategy per SDK module, with the targets of the network speed tests.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "codec/hyx/HyxStream.h"

namespace strategy {

struct IpSource {
    std::string ip;
    int32_t port = 0;
    int32_t protocolType = 0;
    // Must agree with the value readFrom sets before reading, since that value stands when the
    // optional tag is missing.
    bool isTest = true;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const IpSource&) const = default;
};

struct DomainSource {
    std::string url;
    int32_t protocolType = 0;
    bool onlyDns = true;
    bool isTest = true;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const DomainSource&) const = default;
};

struct KxHostSource {
    std::string ip;
    int32_t port = 0;
    std::string url;
    std::string host;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const KxHostSource&) const = default;
};

struct SpeedMonitorStrategy {
    std::vector<IpSource> ipList;
    std::vector<DomainSource> domainList;
    std::vector<KxHostSource> hostList;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const SpeedMonitorStrategy&) const = default;
};

struct ModuleStrategy {
    int8_t moduleKey = 0;  // 1 event recording, 2 speed tests
    int8_t onOff = 0;
    std::string uploadUrl;
    std::map<std::string, std::string> detail;
    std::vector<std::string> preventEventCode;
    // Held by value, so SpeedMonitorStrategy has to be fully defined above this struct.
    SpeedMonitorStrategy sms;
    std::vector<std::string> sampleEvent;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const ModuleStrategy&) const = default;
};

struct LocalStrategy {
    std::vector<ModuleStrategy> moduleStrategys;
    int32_t queryInterval = 0;
    std::string url;
    // The only optional field of this record on reading; the other three are required.
    std::map<std::string, std::string> cloudParas;

    void writeTo(analyticskpf::HyxWriter& os) const;
    void readFrom(analyticskpf::HyxReader& is);
    bool operator==(const LocalStrategy&) const = default;
};

}  // namespace strategy
