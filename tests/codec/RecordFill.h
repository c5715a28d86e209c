/*
 * Turns a seed into filled-in records. Rand draws numbers, strings, byte blocks and small
 * containers from a single engine, and the fill overloads assign those draws to a record's fields
 * in the order written. Nested records go through their own overload, and lists go through listOf,
 * which draws a length and then fills the elements in place. Since all draws share one stream, the
 * same seed and the same sequence of calls give the same record, and adding or moving one draw
 * changes everything drawn after it.
 */
#pragma once

// Seeded random contents for every record type, shared by the round-trip tests and the sample
// writer of the independent decoder check.

#include <cstdint>
#include <random>
#include <string>

#include "codec/records/Records.h"

namespace codectest {

// The standard fixes the output sequence of std::mt19937_64, and the helpers reduce it with plain
// casts and remainders. A seed therefore does not depend on the library's distribution classes,
// whose results may differ between implementations.
class Rand {
public:
    explicit Rand(uint64_t seed) : rng_(seed) {}

    uint64_t next() { return rng_(); }
    // The result lies in 0 to n - 1. For n == 0 it is 0, with no division by zero and no draw
    // taken from the stream.
    size_t below(size_t n) { return n ? static_cast<size_t>(rng_() % n) : 0; }
    bool flag() { return rng_() & 1; }

    // Integers spread over every width the encoder distinguishes, zero included.
    int64_t i64() {
        // Zero and each narrow width come up one time in six, and the full 64 bits two times in
        // six, because 4 and 5 both reach default. The signed casts extend the sign, so a low byte
        // of 0xFF yields -1 rather than 255.
        switch (below(6)) {
            case 0: return 0;
            case 1: return static_cast<int8_t>(rng_());
            case 2: return static_cast<int16_t>(rng_());
            case 3: return static_cast<int32_t>(rng_());
            default: return static_cast<int64_t>(rng_());
        }
    }
    int32_t i32() {
        const int64_t v = i64();
        // Keeps the low 32 bits: the narrow cases pass unchanged, while a 64-bit draw such as
        // 0x100000005 becomes 5.
        return static_cast<int32_t>(v);
    }
    int8_t i8() { return static_cast<int8_t>(i64()); }

    // Arbitrary bytes; now and then longer than 255 so that both string forms occur.
    std::string text() {
        // One time in eight the length is 200 to 399, otherwise 0 to 23. The long branch thus
        // falls on both sides of 255, and empty strings occur too.
        const size_t n = below(8) == 0 ? 200 + below(200) : below(24);
        std::string s(n, '\0');
        // Any byte value can occur, including embedded NULs and sequences that are not UTF-8, so a
        // field filled this way must survive by its length alone.
        for (auto& c : s) c = static_cast<char>(rng_());
        return s;
    }
    // Valid UTF-8 mixing ASCII, CJK and characters outside the BMP.
    std::string unicodeText() {
        std::string s;
        const size_t n = below(12);
        for (size_t i = 0; i < n; ++i) {
            uint32_t cp;
            switch (below(4)) {
                // The four ranges are U+0020 to U+007E, U+4E00 to U+9DFF, U+00A0 to U+079F and
                // U+1F300 to U+1F4FF, which take one, three, two and four bytes in UTF-8. None
                // touches the surrogates U+D800 to U+DFFF, which would make the text invalid.
                case 0: cp = 0x20 + static_cast<uint32_t>(below(0x5F)); break;
                case 1: cp = 0x4E00 + static_cast<uint32_t>(below(0x5000)); break;
                case 2: cp = 0xA0 + static_cast<uint32_t>(below(0x700)); break;
                default: cp = 0x1F300 + static_cast<uint32_t>(below(0x200)); break;
            }
            appendUtf8(s, cp);
        }
        return s;
    }
    analyticskpf::Bytes bytes() {
        analyticskpf::Bytes b(below(40));
        for (auto& c : b) c = static_cast<uint8_t>(rng_());
        return b;
    }
    std::map<std::string, std::string> textMap() {
        std::map<std::string, std::string> m;
        const size_t n = below(4);
        // In C++17 the right side of the assignment is evaluated first, so the value is drawn
        // before the key. A repeated key, most likely the empty one, overwrites its entry, so the
        // map may end up with fewer than n entries.
        for (size_t i = 0; i < n; ++i) m[text()] = text();
        return m;
    }
    std::vector<std::string> textList() {
        std::vector<std::string> v(below(4));
        for (auto& s : v) s = text();
        return v;
    }

    // Expects a Unicode scalar value; the size of cp alone picks the form. U+00A0 becomes C2 A0,
    // U+4E00 becomes E4 B8 80 and U+1F300 becomes F0 9F 8C 80.
    static void appendUtf8(std::string& s, uint32_t cp) {
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | cp >> 6);
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | cp >> 12);
            s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | cp >> 18);
            s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

private:
    std::mt19937_64 rng_;
};

// The length is 0 to max inclusive, hence max + 1. T appears only in the return type and cannot be
// deduced, so callers must name it.
template <class T, class F>
std::vector<T> listOf(Rand& r, size_t max, F fillOne) {
    std::vector<T> v(r.below(max + 1));
    for (auto& e : v) fillOne(r, e);
    return v;
}

// A field that an overload skips keeps its default on both sides of a round trip, so losing it in
// the codec could go unnoticed; a new record field needs a draw here. An overload must also stand
// below those it calls for nested records.
inline void fill(Rand& r, crix::RequestPkg& v) {
    v.platformId = r.i32();
    v.productId = r.text();
    v.bundleId = r.text();
    v.productVersion = r.text();
    v.channel = r.text();
    v.sdkVersion = r.text();
    v.cmd = r.i32();
    v.sBuffer = r.bytes();
    v.model = r.text();
    v.hardwareOs = r.text();
    v.reserved = r.textMap();
    v.sessionId = r.text();
}
inline void fill(Rand& r, crix::ResponsePkg& v) {
    v.result = r.i8();
    v.cmd = r.i32();
    v.sBuffer = r.bytes();
    v.gateWayIp = r.text();
    v.serverTime = r.i64();
}
// Unlike crix::RequestPkg, platformId takes an 8-bit draw here and reserved is one string instead
// of a map.
inline void fill(Rand& r, common::RequestPackage& v) {
    v.platformId = r.i8();
    v.appkey = r.text();
    v.appVersion = r.text();
    v.sdkId = r.text();
    v.sdkVersion = r.text();
    v.cmd = r.i32();
    v.sBuffer = r.bytes();
    v.encryType = r.i8();
    v.zipType = r.i8();
    v.model = r.text();
    v.osVer = r.text();
    v.reserved = r.text();
}
inline void fill(Rand& r, common::ResponsePackage& v) {
    v.result = r.i8();
    v.cmd = r.i32();
    v.sBuffer = r.bytes();
    v.gateWayIp = r.text();
    v.encryType = r.i8();
    v.zipType = r.i8();
    v.serverTime = r.i64();
    v.encKey = r.text();
    v.encPubKey = r.text();
}
inline void fill(Rand& r, crix::StrategyKeys& v) {
    v.encKey = r.text();
    v.encPubKey = r.text();
}
inline void fill(Rand& r, crix::LocalStrategy& v) {
    v.enable = r.flag();
    v.userInfoEnable = r.flag();
    v.queryEnable = r.flag();
    v.url = r.text();
    v.expUrl = r.text();
    fill(r, v.keys);
    v.valueMap = r.textMap();
}
inline void fill(Rand& r, crix::SummaryInfo& v) {
    v.startTime = r.i64();
    v.startType = r.i8();
    v.userid = r.text();
    v.proc = r.text();
    v.sessionId = r.text();
}
inline void fill(Rand& r, crix::UserInfoPackage& v) {
    v.type = r.i8();
    v.proceName = r.text();
    v.deviceId = r.text();
    // The lambda is needed because fill names an overload set, which cannot be passed as a
    // template argument by itself; the element type in its parameter selects the overload.
    v.summaryInfos = listOf<crix::SummaryInfo>(r, 3, [](Rand& r, crix::SummaryInfo& e) { fill(r, e); });
    v.valueMap = r.textMap();
}
inline void fill(Rand& r, crix::AppSession& v) {
    v.sessionId = r.text();
    v.events = r.textList();
}
inline void fill(Rand& r, crix::AppInfo& v) {
    v.processName = r.text();
    v.cpuArchVersion = r.text();
    v.processUUID = r.text();
    v.processBaseAddr = r.text();
    v.version = r.text();
    v.detailMap = r.textMap();
}
inline void fill(Rand& r, crix::Attachment& v) {
    v.type = r.i8();
    v.fileName = r.text();
    v.data = r.bytes();
}
inline void fill(Rand& r, crix::ExceptionUpload& v) {
    v.crashType = r.text();
    v.cashTime = r.i64();
    v.exceptionType = r.text();
    v.causedBy = r.text();
    v.excepitonAddress = r.text();
    v.threadName = r.text();
    v.callStack = r.text();
    v.allStacks = r.textMap();
    v.expUid = r.text();
    fill(r, v.sessionInfo);
    v.dcount = r.i32();
    v.userId = r.text();
    v.deviceId = r.text();
    fill(r, v.appInfo);
    v.appInfoList = listOf<crix::AppInfo>(r, 3, [](Rand& r, crix::AppInfo& e) { fill(r, e); });
    v.spareAppInfoList = listOf<crix::AppInfo>(r, 2, [](Rand& r, crix::AppInfo& e) { fill(r, e); });
    v.attachmentList = listOf<crix::Attachment>(r, 2, [](Rand& r, crix::Attachment& e) { fill(r, e); });
    v.valueMap = r.textMap();
    v.userMap = r.textMap();
}
// The list limits multiply: two uploads, each with one appInfo and up to 3 + 2 more in its lists,
// already give 12 AppInfo records, so raising a limit enlarges bodies quickly.
inline void fill(Rand& r, crix::ExceptionUploadPackage& v) {
    v.list = listOf<crix::ExceptionUpload>(r, 2, [](Rand& r, crix::ExceptionUpload& e) { fill(r, e); });
}
inline void fill(Rand& r, strategy::IpSource& v) {
    v.ip = r.text();
    v.port = r.i32();
    v.protocolType = r.i32();
    v.isTest = r.flag();
}
inline void fill(Rand& r, strategy::DomainSource& v) {
    v.url = r.text();
    v.protocolType = r.i32();
    v.onlyDns = r.flag();
    v.isTest = r.flag();
}
inline void fill(Rand& r, strategy::KxHostSource& v) {
    v.ip = r.text();
    v.port = r.i32();
    v.url = r.text();
    v.host = r.text();
}
inline void fill(Rand& r, strategy::SpeedMonitorStrategy& v) {
    v.ipList = listOf<strategy::IpSource>(r, 3, [](Rand& r, strategy::IpSource& e) { fill(r, e); });
    v.domainList = listOf<strategy::DomainSource>(r, 3, [](Rand& r, strategy::DomainSource& e) { fill(r, e); });
    v.hostList = listOf<strategy::KxHostSource>(r, 3, [](Rand& r, strategy::KxHostSource& e) { fill(r, e); });
}
inline void fill(Rand& r, strategy::ModuleStrategy& v) {
    v.moduleKey = r.i8();
    v.onOff = r.i8();
    v.uploadUrl = r.text();
    v.detail = r.textMap();
    v.preventEventCode = r.textList();
    fill(r, v.sms);
    v.sampleEvent = r.textList();
}
inline void fill(Rand& r, strategy::LocalStrategy& v) {
    v.moduleStrategys = listOf<strategy::ModuleStrategy>(r, 3, [](Rand& r, strategy::ModuleStrategy& e) { fill(r, e); });
    v.queryInterval = r.i32();
    v.url = r.text();
    v.cloudParas = r.textMap();
}
inline void fill(Rand& r, eventrecord::EventRecord& v) {
    v.apn = r.text();
    v.srcIp = r.text();
    // eventName and eventValue are converted to GB 18030 when written, and text without such a
    // form is written empty. Arbitrary bytes from text() would then not compare equal after a
    // round trip, so these two need valid UTF-8.
    v.eventName = r.unicodeText();
    v.isSuccess = r.flag();
    v.packageSize = r.i64();
    v.elapse = r.i64();
    v.eventValue = r.unicodeText();
    v.eventTime = r.i64();
    v.eventType = r.i32();
}
inline void fill(Rand& r, EventRecordPackage& v) {
    v.list = listOf<eventrecord::EventRecord>(r, 3, [](Rand& r, eventrecord::EventRecord& e) { fill(r, e); });
}
inline void fill(Rand& r, ZoridInfo& v) {
    // The order of the pointers is the order of the draws, and a string member missing from this
    // list stays empty.
    for (std::string* s : {&v.zorid, &v.openuuid, &v.guid, &v.userid, &v.osver, &v.model, &v.vendorId, &v.advId,
                           &v.mac, &v.sFromat, &v.LUMO, &v.appKey})
        *s = r.text();
}
inline void fill(Rand& r, speedmonitor::IpMonitor& v) {
    v.apn = r.text();
    v.srcIp = r.text();
    v.destIp = r.text();
    v.destPort = r.i32();
    v.connectTime = r.i64();
    v.testTime = r.i64();
    v.reqSendTime = r.i64();
    v.rspWaitTime = r.i64();
    v.rspReadTime = r.i64();
    v.protocolType = r.i32();
    v.resultCode = r.i32();
    v.errorInfo = r.bytes();
    v.extendField = r.text();
}
inline void fill(Rand& r, speedmonitor::DomainMonitor& v) {
    v.apn = r.text();
    v.srcIp = r.text();
    v.destDomain = r.text();
    v.dnsTime = r.i64();
    v.tcpTime = r.i64();
    v.reqSendTime = r.i64();
    v.netWaitTime = r.i64();
    v.rspRecvTime = r.i64();
    v.targetIp = r.text();
    v.dnsServerIp = r.text();
    v.testTime = r.i64();
    v.protocolType = r.i32();
    v.resultCode = r.i32();
    v.errorInfo = r.bytes();
    v.extendField = r.text();
}
// Draws the same sequence as DomainMonitor through errorInfo, then adds hostIp, destUrl and
// destPort ahead of extendField.
inline void fill(Rand& r, speedmonitor::KxHostMonitor& v) {
    v.apn = r.text();
    v.srcIp = r.text();
    v.destDomain = r.text();
    v.dnsTime = r.i64();
    v.tcpTime = r.i64();
    v.reqSendTime = r.i64();
    v.netWaitTime = r.i64();
    v.rspRecvTime = r.i64();
    v.targetIp = r.text();
    v.dnsServerIp = r.text();
    v.testTime = r.i64();
    v.protocolType = r.i32();
    v.resultCode = r.i32();
    v.errorInfo = r.bytes();
    v.hostIp = r.text();
    v.destUrl = r.text();
    v.destPort = r.i32();
    v.extendField = r.text();
}
inline void fill(Rand& r, SpeedMonitorPackage& v) {
    v.ipList = listOf<speedmonitor::IpMonitor>(r, 2, [](Rand& r, speedmonitor::IpMonitor& e) { fill(r, e); });
    v.domainList =
        listOf<speedmonitor::DomainMonitor>(r, 2, [](Rand& r, speedmonitor::DomainMonitor& e) { fill(r, e); });
    v.hostList = listOf<speedmonitor::KxHostMonitor>(r, 2, [](Rand& r, speedmonitor::KxHostMonitor& e) { fill(r, e); });
}
inline void fill(Rand& r, MixPackage& v) {
    EventRecordPackage events;
    fill(r, events);
    SpeedMonitorPackage speed;
    fill(r, speed);
    // The map holds encoded bodies, not records, so each package is filled first and then
    // serialized under its own key.
    v.mixMap[MixPackage::kEventRecordKey] = analyticskpf::encodeBody(events);
    v.mixMap[MixPackage::kSpeedMonitorKey] = analyticskpf::encodeBody(speed);
    // Half the time an extra entry with raw bytes joins the two encoded bodies, so values that are
    // no encoded package are carried as well. If the drawn key equals one of the two above, it
    // replaces that entry.
    if (r.flag()) v.mixMap[r.i32()] = r.bytes();
}
inline void fill(Rand& r, UploadLog& v) {
    v.log = r.text();
}

}  // namespace codectest
