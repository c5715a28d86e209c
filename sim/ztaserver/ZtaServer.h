// The simulated ZTA report endpoint: an HTTP server on 127.0.0.1 that reads the module's POST
// bodies with means of its own (its own RC4, zlib's inflate behind the 4-byte length, the JSON
// array of events), records and prints each event, and answers per script: {"ret":0} with an
// optional "cfg" (optionally enciphered), another "ret", a status, silence past the client's
// 10 s, garbage or nothing, and the hostile answers (a gzip bomb marked "gzip", a drip, silence,
// endless headers). TcpListeners stand in for the hosts of a connect-time test.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Value.h"
#include "sim/scripted/ScriptedServer.h"

namespace ztaserver {

using Bytes = std::vector<uint8_t>;

struct Reply {
    // GzipBomb: a body of simscripted::kBombBytes zeros gzipped, "Content-Encoding: gzip".
    enum class Fault { None, Slow, Garbage, Empty, GzipBomb };
    int status = 200;
    std::string body = "{\"ret\":0}";  // the JSON text sent
    bool encipher = false;              // RC4 under the key, "Content-Encoding: RC4"
    Fault fault = Fault::None;
    std::optional<simscripted::StallPlan> stall;  // a stalling answer instead (HostileReplies.h)
};

struct Request {
    std::string encoding;  // the "Content-Encoding" header
    Bytes raw;             // as received
    std::optional<uint32_t> declaredLength;
    std::string json;      // the body text after deciphering (and inflating)
    platform::Value::Array events;
    std::string error;     // why the body could not be read
};

// RC4 (the published stream cipher) with the key's bytes; the same call deciphers.
Bytes rc4(const Bytes& input, const std::string& key);
// zlib inflate of a gzip stream; nullopt unless it ends cleanly.
std::optional<Bytes> inflateGzip(const Bytes& input);
// One line per event for people: "et=2 session si=N ..." and "et=1000 ei=NAME ...".
std::string describe(const platform::Value& event);
// "ret=0|1|\"0\"|none cfg=JSON rc4 status=N slow garbage empty bomb drip silent headers": nullopt for
// a word it does not know.
std::optional<Reply> parseScriptLine(const std::string& line);

class ZtaServer : public simscripted::ScriptedServer<Request, Reply> {
public:
    static constexpr const char* kDefaultKey = "5d81c0f47b29e63a0c95d2184fa6e7b0";

    explicit ZtaServer(std::string key = kDefaultKey);
    ~ZtaServer();

    // Binds 127.0.0.1:`port` (0: any free port); false when it cannot (a port in use included).
    bool start(uint16_t port = 0);
    void stop();
    // "http://127.0.0.1:<port>/mstat/report".
    std::string url() const;

    // Every event received, in order.
    platform::Value::Array events() const;

    Request read(const std::string& encoding, const Bytes& body) const;

private:
    std::string key_;
};

// A loopback TCP listener that accepts and closes connections, counting them.
class TcpListener {
public:
    TcpListener();
    ~TcpListener();
    bool start();
    void stop();
    uint16_t port() const { return port_; }
    int accepted() const { return accepted_.load(); }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace ztaserver
