/*
 * Encodes and decodes the analytics bodies as tagged fields, with each writeTo mirrored by a
 * readFrom that uses the same tags and wire types. The package types write lists of records, and
 * each record then runs its own writeTo inside its own tag space. Readers treat nearly everything
 * as optional and reset or clear old contents first, so an object can be decoded into repeatedly.
 * Two event texts take a detour through a character-set conversion, whose failure is logged and
 * costs only that text, not the whole record.
 */
#include "codec/records/EventRecords.h"

#include <string>

#include "codec/hyx/HyxLog.h"
#include "platform/text/StringEncoding.h"

using analyticskpf::HyxReader;
using analyticskpf::HyxWriter;

namespace eventrecord {
namespace {

// GB 18030 covers every Unicode scalar value, so only text that is not UTF-8 has no form.
void writeGb18030(HyxWriter& os, const std::string& text, uint8_t tag, const char* field) {
    // Stays empty when the conversion fails, and that empty value is what gets sent.
    std::string converted;
    if (const auto bytes = platform::utf8ToGB18030(text)) {
        // The converted bytes are carried in a std::string only because writeString takes one; the
        // content is no longer UTF-8. For example, the UTF-8 bytes E4 B8 AD become the two bytes
        // D6 D0, while ASCII text keeps its bytes.
        converted.assign(bytes->begin(), bytes->end());
    } else {
        // The message names the field but not its text, so event content stays out of the log.
        analyticskpf::hyxLog(std::string("ERROR: EventRecord ") + field +
                             " has no GB 18030 form; written as an empty string");
    }
    // Runs on both paths, so the tag is written even after a failed conversion and the rest of the
    // record follows as usual.
    os.writeString(converted, tag);
}

void readGb18030(HyxReader& is, std::string& text, uint8_t tag, const char* field) {
    // Starts empty, so an absent tag gives an empty text, the same result as a field sent empty.
    std::string raw;
    is.readString(raw, tag, false);
    // The pointer and size refer to raw's own storage, so raw must stay alive and unchanged until
    // the conversion returns.
    auto converted = platform::gb18030ToUTF8({reinterpret_cast<const uint8_t*>(raw.data()), raw.size()});
    if (!converted) {
        analyticskpf::hyxLog(std::string("ERROR: EventRecord ") + field +
                             " is not valid GB 18030; read as an empty string");
    }
    // Assigned on both paths, so a failed conversion replaces the old text instead of keeping it.
    // Nothing is thrown, and the caller goes on to the next tag.
    text = converted ? std::move(*converted) : std::string();
}

}  // namespace

void EventRecord::writeTo(HyxWriter& os) const {
    os.writeString(apn, 0);
    os.writeString(srcIp, 1);
    // Only this field and eventValue are converted. The apn and srcIp strings go out with the
    // bytes they hold, so both sides must convert the same two tags.
    writeGb18030(os, eventName, 2, "eventName");
    os.writeChar(isSuccess ? 1 : 0, 3);
    os.writeInt64(packageSize, 4);
    os.writeInt64(elapse, 5);
    writeGb18030(os, eventValue, 6, "eventValue");
    os.writeInt64(eventTime, 7);
    os.writeInt32(eventType, 8);
}

// The reset sets isSuccess to true, so an event without tag 3 counts as successful, while the
// numbers fall back to 0 and the texts to empty.
void EventRecord::readFrom(HyxReader& is) {
    *this = EventRecord();
    is.readString(apn, 0, false);
    is.readString(srcIp, 1, false);
    readGb18030(is, eventName, 2, "eventName");
    is.readBool(isSuccess, 3, false);
    is.readInt64(packageSize, 4, false);
    is.readInt64(elapse, 5, false);
    readGb18030(is, eventValue, 6, "eventValue");
    is.readInt64(eventTime, 7, false);
    is.readInt32(eventType, 8, false);
}

}  // namespace eventrecord

void EventRecordPackage::writeTo(HyxWriter& os) const {
    os.writeStructList(list, 0);
}

void EventRecordPackage::readFrom(HyxReader& is) {
    // Needed because tag 0 is optional: a body without it must give an empty list, not the events
    // of the previous decode.
    list.clear();
    is.readStructList(list, 0, false);
}

// All twelve fields have the same wire type, so a swapped tag would still decode and would
// silently put one identifier in another's place.
void ZoridInfo::writeTo(HyxWriter& os) const {
    os.writeString(zorid, 0);
    os.writeString(openuuid, 1);
    os.writeString(guid, 2);
    os.writeString(userid, 3);
    os.writeString(osver, 4);
    os.writeString(model, 5);
    os.writeString(vendorId, 6);
    os.writeString(advId, 7);
    os.writeString(mac, 8);
    os.writeString(sFromat, 9);
    os.writeString(LUMO, 10);
    os.writeString(appKey, 11);
}

// A reply may carry any subset: one with only tag 0 gives zorid and eleven empty strings, so
// callers should check for empty values.
void ZoridInfo::readFrom(HyxReader& is) {
    *this = ZoridInfo();
    is.readString(zorid, 0, false);
    is.readString(openuuid, 1, false);
    is.readString(guid, 2, false);
    is.readString(userid, 3, false);
    is.readString(osver, 4, false);
    is.readString(model, 5, false);
    is.readString(vendorId, 6, false);
    is.readString(advId, 7, false);
    is.readString(mac, 8, false);
    is.readString(sFromat, 9, false);
    is.readString(LUMO, 10, false);
    is.readString(appKey, 11, false);
}

void MixPackage::writeTo(HyxWriter& os) const {
    // The values are written as plain bytes, so each inner package must already be encoded when it
    // is put in the map.
    os.writeIntBytesMap(mixMap, 0);
}

void MixPackage::readFrom(HyxReader& is) {
    // The one required field among this file's readers: a body without the map is a decode error,
    // not an empty package.
    is.readIntBytesMap(mixMap, 0, true);
}

namespace speedmonitor {

void IpMonitor::writeTo(HyxWriter& os) const {
    os.writeString(apn, 0);
    os.writeString(srcIp, 1);
    os.writeString(destIp, 2);
    os.writeInt32(destPort, 3);
    os.writeInt64(connectTime, 4);
    // testTime sits among the phase timings at tag 5 here, but at tag 10 in the domain and host
    // records.
    os.writeInt64(testTime, 5);
    os.writeInt64(reqSendTime, 6);
    os.writeInt64(rspWaitTime, 7);
    os.writeInt64(rspReadTime, 8);
    os.writeInt32(protocolType, 9);
    os.writeInt32(resultCode, 10);
    // Bytes, not a string, on the wire, so the reader has to use readBytes for this tag.
    os.writeBytes(errorInfo, 11);
    os.writeString(extendField, 12);
}

void IpMonitor::readFrom(HyxReader& is) {
    *this = IpMonitor();
    is.readString(apn, 0, false);
    is.readString(srcIp, 1, false);
    is.readString(destIp, 2, false);
    is.readInt32(destPort, 3, false);
    is.readInt64(connectTime, 4, false);
    is.readInt64(testTime, 5, false);
    is.readInt64(reqSendTime, 6, false);
    is.readInt64(rspWaitTime, 7, false);
    is.readInt64(rspReadTime, 8, false);
    is.readInt32(protocolType, 9, false);
    is.readInt32(resultCode, 10, false);
    is.readBytes(errorInfo, 11, false);
    is.readString(extendField, 12, false);
}

void DomainMonitor::writeTo(HyxWriter& os) const {
    os.writeString(apn, 0);
    os.writeString(srcIp, 1);
    os.writeString(destDomain, 2);
    os.writeInt64(dnsTime, 3);
    os.writeInt64(tcpTime, 4);
    os.writeInt64(reqSendTime, 5);
    os.writeInt64(netWaitTime, 6);
    os.writeInt64(rspRecvTime, 7);
    os.writeString(targetIp, 8);
    os.writeString(dnsServerIp, 9);
    os.writeInt64(testTime, 10);
    os.writeInt32(protocolType, 11);
    os.writeInt32(resultCode, 12);
    os.writeBytes(errorInfo, 13);
    // Tag 14 means extendField only in this record; the host record uses 14 for hostIp and moves
    // extendField to 17. Both are strings, so mixing up the layouts here would raise no type
    // error.
    os.writeString(extendField, 14);
}

void DomainMonitor::readFrom(HyxReader& is) {
    *this = DomainMonitor();
    is.readString(apn, 0, false);
    is.readString(srcIp, 1, false);
    is.readString(destDomain, 2, false);
    is.readInt64(dnsTime, 3, false);
    is.readInt64(tcpTime, 4, false);
    is.readInt64(reqSendTime, 5, false);
    is.readInt64(netWaitTime, 6, false);
    is.readInt64(rspRecvTime, 7, false);
    is.readString(targetIp, 8, false);
    is.readString(dnsServerIp, 9, false);
    is.readInt64(testTime, 10, false);
    is.readInt32(protocolType, 11, false);
    is.readInt32(resultCode, 12, false);
    is.readBytes(errorInfo, 13, false);
    is.readString(extendField, 14, false);
}

void KxHostMonitor::writeTo(HyxWriter& os) const {
    os.writeString(apn, 0);
    os.writeString(srcIp, 1);
    os.writeString(destDomain, 2);
    os.writeInt64(dnsTime, 3);
    os.writeInt64(tcpTime, 4);
    os.writeInt64(reqSendTime, 5);
    os.writeInt64(netWaitTime, 6);
    os.writeInt64(rspRecvTime, 7);
    os.writeString(targetIp, 8);
    os.writeString(dnsServerIp, 9);
    os.writeInt64(testTime, 10);
    os.writeInt32(protocolType, 11);
    os.writeInt32(resultCode, 12);
    os.writeBytes(errorInfo, 13);
    // The layout departs from DomainMonitor from here on. A field added to the shared part of one
    // record cannot simply take the next tag in both.
    os.writeString(hostIp, 14);
    os.writeString(destUrl, 15);
    os.writeInt32(destPort, 16);
    os.writeString(extendField, 17);
}

void KxHostMonitor::readFrom(HyxReader& is) {
    *this = KxHostMonitor();
    is.readString(apn, 0, false);
    is.readString(srcIp, 1, false);
    is.readString(destDomain, 2, false);
    is.readInt64(dnsTime, 3, false);
    is.readInt64(tcpTime, 4, false);
    is.readInt64(reqSendTime, 5, false);
    is.readInt64(netWaitTime, 6, false);
    is.readInt64(rspRecvTime, 7, false);
    is.readString(targetIp, 8, false);
    is.readString(dnsServerIp, 9, false);
    is.readInt64(testTime, 10, false);
    is.readInt32(protocolType, 11, false);
    is.readInt32(resultCode, 12, false);
    is.readBytes(errorInfo, 13, false);
    is.readString(hostIp, 14, false);
    is.readString(destUrl, 15, false);
    // The port is tag 16 here but tag 3 in IpMonitor, where tag 3 of this record is dnsTime.
    is.readInt32(destPort, 16, false);
    is.readString(extendField, 17, false);
}

}  // namespace speedmonitor

// The three lists hold different record types, so the tag alone tells a reader which layout the
// elements follow.
void SpeedMonitorPackage::writeTo(HyxWriter& os) const {
    os.writeStructList(ipList, 0);
    os.writeStructList(domainList, 1);
    os.writeStructList(hostList, 2);
}

void SpeedMonitorPackage::readFrom(HyxReader& is) {
    // All three are cleared up front, so a body with only domain results leaves the IP and host
    // lists empty.
    ipList.clear();
    domainList.clear();
    hostList.clear();
    is.readStructList(ipList, 0, false);
    is.readStructList(domainList, 1, false);
    is.readStructList(hostList, 2, false);
}

void UploadLog::writeTo(HyxWriter& os) const {
    // The text goes out with the bytes it holds, without the GB 18030 step that event names and
    // values take.
    os.writeString(log, 0);
}

void UploadLog::readFrom(HyxReader& is) {
    log.clear();
    is.readString(log, 0, false);
}
