/*
 * Measures how fast given servers connect and answer, and stores each measurement for upload with
 * the other analytics data. FenwixSpeedModule passes the strategy's targets to
 * FenwixSpeedTrackHandler, which checks the network and the daily count and then runs the probes
 * one after another on a background queue. FenwixUrlSpeedTracker does the socket work and fills a
 * result record, also when a probe fails part way. The handler stamps the record with time and
 * network data and saves it; NSSpeedMonitorPackage later sorts saved records into an upload body.
 * The module must be created first, since its constructor registers the types that decode these
 * records.
 */
#include "sdk/fenwix/FenwixSpeed.h"

#include <chrono>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <variant>

#include "platform/core/Clock.h"
#include "platform/core/NeverDestroyed.h"
#include "platform/net/Url.h"
#include "platform/runtime/DispatchQueue.h"
#include "sdk/fenwix/FenwixBatched.h"
#include "sdk/fenwix/FenwixEventRecord.h"
#include "sdk/fenwix/FenwixLog.h"
#include "sdk/fenwix/FenwixMixUpload.h"
#include "sdk/fenwix/FenwixModel.h"
#include "sdk/fenwix/FenwixNetFlow.h"
#include "sdk/fenwix/FenwixSettings.h"
#include "sdk/fenwix/FenwixStrategy.h"

namespace fenwix {

namespace {
// Guards the two shared pointers only; the objects behind them have locks of their own.
std::mutex gMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<FenwixSpeedModule>> gModuleHeld;
std::shared_ptr<FenwixSpeedModule>& gModule = gModuleHeld.value;
platform::NeverDestroyed<std::shared_ptr<FenwixSpeedTrackHandler>> gHandlerHeld;
std::shared_ptr<FenwixSpeedTrackHandler>& gHandler = gHandlerHeld.value;

constexpr uint32_t kDefaultEchoCmd = 20121115;
constexpr const char* kCountDayKey = "AnaSpeedTrackCountDayKey";
constexpr const char* kCountValKey = "AnaSpeedTrackCountDayVal";

double nowSec() { return platform::Clock::now().secondsSince1970; }
// Whole milliseconds, rounded down: 0.0127 seconds gives 12, and anything under a millisecond
// gives 0.
int64_t msSince(double earlier) { return static_cast<int64_t>((nowSec() - earlier) * 1000.0); }

// Takes the error code from errno at the moment of the call. Failures that no system call reports,
// such as a bad URL or a wrong answer, therefore set errno by hand first.
void fail(platform::Error* error, const char* text) { FenwixErrorPopulator::populateError(error, errno, text); }

bool allowedAddress(const std::string& dotted) {
    in_addr addr{};
    if (inet_pton(AF_INET, dotted.c_str(), &addr) != 1) return false;
    if (FenwixSettings::current().probeAnyAddress) return true;
    return (ntohl(addr.s_addr) >> 24) == 127;
}

// A socket that closes itself.
struct Socket {
    int fd = -1;
    explicit Socket(int protocol) : fd(::socket(AF_INET, SOCK_STREAM, protocol)) {}
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
    // Not copyable, because two owners would close the same descriptor twice, and the second close
    // could hit a descriptor opened in between.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
};

// Splits the seconds into whole seconds and microseconds: 2.5 becomes 2 and 500000. The limit
// applies to each single send or receive, not to a whole exchange.
void setIoTimeouts(int fd) {
    const double seconds = FenwixSettings::current().probeIoTimeout;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(seconds);
    tv.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1e6);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Non-blocking connect bounded by the connect time-out, then blocking again. 0 on success, else the
// IP probe's result code (-10002 error, -10004 time-out); errno tells why.
int boundedConnect(int fd, const std::string& ip, int64_t port) {
    if (!allowedAddress(ip)) {
        fenwixError("ERROR: speed probe to %@ refused: only loopback addresses may be probed", ip);
        errno = EACCES;
        return -10002;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port & 0xFFFF));
    inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    platform::ForeignWaitScope foreign;
    // A non-blocking connect normally reports EINPROGRESS and goes on in the background; any other
    // error is final. An immediate success skips the wait.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) return -10002;
        pollfd p{fd, POLLOUT, 0};
        // poll wants milliseconds, so the default of 30 seconds becomes 30000.
        const int ready = ::poll(&p, 1, static_cast<int>(FenwixSettings::current().probeConnectTimeout * 1000));
        if (ready < 0) {
            fenwixError("ERROR: set timeout using select error with select retval %d", ready);
            return -10002;
        }
        if (ready == 0) {
            fenwixError("ERROR: set timeout using select timeout........select retval is 0");
            // A poll that times out does not set errno, so the reason is filled in for the
            // caller's error.
            errno = ETIMEDOUT;
            return -10004;
        }
        // poll also reports the socket as ready when the connection failed. SO_ERROR tells the two
        // apart; without it a refused connection would pass for a success.
        int soError = 0;
        socklen_t len = sizeof soError;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        if (soError != 0) {
            fenwixError("ERROR: select error with getsockopt error %d", soError);
            errno = soError;
            return -10002;
        }
    }
    // Back to blocking mode, which the later sends and receives need: their time-outs and
    // MSG_WAITALL have no waiting effect on a non-blocking socket.
    fcntl(fd, F_SETFL, 0);
    return 0;
}

// Waits for the full count, but can return less when the peer closes or the time-out passes, and
// -1 on an error. Callers compare the result with the count they asked for.
ssize_t receiveAll(int fd, uint8_t* into, size_t count) {
    platform::ForeignWaitScope foreign;
    return ::recv(fd, into, count, MSG_WAITALL);
}

// Looks up IPv4 addresses only and takes the first one found. The address is turned into text
// before the list is freed.
std::optional<std::string> ipForHost(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    {
        platform::ForeignWaitScope foreign;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    return std::string(text);
}
}  // namespace

// ---- targets ----

FenwixIPSource FenwixIPSource::initWithObnIPModel(const strategy::IpSource& m) {
    FenwixIPSource s;
    s.ip = m.ip;
    s.port = m.port;
    s.protocolType = m.protocolType;
    s.isTest = m.isTest;
    return s;
}

FenwixDomainSource FenwixDomainSource::initWithObnDomain2Model(const strategy::DomainSource& m) {
    FenwixDomainSource s;
    s.url = m.url;
    s.protocolType = m.protocolType;
    s.onlyDns = m.onlyDns;
    s.isTest = m.isTest;
    return s;
}

FenwixHostSource FenwixHostSource::initWithObnHostModel(const strategy::KxHostSource& m) {
    FenwixHostSource s;
    // These three are fixed, not read from the model; the way back in toObnModel writes just ip,
    // port, url and host for such a target.
    s.protocolType = 0;
    s.onlyDns = false;
    s.isTest = false;
    s.ip = m.ip;
    s.port = m.port;
    s.url = m.url;
    s.host = m.host;
    return s;
}

std::shared_ptr<FenwixSpeedMonitorStrategy> FenwixSpeedMonitorStrategy::initWithObnSMSModel(
    const strategy::SpeedMonitorStrategy& m) {
    auto s = std::make_shared<FenwixSpeedMonitorStrategy>();
    for (const auto& e : m.ipList) s->ipList.push_back(FenwixIPSource::initWithObnIPModel(e));
    for (const auto& e : m.domainList) s->domainList.push_back(FenwixDomainSource::initWithObnDomain2Model(e));
    for (const auto& e : m.hostList) s->hostList.push_back(FenwixHostSource::initWithObnHostModel(e));
    return s;
}

// The braces fill the model entries by position, so their order must follow the members of the
// strategy types. Two swapped strings would still compile.
strategy::SpeedMonitorStrategy FenwixSpeedMonitorStrategy::toObnModel() const {
    strategy::SpeedMonitorStrategy m;
    for (const auto& e : ipList) m.ipList.push_back({e.ip, static_cast<int32_t>(e.port), e.protocolType, e.isTest});
    for (const auto& e : domainList) m.domainList.push_back({e.url, e.protocolType, e.onlyDns, e.isTest});
    for (const auto& e : hostList) m.hostList.push_back({e.ip, static_cast<int32_t>(e.port), e.url, e.host});
    return m;
}

void FenwixSpeedMonitorStrategy::setDataToBuffer(HyxOut& xout) const { toObnModel().writeTo(xout); }

// Decodes into a temporary and then replaces this whole object, so targets held before do not mix
// with the new ones.
void FenwixSpeedMonitorStrategy::initLocalObjWithObnBuffer(HyxIn& in) {
    strategy::SpeedMonitorStrategy m;
    m.readFrom(in);
    *this = *initWithObnSMSModel(m);
}

// ---- results ----

NSIPMonitor::NSIPMonitor() { type = 0; }
// The type numbers 0, 1 and 5 set in these three constructors must match the registrations in the
// FenwixSpeedModule constructor and the list in getModuleUploadPersistTypes. Otherwise a stored
// row is decoded as the wrong class or not asked for at all.
NSDomainMonitor::NSDomainMonitor() { type = 1; }
NSHostMonitor::NSHostMonitor() { type = 5; }

// Fills the upload form of the record. The traffic counters netFlowUsed, upFlow and downFlow are
// archived locally but not copied here.
void NSIPMonitor::createObnModel(speedmonitor::IpMonitor& out) const {
    out.apn = apn;
    out.srcIp = srcIp;
    out.destIp = destIp;
    out.destPort = static_cast<int32_t>(static_cast<uint32_t>(destPort));
    out.connectTime = connectTime;
    out.testTime = testTime;
    out.reqSendTime = reqSendTime;
    out.rspWaitTime = rspWaitTime;
    out.rspReadTime = rspReadTime;
    out.protocolType = protocolType;
    out.resultCode = resultCode;
    out.errorInfo = errorInfo;
    out.extendField = extendField;
}

namespace {
// Results archive every field under its own name, from one table per class.
template <class T>
struct Field {
    const char* key;
    // A pointer to a member of one of five types. std::visit hands it over with its exact type,
    // and that type selects the matching put or take overload; a field of a new type needs a
    // variant entry and both overloads.
    std::variant<std::string T::*, int64_t T::*, int32_t T::*, bool T::*, platform::Data T::*> ref;
};

void put(platform::KeyedArchiver& c, const char* key, const std::string& v) { c.encodeObject(platform::Value(v), key); }
void put(platform::KeyedArchiver& c, const char* key, int64_t v) { c.encodeInt64(v, key); }
void put(platform::KeyedArchiver& c, const char* key, int32_t v) { c.encodeInt32(v, key); }
void put(platform::KeyedArchiver& c, const char* key, bool v) { c.encodeBool(v, key); }
void put(platform::KeyedArchiver& c, const char* key, const platform::Data& v) { c.encodeObject(platform::Value(v), key); }
// A missing string reads back as empty text, and missing data below as empty data, so a record
// archived without such a field still decodes.
void take(platform::KeyedUnarchiver& c, const char* key, std::string& v) { v = c.decodeStringForKey(key).value_or(""); }
void take(platform::KeyedUnarchiver& c, const char* key, int64_t& v) { v = c.decodeInt64ForKey(key); }
void take(platform::KeyedUnarchiver& c, const char* key, int32_t& v) { v = c.decodeInt32ForKey(key); }
void take(platform::KeyedUnarchiver& c, const char* key, bool& v) { v = c.decodeBoolForKey(key); }
void take(platform::KeyedUnarchiver& c, const char* key, platform::Data& v) {
    v = c.decodeDataForKey(key).value_or(platform::Data{});
}

// The table drives both directions, so a row added to it is written and read without further code.
// The array size is deduced from the argument.
template <class T, size_t N>
void encodeTable(const T& o, platform::KeyedArchiver& c, const Field<T> (&fields)[N]) {
    for (const auto& f : fields) std::visit([&](auto member) { put(c, f.key, o.*member); }, f.ref);
}
template <class T, size_t N>
void decodeTable(T& o, platform::KeyedUnarchiver& c, const Field<T> (&fields)[N]) {
    for (const auto& f : fields) std::visit([&](auto member) { take(c, f.key, o.*member); }, f.ref);
}

using IP = NSIPMonitor;
// The key strings are part of the stored format. After a rename, records already in the store
// would no longer be found under the new key.
const Field<IP> kIpFields[] = {
    {"apn", &IP::apn},          {"srcIp", &IP::srcIp},           {"destIp", &IP::destIp},
    {"destPort", &IP::destPort}, {"connectTime", &IP::connectTime}, {"testTime", &IP::testTime},
    {"reqSendTime", &IP::reqSendTime}, {"rspWaitTime", &IP::rspWaitTime}, {"rspReadTime", &IP::rspReadTime},
    {"protocolType", &IP::protocolType}, {"resultCode", &IP::resultCode}, {"errorInfo", &IP::errorInfo},
    {"extendField", &IP::extendField}, {"netFlowUsed", &IP::netFlowUsed}, {"upFlow", &IP::upFlow},
    {"downFlow", &IP::downFlow}};
using DM = NSDomainMonitor;
const Field<DM> kDomainFields[] = {
    {"apn", &DM::apn},           {"srcIp", &DM::srcIp},           {"destDomain", &DM::destDomain},
    {"dnsTime", &DM::dnsTime},   {"tcpTime", &DM::tcpTime},       {"reqSendTime", &DM::reqSendTime},
    {"netWaitTime", &DM::netWaitTime}, {"rspRecvTime", &DM::rspRecvTime}, {"targetIp", &DM::targetIp},
    {"dnsServerIp", &DM::dnsServerIp}, {"testTime", &DM::testTime}, {"protocolType", &DM::protocolType},
    {"resultCode", &DM::resultCode}, {"errorInfo", &DM::errorInfo}, {"extendField", &DM::extendField},
    {"netFlowUsed", &DM::netFlowUsed}, {"upFlow", &DM::upFlow}, {"downFlow", &DM::downFlow}};
using HM = NSHostMonitor;
// Only what a host result adds to a domain result. The other fields are covered by kDomainFields
// through the base class calls.
const Field<HM> kHostFields[] = {{"hostIp", &HM::hostIp}, {"destUrl", &HM::destUrl}, {"destPort", &HM::destPort}};
}  // namespace

void NSIPMonitor::encodeFields(platform::KeyedArchiver& c) const {
    encodeTable(*this, c, kIpFields);
    FenwixPersistObject::encodeFields(c);
}

void NSIPMonitor::decodeFields(platform::KeyedUnarchiver& c) {
    decodeTable(*this, c, kIpFields);
    FenwixPersistObject::decodeFields(c);
}

namespace {
// A template because the domain and the host upload types are filled alike through equal field
// names. The traffic counters are left out, as in the IP result.
template <class Out>
void domainFields(const NSDomainMonitor& r, Out& out) {
    out.apn = r.apn;
    out.srcIp = r.srcIp;
    out.destDomain = r.destDomain;
    out.dnsTime = r.dnsTime;
    out.tcpTime = r.tcpTime;
    out.reqSendTime = r.reqSendTime;
    out.netWaitTime = r.netWaitTime;
    out.rspRecvTime = r.rspRecvTime;
    out.targetIp = r.targetIp;
    out.dnsServerIp = r.dnsServerIp;
    out.testTime = r.testTime;
    out.protocolType = r.protocolType;
    out.resultCode = 0;  // the result flag is never set apart from its default
    out.extendField = r.extendField;
}
}  // namespace

void NSDomainMonitor::createObnModel(speedmonitor::DomainMonitor& out) const {
    domainFields(*this, out);
    // Set here and not in the shared helper, because the host form is filled by the same helper
    // and does not set errorInfo.
    out.errorInfo = errorInfo;
}

void NSDomainMonitor::encodeFields(platform::KeyedArchiver& c) const {
    encodeTable(*this, c, kDomainFields);
    FenwixPersistObject::encodeFields(c);
}

void NSDomainMonitor::decodeFields(platform::KeyedUnarchiver& c) {
    decodeTable(*this, c, kDomainFields);
    FenwixPersistObject::decodeFields(c);
}

void NSHostMonitor::createObnModel(speedmonitor::KxHostMonitor& out) const {
    domainFields(*this, out);
    out.hostIp = hostIp;
    out.destUrl = destUrl;
    out.destPort = static_cast<int32_t>(static_cast<uint32_t>(destPort));
}

// Three levels write in turn: the host fields, then the domain fields, then the base record's.
// decodeFields must follow the same chain, or inherited fields would keep their initial values.
void NSHostMonitor::encodeFields(platform::KeyedArchiver& c) const {
    encodeTable(*this, c, kHostFields);
    NSDomainMonitor::encodeFields(c);
}

void NSHostMonitor::decodeFields(platform::KeyedUnarchiver& c) {
    decodeTable(*this, c, kHostFields);
    NSDomainMonitor::decodeFields(c);
}

// ---- event parameters ----

namespace {
// An absent or empty text leaves its key out of the event entirely; it is not sent as an empty
// value.
void putText(platform::Value::Dictionary& d, const char* key, const std::optional<std::string>& v) {
    if (v && !v->empty()) d[key] = platform::Value(*v);
}

// The keys every speed result's event carries.
platform::Value::Dictionary commonEventParams(bool succeeded, int64_t elapse, int32_t netFlowUsed) {
    const AnaModelFields m = FenwixAnaModel::getDefualtFenwixAnaModel()->fields();
    platform::Value::Dictionary d;
    putText(d, "A1", m.qua);
    putText(d, "A2", m.guid);
    putText(d, "A19", FenwixModel::getDefualtFenwixAnaModel()->apn());
    d["A25"] = platform::Value(succeeded);
    d["A26"] = platform::Value(static_cast<long long>(elapse));
    d["A27"] = platform::Value(netFlowUsed);
    return d;
}
}  // namespace

// Only result code 0 counts as success in A25, so a connect time-out of -10004 is reported as
// false.
platform::Value::Dictionary NSIPMonitor::createSpeedIpEventParams() const {
    auto d = commonEventParams(resultCode == 0, getTestElapse(), netFlowUsed);
    putText(d, "A29", destIp);
    return d;
}

platform::Value::Dictionary NSDomainMonitor::createSpeedDomainEventParams() const {
    // The server reads the negation of the domain flag (which nothing clears, so this is 0).
    auto d = commonEventParams(!resultCode, getTestElapse(), netFlowUsed);
    putText(d, "A34", dnsServerIp);
    d["A35"] = platform::Value(static_cast<long long>(dnsTime));
    d["A36"] = platform::Value(static_cast<long long>(reqSendTime));
    d["A37"] = platform::Value(static_cast<long long>(netWaitTime));
    d["A38"] = platform::Value(static_cast<long long>(rspRecvTime));
    putText(d, "A39", targetIp);
    d["A40"] = platform::Value(static_cast<long long>(tcpTime));
    return d;
}

// Starts from the full set of domain parameters and adds the session id, which the other two kinds
// of result do not carry.
platform::Value::Dictionary NSHostMonitor::createHostIpEventParams() const {
    auto d = createSpeedDomainEventParams();
    putText(d, "A76", FenwixAnaModel::getDefualtFenwixAnaModel()->fields().sessionid);
    return d;
}

bool NSSpeedMonitorPackage::addPkgElements(const PersistList& records) {
    // An empty list leaves the package as it was; a list with records replaces all three lists.
    if (records.empty()) return true;
    ipList.clear();
    domainList.clear();
    hostList.clear();
    for (const auto& r : records) {
        // The host type is tried before the domain type because a host result is also a domain
        // result. In the other order every host result would end up in domainList. A record of
        // another class is left out.
        if (auto ip = std::dynamic_pointer_cast<NSIPMonitor>(r))
            ipList.push_back(ip);
        else if (auto host = std::dynamic_pointer_cast<NSHostMonitor>(r))
            hostList.push_back(host);
        else if (auto domain = std::dynamic_pointer_cast<NSDomainMonitor>(r))
            domainList.push_back(domain);
    }
    return true;
}

// Gives the records grouped as IP, domain, host, which need not be the order in which they were
// added.
PersistList NSSpeedMonitorPackage::getPkgElements() const {
    PersistList all(ipList.begin(), ipList.end());
    all.insert(all.end(), domainList.begin(), domainList.end());
    all.insert(all.end(), hostList.begin(), hostList.end());
    return all;
}

// Each upload entry is created empty inside the output list and filled in place through the
// reference emplace_back returns.
void NSSpeedMonitorPackage::createObnModel(SpeedMonitorPackage& out) const {
    for (const auto& r : ipList) r->createObnModel(out.ipList.emplace_back());
    for (const auto& r : domainList) r->createObnModel(out.domainList.emplace_back());
    for (const auto& r : hostList) r->createObnModel(out.hostList.emplace_back());
}

void NSSpeedMonitorPackage::setDataToBuffer(HyxOut& xout) const {
    SpeedMonitorPackage package;
    createObnModel(package);
    package.writeTo(xout);
}

// ---- probes ----

std::optional<SpeedUrl> parseSpeedUrl(const std::string& text) {
    // The length 5 is needed because the set ends in a NUL, which would otherwise end the literal
    // and be left out of the search. The text later supplies the request line and the Host header,
    // where a line break would start a new header.
    if (text.find_first_of(std::string("\r\n \t\0", 5)) != std::string::npos) return std::nullopt;
    auto url = platform::Url::parse(text);
    if (!url || (url->scheme() != "http" && url->scheme() != "https")) return std::nullopt;
    SpeedUrl out;
    out.host = url->host();
    // A port in the URL wins; without one, https gives 443 and http gives 80.
    out.port = url->port().value_or(url->scheme() == "https" ? 443 : 80);
    out.path = url->path();
    out.query = url->query();
    return out;
}

// Builds the 22 bytes the IP probe sends and expects back: three big-endian words of 4 bytes, 5
// fixed bytes and 5 characters. The first word holds 22, sent as 00 00 00 16. The probe compares
// against 22 in several places, so a change of length here must be made there too.
platform::Data speedEchoPacket(uint32_t cmd) {
    platform::Data p;
    auto be32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<uint8_t>(v >> shift));
    };
    be32(22);
    // A command of 0 stands for the default one.
    be32(cmd ? cmd : kDefaultEchoCmd);
    be32(0);
    for (uint8_t b : {0x04, 0x9D, 0x0E, 0x27, 0x06}) p.push_back(b);
    for (char c : std::string("1.8.7")) p.push_back(static_cast<uint8_t>(c));
    return p;
}

std::shared_ptr<FenwixUrlSpeedTracker> FenwixUrlSpeedTracker::sharedInstance() {
    // Never destroyed: the SDK's queues may still use it while the process exits.
    static const platform::NeverDestroyed<std::shared_ptr<FenwixUrlSpeedTracker>> tracker(
        std::make_shared<FenwixUrlSpeedTracker>());
    return tracker.value;
}

// Returns null only for a null source; any other outcome is a record whose resultCode names the
// step that ended it: -10001 socket, -10002 connect, -10003 send, -10004 connect time-out, -10005
// receive, -10006 wrong answer. Times are set as the steps complete, so a failed probe keeps those
// measured before the failure.
std::shared_ptr<NSIPMonitor> FenwixUrlSpeedTracker::testIPConnection(const FenwixIPSource* source,
                                                                     platform::Error* error) {
    if (!source) return nullptr;
    fenwixInfo("INFO: test ip %@ %li %d", source->ip, static_cast<long>(source->port), source->protocolType);
    auto r = std::make_shared<NSIPMonitor>();
    r->destIp = source->ip;
    r->destPort = source->port;
    r->priority = 0;
    r->protocolType = source->protocolType;
    // Taken before the socket is created, so connectTime includes that step.
    const double t0 = nowSec();
    Socket sock(source->protocolType == 1 ? IPPROTO_TCP : 0);
    if (sock.fd < 0) {
        fail(error, "can not create connection in testConnectionSpeed");
        r->resultCode = -10001;
        return r;
    }
    if (const int code = boundedConnect(sock.fd, source->ip, source->port); code != 0) {
        fail(error, "error connect to address in testConnectionSpeed");
        r->resultCode = code;
        return r;
    }
    r->connectTime = msSince(t0);
    const double t1 = nowSec();
    // Targets of another protocol type are tested for the connection alone: no bytes are sent, and
    // reaching this point already counts as success.
    if (source->protocolType != 1) {
        r->resultCode = 0;
        return r;
    }
    const platform::Data packet = speedEchoPacket(source->cmd);
    // Counted ahead of the send, so a probe whose send fails still reports 22 bytes.
    r->netFlowUsed = r->upFlow = 22;
    setIoTimeouts(sock.fd);
    ssize_t sent = 0;
    {
        platform::ForeignWaitScope foreign;
        sent = ::send(sock.fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    }
    if (sent != 22) {
        fail(error, "send tcp request fail in testConnectionSpeed");
        r->resultCode = -10003;
        return r;
    }
    r->reqSendTime = msSince(t1);
    const double t2 = nowSec();
    uint8_t answer[22] = {};
    // The first byte is read on its own to separate two times: rspWaitTime runs until the server
    // begins to answer, rspReadTime covers the remaining 21 bytes.
    if (receiveAll(sock.fd, answer, 1) != 1) {
        fail(error, "read tcp wait response fail in testConnectionSpeed");
        r->rspWaitTime = msSince(t2);
        r->resultCode = -10005;
        return r;
    }
    r->rspWaitTime = msSince(t2);
    const double t3 = nowSec();
    r->netFlowUsed += 1;
    r->downFlow = 1;
    const ssize_t rest = receiveAll(sock.fd, answer + 1, 21);
    if (rest < 21) {
        fail(error, "read tcp read response fail in testConnectionSpeed");
        r->resultCode = -10005;
        // Keeps the bytes that did arrive. The receive may have returned -1, hence the floor of 0:
        // with 5 further bytes 6 are kept, after an error just the first one.
        r->errorInfo.assign(answer, answer + 1 + std::max<ssize_t>(rest, 0));
        return r;
    }
    // A complete exchange ends with 22 + 1 + 21 = 44 bytes used, of which 22 went up and 22 came
    // down.
    r->netFlowUsed += 21;
    r->downFlow = 22;
    r->rspReadTime = msSince(t3);
    // The server is expected to echo the packet unchanged. A different answer of the right length
    // is kept in errorInfo.
    if (std::equal(packet.begin(), packet.end(), answer)) {
        r->resultCode = 0;
    } else {
        errno = EBADMSG;
        fail(error, "rsp data not match in testConnectionSpeed");
        r->resultCode = -10006;
        r->errorInfo.assign(answer, answer + 22);
    }
    return r;
}

// Null is returned only when there is no source or no URL. Any other failure gives a record with
// the error set, and the handler stores that record too.
std::shared_ptr<NSDomainMonitor> FenwixUrlSpeedTracker::testDomainConnection(const FenwixDomainSource* source,
                                                                             platform::Error* error) {
    if (!source || source->url.empty()) return nullptr;
    fenwixInfo("INFO: test url %@ %d", source->url, source->protocolType);
    auto r = std::make_shared<NSDomainMonitor>();
    r->priority = 0;
    r->destDomain = source->url;
    r->protocolType = source->protocolType;
    auto url = parseSpeedUrl(source->url);
    if (!url) {
        errno = EINVAL;
        fail(error, "can not parse url in testConnectionSpeed");
        return r;
    }
    if (url->host.empty() || url->path.empty()) {
        errno = EINVAL;
        fail(error, "url path error in testConnectionSpeed");
        return r;
    }
    // The path with its query, when there is one: "/a" and "x=1" become "/a?x=1".
    const std::string target = url->query ? url->path + "?" + *url->query : url->path;
    // No address is passed, so the probe connects to whatever the host name resolves to. The
    // returned flag is not needed, as the record keeps the times of the steps that completed.
    testSharedDomainConn(source->url, target, std::nullopt, url->port, *r, error);
    return r;
}

std::shared_ptr<NSHostMonitor> FenwixUrlSpeedTracker::testHostConnection(const FenwixHostSource* source,
                                                                         platform::Error* error) {
    if (!source || source->host.empty() || source->url.empty() || source->ip.empty()) return nullptr;
    fenwixInfo("INFO: test host %@ ip %@ port %lu url %@", source->host, source->ip,
               static_cast<unsigned long>(source->port), source->url);
    auto r = std::make_shared<NSHostMonitor>();
    r->priority = 0;
    r->destDomain = source->host;
    r->destUrl = source->url;
    r->destPort = source->port;
    r->hostIp = source->ip;
    // The connection goes to the source's own ip and port, but the name is still resolved, and
    // this fills dnsTime and targetIp. A name that does not resolve therefore ends the probe even
    // though an address was given.
    testSharedDomainConn(source->host, source->host, source->ip, source->port, *r, error);
    return r;
}

// Shared by domain and host probes. The steps run in a fixed order, each timed from its own start:
// resolve, connect, send, wait for the first byte, read the rest. False means a step failed; later
// fields then keep their initial values.
bool FenwixUrlSpeedTracker::testSharedDomainConn(const std::string& urlText, const std::string& fullpath,
                                                 const std::optional<std::string>& ip, int64_t port,
                                                 NSDomainMonitor& r, platform::Error* error) {
    auto url = parseSpeedUrl(urlText);
    // The request target goes into the request line: refused with any CR, LF, NUL or blank.
    if (!url || fullpath.find_first_of(std::string("\r\n \t\0", 5)) != std::string::npos) {
        errno = EINVAL;
        fail(error, "can not parse url in testHostConnection");
        return false;
    }
    const double t0 = nowSec();
    auto resolved = ipForHost(url->host);
    if (!resolved) {
        errno = EHOSTUNREACH;
        fail(error, "can not decrpt ip address in testConnectionSpeed");
        return false;
    }
    // This is the address found by name, which for a host probe can differ from the one connected
    // to below.
    r.targetIp = *resolved;
    r.dnsTime = msSince(t0);
    const double t1 = nowSec();
    Socket sock(IPPROTO_TCP);
    if (sock.fd < 0) {
        fail(error, "can not create connection in testConnectionSpeed");
        return false;
    }
    if (boundedConnect(sock.fd, ip.value_or(*resolved), port) != 0) {
        fail(error, "error connect to address in testConnectionSpeed");
        return false;
    }
    r.tcpTime = msSince(t1);
    const double t2 = nowSec();
    setIoTimeouts(sock.fd);
    // "Connection: close" asks the server to hang up after its reply, and that is what ends the
    // read loop below. On a connection kept open the loop would run until its deadline.
    const std::string request = "GET " + fullpath + "  HTTP/1.1\r\nHost: " + url->host + "\r\nConnection: close\r\n\r\n";
    ssize_t written = 0;
    {
        platform::ForeignWaitScope foreign;
        written = ::send(sock.fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
    // A partial send counts as a failure, since the server would wait for the rest of the request.
    if (written != static_cast<ssize_t>(request.size())) {
        fail(error, "send http request fail in testConnectionSpeed");
        return false;
    }
    r.netFlowUsed = r.upFlow = static_cast<int32_t>(written);
    // At least 1, so a request sent in under a millisecond is not recorded as 0, the value of a
    // step that did not happen.
    r.reqSendTime = std::max<int64_t>(msSince(t2), 1);
    const double t3 = nowSec();
    uint8_t buffer[512];
    // One byte first, as in the IP probe, so that netWaitTime holds only the wait for the answer
    // to begin.
    if (receiveAll(sock.fd, buffer, 1) != 1) {
        fail(error, "read tcp wait response fail in testConnectionSpeed");
        return false;
    }
    r.netFlowUsed += 1;
    r.downFlow = 1;
    r.netWaitTime = msSince(t3);
    const double t4 = nowSec();
    // The whole read is bounded, not only each receive: a peer that drips a byte now and then
    // would otherwise hold the probe for as long as it likes.
    const auto& settings = FenwixSettings::current();
    // With the default settings this is 30 + 2 * 40 = 110 seconds. It uses the steady clock, so a
    // change of the system time neither shortens nor stretches it.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(settings.probeConnectTimeout + 2 * settings.probeIoTimeout);
    int64_t sum = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Running out of time is no failure: what was read so far is counted below and the probe
        // still returns true.
        if (left.count() <= 0) {
            fenwixWarn("WARN: http speed probe stopped reading after %d bytes: the reply took too long",
                       static_cast<int>(sum + 1));
            break;
        }
        ssize_t n = 0;
        {
            platform::ForeignWaitScope foreign;
            pollfd p{sock.fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;  // time left is checked above
            n = ::recv(sock.fd, buffer, sizeof buffer, 0);
        }
        // 0 means that the server closed the connection, the normal end; a receive error ends the
        // reading in the same way and keeps the bytes counted so far.
        if (n <= 0) break;
        sum += n;
    }
    // The first byte was counted earlier and is not part of sum. For a request of 60 bytes and a
    // reply of 300, sum is 299, downFlow becomes 300 and netFlowUsed 60 + 1 + 299 = 360.
    r.netFlowUsed += static_cast<int32_t>(sum);
    r.downFlow = static_cast<int32_t>(sum + 1);
    r.rspRecvTime = msSince(t4);
    return true;
}

// ---- handler ----

std::shared_ptr<FenwixSpeedTrackHandler> FenwixSpeedTrackHandler::getDefaultHandler() {
    std::lock_guard lock(gMutex);
    if (!gHandler) gHandler = std::make_shared<FenwixSpeedTrackHandler>();
    return gHandler;
}

void FenwixSpeedTrackHandler::resetShared() {
    std::shared_ptr<FenwixSpeedTrackHandler> old;
    {
        std::lock_guard lock(gMutex);
        old = std::move(gHandler);
    }
    // Stopped outside gMutex. A run already started holds its own reference to the handler, so
    // dropping the shared pointer does not destroy it in mid-run.
    if (old && old->resetTimer_) old->resetTimer_->invalidate();
}

void FenwixSpeedTrackHandler::setSpeedsource(std::shared_ptr<FenwixSpeedMonitorStrategy> source) {
    std::lock_guard lock(mutex_);
    speedsource_ = std::move(source);
}

std::shared_ptr<FenwixSpeedMonitorStrategy> FenwixSpeedTrackHandler::speedsource() const {
    std::lock_guard lock(mutex_);
    return speedsource_;
}

int FenwixSpeedTrackHandler::daySpeedTrackcount() const {
    std::lock_guard lock(mutex_);
    return daySpeedTrackcount_;
}

// Restores the day's count after a restart. The caller holds mutex_, and speedTrackCheck calls
// this only once per handler. A stored day other than today makes both keys stale, so they are
// removed together.
void FenwixSpeedTrackHandler::loadSpeedCountData() {
    dayStr_ = FenwixDeviceUtil::getDayTimeStr();
    auto model = FenwixAnaModel::getDefualtFenwixAnaModel();
    auto day = model->getKey(kCountDayKey);
    if (!day) return;
    if (day->isString() && *day->stringIf() == dayStr_) {
        if (auto count = model->getKey(kCountValKey); count && count->isNumber())
            daySpeedTrackcount_ = static_cast<int>(*count->asInt64());
    } else {
        model->unSetKey(kCountDayKey);
        model->unSetKey(kCountValKey);
    }
}

// Day and count belong together: loadSpeedCountData accepts the count only when the stored day is
// today.
void FenwixSpeedTrackHandler::persistSpeedCountData() {
    auto model = FenwixAnaModel::getDefualtFenwixAnaModel();
    if (!dayStr_.empty()) model->setKey(kCountDayKey, platform::Value(dayStr_));
    if (daySpeedTrackcount_ >= 1) model->setKey(kCountValKey, platform::Value(daySpeedTrackcount_));
}

// Decides whether a run may start, without counting it; startSpeedTest does the counting. The
// cheap tests on module and network come before the lock.
bool FenwixSpeedTrackHandler::speedTrackCheck() {
    if (!FenwixSpeedModule::sharedInstance()->isEnabled()) return false;
    if (!FenwixNetworkUtil::networkAvaliable()) {
        fenwixError("ERROR: speed track check:net work not avaliable");
        return false;
    }
    std::lock_guard lock(mutex_);
    // IP or domain targets are required here, so a source with host targets alone does not start a
    // run.
    if (!speedsource_ || (speedsource_->ipList.empty() && speedsource_->domainList.empty())) {
        fenwixError("ERROR: no speed source");
        return false;
    }
    if (!loaded_) {
        loadSpeedCountData();
        loaded_ = true;
    }
    const int max = maxDaySpeedTrackCount.load();
    // -1 means no daily limit. With a limit of 3, counts of 0, 1 and 2 pass and 3 is refused.
    if (max == -1 || daySpeedTrackcount_ < max) return true;
    fenwixWarn("WARN: maxDaySpeedTrackCount reached, will not start speed track again");
    return false;
}

// Arranges a single reset of the shared handler's count after the given seconds. An earlier timer
// is stopped first, so at most one is pending, and the weak references let it lapse if the handler
// has been replaced by then.
void FenwixSpeedTrackHandler::initResetDaySpeedTrackTimer(double seconds) {
    std::weak_ptr<FenwixSpeedTrackHandler> weak = getDefaultHandler();
    platform::performOnMainThread([weak, seconds] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        if (self->resetTimer_) self->resetTimer_->invalidate();
        self->resetTimer_ = platform::Timer::scheduled(seconds, false, [weak](platform::Timer&) {
            if (auto handler = weak.lock()) handler->resetDaySpeedTrackSwitch();
        });
    });
}

// speedTrackCheck compares the count alone and not the day, so a count that has reached the limit
// must be cleared before it lets another run through.
void FenwixSpeedTrackHandler::resetDaySpeedTrackSwitch() {
    std::lock_guard lock(mutex_);
    daySpeedTrackcount_ = 0;
}

void FenwixSpeedTrackHandler::startSpeedTest() {
    // Held for the whole run, network waits included. setSpeedsource, speedsource and
    // daySpeedTrackcount called from other threads wait until the probes are done.
    std::lock_guard lock(mutex_);
    if (!speedsource_) {
        fenwixError("ERROR: testSrc is nil");
        return;
    }
    if (!FenwixNetworkUtil::networkAvaliable()) {
        fenwixError("ERROR: speed track check:net work not avaliable");
        return;
    }
    const int max = maxDaySpeedTrackCount.load();
    if (max != -1) {
        const std::string today = FenwixDeviceUtil::getDayTimeStr();
        // A run on the same day raises the count; the first run of a new day starts it at 1 again,
        // whatever it was before.
        if (dayStr_ == today) {
            ++daySpeedTrackcount_;
        } else {
            dayStr_ = today;
            daySpeedTrackcount_ = 1;
        }
        // Saved before the probes start, so a run cut short by the end of the process is still
        // counted.
        persistSpeedCountData();
        if (daySpeedTrackcount_ > max) {
            fenwixWarn("WARN: maxDaySpeedTrackCount reached, will not start speed track again");
            initResetDaySpeedTrackTimer(FenwixDeviceUtil::secondsToNextDayWithJitter(nowSec()));
        }
    }
    const auto source = speedsource_;
    int made = 0;
    // Counts one test and says whether it may run. The limit covers all three lists together in
    // the order IP, domain, host, so a long IP list leaves fewer tests for the others.
    auto another = [&] {
        if (made < kMaxTestsPerRun) return ++made, true;
        fenwixWarn("WARN: reach max speed test count %d, will stop", kMaxTestsPerRun);
        return false;
    };
    for (const auto& t : source->ipList)
        if (!another()) return;
        else runIpTest(t);
    for (const auto& t : source->domainList)
        if (!another()) return;
        else runDomainTest(t);
    for (const auto& t : source->hostList)
        if (!another()) return;
        else runHostTest(t);
}

namespace {
// Local time in seconds, shifted by the known difference to the server's clock once a server time
// has arrived, so that test times follow the server.
double testClock() {
    auto model = FenwixAnaModel::getDefualtFenwixAnaModel();
    double t = nowSec();
    if (model->gotServerTime) t += static_cast<double>(model->serverTimeDelta.load());
    return t;
}
}  // namespace

// Saves the record first and then reports its traffic. A probe that failed before it sent anything
// has used no bytes and gets no traffic entry, but its record is still kept.
void FenwixSpeedTrackHandler::store(const std::shared_ptr<FenwixPersistObject>& record, const std::string& name,
                                    bool ipTest, double testSeconds, int32_t netFlow, int64_t elapse, int32_t up,
                                    int32_t down, int64_t testTime) {
    record->time = testTime;
    FenwixLocalDataRecordInterface::sharedInstance()->saveObject(record);
    if (netFlow < 1) return;
    const bool wifi = FenwixNetworkUtil::activeWLAN();
    FenwixNetFlowRecorder::notifyTransfer(name, "OK", elapse, wifi, up, down,
                                          ipTest ? static_cast<double>(testTime) : testSeconds);
}

std::shared_ptr<NSIPMonitor> FenwixSpeedTrackHandler::runIpTest(const FenwixIPSource& source) {
    // Taken before the probe, so the stored time is the start of the test and not its end.
    const double when = testClock();
    platform::Error error;
    auto r = FenwixUrlSpeedTracker::sharedInstance()->testIPConnection(&source, &error);
    if (error.code())
        fenwixError("ERROR: got an error when test ip %@ %d-- %@", source.ip, static_cast<int>(source.port),
                    error.localizedDescription());
    // An error alone does not stop here: a failed probe still returns a record, and its result
    // code is worth uploading.
    if (!r) return nullptr;
    // Cut to whole seconds before the conversion to milliseconds, so 1234.9 becomes 1234000.
    r->testTime = static_cast<int64_t>(when) * 1000;
    r->srcIp = FenwixAnaModel::getDefualtFenwixAnaModel()->fields().gatewayIP;
    r->apn = FenwixModel::getDefualtFenwixAnaModel()->apn();
    store(r, source.ip + ":" + std::to_string(source.port), true, when, r->netFlowUsed, r->getTestElapse(),
          r->upFlow, r->downFlow, r->testTime);
    return r;
}

namespace {
void stampDomain(NSDomainMonitor& r, double when) {
    r.testTime = static_cast<int64_t>(when) * 1000;
    const std::string gateway = FenwixAnaModel::getDefualtFenwixAnaModel()->fields().gatewayIP;
    // Unlike the IP test, an empty gateway address does not overwrite srcIp.
    if (!gateway.empty()) r.srcIp = gateway;
    r.apn = FenwixModel::getDefualtFenwixAnaModel()->apn();
}
}  // namespace

std::shared_ptr<NSDomainMonitor> FenwixSpeedTrackHandler::runDomainTest(const FenwixDomainSource& source) {
    const double when = testClock();
    platform::Error error;
    auto r = FenwixUrlSpeedTracker::sharedInstance()->testDomainConnection(&source, &error);
    if (error.code()) fenwixError("ERROR: SPEED_ERR:error test domain %@", error.localizedDescription());
    if (!r) return nullptr;
    stampDomain(*r, when);
    // The full URL names the transfer in the traffic record, where the IP test uses address and
    // port.
    store(r, source.url, false, when, r->netFlowUsed, r->getTestElapse(), r->upFlow, r->downFlow, r->testTime);
    return r;
}

std::shared_ptr<NSHostMonitor> FenwixSpeedTrackHandler::runHostTest(const FenwixHostSource& source) {
    const double when = testClock();
    platform::Error error;
    auto r = FenwixUrlSpeedTracker::sharedInstance()->testHostConnection(&source, &error);
    if (error.code()) fenwixError("ERROR: SPEED_ERR:error test host %@", error.localizedDescription());
    if (!r) return nullptr;
    stampDomain(*r, when);
    store(r, source.url, false, when, r->netFlowUsed, r->getTestElapse(), r->upFlow, r->downFlow, r->testTime);
    return r;
}

// ---- module ----

std::shared_ptr<FenwixSpeedModule> FenwixSpeedModule::sharedInstance() {
    std::lock_guard lock(gMutex);
    // Constructed while gMutex is held, so the constructor must not call sharedInstance or
    // getDefaultHandler: both lock this non-recursive mutex.
    if (!gModule) gModule = std::make_shared<FenwixSpeedModule>();
    return gModule;
}

void FenwixSpeedModule::resetShared() {
    std::lock_guard lock(gMutex);
    gModule.reset();
}

// Registers command 3 as the upload body, 103 as the reply part that brings new targets, and the
// record classes under the numbers their constructors set.
FenwixSpeedModule::FenwixSpeedModule() {
    FenwixProtocolDataRegister::sharedInstance()->registRequestObjectType(
        [] { return std::make_shared<NSSpeedMonitorPackage>(); }, 3);
    // Targets piggy-backed on a mixed reply.
    FenwixProtocolDataRegister::sharedInstance()->registResponseObjectType(
        [] { return std::make_shared<FenwixSpeedMonitorStrategy>(); }, 103);
    auto reg = FenwixPersistObjectRegister::sharedInstance();
    reg->registPersisteObjectType([] { return std::make_shared<NSIPMonitor>(); }, 0);
    reg->registPersisteObjectType([] { return std::make_shared<NSDomainMonitor>(); }, 1);
    reg->registPersisteObjectType([] { return std::make_shared<NSHostMonitor>(); }, 5);
}

void FenwixSpeedModule::setModuleStrategy(std::shared_ptr<FenwixModuleStrategy> strategy) {
    std::lock_guard lock(strategyMutex_);
    strategy_ = std::move(strategy);
}

std::shared_ptr<FenwixModuleStrategy> FenwixSpeedModule::moduleStrategy() const {
    std::lock_guard lock(strategyMutex_);
    return strategy_;
}

// A disabled module names no types, so its stored records are not offered for upload through this
// list.
std::vector<int> FenwixSpeedModule::getModuleUploadPersistTypes() const {
    if (!isEnabled()) return {};
    return {0, 1, 5};
}

bool FenwixSpeedModule::checkAndEnable() {
    std::lock_guard lock(mutex_);
    return followModuleSwitch(*this, userEnabled, [this] { enableModule(); }, [this] { disableModule(); });
}

void FenwixSpeedModule::enableModule() {
    enabled_ = true;
    fenwixInfo("INFO: speed track module is enabled");
}

void FenwixSpeedModule::disableModule() {
    enabled_ = false;
    fenwixInfo("INFO: speed track module is disabled");
}

void FenwixSpeedModule::executeFunction() { executeFunctionResult(); }

// True means the module was enabled and idle, not that a run began: speedTrackCheck may still have
// refused one. False means disabled or already running.
bool FenwixSpeedModule::executeFunctionResult() {
    std::lock_guard lock(mutex_);
    if (!isEnabled() || running_) return false;
    auto handler = FenwixSpeedTrackHandler::getDefaultHandler();
    // Targets from the current strategy replace the handler's; without any, the targets it already
    // has are used again.
    if (auto strategy = moduleStrategy(); strategy && strategy->sms)
        handler->setSpeedsource(FenwixSpeedMonitorStrategy::initWithObnSMSModel(*strategy->sms));
    if (handler->speedTrackCheck()) {
        // Set before the job is queued, so a second call arriving before the job starts already
        // sees a run in progress.
        running_ = true;
        // The job holds the module weakly and the handler strongly: the probes can finish after
        // the module is gone, and then there is no flag left to clear.
        std::weak_ptr<FenwixSpeedModule> weak = weak_from_this();
        platform::DispatchQueue::global()->async([weak, handler] {
            handler->startSpeedTest();
            if (auto self = weak.lock()) self->running_ = false;
        });
    }
    return true;
}

// The result reflects only whether the module is enabled; it is true even when uploading is closed
// and nothing is started.
bool FenwixSpeedModule::uploadModuleHistoryData() {
    if (!isEnabled()) return false;
    if (!FenwixEventManager::isEventUploadClose()) FenwixMixDataUploader::sharedInstance()->doUpload();
    return true;
}

}  // namespace fenwix
