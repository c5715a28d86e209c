/*
 * Turns event JSON into report bodies, posts them one at a time and judges the replies. Both send
 * overloads build a JSON array for post, which runs nsRequest on the serial queue, calls the
 * completion there and then hands an accepted reply to the configuration holder. nsRequest blocks
 * on an Exchange that the connection's callbacks fill, with frameBody preparing the request and
 * readReply judging the answer. The connect-time test bypasses that queue: speedTest times a TCP
 * connect to each target on the caller's thread and stores the results in the settings.
 */
#include "sdk/chirra/ZTA/ZQOZTADispatcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/core/NeverDestroyed.h"
#include "platform/net/Reachability.h"
#include "platform/net/UrlConnection.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchSemaphore.h"
#include "sdk/chirra/ZTA/ZQOZTADataConfig.h"
#include "sdk/chirra/ZTA/ZQOZTAEvent.h"
#include "sdk/chirra/ZTA/ZQOZTAStore.h"

namespace chirra::zta {

using platform::Data;
using platform::Value;

namespace {
std::mutex gDispatcherMutex;
// Never destroyed: the module's queues use it while the process may be exiting.
platform::NeverDestroyed<std::shared_ptr<ZQOZTADispatcher>> gDispatcherHeld;
// Empty until the first getInstance, and again after resetForTesting has moved the pointer out;
// gDispatcherMutex guards it.
std::shared_ptr<ZQOZTADispatcher>& gDispatcher = gDispatcherHeld.value;

// Collects one exchange and wakes the waiting send.
struct Exchange : platform::UrlConnectionDelegate {
    std::mutex mutex;
    bool failed = false;
    platform::UrlResponse response;
    Data data;
    // Starts at 0, so the sender sleeps until the connection either finishes or fails.
    std::shared_ptr<platform::DispatchSemaphore> done = platform::DispatchSemaphore::create(0);

    void didReceiveResponse(platform::UrlConnection&, const platform::UrlResponse& r) override {
        std::lock_guard lock(mutex);
        response = r;
    }
    void didReceiveData(platform::UrlConnection&, std::span<const uint8_t> bytes) override {
        std::lock_guard lock(mutex);
        // The body may come in several pieces; they are appended in order of arrival.
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    void didFinishLoading(platform::UrlConnection&) override { done->signal(); }
    void didFailWithError(platform::UrlConnection&, const platform::Error&) override {
        {
            // The lock is released before the signal, so the woken sender does not run straight
            // into a held mutex.
            std::lock_guard lock(mutex);
            failed = true;
        }
        done->signal();
    }
};

std::string lower(std::string s) {
    // tolower is undefined for negative values, hence the detour through unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Whether a connect-time target's address is one the settings let the test reach: loopback,
// private, link-local and multicast addresses only when allowed; "this network" and broadcast never.
bool addressAllowed(in_addr address, const ZTASettings& s) {
    const uint32_t a = ntohl(address.s_addr);
    auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    if (in(0x00000000, 8) || a == 0xFFFFFFFF) return false;
    if (in(0x7F000000, 8)) return s.speedAllowLoopback;
    // 10/8, 172.16/12, 192.168/16 and the shared carrier range 100.64/10.
    if (in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0x64400000, 10)) return s.speedAllowPrivate;
    if (in(0xA9FE0000, 16)) return s.speedAllowLinkLocal;
    // 224/4 is multicast; the reserved 240/4 follows the same setting, except broadcast, which was
    // refused above.
    if (in(0xE0000000, 4) || in(0xF0000000, 4)) return s.speedAllowMulticast;
    return true;
}

// getaddrinfo bounded by `seconds` of real time: a resolver that does not answer counts as none.
std::optional<in_addr> resolveIPv4(const std::string& host, double seconds) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        bool finished = false;
        std::optional<in_addr> address;
    };
    // Owned by both the thread and this call, so a lookup that ends after the time-out still
    // writes to live memory.
    auto shared = std::make_shared<Shared>();
    // getaddrinfo cannot be cancelled, so the thread is detached and takes its own copy of the
    // host.
    std::thread([shared, host] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        std::optional<in_addr> found;
        // The AF_INET hint makes the cast valid. Only the first address is used, copied out before
        // the list is freed.
        if (getaddrinfo(host.c_str(), nullptr, &hints, &list) == 0 && list)
            found = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
        if (list) freeaddrinfo(list);
        std::lock_guard lock(shared->mutex);
        shared->address = found;
        shared->finished = true;
        shared->cv.notify_all();
    }).detach();
    platform::ForeignWaitScope foreign;
    std::unique_lock lock(shared->mutex);
    // The predicate covers spurious wake-ups and a result that was ready before the wait began.
    if (!shared->cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return shared->finished; }))
        return std::nullopt;
    return shared->address;
}

// Starts a non-blocking connect and polls for its end, because a blocking one would follow the
// system's own time-out. The socket stays non-blocking afterwards.
bool connectWithin(int fd, const sockaddr_in& to, double seconds) {
    platform::ForeignWaitScope foreign;
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd p{fd, POLLOUT, 0};
    // poll takes milliseconds, so 10.0 becomes 10000. A result of 0 (time-out) or -1 (error)
    // counts as no connection.
    if (::poll(&p, 1, static_cast<int>(seconds * 1000)) != 1) return false;
    // A refused connect also makes the socket writable; only SO_ERROR tells it from a successful
    // one.
    int error = 0;
    socklen_t len = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}
}  // namespace

std::shared_ptr<ZQOZTADispatcher> ZQOZTADispatcher::getInstance() {
    std::lock_guard lock(gDispatcherMutex);
    if (!gDispatcher) gDispatcher = std::make_shared<ZQOZTADispatcher>();
    return gDispatcher;
}

void ZQOZTADispatcher::resetForTesting() {
    std::shared_ptr<ZQOZTADispatcher> dispatcher;
    {
        std::lock_guard lock(gDispatcherMutex);
        dispatcher = std::move(gDispatcher);
    }
    // Drained outside the lock, so a queued job that calls getInstance cannot deadlock. The local
    // pointer keeps the dispatcher alive while its posts finish.
    if (dispatcher) dispatcher->drain();
}

ZQOZTADispatcher::ZQOZTADispatcher() : queue_(platform::DispatchQueue::create("HttpDispatcher")) {}

void ZQOZTADispatcher::drain() { queue_->sync([] {}); }

void ZQOZTADispatcher::sendEvent(std::shared_ptr<ZQOZTAEvent> event, EventCallback callback) {
    if (!event) return;
    // Built here only to measure it; send builds the text again for the body.
    const std::string text = event->toJsonString();
    // Type 3, the error event, is exempt from the limit. For others the callback runs at once on
    // the caller's thread, not on the queue.
    if (text.size() > ZQOZTAConfig::getInstance()->maxReportEventLength() && event->getType() != 3) {
        if (callback) callback(true, nullptr);
        return;
    }
    if (text.empty()) return;
    send(std::move(event), std::move(callback));
}

void ZQOZTADispatcher::send(std::shared_ptr<ZQOZTAEvent> event, EventCallback callback) {
    if (!event) return;
    const std::string text = event->toJsonString();
    // An event without a JSON form would go out as an empty array element: it is dropped.
    if (text.empty()) return;
    post("[" + text + "]", [event, callback](bool ok, bool) {
        if (callback) callback(ok, event);
    });
}

void ZQOZTADispatcher::send(std::vector<ZQOZTAStoreEvent> events, BatchCallback callback) {
    if (events.empty()) return;
    std::string body = "[";
    // The stored texts are already JSON objects and are joined unchanged: two of them become
    // [a,b].
    for (size_t i = 0; i < events.size(); ++i) body += (i ? "," : "") + events[i].content;
    body += "]";
    // The events move into the completion, so the body must be complete before this call.
    post(std::move(body), [events = std::move(events), callback](bool ok, bool answered) {
        if (callback) callback(ok, answered, events);
    });
}

void ZQOZTADispatcher::post(std::string body, std::function<void(bool, bool)> done) {
    // The block holds a plain `this`, so the dispatcher must outlive its queued posts.
    queue_->async([this, body = std::move(body), done = std::move(done)] {
        Data reply;
        bool answered = false;
        const bool ok = nsRequest(Data(body.begin(), body.end()), &reply, &answered);
        // Runs for failures too, and before any configuration in the reply is applied. It occupies
        // the queue, so a slow completion delays the next send.
        done(ok, answered);
        if (!ok || reply.empty()) return;
        auto parsed = Value::fromJSON(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()));
        if (!parsed || !parsed->isDictionary()) return;
        // Before initSingleton there is no holder, and configuration in the reply is ignored.
        if (auto holder = ZQOZTADataConfigHolder::getInstance()) holder->updateOnlineConfig(*parsed);
    });
}

std::optional<std::pair<Data, std::string>> ZQOZTADispatcher::frameBody(const std::string& text) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    Data body;
    std::string encoding = "rc4";
    // A text of 255 bytes goes out as it is, marked "rc4"; one of 256 is compressed first.
    if (bytes.size() >= 256) {
        // The stream lands behind room for the length: the text is read where it lies, once.
        if (ZQOZTAHelper::GZip(bytes, &body, 4) != 0) return std::nullopt;
        // The length of the text before compression: 300 bytes give the prefix 00 00 01 2C.
        const auto n = static_cast<uint32_t>(bytes.size());
        body[0] = static_cast<uint8_t>(n >> 24);
        body[1] = static_cast<uint8_t>(n >> 16);
        body[2] = static_cast<uint8_t>(n >> 8);
        body[3] = static_cast<uint8_t>(n);
        encoding = "rc4,gzip";
    } else {
        body.assign(bytes.begin(), bytes.end());
    }
    // Comes last, so the length prefix is enciphered along with the stream.
    ZQOZTAHelper::ChiperRC4(body);
    return std::make_pair(std::move(body), encoding);
}

bool ZQOZTADispatcher::nsRequest(const Data& body, Data* reply, bool* answered) {
    // Cleared first, so that the early returns for failed framing or a time-out report no answer.
    if (answered) *answered = false;
    auto framed = frameBody(std::string(body.begin(), body.end()));
    if (!framed) return false;
    platform::UrlRequest request;
    // A report URL in the configuration takes precedence over the one in the settings.
    request.url = ZQOZTAConfig::getInstance()->statReportURL().value_or(ZTASettings::current().reportUrl);
    request.method = "POST";
    request.timeoutSeconds = kTimeoutSeconds;
    request.maxBodyBytes = kMaxReplyBytes;
    request.headers = {{"Connection", "keep-alive"}, {"Content-Type", "json"}, {"Content-Encoding", framed->second}};
    request.body = std::move(framed->first);
    auto exchange = std::make_shared<Exchange>();
    auto connection = platform::UrlConnection::create(std::move(request), exchange, nullptr, nullptr);
    connection->start();
    // The connection ends itself at its time-out, with its line; this wait only guards a hang.
    if (!exchange->done->wait(kTimeoutSeconds + 5)) {
        // Reached after 15 s without a signal; `answered` stays false even if part of a reply had
        // arrived.
        connection->cancel();
        return false;
    }
    std::lock_guard lock(exchange->mutex);
    // Set before the status is judged: a 500 reply yields false but answered, which lets a batch's
    // owner tell a refusal from a transport failure.
    if (answered) *answered = exchange->response.statusCode != 0;
    if (exchange->failed || exchange->response.statusCode != 200) return false;
    if (exchange->data.empty()) return false;
    Data data = std::move(exchange->data);
    auto encoding = exchange->response.headers.find("content-encoding");
    const bool ok =
        readReply(data, encoding == exchange->response.headers.end() ? std::string() : encoding->second, nullptr);
    // Copied out after readReply has deciphered it in place, and also when the server refused the
    // report.
    if (reply) *reply = std::move(data);
    return ok;
}

bool ZQOZTADispatcher::readReply(Data& data, const std::string& encoding, Value* parsed) {
    // RC4 is its own inverse, so the call that enciphers a body also deciphers a reply. The mark
    // is found in any letter case; without it the data is read as plain JSON.
    if (lower(encoding).find("rc4") != std::string::npos) ZQOZTAHelper::ChiperRC4(data);
    auto value = Value::fromJSON(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!value || !value->isDictionary()) return false;
    // Filled before "ret" is judged, so the caller gets the object of a refusal too.
    if (parsed) *parsed = *value;
    const Value& ret = (*value)["ret"];
    // As text only exactly "0" passes; "00" or "0.0" does not, whereas the numbers 0 and 0.0 both
    // do.
    if (const auto* s = ret.stringIf()) return *s == "0";
    if (ret.isInteger()) return ret.asInt64() == 0;
    if (const auto* d = ret.doubleIf()) return *d == 0.0;
    return false;
}

// ------------------------------------------------------------------------- connect-time test

std::vector<std::string> ZQOZTADispatcher::splitSpeedString(const std::string& text) {
    std::vector<std::string> urls;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t semi = text.find(';', start);
        std::string item = text.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        if (!item.empty()) {
            std::replace(item.begin(), item.end(), ',', ':');
            urls.push_back("http://" + item);
        }
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    return urls;
}

std::string ZQOZTADispatcher::GetCurTime() {
    // Seconds and milliseconds come from one reading, so they cannot disagree at a second's edge.
    const int64_t ms = platform::Clock::wallMillis();
    const time_t seconds = static_cast<time_t>(ms / 1000);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[80];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d:%03d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

bool ZQOZTADispatcher::parseTarget(const std::string& url, std::string* host, int64_t* port) {
    std::string rest = url.rfind("http://", 0) == 0 ? url.substr(7) : url;
    rest = rest.substr(0, rest.find('/'));
    const size_t colon = rest.find(':');
    *host = rest.substr(0, colon);
    *port = 80;
    if (colon != std::string::npos) {
        const std::string digits = rest.substr(colon + 1);
        // At most five digits, so stoll can neither throw nor overflow. 65536 passes here and
        // fails the range check below; non-digits give port 0, which fails it too.
        const bool numeric = !digits.empty() && digits.size() <= 5 &&
                             std::all_of(digits.begin(), digits.end(),
                                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
        *port = numeric ? std::stoll(digits) : 0;
    }
    return !host->empty() && *port >= 1 && *port <= 65535;
}

ZQOZTATestSpeed ZQOZTADispatcher::taSocket(const std::string& url) {
    ZQOZTATestSpeed record;
    std::string host;
    int64_t port = 80;
    const bool valid = parseTarget(url, &host, &port);
    record.dm = host;
    record.pt = port;
    // Stands until the connect succeeds, so every early return yields a failed record that still
    // names its host and port.
    record.st = -1;
    if (!valid) return record;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return record;
    // Taken before the lookup, so the measured time includes name resolution.
    const int64_t startMs = platform::Clock::wallMillis();
    const auto address = resolveIPv4(host, 10.0);
    // The check is on the resolved address, and the connect below uses that same address without a
    // second lookup.
    if (!address || !addressAllowed(*address, ZTASettings::current())) {
        ::close(fd);
        return record;
    }
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &*address, dotted, sizeof dotted);
    record.rip = std::string(dotted);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr = *address;
    if (!connectWithin(fd, to, kTimeoutSeconds)) {
        ::close(fd);
        return record;
    }
    const int64_t elapsedMs = platform::Clock::wallMillis() - startMs;
    // In units of 10 ms, rounded down: 237 ms is stored as 23.
    record.tm = elapsedMs / 10;
    record.st = 0;
    record.ts = startMs / 1000;
    ::close(fd);
    return record;
}

// Targets are tried one after another, each taking up to about 20 s (10 for the lookup, 10 for the
// connect), so the caller's thread may be held for long.
void ZQOZTADispatcher::speedTest(const std::string& text) {
    auto urls = splitSpeedString(text);
    // A reply no one can authenticate names these hosts: a bounded number of them is tried.
    const size_t limit = ZTASettings::current().speedMaxTargets;
    if (urls.size() > limit) urls.resize(limit);
    std::string sp = "[";
    for (size_t i = 0; i < urls.size(); ++i) sp += (i ? "," : "") + taSocket(urls[i]).toJsonString();
    sp += "]";
    auto config = ZQOZTAConfig::getInstance();
    config->setSp(sp);
    // An unknown network kind or operator leaves the earlier setting in place, while `sp` is
    // replaced each time, by "[]" if there was no target.
    if (auto kind = currentNetworkKind()) config->setCn(kind);
    if (auto op = ZQOZTAHelper::getInstance()->getEnv().mccmnc) config->setOp(op);
}

}  // namespace chirra::zta
