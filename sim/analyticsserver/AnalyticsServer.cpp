/*
 * Answers analytics uploads over HTTP with scripted replies. A POST goes through `read`, which
 * removes the gzip, the envelope, the cipher and the inner compression and then parses the body by
 * its command number. `take` supplies the reply to give, and `replyBody` wraps it in the same
 * layers in the opposite order. Some failures are answered before a packet is built, while others
 * spoil the packet on the way. `parseScriptLine` turns one line of text into such a reply. The
 * speed targets and the device identifier are read under a mutex, because setters may replace
 * them.
 */
#include "sim/analyticsserver/AnalyticsServer.h"

#include <httplib.h>
#include <iconv.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

#include "codec/hyx/Obn.h"
#include "sim/crixserver/CrixServer.h"

namespace analyticsserver {

namespace {

// An event record read with the texts left as their wire bytes.
struct WireEvent {
    std::string apn, srcIp, eventName, eventValue;
    bool isSuccess = true;
    int64_t packageSize = 0, elapse = 0, eventTime = 0;
    int32_t eventType = 0;

    // The initial values above stand for any field the reader leaves unset, so such an event
    // counts as successful.
    void readFrom(analyticskpf::HyxReader& is) {
        is.readString(apn, 0, false);
        is.readString(srcIp, 1, false);
        is.readString(eventName, 2, false);
        is.readBool(isSuccess, 3, false);
        is.readInt64(packageSize, 4, false);
        is.readInt64(elapse, 5, false);
        is.readString(eventValue, 6, false);
        is.readInt64(eventTime, 7, false);
        is.readInt32(eventType, 8, false);
    }
    void writeTo(analyticskpf::HyxWriter&) const {}
};

// Reads the list under number 0 and converts only the name and value; the other two texts are
// copied as they came. One text that does not convert throws away the whole list, and `read` then
// reports the error with no events.
std::vector<Event> readEvents(const Bytes& body) {
    analyticskpf::HyxReader in(body.data(), body.size());
    std::vector<WireEvent> list;
    in.readStructList(list, 0, true);
    std::vector<Event> out;
    for (const auto& w : list) {
        Event e;
        e.apn = w.apn;
        e.srcIp = w.srcIp;
        auto name = gb18030ToUtf8(w.eventName);
        auto value = gb18030ToUtf8(w.eventValue);
        if (!name || !value) throw std::runtime_error("event text is not GB 18030");
        e.eventName = *name;
        e.eventValue = *value;
        e.isSuccess = w.isSuccess;
        e.packageSize = w.packageSize;
        e.elapse = w.elapse;
        e.eventTime = w.eventTime;
        e.eventType = w.eventType;
        out.push_back(std::move(e));
    }
    return out;
}

// Uses the system clock because the reply's server time is a calendar time, counted in
// milliseconds since the epoch.
int64_t nowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// This function and the two below forward to the crixserver versions, so a change to the cipher or
// gzip code there also changes this server.
std::optional<Bytes> desCrypt(const Bytes& input, const std::string& key, bool encrypt) {
    return crixserver::desCrypt(input, key, encrypt);
}
std::optional<Bytes> inflateAll(const Bytes& input) { return crixserver::inflateAll(input); }
Bytes deflateGzip(const Bytes& input) { return crixserver::deflateGzip(input); }

std::optional<std::string> gb18030ToUtf8(const std::string& bytes) {
    if (bytes.empty()) return std::string();
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Each character takes at least one byte of input and at most four bytes of UTF-8, so four
    // times the input is enough and one iconv call can finish the job.
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // A malformed or cut-off sequence makes iconv return -1, and leftover input is refused too, so
    // a partly converted text is not returned. The descriptor is closed before this test so that
    // both outcomes release it.
    if (rc == static_cast<size_t>(-1) || inLeft != 0) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

// Splits at "&" and then at the first "=", with no percent-decoding. For example, "a=1&b&&c=x=y"
// gives a = "1", b = "" and c = "x=y"; the empty part is skipped, and a repeated name keeps its
// last value.
std::map<std::string, std::string> Event::values() const {
    std::map<std::string, std::string> out;
    std::istringstream in(eventValue);
    std::string pair;
    while (std::getline(in, pair, '&')) {
        if (pair.empty()) continue;
        const size_t eq = pair.find('=');
        out[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    }
    return out;
}

std::string Request::summary() const {
    std::ostringstream line;
    // After a failed read the other fields may be only partly filled, so the error is printed
    // alone.
    if (!error.empty()) return "bad request: " + error;
    line << header.cmd << " id " << requestId;
    if (header.cmd == 100) line << " strategy query " << header.reserved;
    if (header.cmd == 4) {
        line << " mixed kinds";
        for (int32_t k : mixKinds) line << " " << k;
    }
    // Command 2 prints its count even when it is zero; other commands print this part only when
    // events were read.
    if (!events.empty() || header.cmd == 2) {
        line << " events " << events.size() << ":";
        for (const auto& e : events) line << " " << e.eventName;
    }
    if (zorid) line << " device identifier \"" << zorid->zorid << "\" open udid " << zorid->openuuid;
    if (speed) {
        line << " speed results ip " << speed->ipList.size() << " domain " << speed->domainList.size() << " host "
             << speed->hostList.size() << ":";
        // One result per "; "-separated part, with its phases in milliseconds (-1: not reached).
        const char* sep = " ";
        // The separator is a space until the first result is printed and "; " afterwards. All
        // three loops share it, so the results read as one list even when the first kinds are
        // empty.
        for (const auto& r : speed->ipList) {
            line << sep << "ip " << r.destIp << ":" << r.destPort << " result " << r.resultCode << " (connect "
                 << r.connectTime << " send " << r.reqSendTime << " wait " << r.rspWaitTime << " read "
                 << r.rspReadTime << " ms)";
            sep = "; ";
        }
        // Takes `auto` so that one body serves both the domain and the host results.
        auto phases = [&](const auto& r) {
            line << " (dns " << r.dnsTime << " tcp " << r.tcpTime << " send " << r.reqSendTime << " wait "
                 << r.netWaitTime << " read " << r.rspRecvTime << " ms)";
        };
        for (const auto& r : speed->domainList) {
            line << sep << "domain " << r.destDomain << " at " << (r.targetIp.empty() ? "-" : r.targetIp);
            phases(r);
            sep = "; ";
        }
        for (const auto& r : speed->hostList) {
            line << sep << "host " << r.destDomain << " via " << r.hostIp << ":" << r.destPort;
            phases(r);
            sep = "; ";
        }
    }
    if (log) line << " log \"" << *log << "\"";
    return line.str();
}

AnalyticsServer::AnalyticsServer(std::string requestKey, std::string replyKey)
    : requestKey_(std::move(requestKey)), replyKey_(std::move(replyKey)) {}

// The handler registered in `start` captures `this`, so listening has to end before the members
// go.
AnalyticsServer::~AnalyticsServer() { stop(); }

std::string AnalyticsServer::url() const {
    // The path must stay the same as the one registered in `start`, since the strategies send
    // clients back to this address.
    return "http://127.0.0.1:" + std::to_string(port()) + "/analytics/upload";
}

// Module 1, the events, is switched on in each default strategy. Module 2 is added only when speed
// targets have been set; without them the client is told nothing about that module.
strategy::LocalStrategy AnalyticsServer::defaultStrategy() const {
    strategy::LocalStrategy s;
    s.queryInterval = 360;
    s.url = url();
    strategy::ModuleStrategy events;
    events.moduleKey = 1;
    events.onOff = 1;
    events.uploadUrl = url();
    s.moduleStrategys.push_back(events);
    std::lock_guard lock(mutex_);
    if (targets_) {
        strategy::ModuleStrategy speed;
        speed.moduleKey = 2;
        speed.onOff = 1;
        speed.uploadUrl = url();
        speed.sms = *targets_;
        s.moduleStrategys.push_back(speed);
    }
    return s;
}

void AnalyticsServer::setZorid(std::string zorid) {
    std::lock_guard lock(mutex_);
    zorid_ = std::move(zorid);
}

void AnalyticsServer::setSpeedTargets(std::optional<strategy::SpeedMonitorStrategy> targets) {
    std::lock_guard lock(mutex_);
    targets_ = std::move(targets);
}

// A standard exception does not leave this method: its text goes into `error`, and whatever was
// parsed before it stays. A reply can therefore still carry the request's number if the envelope
// was readable.
Request AnalyticsServer::read(const Bytes& raw) const {
    Request r;
    try {
        auto packetBytes = inflateAll(raw);
        if (!packetBytes) throw std::runtime_error("body is not gzip");
        r.outerGzip = true;
        ObnPacket packet;
        packet.decode(*packetBytes);
        r.requestId = packet.requestId;
        if (packet.ServantName != "upload" || packet.FuncName != "access")
            throw std::runtime_error("envelope names " + packet.ServantName + "/" + packet.FuncName);
        r.header = packet.get<common::RequestPackage>("detail");
        // Works on a copy, so `header.sBuffer` keeps the bytes as they were sent while `body` gets
        // the opened ones.
        Bytes working = r.header.sBuffer;
        if (!working.empty()) {
            // The value -1 means that a layer was not applied. The cipher comes off first because
            // the sender compresses before enciphering; inflating first would meet enciphered
            // bytes. Cipher number 1 is the only one accepted, while any zip number other than -1
            // takes the same inflate path.
            if (r.header.encryType != -1) {
                if (r.header.encryType != 1) throw std::runtime_error("cipher number unknown");
                auto opened = desCrypt(working, requestKey_, false);
                if (!opened) throw std::runtime_error("body does not decipher");
                working = std::move(*opened);
            }
            if (r.header.zipType != -1) {
                auto plain = inflateAll(working);
                if (!plain) throw std::runtime_error("body does not inflate");
                working = std::move(*plain);
            }
        }
        r.body = working;
        // The command decides how the body is parsed. A command without a branch here, such as the
        // strategy query 100, keeps only its opened bytes in `body` and is not an error.
        if (r.header.cmd == 2) {
            r.events = readEvents(r.body);
        } else if (r.header.cmd == 4) {
            analyticskpf::HyxReader in(r.body.data(), r.body.size());
            MixPackage mix;
            mix.readFrom(in);
            // Each kind in the package is noted, but only 1 (events) and 3 (speed results) are
            // parsed. A package with kinds 1 and 7 lists both and fills `events` alone.
            for (const auto& [kind, bytes] : mix.mixMap) {
                r.mixKinds.push_back(kind);
                if (kind == 1) r.events = readEvents(bytes);
                if (kind == 3) {
                    analyticskpf::HyxReader speedIn(bytes.data(), bytes.size());
                    // The object is created before it is read, so if the read throws, `speed` is
                    // present but incomplete and `error` is set.
                    r.speed.emplace().readFrom(speedIn);
                }
            }
        } else if (r.header.cmd == 104) {
            analyticskpf::HyxReader in(r.body.data(), r.body.size());
            r.zorid.emplace().readFrom(in);
        } else if (r.header.cmd == 5) {
            analyticskpf::HyxReader in(r.body.data(), r.body.size());
            UploadLog log;
            log.readFrom(in);
            r.log = log.log;
        }
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    return r;
}

Bytes AnalyticsServer::replyBody(const Request& request, const Reply& reply) const {
    common::ResponsePackage header;
    header.result = reply.result;
    const int32_t asked = request.header.cmd;
    // A scripted command wins. Otherwise 100 is answered with 101, 104 with 105, and any other
    // command with its own number. The body below is chosen by this final number, not by what was
    // asked.
    header.cmd = reply.cmd ? *reply.cmd : (asked == 100 ? 101 : asked == 104 ? 105 : asked);
    header.gateWayIp = reply.gateway;
    header.encryType = reply.encryType;
    header.zipType = reply.zipType;
    // An absolute time wins over an offset, and with neither the field is 0. An offset of -60000
    // gives a server time one minute before the moment the reply is built.
    header.serverTime = reply.serverTimeMs         ? *reply.serverTimeMs
                        : reply.serverTimeOffsetMs ? nowMillis() + *reply.serverTimeOffsetMs
                                                   : 0;
    // An override changes only what the header tells the client: `read` goes on deciphering with
    // `requestKey_`, and the reply body is enciphered with `replyKey_`.
    header.encKey = reply.encKey.empty() ? requestKey_ : reply.encKey;
    if (reply.withPubKey) header.encPubKey = replyKey_;
    Bytes fields;
    // A raw body replaces the fields built from the command but still passes through the
    // compression and cipher steps below.
    if (reply.rawBody) {
        fields = *reply.rawBody;
    } else if (reply.failure == Failure::BadStrategy && header.cmd == 101) {
        // Used only when the reply is a 101. These bytes are still compressed and enciphered as
        // usual, so the client opens every layer before it meets them.
        fields = {0x0D, 0x00, 0xFF, 0xFF};
    } else if (header.cmd == 101) {
        analyticskpf::HyxWriter os;
        (reply.strategy ? *reply.strategy : defaultStrategy()).writeTo(os);
        fields = os.bytes();
    } else if (header.cmd == 105) {
        ZoridInfo info;
        if (reply.zorid) {
            info.zorid = *reply.zorid;
        } else {
            std::lock_guard lock(mutex_);
            info.zorid = zorid_;
        }
        analyticskpf::HyxWriter os;
        info.writeTo(os);
        fields = os.bytes();
    } else if (header.cmd == 103 && reply.targets) {
        analyticskpf::HyxWriter os;
        reply.targets->writeTo(os);
        fields = os.bytes();
    }
    // With no fields neither layer is applied and the buffer stays empty, which is also the case
    // that `read` passes over. A 103 without targets ends up here.
    if (!fields.empty()) {
        // Compression has to come before the cipher, the reverse of the order in `read`. If
        // enciphering fails, the buffer is sent empty.
        if (reply.zipType != -1) fields = deflateGzip(fields);
        if (reply.encryType != -1) fields = desCrypt(fields, replyKey_, true).value_or(Bytes{});
        // Cut short of its last cipher block: no key deciphers it.
        if (reply.failure == Failure::Undecipherable && fields.size() > 3) fields.resize(fields.size() - 3);
        header.sBuffer = fields;
    }
    // Replaces whatever was built above, and sets both layer numbers so that the header matches
    // the bytes even if the script had switched a layer off.
    if (reply.failure == Failure::BodyGzipBomb) {
        header.zipType = 2;
        header.encryType = 1;
        header.sBuffer = desCrypt(simscripted::gzipBomb(simscripted::kBombBytes), replyKey_, true).value_or(Bytes{});
    }
    ObnPacket packet;
    packet.requestId = request.requestId;
    packet.ServantName = "upload";
    packet.FuncName = "access";
    // For NoDetail the same header is filed under another name, so the envelope itself decodes but
    // a lookup of "detail" finds nothing.
    packet.put(reply.failure == Failure::NoDetail ? "summary" : "detail", header);
    Bytes out;
    packet.encode(out);
    return deflateGzip(out);
}

bool AnalyticsServer::start(uint16_t port) {
    listener_.http().Post("/analytics/upload", [this](const httplib::Request& req, httplib::Response& res) {
        Request request = read(Bytes(req.body.begin(), req.body.end()));
        for (const auto& [name, value] : req.headers) request.headers[name] = value;
        const auto [reply, printer] = take(request);
        // Printed before any reply is sent, so a request that is then stalled or held still shows
        // up.
        if (printer) printer(request.summary());
        // A stall is tested first and so wins over a failure set in the same reply.
        if (reply.stall) return stall(res, *reply.stall);
        // The cases listed here answer without building a packet. The remaining failures fall
        // through to `default` and take effect in `replyBody` or, for TruncatedGzip, just after
        // it.
        switch (reply.failure) {
            case Failure::Slow:
                holdSlow();
                res.status = 500;
                return;
            case Failure::Html500:
                res.status = 500;
                res.set_content("<html><body><h1>500 Internal Server Error</h1></body></html>", "text/html");
                return;
            case Failure::Garbage:
                res.set_content("this is not a packet", "application/octet-stream");
                return;
            case Failure::Redirect:
                res.set_redirect(reply.redirectTo, 302);
                return;
            case Failure::GzipBomb: {
                const Bytes bomb = simscripted::gzipBomb(simscripted::kBombBytes);
                res.set_content(std::string(bomb.begin(), bomb.end()), "application/octet-stream");
                return;
            }
            default:
                break;
        }
        Bytes out = replyBody(request, reply);
        // Keeps the first half, so a 200-byte body goes out as 100 bytes: the gzip header is there
        // but the end of the stream is missing.
        if (reply.failure == Failure::TruncatedGzip) out.resize(out.size() / 2);
        res.set_content(std::string(out.begin(), out.end()), "application/octet-stream");
    });
    return listen(port);
}

void AnalyticsServer::stop() { stopListening(); }

// Applies the words from left to right to a copy of `base`, so their order can matter. An unknown
// word, a bad number or a line without words refuses the whole line; nothing is applied in part.
std::optional<Reply> parseScriptLine(const std::string& line, const strategy::LocalStrategy& base) {
    const auto words = simscripted::scriptWords(line);
    Reply reply;
    strategy::LocalStrategy s = base;
    // Finds the module or appends a new one with the base strategy's address. The reference points
    // into a vector and is good only until the next append, so callers use it at once.
    auto module = [&](int key) -> strategy::ModuleStrategy& {
        for (auto& m : s.moduleStrategys)
            if (m.moduleKey == key) return m;
        strategy::ModuleStrategy m;
        m.moduleKey = static_cast<int8_t>(key);
        m.uploadUrl = base.url;
        s.moduleStrategys.push_back(m);
        return s.moduleStrategys.back();
    };
    try {
        for (const auto& [key, value] : words) {
            if (key == "result") {
                reply.result = static_cast<int8_t>(std::stoi(value));
            } else if (key == "cmd") {
                reply.cmd = std::stoi(value);
            } else if (key == "module") {
                // The value "2:off" sets module 2 to 0. Anything other than "on" after the colon
                // counts as off, and so does a value without a colon.
                const size_t colon = value.find(':');
                module(std::stoi(value.substr(0, colon))).onOff = value.substr(colon + 1) == "on" ? 1 : 0;
            } else if (key.rfind("detail.", 0) == 0) {
                // Drops the seven characters of "detail.", so "detail.abc" sets the entry "abc".
                module(1).detail[key.substr(7)] = value;
            } else if (key == "block") {
                module(1).preventEventCode.push_back(value);
            } else if (key == "sample") {
                module(1).sampleEvent.push_back(value);
            } else if (key == "interval") {
                s.queryInterval = std::stoi(value);
            } else if (key == "url") {
                s.url = value;
                // Reaches only the modules that exist at this point in the line.
                for (auto& m : s.moduleStrategys) m.uploadUrl = value;
            } else if (key == "time") {
                // Only the offset is stored; it is added to the clock when the reply is built, not
                // when the line is parsed.
                reply.serverTimeOffsetMs = std::stoll(value);
            } else if (key == "enctype") {
                reply.encryType = static_cast<int8_t>(std::stoi(value));
            } else if (key == "ziptype") {
                reply.zipType = static_cast<int8_t>(std::stoi(value));
            } else if (key == "nopubkey") {
                reply.withPubKey = false;
            } else if (key == "enckey") {
                reply.encKey = value;
            } else if (key == "gateway") {
                reply.gateway = value;
            } else if (key == "zorid") {
                reply.zorid = value;
            } else if (key == "ip" || key == "domain" || key == "host") {
                // Targets go to the reply when it is a 103, else to the strategy's module 2.
                strategy::SpeedMonitorStrategy& into =
                    reply.cmd == 103 ? (reply.targets ? *reply.targets : reply.targets.emplace())
                                     : [&]() -> strategy::SpeedMonitorStrategy& {
                    // Naming a target also switches module 2 on. For the targets to go into a 103
                    // reply, the "cmd" word has to come earlier in the line.
                    auto& m = module(2);
                    m.onOff = 1;
                    return m.sms;
                }();
                std::vector<std::string> parts;
                std::istringstream fields(value);
                for (std::string part; std::getline(fields, part, ':');) parts.push_back(part);
                if (key == "domain") {
                    // A domain takes the whole value, not the parts split at colons.
                    into.domainList.push_back({value, 0, true, true});
                } else if (key == "ip" && parts.size() >= 2) {
                    // The third part is optional: "A:80:3" passes 3, and "A:80" passes 1.
                    into.ipList.push_back({parts[0], std::stoi(parts[1]), parts.size() > 2 ? std::stoi(parts[2]) : 1, true});
                } else if (key == "host" && parts.size() >= 3) {
                    // IP:PORT:then the rest is "URL|HOSTURL" (URLs hold colons themselves).
                    const std::string rest = value.substr(parts[0].size() + parts[1].size() + 2);
                    // For "H:80:u|v" the rest starts after 1 + 2 + 2 = 5 characters and is "u|v".
                    // The first bar separates the two URLs, and a value without one is refused.
                    const size_t bar = rest.find('|');
                    if (bar == std::string::npos) return std::nullopt;
                    into.hostList.push_back({parts[0], std::stoi(parts[1]), rest.substr(0, bar), rest.substr(bar + 1)});
                } else {
                    return std::nullopt;
                }
            } else if (key == "redirect") {
                reply.failure = Failure::Redirect;
                reply.redirectTo = value;
            } else if (key == "fail") {
                if (value == "slow") reply.failure = Failure::Slow;
                else if (value == "500") reply.failure = Failure::Html500;
                else if (value == "garbage") reply.failure = Failure::Garbage;
                else if (value == "truncated") reply.failure = Failure::TruncatedGzip;
                else if (value == "nodetail") reply.failure = Failure::NoDetail;
                else if (value == "badstrategy") reply.failure = Failure::BadStrategy;
                else if (value == "undecipherable") reply.failure = Failure::Undecipherable;
                else if (value == "bomb") reply.failure = Failure::GzipBomb;
                else if (value == "bodybomb") reply.failure = Failure::BodyGzipBomb;
                else if (auto stall = simscripted::stallNamed(value)) reply.stall = stall;
                else return std::nullopt;
            } else {
                return std::nullopt;
            }
        }
    } catch (const std::exception&) {
        // `std::stoi` and `std::stoll` throw for text that does not start with a number and for
        // one out of range; both end here.
        return std::nullopt;
    }
    if (words.empty()) return std::nullopt;
    // Set even when no word touched the strategy, so a 101 built from a scripted reply uses `base`
    // and not the server's own default.
    reply.strategy = s;
    return reply;
}

}  // namespace analyticsserver
