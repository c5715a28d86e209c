/*
 * Answers report POSTs on the loopback address the way a script says, and counts TCP connections
 * on a separate bare listener. For each POST, the handler undoes the encodings and parses the
 * events, records the result while taking the next scripted reply, prints it, and then stalls,
 * misbehaves or sends the reply's body. A body that cannot be read is still recorded, with its
 * error, and still gets the scripted reply. Both servers run handlers or a thread that use the
 * object, so their destructors stop them first.
 */
#include "sim/ztaserver/ZtaServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>

namespace ztaserver {

using platform::Value;

Bytes rc4(const Bytes& input, const std::string& key) {
    Bytes out = input;
    // Without a key the bytes pass through unchanged; the key schedule below could not take a
    // remainder by a zero size.
    if (key.empty()) return out;
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + static_cast<uint8_t>(key[i % key.size()])) & 0xFF;
        std::swap(s[i], s[j]);
    }
    // The state is rebuilt on each call, so every body starts at the beginning of the key stream
    // and the same XOR both enciphers and deciphers.
    for (size_t n = 0, i = 0, j = 0; n < out.size(); ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        out[n] ^= s[(s[i] + s[j]) & 0xFF];
    }
    return out;
}

std::optional<Bytes> inflateGzip(const Bytes& input) {
    z_stream zs{};
    // 15 asks for the largest window and the added 16 makes zlib expect a gzip header, so a bare
    // zlib stream is refused.
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return std::nullopt;
    Bytes out;
    uint8_t chunk[16384];
    zs.next_in = const_cast<Bytef*>(input.data());
    zs.avail_in = static_cast<uInt>(input.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = chunk;
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
        // Output past 64 MiB (67108864 bytes) is turned into an error, which bounds the memory one
        // small body can claim.
        if (out.size() > (size_t{64} << 20)) rc = Z_DATA_ERROR;
        if (rc == Z_BUF_ERROR) break;
    }
    inflateEnd(&zs);
    // A truncated stream runs out of input before Z_STREAM_END, so it yields nullopt and not the
    // part already inflated.
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

std::string describe(const Value& event) {
    std::ostringstream line;
    // An et that does not read as an integer prints as -1, si and idx as 0, and the text fields
    // are left out.
    const int64_t et = event["et"].asInt64().value_or(-1);
    line << "et=" << et;
    if (et == 2) line << " session";
    if (const auto* ei = event["ei"].stringIf()) line << " ei=" << *ei;
    if (const auto* pi = event["pi"].stringIf()) line << " pi=" << *pi;
    line << " si=" << event["si"].asInt64().value_or(0) << " idx=" << event["idx"].asInt64().value_or(0);
    if (const auto* ky = event["ky"].stringIf()) line << " ky=" << *ky;
    return line.str();
}

// Words apply from left to right to a body that starts as {"ret":0}, so an empty line gives the
// plain success reply. Words are split at white space, so the JSON of ret or cfg must contain
// none.
std::optional<Reply> parseScriptLine(const std::string& line) {
    Reply reply;
    Value body = Value(Value::Dictionary{{"ret", 0}});
    bool plainBody = true;
    for (const auto& [name, value] : simscripted::scriptWords(line)) {
        if (name == "ret") {
            auto parsed = Value::fromJSON(value);
            // "none" replaces the whole body, so it also discards a cfg given earlier: "ret=none
            // cfg={}" sends the cfg, the reverse order sends {}.
            if (value == "none")
                body = Value(Value::Dictionary{});
            else if (parsed)
                body.set("ret", *parsed);
            else
                return std::nullopt;
        } else if (name == "cfg") {
            auto parsed = Value::fromJSON(value);
            if (!parsed) return std::nullopt;
            body.set("cfg", *parsed);
        } else if (name == "rc4") {
            reply.encipher = true;
        } else if (name == "status") {
            // Text that is not a number becomes 0, which the range check then refuses.
            reply.status = std::atoi(value.c_str());
            if (reply.status < 100 || reply.status > 599) return std::nullopt;
        } else if (name == "slow") {
            // The fault words share one field, so the last one on the line wins; a stall is kept
            // apart and takes precedence over them when answering.
            reply.fault = Reply::Fault::Slow;
        } else if (name == "garbage") {
            reply.fault = Reply::Fault::Garbage;
        } else if (name == "empty") {
            reply.fault = Reply::Fault::Empty;
        } else if (name == "bomb") {
            reply.fault = Reply::Fault::GzipBomb;
        } else if (auto stall = simscripted::stallNamed(name)) {
            reply.stall = stall;
        } else {
            return std::nullopt;
        }
    }
    if (plainBody) reply.body = body.toJSON().value_or("{}");
    return reply;
}

// ------------------------------------------------------------------------- server

ZtaServer::ZtaServer(std::string key) : key_(std::move(key)) {}
ZtaServer::~ZtaServer() { stop(); }

// The port is 0 until start() has succeeded, so ask for the URL only after that.
std::string ZtaServer::url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/mstat/report"; }

// Fills the request as far as it gets: on failure it returns with error set and events empty,
// keeping what was decoded up to then.
Request ZtaServer::read(const std::string& encoding, const Bytes& body) const {
    Request request;
    request.encoding = encoding;
    request.raw = body;
    std::string lowered = encoding;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    // Encodings are found by name anywhere in the header, in either case. Deciphering comes first
    // because the length and the gzip stream lie inside the enciphered bytes.
    Bytes plain = lowered.find("rc4") != std::string::npos ? rc4(body, key_) : body;
    if (lowered.find("gzip") != std::string::npos) {
        if (plain.size() < 4) {
            request.error = "body shorter than its length";
            return request;
        }
        // Big-endian: 00 00 01 2C declares 300 bytes. The value is only recorded here, not
        // compared with the inflated size.
        request.declaredLength = (uint32_t{plain[0]} << 24) | (uint32_t{plain[1]} << 16) | (uint32_t{plain[2]} << 8) | plain[3];
        auto inflated = inflateGzip(Bytes(plain.begin() + 4, plain.end()));
        if (!inflated) {
            request.error = "gzip stream does not inflate";
            return request;
        }
        plain = std::move(*inflated);
    }
    // Stored before parsing so that text which is not a JSON array can still be inspected.
    request.json.assign(plain.begin(), plain.end());
    auto parsed = Value::fromJSON(request.json);
    if (!parsed || !parsed->isArray()) {
        request.error = "body is not a JSON array";
        return request;
    }
    request.events = *parsed->arrayIf();
    return request;
}

bool ZtaServer::start(uint16_t port) {
    // The route is set before listen() because requests may arrive as soon as the port is served.
    listener_.http().Post("/mstat/report", [this](const httplib::Request& req, httplib::Response& res) {
        const Request request =
            read(req.get_header_value("Content-Encoding"), Bytes(req.body.begin(), req.body.end()));
        // Recording wakes waitForRequests(), so a waiting test can go on before the answer has
        // been sent. The printer comes back as a copy and runs without the server's mutex, so it
        // may query the server.
        const auto [reply, printer] = take(request);
        if (printer) {
            if (!request.error.empty()) printer("unreadable report: " + request.error);
            for (const auto& event : request.events) printer(describe(event));
        }
        if (reply.stall) return stall(res, *reply.stall);
        switch (reply.fault) {
            case Reply::Fault::Slow:
                // Keeps this worker waiting until release or the time limit; only then does the
                // client get a 500 without a body.
                holdSlow();
                res.status = 500;
                return;
            case Reply::Fault::Garbage: res.set_content("<html>not json", "text/html"); return;
            case Reply::Fault::Empty: res.status = reply.status; return;
            // Goes out with the library's default status, as the garbage reply does; a scripted
            // status, body or rc4 has no effect on it.
            case Reply::Fault::GzipBomb: {
                const Bytes bomb = simscripted::gzipBomb(simscripted::kBombBytes);
                res.set_header("Content-Encoding", "gzip");
                res.set_content(std::string(bomb.begin(), bomb.end()), "application/json");
                return;
            }
            case Reply::Fault::None: break;
        }
        res.status = reply.status;
        Bytes body(reply.body.begin(), reply.body.end());
        if (reply.encipher) {
            // Only the body is enciphered; the header tells the client to undo it.
            body = rc4(body, key_);
            res.set_header("Content-Encoding", "RC4");
        }
        res.set_content(std::string(body.begin(), body.end()), "application/json");
    });
    return listen(port);
}

void ZtaServer::stop() { stopListening(); }

// Joins the events of the requests still recorded: unreadable ones add none, and clearRequests()
// removes the earlier ones.
Value::Array ZtaServer::events() const {
    Value::Array all;
    for (const auto& r : requests()) all.insert(all.end(), r.events.begin(), r.events.end());
    return all;
}

// ------------------------------------------------------------------------- TCP listener

TcpListener::TcpListener() = default;
TcpListener::~TcpListener() { stop(); }

bool TcpListener::start() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    // The port is left at 0 for the system to choose, and getsockname below reads back the one it
    // picked.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
        while (!stopping_.load()) {
            pollfd p{fd_, POLLIN, 0};
            // Waiting at most 50 ms lets the loop notice stopping_; a plain accept would block
            // until the next client.
            if (::poll(&p, 1, 50) != 1) continue;
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client >= 0) {
                // The system can complete a client's connect before this accept, so the count may
                // trail what the client has seen.
                ++accepted_;
                ::close(client);
            }
        }
    });
    return true;
}

// The thread is joined before the socket it polls is closed. stopping_ stays set, so one object
// serves for a single start().
void TcpListener::stop() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace ztaserver
