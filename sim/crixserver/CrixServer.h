// The simulated crash report server: an HTTP server on 127.0.0.1 that takes the crash SDK's POST
// bodies, opens them with its own means (the codec's readers, OpenSSL's DES and zlib, never the
// SDK's helpers, so that a fault on one side is not mirrored on the other), records each request
// and answers per script.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codec/records/CrixRecords.h"
#include "codec/records/Headers.h"
#include "sim/scripted/ScriptedServer.h"

namespace crixserver {

using Bytes = std::vector<uint8_t>;

// Slow holds the reply until `releaseSlow` (or 30 s) and then fails it with status 500; Hold holds it
// the same way and then answers as scripted. GzipBomb: a reply whose body fields inflate to
// simscripted::kBombBytes.
enum class Failure { None, Slow, Hold, NotFound, ServerError, Garbage, Truncated, NoDetail, GzipBomb };

// One reply. Without a strategy the reply carries no body.
struct Reply {
    int8_t result = 0;
    // Reply command; nullopt answers 510 to a strategy query (510, 540) and echoes anything else.
    std::optional<int32_t> cmd;
    std::optional<crix::LocalStrategy> strategy;
    bool strategyWithoutKeys = false;  // leave tag 5 out of the strategy body
    std::optional<Bytes> rawBody;      // body fields as they are (e.g. undecodable bytes)
    std::string gateway = "127.0.0.1";
    int64_t serverTime = 0;
    Failure failure = Failure::None;
    std::optional<simscripted::StallPlan> stall;  // a stalling answer instead (HostileReplies.h)
};

struct Request {
    std::map<std::string, std::string> headers;
    bool identified = false;  // "pid", "pver" and "bid" present
    int32_t requestId = -1;
    crix::RequestPkg header;
    Bytes body;  // the body fields, deciphered and inflated
    std::optional<crix::UserInfoPackage> userInfo;
    std::optional<crix::ExceptionUploadPackage> crashes;
    std::string error;  // why the request could not be read
    std::string summary() const;
};

class CrixServer : public simscripted::ScriptedServer<Request, Reply> {
public:
    CrixServer(std::string requestKey, std::string replyKey);
    ~CrixServer();

    // Binds 127.0.0.1:`port` (0: any free port); false when it cannot (a port in use included).
    bool start(uint16_t port = 0);
    void stop();
    std::string url() const;

    // Opens one POST body (exposed for tests and fuzzing).
    Request read(const Bytes& body) const;
    Bytes replyBody(const Request& request, const Reply& reply) const;

    // A default strategy: everything on, the server's own URL, the two keys.
    crix::LocalStrategy defaultStrategy() const;

private:
    std::string requestKey_, replyKey_;
};

// DES-CBC (key and IV the key's first 8 bytes, PKCS#7) and gzip, done with OpenSSL and zlib.
std::optional<Bytes> desCrypt(const Bytes& input, const std::string& key, bool encrypt);
std::optional<Bytes> inflateAll(const Bytes& input);
Bytes deflateGzip(const Bytes& input);

// A script line: "result=0 cmd=510 enable=1 userinfo=1 query=1 url=... expurl=... enckey=... pubkey=...
// map.K=V gateway=... time=... fail=slow|hold|404|500|garbage|truncated|nodetail|bomb|drip|silent|headers
// nostrategy nokeys".
std::optional<Reply> parseScriptLine(const std::string& line, const crix::LocalStrategy& base);

}  // namespace crixserver
