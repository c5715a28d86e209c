/*
 * Turns raw datagrams into Request records, and box data and faults into reply content. Both
 * decoders run checkFraming first, then check the command for their port, and stop at the first
 * failure with valid false and a problem text. On the way out the body is built first and reply
 * puts the header in front, since the length field comes from the body's size. Both directions
 * share the big-endian word helpers.
 */
#include "sim/box/LinkWire.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>

#include "sim/box/BoxProfile.h"

namespace sim {

bool isLoopbackHost(const std::string& host) {
    // Dotted decimal only (as the socket layer writes sender addresses); it runs twice for every
    // datagram a responder answers, where a scanf-style parse cost more than the rest of the check.
    in_addr address{};
    // Names such as "localhost", IPv6 text and an empty string fail to parse and count as not
    // loopback.
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
    return (ntohl(address.s_addr) >> 24) == 127;
}

namespace link {

std::string commandName(uint32_t command) {
    switch (command) {
        case kDiscover: return "discover";
        case kDiscoverReply: return "discover reply";
        case kKeepAlive: return "keep-alive";
        case kKeepAliveReply: return "keep-alive reply";
        case kConnect: return "connect";
        case kConnectReply: return "connect reply";
        case kDisconnect: return "disconnect";
        case kDisconnectReply: return "disconnect reply";
        default: {
            char text[16];
            std::snprintf(text, sizeof text, "0x%08X", command);
            return text;
        }
    }
}

uint32_t readU32(const uint8_t* p) {
    // Each byte is widened to unsigned before the shift; as a promoted int, a first byte of 0x80
    // or more would shift into the sign bit. The caller must guarantee four readable bytes.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint64_t readU64(const uint8_t* p) { return (uint64_t{readU32(p)} << 32) | readU32(p + 4); }

void appendU32(platform::Data& out, uint32_t value) {
    // The shift has to be signed, or it would never get below zero and end the loop.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void appendU64(platform::Data& out, uint64_t value) {
    appendU32(out, static_cast<uint32_t>(value >> 32));
    appendU32(out, static_cast<uint32_t>(value));
}

std::optional<Header> readHeader(const platform::Data& datagram) {
    if (datagram.size() < kHeaderLength) return std::nullopt;
    const uint8_t* p = datagram.data();
    return Header{readU32(p), readU32(p + 4), readU32(p + 8), readU32(p + 12), readU32(p + 16)};
}

void appendHeader(platform::Data& out, const Header& header) {
    appendU32(out, header.magic);
    appendU32(out, header.version);
    appendU32(out, header.sequence);
    appendU32(out, header.command);
    appendU32(out, header.length);
}

namespace {

// The checks every request shares: a header, the magic and a length that matches the size.
bool checkFraming(const platform::Data& datagram, Request& request) {
    request.header = readHeader(datagram);
    if (!request.header) {
        request.problem = "shorter than the header (" + std::to_string(datagram.size()) + " bytes)";
        return false;
    }
    const Header& h = *request.header;
    if (h.magic != kMagic) {
        char text[48];
        std::snprintf(text, sizeof text, "bad magic 0x%08X", h.magic);
        request.problem = text;
        return false;
    }
    // Summed in 64 bits: a length of 0xFFFFFFFF plus 20 would wrap to 19 in 32 bits. A 28-byte
    // datagram has to say 8.
    if (uint64_t{h.length} + kHeaderLength != datagram.size()) {
        request.problem = "length field " + std::to_string(h.length) + " for a body of " +
                          std::to_string(datagram.size() - kHeaderLength) + " bytes";
        return false;
    }
    return true;
}

}  // namespace

Request decodeDiscoveryRequest(const platform::Data& datagram) {
    Request request;
    if (!checkFraming(datagram, request)) return request;
    if (request.header->command != kDiscover) {
        request.problem = "command " + commandName(request.header->command) + " on the discovery port";
        return request;
    }
    request.valid = true;
    return request;
}

std::optional<platform::Value> JsonMemo::parse(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        // filled_ keeps an empty text from matching before the first parse. A nullopt result is
        // remembered like any other, so repeated bad JSON is not parsed again.
        if (filled_ && text == text_) return json_;
    }
    // Parsed without the lock; two threads may parse at once, and the last to finish leaves its
    // text and result as a matching pair.
    auto json = platform::Value::fromJSON(text);
    std::lock_guard lock(mutex_);
    filled_ = true;
    text_ = text;
    json_ = json;
    return json;
}

Request decodeHeartbeatRequest(const platform::Data& datagram, JsonMemo* memo) {
    Request request;
    if (!checkFraming(datagram, request)) return request;
    const uint32_t command = request.header->command;
    if (command != kConnect && command != kKeepAlive && command != kDisconnect) {
        request.problem = "command " + commandName(command) + " on the heartbeat port";
        return request;
    }
    // Ensures that the eight bytes readU64 takes after the header exist.
    if (request.header->length < 8) {
        request.problem = "no time stamp";
        return request;
    }
    request.timestamp = readU64(datagram.data() + kHeaderLength);
    request.jsonText.assign(datagram.begin() + kHeaderLength + 8, datagram.end());
    // Set before the JSON is looked at: a body that does not parse is noted in problem, yet the
    // request still counts as valid.
    request.valid = true;
    if (!request.jsonText.empty()) {
        request.json = memo ? memo->parse(request.jsonText) : platform::Value::fromJSON(request.jsonText);
        if (!request.json) request.problem = "body is not JSON";
    }
    return request;
}

platform::Value discoveryReplyObject(const BoxProfile& profile) {
    platform::Value::Array clients;
    for (uint32_t address : profile.clientAddresses) clients.emplace_back(address);
    platform::Value::Dictionary object{
        {"brand", profile.brand},
        {"buildnum", profile.buildNumber},
        {"heartaddr", static_cast<unsigned>(profile.heartbeatPort)},
        {"mode", profile.mode},
        {"uiver", profile.uiver},
        {"producer", profile.producer},
        {"protocolnum", profile.protocolNumber},
        {"serialnum", profile.serialNumber},
        {"version", profile.version},
        {"apName", profile.apName},
        {"apPassword", profile.apPassword},
        {"clientaddr", std::move(clients)},
    };
    if (profile.type) object["type"] = *profile.type;
    // Omitted keys are erased before extra keys are written, so an extra key can replace a
    // built-in value or bring back an omitted one.
    for (const auto& key : profile.omittedKeys) object.erase(key);
    for (const auto& [key, value] : profile.extraKeys) object[key] = value;
    return platform::Value(std::move(object));
}

platform::Data heartbeatReplyBody(uint64_t receiveTimestamp, uint64_t mirrorWord, const std::string& json) {
    platform::Data body;
    appendU64(body, receiveTimestamp);
    appendU64(body, mirrorWord);
    body.insert(body.end(), json.begin(), json.end());
    return body;
}

platform::Data reply(uint32_t command, uint32_t sequence, const platform::Data& body, const ReplyFaults& faults) {
    Header header;
    header.magic = faults.magic.value_or(kMagic);
    header.sequence = sequence;
    header.command = faults.command.value_or(command);
    // Only the field is changed, not the body: a 16-byte body with a delta of -4 announces 12. A
    // sum below zero wraps, so an empty body with -1 announces 0xFFFFFFFF.
    header.length = static_cast<uint32_t>(static_cast<int64_t>(body.size()) + faults.lengthDelta);
    platform::Data out;
    out.reserve(kHeaderLength + body.size());
    appendHeader(out, header);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace link
}  // namespace sim
