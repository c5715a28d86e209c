/*
 * Answers one kind of POST in a fixed chain: the handler set up in start has read take the packet
 * apart, decipher, inflate and decode it, then gets the reply from take and has replyBody build
 * the answer by the opposite steps. requestKey_ serves the incoming side and replyKey_ the
 * outgoing one. A body that cannot be read is still answered, with the reason kept in the
 * request's error. Stalls and some simulated failures end in the handler before replyBody runs;
 * the others alter the packet it builds.
 */
#include "sim/crixserver/CrixServer.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <zlib.h>

#include <chrono>
#include <sstream>

#include "codec/hyx/Obn.h"

namespace crixserver {

namespace {

void loadProviders() {
    static std::once_flag once;
    std::call_once(once, [] {
        // DES lives in OpenSSL's legacy provider.
        OSSL_PROVIDER_load(nullptr, "legacy");
        // Loading one provider by hand turns off OpenSSL's automatic loading of the default one,
        // so it has to be named as well.
        OSSL_PROVIDER_load(nullptr, "default");
    });
}

}  // namespace

// Gives nullopt for a key under 8 bytes or any failing step. Deciphering fails when the length is
// no multiple of 8 or the padding does not fit; a wrong key is usually caught there, but can pass
// by chance and leaves junk for inflateAll to reject.
std::optional<Bytes> desCrypt(const Bytes& input, const std::string& key, bool encrypt) {
    if (key.size() < 8) return std::nullopt;
    loadProviders();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr);
    if (!cipher) return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    // Padding adds 1 to 8 bytes: 13 bytes become 16, and 16 become 24, as a full block still gets
    // a block of padding.
    Bytes out(input.size() + 16);
    int n = 0, tail = 0;
    bool ok = EVP_CipherInit_ex2(ctx, cipher, k, k, encrypt ? 1 : 0, nullptr) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &n, input.data(), static_cast<int>(input.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    if (!ok) return std::nullopt;
    out.resize(size_t(n + tail));
    return out;
}

// Only Z_STREAM_END counts as success: on input cut short, inflate can make no more progress and
// returns Z_BUF_ERROR, which ends the loop and gives nullopt. Bytes after the first stream are
// ignored. Empty input gives empty output, not an error.
std::optional<Bytes> inflateAll(const Bytes& input) {
    if (input.empty()) return Bytes{};
    z_stream s{};
    // 47 is 15, the largest window, plus 32, which lets zlib detect a gzip or zlib header by
    // itself.
    if (inflateInit2(&s, 47) != Z_OK) return std::nullopt;
    Bytes out;
    unsigned char chunk[16384];
    s.next_in = const_cast<Bytef*>(input.data());
    s.avail_in = static_cast<uInt>(input.size());
    int rc = Z_OK;
    do {
        s.next_out = chunk;
        s.avail_out = sizeof chunk;
        rc = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - s.avail_out));
        // Caps the output at 64 MiB (64 << 20 = 67108864 bytes), so a small body cannot fill the
        // memory. The check follows the append, so out can pass the cap by up to one chunk before
        // it is dropped.
        if (out.size() > (64u << 20)) rc = Z_MEM_ERROR;
    } while (rc == Z_OK);
    inflateEnd(&s);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

Bytes deflateGzip(const Bytes& input) {
    z_stream s{};
    // 31 is the window of 15 plus 16 for a gzip header and trailer.
    deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // deflateBound covers the worst case for this input, so one call with Z_FINISH completes the
    // stream.
    Bytes out(deflateBound(&s, static_cast<uLong>(input.size())) + 32);
    s.next_in = const_cast<Bytef*>(input.data());
    s.avail_in = static_cast<uInt>(input.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(out.size() - s.avail_out);
    deflateEnd(&s);
    return out;
}

// An unreadable request is described by its error, since cmd may not have been decoded. Two crash
// records read like "530 crashes 2 [103 A, 200 B (2 more)]"; an empty list gives "crashes 0"
// without brackets.
std::string Request::summary() const {
    std::ostringstream line;
    if (!error.empty()) {
        line << "bad request: " << error;
        if (!identified) line << " (without pid/pver/bid)";
        return line.str();
    }
    line << header.cmd;
    if (userInfo) {
        const size_t n = userInfo->summaryInfos.size();
        line << " userinfo type " << int(userInfo->type) << ", " << n << (n == 1 ? " summary" : " summaries");
    }
    if (crashes) {
        const size_t n = crashes->list.size();
        line << " crashes " << n;
        // The records' crash types and exception types: "[103 NotSmoothFrameException]", and for a
        // record that counts repeats, how many: "[200 SIGSEGV (2 more)]".
        for (size_t i = 0; i < n; ++i) {
            const auto& e = crashes->list[i];
            line << (i ? ", " : " [") << e.crashType << " " << e.exceptionType;
            if (e.dcount) line << " (" << e.dcount << " more)";
            line << (i + 1 == n ? "]" : "");
        }
    }
    if (!identified) line << " (without pid/pver/bid)";
    return line.str();
}

CrixServer::CrixServer(std::string requestKey, std::string replyKey)
    : requestKey_(std::move(requestKey)), replyKey_(std::move(replyKey)) {
    Reply fallback;
    fallback.strategy = defaultStrategy();
    setDefaultReply(std::move(fallback));
}

// Stopping cannot be left to the base class: the handler uses requestKey_ and replyKey_, which are
// gone by the time the base destructor runs.
CrixServer::~CrixServer() { stop(); }

crix::LocalStrategy CrixServer::defaultStrategy() const {
    crix::LocalStrategy s;
    s.enable = s.userInfoEnable = s.queryEnable = true;
    // Before the server listens, as in the constructor, there is no port to name, so the address
    // stays empty and the handler fills it in when it replies.
    s.url = port() ? url() : "";
    s.expUrl = s.url;
    // A script that changes these keys changes what the client is told, not the keys read and
    // replyBody work with.
    s.keys.encKey = requestKey_;
    s.keys.encPubKey = replyKey_;
    return s;
}

std::string CrixServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port()) + "/analytics/crixsync";
}

// Keeps what was decoded before a failure: if the body does not decipher, requestId and header are
// still there for the answer to echo. Commands other than 520, 530 and 540 leave their fields
// undecoded in body.
Request CrixServer::read(const Bytes& body) const {
    Request r;
    try {
        ObnPacket packet;
        packet.decode(body);
        r.requestId = packet.requestId;
        r.header = packet.get<crix::RequestPkg>("detail");
        if (!r.header.sBuffer.empty()) {
            auto opened = desCrypt(r.header.sBuffer, requestKey_, false);
            if (!opened) throw std::runtime_error("body does not decipher");
            auto plain = inflateAll(*opened);
            if (!plain) throw std::runtime_error("body does not inflate");
            r.body = *plain;
        }
        analyticskpf::HyxReader in(r.body.data(), r.body.size());
        if (r.header.cmd == 520 || r.header.cmd == 540) {
            crix::UserInfoPackage package;
            package.readFrom(in);
            // Stored after readFrom has returned, so a package that fails halfway does not count
            // as present.
            r.userInfo = package;
        } else if (r.header.cmd == 530) {
            crix::ExceptionUploadPackage package;
            package.readFrom(in);
            r.crashes = package;
        }
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    return r;
}

// The fields come from rawBody if it is set, whatever the command, else from the strategy if the
// reply's command is 510. By default a 540 is thus answered with 510 and the strategy, a 530 with
// 530 and no body.
Bytes CrixServer::replyBody(const Request& request, const Reply& reply) const {
    crix::ResponsePkg header;
    header.result = reply.result;
    const int32_t asked = request.header.cmd;
    header.cmd = reply.cmd ? *reply.cmd : (asked == 540 ? 510 : asked);
    header.gateWayIp = reply.gateway;
    header.serverTime = reply.serverTime;
    Bytes fields;
    if (reply.rawBody) {
        fields = *reply.rawBody;
    } else if (reply.strategy && header.cmd == 510) {
        analyticskpf::HyxWriter os;
        const crix::LocalStrategy& s = *reply.strategy;
        os.writeChar(s.enable ? 1 : 0, 0);
        os.writeChar(s.userInfoEnable ? 1 : 0, 1);
        os.writeChar(s.queryEnable ? 1 : 0, 2);
        os.writeString(s.url, 3);
        os.writeString(s.expUrl, 4);
        if (!reply.strategyWithoutKeys) os.writeStruct(s.keys, 5);
        os.writeStringMap(s.valueMap, 6);
        fields = os.bytes();
    }
    // Compressed first and encrypted second, the order read undoes. A reply key under 8 bytes
    // gives an empty buffer, not an error.
    if (!fields.empty()) header.sBuffer = desCrypt(deflateGzip(fields), replyKey_, true).value_or(Bytes{});
    // Replaces what was built above, even where the reply would have had no body.
    if (reply.failure == Failure::GzipBomb)
        header.sBuffer = desCrypt(simscripted::gzipBomb(simscripted::kBombBytes), replyKey_, true).value_or(Bytes{});
    ObnPacket packet;
    packet.requestId = request.requestId;
    packet.ServantName = "CrixServer";
    packet.FuncName = "sync";
    // Under the other name the packet still decodes, but a lookup of "detail" finds nothing.
    packet.put(reply.failure == Failure::NoDetail ? "summary" : "detail", header);
    Bytes out;
    packet.encode(out);
    return out;
}

bool CrixServer::start(uint16_t port) {
    listener_.http().Post("/analytics/crixsync", [this](const httplib::Request& req, httplib::Response& res) {
        Request request = read(Bytes(req.body.begin(), req.body.end()));
        for (const auto& [name, value] : req.headers) request.headers[name] = value;
        // has_header ignores case, so "PID" counts too. A request lacking these is marked, not
        // refused.
        request.identified = req.has_header("pid") && req.has_header("pver") && req.has_header("bid");
        auto [reply, printer] = take(request);
        if (reply.strategy && reply.strategy->url.empty()) {
            reply.strategy->url = url();
            reply.strategy->expUrl = url();
        }
        if (printer) printer(request.summary());
        // A stall takes precedence over a failure set in the same reply.
        if (reply.stall) return stall(res, *reply.stall);
        switch (reply.failure) {
            case Failure::Slow:
                holdSlow();
                res.status = 500;
                return;
            case Failure::Hold:
                holdSlow();  // then answers as scripted
                break;
            case Failure::NotFound:
                res.status = 404;
                return;
            case Failure::ServerError:
                res.status = 500;
                return;
            case Failure::Garbage:
                res.set_content("this is not a packet", "application/octet-stream");
                return;
            // None, Truncated, NoDetail and GzipBomb go on to a built reply: replyBody acts on the
            // last two, and Truncated halves its result.
            default:
                break;
        }
        Bytes out = replyBody(request, reply);
        if (reply.failure == Failure::Truncated) out.resize(out.size() / 2);
        res.set_content(std::string(out.begin(), out.end()), "application/octet-stream");
    });
    return listen(port);
}

void CrixServer::stop() { stopListening(); }

// Starts from a copy of base, so fields the line does not name keep base's values. "map.color=red"
// sets valueMap["color"] to "red", the prefix being 4 characters long. Flags are on for "1" and
// off for anything else. An unknown key rejects the whole line.
std::optional<Reply> parseScriptLine(const std::string& line, const crix::LocalStrategy& base) {
    const auto words = simscripted::scriptWords(line);
    Reply reply;
    reply.strategy = base;
    for (const auto& [key, value] : words) {
        auto& s = *reply.strategy;
        if (key == "result")
            reply.result = static_cast<int8_t>(std::stoi(value));
        else if (key == "cmd")
            reply.cmd = std::stoi(value);
        else if (key == "enable")
            s.enable = value == "1";
        else if (key == "userinfo")
            s.userInfoEnable = value == "1";
        else if (key == "query")
            s.queryEnable = value == "1";
        else if (key == "url")
            s.url = value;
        else if (key == "expurl")
            s.expUrl = value;
        else if (key == "enckey")
            s.keys.encKey = value;
        else if (key == "pubkey")
            s.keys.encPubKey = value;
        else if (key.rfind("map.", 0) == 0)
            s.valueMap[key.substr(4)] = value;
        else if (key == "gateway")
            reply.gateway = value;
        else if (key == "time")
            reply.serverTime = std::stoll(value);
        else if (key == "nostrategy")
            reply.strategy.reset();
        else if (key == "nokeys")
            reply.strategyWithoutKeys = true;
        else if (key == "fail") {
            // A value that names no failure is tried as a stall, which leaves failure at None; if
            // it is neither, the line is rejected.
            if (value == "slow")
                reply.failure = Failure::Slow;
            else if (value == "hold")
                reply.failure = Failure::Hold;
            else if (value == "404")
                reply.failure = Failure::NotFound;
            else if (value == "500")
                reply.failure = Failure::ServerError;
            else if (value == "garbage")
                reply.failure = Failure::Garbage;
            else if (value == "truncated")
                reply.failure = Failure::Truncated;
            else if (value == "nodetail")
                reply.failure = Failure::NoDetail;
            else if (value == "bomb")
                reply.failure = Failure::GzipBomb;
            else if (auto stall = simscripted::stallNamed(value))
                reply.stall = stall;
            else
                return std::nullopt;
        } else {
            return std::nullopt;
        }
        if (!reply.strategy && key != "nostrategy" && (key == "enable" || key == "url")) return std::nullopt;
    }
    if (words.empty()) return std::nullopt;
    return reply;
}

}  // namespace crixserver
