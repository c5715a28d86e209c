// Fuzz target for the simulated box's readers of phone datagrams: the discovery and heartbeat
// request decoders and the remote-control packet decoder with its log summary.
//
// The first input byte picks the form. Raw forms take the rest as a datagram. The framed forms
// put headers with matching length fields in front of the rest, so that the body decoding (the
// heartbeat JSON, the per-type remote-control fields and the touch list) is reached.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/box/LinkWire.h"
#include "sim/box/RemotePacket.h"

namespace {

using platform::Data;

constexpr uint16_t kRemoteTypes[] = {0x8003, 0x8004, 0x8006, 0x8010, 0x8011, 0x8012, 0x8013, 0x9999};
constexpr uint32_t kLinkCommands[] = {sim::link::kDiscover, sim::link::kConnect, sim::link::kKeepAlive,
                                      sim::link::kDisconnect};

void readLink(const Data& datagram) {
    const auto discovery = sim::link::decodeDiscoveryRequest(datagram);
    const auto heartbeat = sim::link::decodeHeartbeatRequest(datagram);
    // A datagram is a valid request of at most one kind, and a valid heartbeat holds its stamp.
    if (discovery.valid && heartbeat.valid) std::abort();
    if (heartbeat.valid && !heartbeat.timestamp) std::abort();
    if ((discovery.valid || heartbeat.valid) && !discovery.header) std::abort();
    if (heartbeat.json) (void)heartbeat.json->description();
    if (discovery.header) (void)sim::link::commandName(discovery.header->command);
}

void readRemote(const Data& datagram) {
    const sim::RemotePacket packet = sim::decodeRemotePacket(datagram);
    (void)packet.summary();
    if (packet.wellFormed && (packet.touches.size() > 8 || packet.length + 2u != datagram.size())) std::abort();
}

Data linkFrame(uint32_t command, const uint8_t* body, size_t n) {
    Data out;
    sim::link::appendHeader(out, sim::link::Header{sim::link::kMagic, 1, 7, command, static_cast<uint32_t>(n)});
    out.insert(out.end(), body, body + n);
    return out;
}

Data remoteFrame(uint16_t type, const uint8_t* body, size_t n) {
    const size_t length = 4 + n;  // type, sequence and body
    Data out{static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), static_cast<uint8_t>(type >> 8),
             static_cast<uint8_t>(type), 0, 1};
    out.insert(out.end(), body, body + n);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t form = data[0];
    const uint8_t* rest = data + 1;
    const size_t n = size - 1;
    switch (form % 4) {
        case 0: readLink(Data(rest, rest + n)); break;
        case 1: readRemote(Data(rest, rest + n)); break;
        case 2: readLink(linkFrame(kLinkCommands[(form >> 2) % 4], rest, n)); break;
        default: {
            // Multi-touch bodies are sized for their count more often than chance would do.
            const uint16_t type = kRemoteTypes[(form >> 2) % 8];
            Data body(rest, rest + n);
            if (type == 0x8003 && body.size() >= 4) {
                body[2] = 0;
                body[3] %= 10;  // counts 0 to 9: up to the limit of 8 and one past it
                body.resize(10 + 6 * size_t{body[3]}, 0);
            }
            readRemote(remoteFrame(type, body.data(), body.size()));
            break;
        }
    }
    return 0;
}
