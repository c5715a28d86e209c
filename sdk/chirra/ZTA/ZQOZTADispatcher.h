// ZQOZTADispatcher: sends ZTA events to the report endpoint, one event or a stored batch at a
// time, on its serial queue "HttpDispatcher": the JSON texts as one array, bodies of 256 bytes or
// more gzipped behind their 4-byte big-endian length, every body RC4-enciphered under the report
// key, one POST whose reply counts only with status 200, a JSON object and "ret" 0 (number or
// text); such a reply may carry online configuration. Each send blocks the queue until its reply,
// at most 10 s on platform::Clock. Also runs the TCP connect-time test.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "sdk/chirra/ZTA/ZQOZTAHelper.h"

namespace platform {
class DispatchQueue;
}

namespace chirra::zta {

class ZQOZTAEvent;
struct ZQOZTAStoreEvent;

class ZQOZTADispatcher {
public:
    using EventCallback = std::function<void(bool ok, std::shared_ptr<ZQOZTAEvent> event)>;
    // `answered`: the server replied, whatever it said (false for a transport failure or a
    // time-out, where the report may never have reached it).
    using BatchCallback =
        std::function<void(bool ok, bool answered, const std::vector<ZQOZTAStoreEvent>& events)>;

    // The whole exchange, on the clock: shorter than any idle window worth having, so a server
    // that goes quiet or drips ends here, with the connection's line.
    static constexpr double kTimeoutSeconds = 10.0;
    // A reply is a small JSON object; a longer one stops at this bound and the send fails.
    static constexpr size_t kMaxReplyBytes = 64u << 10;

    static std::shared_ptr<ZQOZTADispatcher> getInstance();
    static void resetForTesting();

    // Checks the event's size (an oversized non-error event completes as delivered, with no
    // event) and sends it; an event without a JSON form is dropped without a completion.
    void sendEvent(std::shared_ptr<ZQOZTAEvent> event, EventCallback callback);
    void send(std::shared_ptr<ZQOZTAEvent> event, EventCallback callback);
    void send(std::vector<ZQOZTAStoreEvent> events, BatchCallback callback);

    // One exchange; true when the server accepted the report; `reply` gets the (deciphered) data,
    // `answered` whether any reply came.
    bool nsRequest(const platform::Data& body, platform::Data* reply, bool* answered = nullptr);
    // Deciphers a reply marked "rc4" in place and reads it: true for a JSON object whose "ret" is 0
    // (number or text); `parsed` gets the object.
    static bool readReply(platform::Data& data, const std::string& encoding, platform::Value* parsed);
    // The framed, enciphered body and its "Content-Encoding"; nullopt when compression fails.
    static std::optional<std::pair<platform::Data, std::string>> frameBody(const std::string& text);

    // The connect-time test: fills the `sp`, `cn` and `op` settings.
    void speedTest(const std::string& text);
    static std::vector<std::string> splitSpeedString(const std::string& text);
    static ZQOZTATestSpeed taSocket(const std::string& url);
    // Host and port of a target URL text (port 80 without one); false for an empty host or a port
    // outside 1-65535.
    static bool parseTarget(const std::string& url, std::string* host, int64_t* port);
    static std::string GetCurTime();
    void close() {}

    std::shared_ptr<platform::DispatchQueue> queue() const { return queue_; }
    void drain();

    ZQOZTADispatcher();

private:
    void post(std::string body, std::function<void(bool ok, bool answered)> done);

    std::shared_ptr<platform::DispatchQueue> queue_;
};

}  // namespace chirra::zta
