// The simulated analytics server: an HTTP server on 127.0.0.1 that takes the analytics SDK's POST
// bodies, opens them with its own means (zlib, the codec's records, OpenSSL's DES, iconv for the
// GB 18030 texts; never the SDK's helpers), records and prints each request, and answers per
// script: a strategy, results, server time, keys and algorithms, or a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/records/EventRecords.h"
#include "codec/records/Headers.h"
#include "codec/records/StrategyRecords.h"
#include "sim/scripted/ScriptedServer.h"

namespace analyticsserver {

using Bytes = std::vector<uint8_t>;

// GzipBomb: the whole reply inflates to simscripted::kBombBytes; BodyGzipBomb: the reply's body
// fields do, inside an ordinary envelope.
enum class Failure {
    None,
    Slow,
    Html500,
    Garbage,
    TruncatedGzip,
    NoDetail,
    Redirect,
    BadStrategy,
    Undecipherable,
    GzipBomb,
    BodyGzipBomb
};

struct Reply {
    int8_t result = 0;
    // Reply command; nullopt answers 101 to a strategy query (100) and echoes anything else.
    std::optional<int32_t> cmd;
    // The strategy body of a 101 reply; nullopt: the server's default strategy.
    std::optional<strategy::LocalStrategy> strategy;
    std::optional<Bytes> rawBody;  // body fields as they are (e.g. undecodable bytes)
    std::string gateway = "127.0.0.1";
    // Server time: milliseconds added to the server's clock; nullopt sends 0 (no time).
    std::optional<int64_t> serverTimeOffsetMs;
    // Server time as it stands (wins over the offset).
    std::optional<int64_t> serverTimeMs;
    int8_t encryType = 1;
    int8_t zipType = 2;
    bool withPubKey = true;  // tag 8 (the reply key) present
    std::string encKey;      // empty: the server's request key
    Failure failure = Failure::None;
    std::optional<simscripted::StallPlan> stall;  // a stalling answer instead (HostileReplies.h)
    std::string redirectTo;  // Failure::Redirect
    // Device identifier of a 105 reply (to a 104); nullopt: the server's scripted identifier.
    std::optional<std::string> zorid;
    // Speed-test targets carried by a 103 reply (cmd=103 to a mixed upload).
    std::optional<strategy::SpeedMonitorStrategy> targets;
};

// An event as the server read it (texts converted from GB 18030 with iconv).
struct Event {
    std::string apn, srcIp, eventName, eventValue;
    bool isSuccess = true;
    int64_t packageSize = 0, elapse = 0, eventTime = 0;
    int32_t eventType = 0;
    // Pairs of the event value ("k=v&k=v&").
    std::map<std::string, std::string> values() const;
};

struct Request {
    std::map<std::string, std::string> headers;
    bool outerGzip = false;
    int32_t requestId = -1;
    common::RequestPackage header;
    Bytes body;  // the body fields, deciphered and inflated as the header says
    std::vector<Event> events;  // command 2, or kind 1 of a mixed upload
    std::vector<int32_t> mixKinds;  // command 4: the kinds in wire order
    std::optional<ZoridInfo> zorid;             // command 104
    std::optional<SpeedMonitorPackage> speed;   // kind 3 of a mixed upload
    std::optional<std::string> log;             // command 5
    std::string error;  // why the request could not be read
    std::string summary() const;
};

class AnalyticsServer : public simscripted::ScriptedServer<Request, Reply> {
public:
    AnalyticsServer(std::string requestKey, std::string replyKey);
    ~AnalyticsServer();

    // Binds 127.0.0.1:`port` (0: any free port); false when it cannot (a port in use included).
    bool start(uint16_t port = 0);
    void stop();
    std::string url() const;

    Request read(const Bytes& body) const;
    Bytes replyBody(const Request& request, const Reply& reply) const;

    // Event module on, uploads pointing back at this server, interval 360 minutes; with speed
    // targets set, the speed module (2) on with them.
    strategy::LocalStrategy defaultStrategy() const;

    // The identifier a 104 gets back (default "Z-SERVER-0001").
    void setZorid(std::string zorid);
    void setSpeedTargets(std::optional<strategy::SpeedMonitorStrategy> targets);

private:
    std::string requestKey_, replyKey_;
    // Under the script's lock.
    std::string zorid_ = "Z-SERVER-0001";
    std::optional<strategy::SpeedMonitorStrategy> targets_;
};

// DES-CBC, gzip and inflate done with OpenSSL and zlib (the crash server's helpers).
std::optional<Bytes> desCrypt(const Bytes& input, const std::string& key, bool encrypt);
std::optional<Bytes> inflateAll(const Bytes& input);
Bytes deflateGzip(const Bytes& input);
std::optional<std::string> gb18030ToUtf8(const std::string& bytes);

// A script line: "result=N cmd=N module=KEY:on|off detail.K=V block=NAME sample=NAME,NUM,DEN
// interval=MIN url=URL time=+MS|-MS enctype=N ziptype=N nopubkey enckey=K gateway=IP
// fail=slow|500|garbage|truncated|nodetail|badstrategy|undecipherable|bomb|bodybomb|drip|silent|headers
// redirect=URL zorid=ID
// ip=ADDR:PORT[:PROTOCOL] domain=URL host=IP:PORT:URL|HOSTURL" (ip, domain and host add speed
// targets: to the strategy's module 2, switched on, or with cmd=103 to the reply's targets).
std::optional<Reply> parseScriptLine(const std::string& line, const strategy::LocalStrategy& base);

}  // namespace analyticsserver
