/*
 * Answers requests in Impl::handle on the listener's threads while callers steer it through
 * LumoServer's methods; both sides meet in Impl's fields, under its mutex. handle picks a reply
 * (queued, then default, then computed), stores the request, and only with the lock released
 * prints, waits and writes the response. Hanging and stalling replies last until releaseGeneration
 * changes or stop is called. parseScriptLine turns text into a reply but leaves installing it to
 * its caller.
 */
#include "sim/lumoserver/LumoServer.h"

#include "sim/lumoserver/OpenApiRoutes.h"
#include "sim/lumoserver/SharePages.h"
#include "sim/scripted/HostileReplies.h"
#include "sim/scripted/HttpListener.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

namespace lumoserver {

namespace {
// Contains zero bytes, so it is copied by size, sizeof less 1 for the literal's terminator; as a
// plain C string it would end at the first zero.
const char kPreviewPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x04\x08\x02"
    "\x00\x00\x00\x26\x93\x09\x29\x00\x00\x00\x10\x49\x44\x41\x54\x78\xda\x63\x38\xa3\xa4\x04\x47\x0c\xc4"
    "\x71\x00\xc4\xe3\x11\x01\x88\x91\xee\x10\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

// Decodes once: "%41" gives "A", and "%2541" gives "%41". A '+' stays a '+', and a '%' without two
// hex digits behind it is kept as it is.
std::string decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Checking both digits first keeps std::stoi from throwing; the casts are needed because
        // isxdigit is undefined for negative chars.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}
}  // namespace

// Compares every key in turn because the map's own lookup is case-sensitive. An absent header and
// an empty one both give "".
std::string Request::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return {};
}

// Splits before decoding, so an encoded '&' or '=' stays part of its value: "a=1%262&b" gives a =
// "1&2" and b = "". Only the first '=' of a piece separates, and a repeated name keeps its last
// value.
std::map<std::string, std::string> LumoServer::parseQuery(const std::string& query) {
    std::map<std::string, std::string> out;
    std::stringstream stream(query);
    std::string piece;
    while (std::getline(stream, piece, '&')) {
        const size_t eq = piece.find('=');
        if (eq == std::string::npos)
            out[decode(piece)] = "";
        else
            out[decode(piece.substr(0, eq))] = decode(piece.substr(eq + 1));
    }
    return out;
}

Reply LumoServer::builtInReply(const std::string& path) {
    Reply reply;
    if (path == kPolicyPath)
        reply.body = R"({"ret":0,"Common_ta_enable":1,"Common_frequency":24,"Common_SSO":1})";
    else if (path == kShareLimitPath)
        reply.body = R"({"ret":0,"subcode":0})";
    else if (path == kPreviewPicturePath)
        reply = {.body = std::string(kPreviewPng, sizeof kPreviewPng - 1), .contentType = "image/png"};
    else if (path == kPreviewNotPicturePath)
        reply = {.body = "this is no picture", .contentType = "text/plain"};
    else if (path == kPreviewHangPath)
        reply.failure = Failure::Hang;
    // A path matched by none of the branches gets Reply's own defaults, status 200 and "ret" 0.
    return reply;
}

// With 123 online, "/getonline?Type=1&123:45678901234" gives "00000001231;56789012340;": short
// numbers are padded, longer ones keep their last ten characters. The online lookup uses the
// number as sent, so the set must hold it unpadded. Without an '&' the body is empty.
Reply LumoServer::presenceReply(const std::string& target, const std::set<std::string>& online) {
    Reply reply{.contentType = "text/plain"};
    reply.body.clear();
    const size_t amp = target.find('&');
    if (amp == std::string::npos) return reply;
    std::stringstream uins(target.substr(amp + 1));
    std::string uin;
    while (std::getline(uins, uin, ':')) {
        if (uin.empty()) continue;
        std::string tag = uin.size() >= 10 ? uin.substr(uin.size() - 10) : std::string(10 - uin.size(), '0') + uin;
        reply.body += tag + (online.count(uin) ? "1" : "0") + ";";
    }
    return reply;
}

struct LumoServer::Impl {
    simscripted::HttpListener listener;
    // Has to stay below listener, from which it is initialised.
    httplib::Server& server = listener.http();
    std::atomic<uint16_t> port{0};  // set once serving has begun
    mutable std::mutex mutex;
    std::condition_variable released;
    // A count and not a flag: a waiting reply remembers the value it started with and ends once it
    // differs, so a release frees the replies waiting now and later ones wait for the next.
    uint64_t releaseGeneration = 0;
    bool stopping = false;
    std::map<std::string, std::deque<Reply>> queued;
    std::map<std::string, Reply> defaults;
    std::vector<Request> requests;
    std::function<void(const std::string&)> printer;
    SharePagePlan sharePagePlan;
    std::set<std::string> online;

    void handle(const httplib::Request& req, httplib::Response& res) {
        Request record;
        record.method = req.method;
        record.target = req.target;
        record.path = req.path;
        const size_t q = req.target.find('?');
        if (q != std::string::npos) record.query = parseQuery(req.target.substr(q + 1));
        for (const auto& [k, v] : req.headers) record.headers.emplace(k, v);
        record.body = req.body;
        for (const auto& [name, part] : req.files) record.parts[name] = {part.filename, part.content_type, part.content};
        Reply reply;
        std::function<void(const std::string&)> print;
        {
            std::lock_guard lock(mutex);
            auto& queue = queued[req.path];
            if (!queue.empty()) {
                reply = queue.front();
                queue.pop_front();
            } else if (auto it = defaults.find(req.path); it != defaults.end()) {
                reply = it->second;
            } else {
                // Each source may decline by giving no value, and the next is asked; builtInReply
                // comes last because it answers any path.
                auto page = req.path == kPresencePath ? presenceReply(req.target, online) : openApiReply(record);
                if (!page) page = sharePageReply(record, sharePagePlan);
                reply = page.value_or(builtInReply(req.path));
            }
            // Stored before any delay or hang, so callers can see a request whose answer is still
            // held back. record is moved from here on, hence the use of req below.
            requests.push_back(std::move(record));
            // Copied so that it can be called without the lock: a printer that calls requestCount,
            // say, would otherwise block on the mutex its own thread holds.
            print = printer;
        }
        if (print) print(req.method + " " + req.path + " -> " + std::to_string(reply.status));
        // Runs before a stall or failure too, and releaseHanging does not shorten it.
        if (reply.delaySeconds > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(reply.delaySeconds));
        if (reply.stall) {
            uint64_t generation;
            {
                std::lock_guard lock(mutex);
                generation = releaseGeneration;
            }
            // The predicate holds generation by value and takes the mutex itself, so serveStall
            // must be called without the lock.
            return simscripted::serveStall(res, *reply.stall, [this, generation] {
                std::lock_guard lock(mutex);
                return stopping || releaseGeneration != generation;
            });
        }
        switch (reply.failure) {
            case Failure::Hang: {
                std::unique_lock lock(mutex);
                const uint64_t generation = releaseGeneration;
                // The wait gives up the mutex while it sleeps, so other requests and
                // releaseHanging can go on.
                released.wait(lock, [&] { return stopping || releaseGeneration != generation; });
                // A released hang ends as a lost connection, not as a late answer.
                [[fallthrough]];
            }
            case Failure::Close:
                // Headers promise a body that never comes: the client sees the connection lost.
                res.set_content_provider(
                    64, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
                return;
            case Failure::Garbage:
                res.status = reply.status;
                res.set_content(std::string("\x01\xfe{not json<<", 13), "application/octet-stream");
                return;
            case Failure::GzipBomb: {
                const auto bomb = simscripted::gzipBomb(simscripted::kBombBytes);
                res.set_header("Content-Encoding", "gzip");
                res.set_content(std::string(bomb.begin(), bomb.end()), reply.contentType.c_str());
                return;
            }
            case Failure::None:
                break;
        }
        res.status = reply.status;
        res.set_content(reply.body, reply.contentType.c_str());
    }
};

// The pattern matches every path, so handle alone decides what a path means; the routes are in
// place before start can let a request in.
LumoServer::LumoServer() : impl_(std::make_unique<Impl>()) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
    impl_->server.Get(".*", handler);
    impl_->server.Post(".*", handler);
    impl_->server.Put(".*", handler);
    impl_->server.Delete(".*", handler);
}

LumoServer::~LumoServer() { stop(); }

bool LumoServer::start(uint16_t port) {
    const uint16_t bound = impl_->listener.start(port);
    // The listener gives 0 when it cannot bind, so port() is then 0 as well.
    impl_->port = bound;
    return bound != 0;
}

void LumoServer::stop() {
    {
        // Set under the mutex so that a handler between checking its condition and falling asleep
        // cannot miss the wake-up. The lock must be gone before the listener stops, since woken
        // handlers need it to finish.
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->released.notify_all();
    impl_->listener.stop();
}

uint16_t LumoServer::port() const { return impl_->port; }
std::string LumoServer::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port.load()); }

void LumoServer::pushReply(const std::string& path, Reply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->queued[path].push_back(std::move(reply));
}

void LumoServer::setDefaultReply(const std::string& path, Reply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->defaults[path] = std::move(reply);
}

void LumoServer::releaseHanging() {
    {
        std::lock_guard lock(impl_->mutex);
        ++impl_->releaseGeneration;
    }
    impl_->released.notify_all();
}

void LumoServer::setOnline(std::set<std::string> uins) {
    std::lock_guard lock(impl_->mutex);
    impl_->online = std::move(uins);
}

void LumoServer::setSharePagePlan(const SharePagePlan& plan) {
    std::lock_guard lock(impl_->mutex);
    impl_->sharePagePlan = plan;
}

void LumoServer::setPrinter(std::function<void(const std::string&)> printer) {
    std::lock_guard lock(impl_->mutex);
    impl_->printer = std::move(printer);
}

std::vector<Request> LumoServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::vector<Request> LumoServer::requestsFor(const std::string& path) const {
    std::vector<Request> out;
    // Works on the copy requests() returns; taking the mutex here first would deadlock, as
    // requests() locks it too.
    for (auto& r : requests())
        if (r.path == path) out.push_back(r);
    return out;
}

size_t LumoServer::requestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests.size();
}

void LumoServer::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
}

// Reads "/report/report status=500 delay=0.5 default" as a path followed by words in any order. A
// path without a leading '/', a number that does not parse or an unknown word rejects the whole
// line.
std::optional<ScriptLine> parseScriptLine(const std::string& line) {
    std::istringstream in(line);
    ScriptLine out;
    if (!(in >> out.path) || out.path.empty() || out.path[0] != '/') return std::nullopt;
    std::string word;
    while (in >> word) {
        // Takes the rest of the line, spaces included, so it has to come last: "body=a status=500"
        // sets the body to "a status=500" and leaves the status alone.
        if (word.rfind("body=", 0) == 0) {
            std::string rest;
            std::getline(in, rest);
            out.reply.body = word.substr(5) + rest;
            break;
        }
        if (word.rfind("status=", 0) == 0) {
            try {
                out.reply.status = std::stoi(word.substr(7));
            } catch (...) {
                return std::nullopt;
            }
        } else if (word.rfind("delay=", 0) == 0) {
            try {
                out.reply.delaySeconds = std::stod(word.substr(6));
            } catch (...) {
                return std::nullopt;
            }
        } else if (word == "hang") {
            out.reply.failure = Failure::Hang;
        } else if (word == "close") {
            out.reply.failure = Failure::Close;
        } else if (word == "garbage") {
            out.reply.failure = Failure::Garbage;
        } else if (word == "bomb") {
            // Stall words fill stall, not failure; if a line names both, handle serves the stall.
            out.reply.failure = Failure::GzipBomb;
        } else if (auto stall = simscripted::stallNamed(word)) {
            out.reply.stall = stall;
        } else if (word == "default") {
            out.isDefault = true;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace lumoserver
