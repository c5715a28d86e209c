/*
 * Writes and reads the strategy records as tagged fields. Each writeTo emits its fields in
 * ascending tag order, and the matching readFrom takes the same tags with the same types, so the
 * two must change together. LocalStrategy drives the nesting: its module list leads into
 * ModuleStrategy, whose speed test struct leads into the three source lists. The last argument of
 * a read call marks the tag as required or optional.
 */
#include "codec/records/StrategyRecords.h"

using analyticskpf::HyxReader;
using analyticskpf::HyxWriter;

namespace strategy {

void IpSource::writeTo(HyxWriter& os) const {
    os.writeString(ip, 0);
    os.writeInt32(port, 1);
    os.writeInt32(protocolType, 2);
    os.writeChar(isTest ? 1 : 0, 3);
}

void IpSource::readFrom(HyxReader& is) {
    ip.clear();
    port = 0;
    protocolType = 0;
    isTest = true;
    is.readString(ip, 0, true);
    is.readInt32(port, 1, true);
    is.readInt32(protocolType, 2, false);
    is.readBool(isTest, 3, false);
}

void DomainSource::writeTo(HyxWriter& os) const {
    os.writeString(url, 0);
    os.writeInt32(protocolType, 1);
    os.writeChar(onlyDns ? 1 : 0, 2);
    os.writeChar(isTest ? 1 : 0, 3);
}

void DomainSource::readFrom(HyxReader& is) {
    url.clear();
    protocolType = 0;
    // Both flags go back to true before the reads; otherwise a reused object would keep an earlier
    // false when tag 2 or 3 is absent.
    onlyDns = true;
    isTest = true;
    is.readString(url, 0, true);
    is.readInt32(protocolType, 1, false);
    is.readBool(onlyDns, 2, false);
    is.readBool(isTest, 3, false);
}

void KxHostSource::writeTo(HyxWriter& os) const {
    os.writeString(ip, 0);
    os.writeInt32(port, 1);
    os.writeString(url, 2);
    os.writeString(host, 3);
}

void KxHostSource::readFrom(HyxReader& is) {
    ip.clear();
    port = 0;
    url.clear();
    host.clear();
    is.readString(ip, 0, true);
    is.readInt32(port, 1, true);
    is.readString(url, 2, true);
    is.readString(host, 3, true);
}

void SpeedMonitorStrategy::writeTo(HyxWriter& os) const {
    os.writeStructList(ipList, 0);
    os.writeStructList(domainList, 1);
    os.writeStructList(hostList, 2);
}

void SpeedMonitorStrategy::readFrom(HyxReader& is) {
    is.readStructList(ipList, 0, true);
    is.readStructList(domainList, 1, true);
    // Optional, unlike the two lists before it, so input with only tags 0 and 1 is still accepted.
    is.readStructList(hostList, 2, false);
}

void ModuleStrategy::writeTo(HyxWriter& os) const {
    os.writeChar(moduleKey, 0);
    os.writeChar(onOff, 1);
    os.writeString(uploadUrl, 2);
    os.writeStringMap(detail, 3);
    os.writeStringList(preventEventCode, 4);
    // Written even when its three lists are empty, although the reader treats tag 5 as optional.
    os.writeStruct(sms, 5);
    os.writeStringList(sampleEvent, 6);
}

void ModuleStrategy::readFrom(HyxReader& is) {
    moduleKey = 0;
    onOff = 0;
    uploadUrl.clear();
    is.readChar(moduleKey, 0, true);
    is.readChar(onOff, 1, true);
    is.readString(uploadUrl, 2, true);
    is.readStringMap(detail, 3, true);
    is.readStringList(preventEventCode, 4, false);
    is.readStruct(sms, 5, false);
    is.readStringList(sampleEvent, 6, false);
}

void LocalStrategy::writeTo(HyxWriter& os) const {
    os.writeStructList(moduleStrategys, 0);
    os.writeInt32(queryInterval, 1);
    os.writeString(url, 2);
    os.writeStringMap(cloudParas, 3);
}

void LocalStrategy::readFrom(HyxReader& is) {
    queryInterval = 0;
    url.clear();
    is.readStructList(moduleStrategys, 0, true);
    is.readInt32(queryInterval, 1, true);
    is.readString(url, 2, true);
    is.readStringMap(cloudParas, 3, false);
}

}  // namespace strategy
