// Fuzz target for the link datagram decoders: the validity tests, the reply-type choice, and the
// discovery and heartbeat reply decoders.
//
// The first input byte picks the mode. Raw mode takes the rest as a datagram. The wrapping modes
// put a valid header (and, for heartbeat replies, both time stamps) in front of a body, so the
// JSON decoding is reached; the body is either the rest as it is or JSON assembled from tokens
// that the box's replies use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/Libraries/Wire/WireLog.h"
#include "app/Models/Connection/LinkBaseMessage.h"

using namespace quendle;
using Bytes = std::vector<uint8_t>;

namespace {

const char* const kTokens[] = {
    "{",
    "}",
    "[",
    "]",
    ",",
    ":",
    "\"brand\":",
    "\"heartaddr\":",
    "\"uiver\":",
    "\"type\":",
    "\"serialnum\":",
    "\"apPassword\":",
    "\"clientaddr\":",
    "\"appInfor\":",
    "\"id\":",
    "\"mode\":",
    "\"name\":",
    "\"host\":",
    "\"auth\":",
    "0",
    "1",
    "-1",
    "8",
    "4294967297",
    "-2147483648",
    "1e400",
    "2.5",
    "true",
    "false",
    "null",
    "\"0a1F\"",
    "\"01\"",
    "\"x\"",
    "\"\\u00e9\"",
    "\"\"",
};

std::string tokens(const uint8_t* data, size_t size) {
    std::string json;
    for (size_t i = 0; i < size; ++i) json += kTokens[data[i] % (sizeof kTokens / sizeof kTokens[0])];
    return json;
}

void appendWord(Bytes& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

Bytes wrap(uint32_t command, const Bytes& timeStamps, const std::string& body) {
    Bytes out;
    appendWord(out, LinkBaseMessage::kMagicHeader);
    appendWord(out, 1);
    appendWord(out, 0);
    appendWord(out, command);
    appendWord(out, static_cast<uint32_t>(timeStamps.size() + body.size()));
    out.insert(out.end(), timeStamps.begin(), timeStamps.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void decode(const Bytes& datagram) {
    uint32_t command = 0;
    if (LinkBaseMessage::isValidResponseWithData(datagram, &command))
        (void)LinkBaseMessage::classForData(datagram);
    const bool discovery = BroadcastResponse::isValidResponseWithData(datagram);
    const bool heartbeat = HeartbeatResponse::isValidResponseWithData(datagram);
    if (discovery && heartbeat) std::abort();
    // The decoders are safe on any bytes, valid or not.
    BroadcastResponse r(datagram, std::string("net"));
    const std::string description = r.description();
    if (r.apPassword() && r.apPassword()->size() > 8 &&
        description.find(*r.apPassword()) != std::string::npos && r.apName() != r.apPassword() &&
        r.serialNumber() != r.apPassword()) {
        // The password must not show in a description (unless another field holds the same text).
        bool elsewhere = false;
        for (const auto* f : {&r.brand(), &r.buildNumber(), &r.mode(), &r.producer(), &r.protocolNumber(),
                              &r.qendleVersion()})
            if (*f && f->value().find(*r.apPassword()) != std::string::npos) elsewhere = true;
        if (!elsewhere) std::abort();
    }
    if (const auto h = HeartbeatResponse::withData(datagram)) {
        if (datagram.size() > HeartbeatResponse::kBodyOffset && !h->remoteAppInfo()) std::abort();
        if (h->remoteAppInfo()) (void)h->remoteAppInfo()->simpleData();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    wire::setWireLogHandler([](auto, auto, auto, auto, auto) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const uint8_t* rest = data + 1;
    const size_t n = size - 1;
    const std::string raw(reinterpret_cast<const char*>(rest), n);
    switch (mode % 5) {
        case 0: decode(Bytes(rest, rest + n)); break;
        case 1: decode(wrap(LinkCommandBroadcastResponse, {}, raw)); break;
        case 2: decode(wrap(LinkCommandBroadcastResponse, {}, tokens(rest, n))); break;
        case 3: {
            const Bytes stamps(rest, rest + std::min<size_t>(n, 16));
            decode(wrap(LinkCommandHeartbeatResponse, stamps, n > 16 ? raw.substr(16) : ""));
            break;
        }
        default: decode(wrap(LinkCommandConnectResponse + mode % 3, Bytes(16, mode), tokens(rest, n))); break;
    }
    return 0;
}
