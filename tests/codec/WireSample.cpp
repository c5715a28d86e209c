// Writes two packets with the C++ encoder for the independent Python decoder (hyx_decode.py):
//   crash.bin     an Obn packet of the crash-report SDK: crix.RequestPkg under "detail", its
//                 sBuffer a crash upload body (left plain: compression and cipher are the SDK's)
//   mixed.bin     an Obn packet of the analytics SDK: common.RequestPackage under "detail", its
//                 sBuffer a mixed package holding an event package (key 1) and a speed-test
//                 package (key 3)
//   expected.json the field values that went in, by field name, for the decoder to match
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "codec/records/Records.h"

using nlohmann::json;

namespace {

// Writes two lowercase digits per byte, high half first, so {0x00, 0x01, 0xFE} gives "0001fe" and
// no bytes give an empty string. The uint8_t loop variable keeps c >> 4 within 0 to 15; a signed
// char holding 0xFE would index before the table.
std::string hexOf(const analyticskpf::Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// These stand before listJson because its toJson(e) call finds overloads declared above it or in
// the namespaces of the argument's type. These overloads live in the unnamed namespace, not in
// crix, eventrecord or speedmonitor, so a new list element type needs a declaration here too.
json toJson(const crix::AppInfo& a);
json toJson(const crix::Attachment& a);
json toJson(const crix::ExceptionUpload& e);
json toJson(const eventrecord::EventRecord& e);
json toJson(const speedmonitor::IpMonitor& m);
json toJson(const speedmonitor::DomainMonitor& m);
json toJson(const speedmonitor::KxHostMonitor& m);

// Starts from an explicit object because a default json value is null; an empty map must come out
// as {}.
json toJson(const std::map<std::string, std::string>& m) {
    json j = json::object();
    for (const auto& [k, v] : m) j[k] = v;
    return j;
}

json toJson(const crix::AppInfo& a) {
    return {{"processName", a.processName}, {"cpuArchVersion", a.cpuArchVersion}, {"processUUID", a.processUUID},
            {"processBaseAddr", a.processBaseAddr}, {"version", a.version}, {"detailMap", toJson(a.detailMap)}};
}

template <class T>
json listJson(const std::vector<T>& v) {
    // An explicit array keeps an empty list as [] instead of null. main adds nothing to
    // spareAppInfoList, so the case does occur.
    json j = json::array();
    for (const auto& e : v) j.push_back(toJson(e));
    return j;
}

json toJson(const crix::Attachment& a) {
    return {{"type", a.type}, {"fileName", a.fileName}, {"data", hexOf(a.data)}};
}

// The keys repeat the member names letter for letter, cashTime and excepitonAddress included. The
// decoder matches by field name, so a key respelled here alone no longer matches.
json toJson(const crix::ExceptionUpload& e) {
    return {{"crashType", e.crashType},
            {"cashTime", e.cashTime},
            {"exceptionType", e.exceptionType},
            {"causedBy", e.causedBy},
            {"excepitonAddress", e.excepitonAddress},
            {"threadName", e.threadName},
            {"callStack", e.callStack},
            {"allStacks", toJson(e.allStacks)},
            {"expUid", e.expUid},
            {"sessionInfo", {{"sessionId", e.sessionInfo.sessionId}, {"events", e.sessionInfo.events}}},
            {"dcount", e.dcount},
            {"userId", e.userId},
            {"deviceId", e.deviceId},
            {"appInfo", toJson(e.appInfo)},
            {"appInfoList", listJson(e.appInfoList)},
            {"spareAppInfoList", listJson(e.spareAppInfoList)},
            {"attachmentList", listJson(e.attachmentList)},
            {"valueMap", toJson(e.valueMap)},
            {"userMap", toJson(e.userMap)}};
}

// isSuccess goes out as the number 1 or 0, not as a JSON true or false.
json toJson(const eventrecord::EventRecord& e) {
    return {{"apn", e.apn},
            {"srcIp", e.srcIp},
            {"eventName", e.eventName},
            {"isSuccess", e.isSuccess ? 1 : 0},
            {"packageSize", e.packageSize},
            {"elapse", e.elapse},
            {"eventValue", e.eventValue},
            {"eventTime", e.eventTime},
            {"eventType", e.eventType}};
}

json toJson(const speedmonitor::IpMonitor& m) {
    return {{"apn", m.apn},
            {"srcIp", m.srcIp},
            {"destIp", m.destIp},
            {"destPort", m.destPort},
            {"connectTime", m.connectTime},
            {"testTime", m.testTime},
            {"reqSendTime", m.reqSendTime},
            {"rspWaitTime", m.rspWaitTime},
            {"rspReadTime", m.rspReadTime},
            {"protocolType", m.protocolType},
            {"resultCode", m.resultCode},
            {"errorInfo", hexOf(m.errorInfo)},
            {"extendField", m.extendField}};
}

// Holds the fields that both host records have. The auto parameter makes it a template, so the two
// types need matching member names but no common base. extendField is left to the callers.
json domainFields(const auto& m) {
    return {{"apn", m.apn},
            {"srcIp", m.srcIp},
            {"destDomain", m.destDomain},
            {"dnsTime", m.dnsTime},
            {"tcpTime", m.tcpTime},
            {"reqSendTime", m.reqSendTime},
            {"netWaitTime", m.netWaitTime},
            {"rspRecvTime", m.rspRecvTime},
            {"targetIp", m.targetIp},
            {"dnsServerIp", m.dnsServerIp},
            {"testTime", m.testTime},
            {"protocolType", m.protocolType},
            {"resultCode", m.resultCode},
            {"errorInfo", hexOf(m.errorInfo)}};
}

json toJson(const speedmonitor::DomainMonitor& m) {
    json j = domainFields(m);
    j["extendField"] = m.extendField;
    return j;
}

json toJson(const speedmonitor::KxHostMonitor& m) {
    json j = domainFields(m);
    j["hostIp"] = m.hostIp;
    j["destUrl"] = m.destUrl;
    j["destPort"] = m.destPort;
    j["extendField"] = m.extendField;
    return j;
}

// Nests the header under buffer, detail and typeName. The envelope values are read from the packet
// itself, so fields that main leaves alone, such as version and timeout, are reported as the
// packet holds them.
json envelopeJson(const ObnPacket& p, const std::string& typeName, json header) {
    return {{"version", p.version},   {"packetType", p.packetType}, {"messageType", p.messageType},
            {"requestId", p.requestId}, {"ServantName", p.ServantName}, {"FuncName", p.FuncName},
            {"timeout", p.timeout},   {"context", toJson(p.context)}, {"status", toJson(p.status)},
            {"buffer", {{"detail", {{typeName, std::move(header)}}}}}};
}

crix::AppInfo image(int i) {
    crix::AppInfo a;
    a.processName = "libimage" + std::to_string(i) + ".so";
    a.cpuArchVersion = "arm64";
    // i % 10 adds exactly one digit, which keeps the text at the 36 characters of a UUID. The ids
    // would repeat from image 10 on; main stops at 5.
    a.processUUID = "5A3C2B1E-0000-4000-8000-00000000000" + std::to_string(i % 10);
    a.processBaseAddr = "0x" + std::to_string(0x100000 + i * 0x1000);
    // Odd images get details and even ones none, so every image list carries both filled and empty
    // maps.
    if (i % 2) a.detailMap = {{"A39", "0x" + std::to_string(0x101000 + i * 0x1000)}, {"A40", "/usr/lib/libimage.so"}};
    return a;
}

// Binary mode matters on platforms whose text mode would turn a 0x0A byte into two bytes. An
// existing file is replaced, but a directory is not created.
void writeFile(const std::string& path, const analyticskpf::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// Each packet is built from the inside out: records, encoded body, header with that body in
// sBuffer, packet. The JSON is then built from the same objects, so a value set here reaches both
// outputs. A wrong argument count returns 2 before anything is written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: codec_wire_sample OUTPUT_DIR\n";
        return 2;
    }
    const std::string dir = argv[1];

    // Crash upload: two records, long and Unicode texts, every integer width, tags past 14.
    crix::ExceptionUploadPackage upload;
    for (int n = 0; n < 2; ++n) {
        crix::ExceptionUpload e;
        e.crashType = n ? "200" : "100";
        // Record 0 takes the small and empty values, record 1 the large ones. 1700000000123 needs
        // 41 bits, while -5 fits one byte and exercises the sign.
        e.cashTime = n ? 1700000000123LL : -5;
        e.exceptionType = "SIGSEGV";
        e.causedBy = "访问了无效地址";
        e.excepitonAddress = "0x0000000000000010";
        e.threadName = "main";
        // The 20 lines add up to 510 bytes, more than the 255 that a one-byte length can express.
        for (int i = 0; i < 20; ++i) e.callStack += std::to_string(i) + " libimage.so 0x1234abcd\n";
        e.allStacks = n ? std::map<std::string, std::string>{{"thread 2", "0 a\n1 b"}} : std::map<std::string, std::string>{};
        e.expUid = "0F2D3C4B-5A69-4788-9AA6-B5C4D3E2F1" + std::to_string(10 + n);
        e.sessionInfo.sessionId = "session-" + std::to_string(n);
        // The last event is empty and must still count, so the decoded list has three entries.
        e.sessionInfo.events = {"start", "页面打开", ""};
        e.dcount = n ? 70000 : 0;
        e.userId = "10000";
        e.deviceId = "device-id";
        e.appInfo.processName = "quendle";
        e.appInfo.cpuArchVersion = "arm64";
        for (int i = 0; i < 5 + n; ++i) e.appInfoList.push_back(image(i));
        crix::Attachment log;
        log.type = 11;
        log.fileName = "crash.log";
        // The zero byte in front shows whether the data is carried by length; a reader that stops
        // at a zero would get nothing.
        log.data = {0x00, 0x01, 0xFE, 0xFF, 0x0A};
        e.attachmentList.push_back(log);
        e.valueMap = {{"A1", "3901"}, {"A13", "false"}, {"A23", "2.4.0"}};
        e.userMap = {{"screen", "trackpad"}};
        upload.list.push_back(std::move(e));
    }
    crix::RequestPkg crashHeader;
    crashHeader.platformId = 2;
    crashHeader.productId = "0123456789ABCDEF";
    crashHeader.bundleId = "com.quendle.remote";
    crashHeader.productVersion = "2.4.0";
    crashHeader.channel = "store";
    crashHeader.sdkVersion = "2.1.7";
    crashHeader.cmd = 530;
    // The body is encoded at this point, so upload must be complete. A later change would reach
    // expected.json through upload.list but not the packet.
    crashHeader.sBuffer = analyticskpf::encodeBody(upload);
    crashHeader.model = "phone12,1";
    crashHeader.hardwareOs = "14.2";
    crashHeader.sessionId = "S-1";
    ObnPacket crash;
    crash.requestId = 3;
    crash.ServantName = "CrixServer";
    crash.FuncName = "sync";
    crash.put("detail", crashHeader);
    analyticskpf::Bytes crashBytes;
    crash.encode(crashBytes);

    // sBuffer is given here as the list of records, not as bytes, so the decoder has to open the
    // inner body as well to match.
    json crashHeaderJson = {{"platformId", crashHeader.platformId}, {"productId", crashHeader.productId},
                            {"bundleId", crashHeader.bundleId},     {"productVersion", crashHeader.productVersion},
                            {"channel", crashHeader.channel},       {"sdkVersion", crashHeader.sdkVersion},
                            {"cmd", crashHeader.cmd},               {"sBuffer", {{"list", listJson(upload.list)}}},
                            {"model", crashHeader.model},           {"hardwareOs", crashHeader.hardwareOs},
                            {"reserved", toJson(crashHeader.reserved)}, {"sessionId", crashHeader.sessionId}};

    // Mixed upload: events with Chinese texts (GB 18030 on the wire) and one result of each kind.
    EventRecordPackage events;
    // Event 1 has a non-ASCII name. Event 2 is the failed one, and its elapse of 5000000000 lies
    // beyond the unsigned 32-bit limit of 4294967295.
    for (int n = 0; n < 3; ++n) {
        eventrecord::EventRecord e;
        e.apn = "wifi";
        e.srcIp = "127.0.0.1";
        e.eventName = n == 1 ? "连接盒子" : "app_start";
        e.isSuccess = n != 2;
        e.packageSize = n * 1000;
        e.elapse = n == 2 ? 5000000000LL : 12;
        // The escapes are the UTF-8 form of one character above U+FFFF, which takes four bytes in
        // GB 18030 too. The & behind them also ends the last escape; a hex digit there would be
        // read as part of it.
        e.eventValue = "name=遥控器&version=2.4.0&emoji=\xF0\x9F\x8E\xAE&";
        e.eventTime = 1700000000000LL + n;
        e.eventType = 1;
        events.list.push_back(std::move(e));
    }
    SpeedMonitorPackage speed;
    speedmonitor::IpMonitor ip;
    ip.apn = "wifi";
    ip.srcIp = "127.0.0.1";
    ip.destIp = "127.0.0.2";
    // 65536 is one more than 16 bits can hold, so the port must travel in a wider integer.
    ip.destPort = 65536;
    ip.connectTime = 12;
    ip.testTime = 1700000000000LL;
    ip.resultCode = -3;
    // Raw bytes that are not valid UTF-8; in the JSON they appear as the text "dead".
    ip.errorInfo = {0xDE, 0xAD};
    speed.ipList.push_back(ip);
    speedmonitor::DomainMonitor domain;
    domain.destDomain = "example.test";
    domain.dnsTime = 300;
    domain.targetIp = "127.0.0.3";
    speed.domainList.push_back(domain);
    speedmonitor::KxHostMonitor host;
    host.destDomain = "host.test";
    host.hostIp = "127.0.0.4";
    host.destUrl = "http://127.0.0.4/";
    host.destPort = 8080;
    host.extendField = "x";
    speed.hostList.push_back(host);

    MixPackage mix;
    // The two bodies are encoded separately and stored as bytes, and the map holding them is
    // encoded once more into sBuffer below.
    mix.mixMap[MixPackage::kSpeedMonitorKey] = analyticskpf::encodeBody(speed);
    mix.mixMap[MixPackage::kEventRecordKey] = analyticskpf::encodeBody(events);
    common::RequestPackage mixedHeader;
    mixedHeader.platformId = 2;
    mixedHeader.appkey = "0123456789ABCDEF";
    mixedHeader.appVersion = "2.4.0";
    mixedHeader.sdkId = "fenwixSDK";
    mixedHeader.sdkVersion = "1.8.7";
    mixedHeader.cmd = 4;
    mixedHeader.sBuffer = analyticskpf::encodeBody(mix);
    mixedHeader.encryType = -1;
    mixedHeader.zipType = -1;
    mixedHeader.model = "phone12,1";
    mixedHeader.osVer = "14.2";
    mixedHeader.reserved = "A8=10000&A3=device";
    ObnPacket mixed;
    mixed.requestId = 4;
    mixed.ServantName = "upload";
    mixed.FuncName = "access";
    mixed.put("detail", mixedHeader);
    analyticskpf::Bytes mixedBytes;
    mixed.encode(mixedBytes);

    // JSON keys are text, so the integer keys appear as "1" and "3". They are written out by hand
    // and must follow the two MixPackage constants.
    json mixJson = {{"1", {{"list", listJson(events.list)}}},
                    {"3",
                     {{"ipList", listJson(speed.ipList)},
                      {"domainList", listJson(speed.domainList)},
                      {"hostList", listJson(speed.hostList)}}}};
    json mixedHeaderJson = {{"platformId", mixedHeader.platformId}, {"appkey", mixedHeader.appkey},
                            {"appVersion", mixedHeader.appVersion}, {"sdkId", mixedHeader.sdkId},
                            {"sdkVersion", mixedHeader.sdkVersion}, {"cmd", mixedHeader.cmd},
                            {"sBuffer", {{"mixMap", mixJson}}},     {"encryType", mixedHeader.encryType},
                            {"zipType", mixedHeader.zipType},       {"model", mixedHeader.model},
                            {"osVer", mixedHeader.osVer},           {"reserved", mixedHeader.reserved}};

    writeFile(dir + "/crash.bin", crashBytes);
    writeFile(dir + "/mixed.bin", mixedBytes);
    json expected = {{"crash", envelopeJson(crash, "crix.RequestPkg", std::move(crashHeaderJson))},
                     {"mixed", envelopeJson(mixed, "common.RequestPackage", std::move(mixedHeaderJson))}};
    // dump throws on text that is not valid UTF-8, so raw bytes must pass through hexOf first. The
    // temporary stream closes the file at the end of the statement.
    std::ofstream(dir + "/expected.json") << expected.dump(1) << '\n';
    return 0;
}
