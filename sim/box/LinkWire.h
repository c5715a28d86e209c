// The link datagrams as the box sees them: discovery and heartbeat requests coming in, and the
// replies going out. Every datagram starts with a 20-byte header of five big-endian 32-bit words:
// magic 0x5A5AA5A5, version, sequence, command, body length.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/Value.h"

namespace sim {

struct BoxProfile;

namespace link {

inline constexpr uint32_t kMagic = 0x5A5AA5A5;
inline constexpr size_t kHeaderLength = 20;
inline constexpr uint32_t kReplyFlag = 0x00020000;

enum Command : uint32_t {
    kDiscover = 0x00010001,
    kDiscoverReply = 0x00020001,
    kKeepAlive = 0x00010002,
    kKeepAliveReply = 0x00020002,
    kConnect = 0x00010003,
    kConnectReply = 0x00020003,
    kDisconnect = 0x00010004,
    kDisconnectReply = 0x00020004,
};

// "discover", "connect", "keep-alive", "disconnect" and their replies ("connect reply" ...);
// "0x........" for anything else.
std::string commandName(uint32_t command);
// The reply command of a request command.
constexpr uint32_t replyTo(uint32_t request) { return (request & ~0x00010000u) | kReplyFlag; }

struct Header {
    uint32_t magic = kMagic;
    uint32_t version = 1;
    uint32_t sequence = 0;
    uint32_t command = 0;
    uint32_t length = 0;
};

// A request as received, decoded field by field. `valid` tells whether the box answers it;
// `problem` says why not (or notes a body that does not parse).
struct Request {
    std::optional<Header> header;          // absent when the datagram is shorter than a header
    bool valid = false;
    std::string problem;
    std::optional<uint64_t> timestamp;     // heartbeat requests: milliseconds since 1970
    std::string jsonText;                  // heartbeat requests: the body after the time stamp
    std::optional<platform::Value> json;   // that body parsed, when it is JSON
};

std::optional<Header> readHeader(const platform::Data& datagram);
void appendHeader(platform::Data& out, const Header& header);
void appendU32(platform::Data& out, uint32_t value);
void appendU64(platform::Data& out, uint64_t value);
uint32_t readU32(const uint8_t* p);
uint64_t readU64(const uint8_t* p);

// A discovery request is the bare header: magic, command 0x00010001, length 0 and size 20.
Request decodeDiscoveryRequest(const platform::Data& datagram);
// The last JSON body a responder parsed, with its result: a phone sends the same body with every
// keep-alive, and parsing it again cost more than the rest of the reply. Safe from any thread.
class JsonMemo {
public:
    // `text` parsed as JSON (nullopt when it is not JSON), as Value::fromJSON does.
    std::optional<platform::Value> parse(const std::string& text);

private:
    std::mutex mutex_;
    bool filled_ = false;
    std::string text_;
    std::optional<platform::Value> json_;
};

// A heartbeat request (connect, keep-alive, disconnect): magic, a request command, size 20 +
// length, a body of at least the 8-byte time stamp, then optional JSON (parsed through `memo` when
// one is given).
Request decodeHeartbeatRequest(const platform::Data& datagram, JsonMemo* memo = nullptr);

// The discovery reply's JSON object for a profile (with the heartbeat port actually bound).
platform::Value discoveryReplyObject(const BoxProfile& profile);

// Scripted damage to the replies of one responder. Requests are recorded whatever is set here.
struct ReplyFaults {
    bool silent = false;                   // answer nothing
    double delay = 0;                      // seconds on the Clock before a reply leaves
    int64_t lengthDelta = 0;               // added to the header's length field (the body is kept)
    std::optional<uint32_t> magic;         // replaces the magic word
    std::optional<uint32_t> command;       // replaces the reply's command word
    std::string fromHost;                  // non-empty: the reply leaves from this loopback address, same port
    std::optional<std::string> json;       // replaces the JSON part of the body (may be no JSON at all)
};

// The heartbeat reply body: the box's receive time stamp, the mirror word, then the JSON text
// (none: the body ends after the two words).
platform::Data heartbeatReplyBody(uint64_t receiveTimestamp, uint64_t mirrorWord, const std::string& json);

// A reply datagram: header (the request's sequence echoed, version 1, length = body size), then
// `body`, with the header faults applied.
platform::Data reply(uint32_t command, uint32_t sequence, const platform::Data& body,
                     const ReplyFaults& faults = {});

}  // namespace link
}  // namespace sim
