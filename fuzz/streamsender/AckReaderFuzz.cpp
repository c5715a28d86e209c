// The simulated box's stream sender reading what comes back on its acknowledgement port: the ACK
// reader (parseAck) on the whole input, then a live sender on loopback that has units in flight
// receives the input's datagrams on its ACK port and acts on them (its reports steer which packets
// it drops and resends). Nothing leaves 127.0.0.1: the sender's data packets go to a local socket
// that is never read.
//
// Input: one byte (units to queue, modulo 8), then records of [length, 16-bit little-endian, cut
// at 2048] [datagram], at most 32 of them.
//
// Checks: every datagram is recorded, in order, as it was sent, and the recorded fields are those
// parseAck reads from it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "sim/stream/StreamSender.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A datagram socket bound to 127.0.0.1 on a free port.
int boundSocket() {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    check(s >= 0);
    sockaddr_in a = loopback(0);
    check(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    return s;
}

uint16_t portOf(int s) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

bool sameFields(const sim::StreamAck& a, const sim::StreamAck& b) {
    return a.type == b.type && a.flags == b.flags && a.counter == b.counter && a.bandwidth == b.bandwidth &&
           a.firstMissing == b.firstMissing && a.bitmapLength == b.bitmapLength && a.stamp == b.stamp &&
           a.echo == b.echo && a.word28 == b.word28 && a.word32 == b.word32 && a.bitmap == b.bitmap &&
           a.raw == b.raw;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)sim::StreamSender::parseAck(data, static_cast<int>(size));
    if (size == 0) return 0;

    // The phone's stream port: a sink nobody reads, and the socket the ACKs come from.
    static const int phone = boundSocket();
    static const int acker = boundSocket();

    std::vector<sim::Bytes> datagrams;
    for (size_t at = 1; at + 2 <= size && datagrams.size() < 32;) {
        const size_t length = std::min<size_t>(data[at] | size_t(data[at + 1]) << 8, 2048);
        at += 2;
        const size_t n = std::min(length, size - at);
        datagrams.emplace_back(data + at, data + at + n);
        at += n;
    }

    sim::StreamSender::Options options;
    options.phonePort = portOf(phone);
    options.ackPort = 0;
    options.resendAfterMs = 1;
    sim::StreamSender sender(options);
    check(sender.open());
    for (int i = data[0] % 8; i > 0; --i) {
        sender.queueUnit(uint8_t(i % 4), sim::Bytes(size_t(40 * i), uint8_t(i)), uint8_t(i));
    }

    const sockaddr_in to = loopback(uint16_t(sender.ackPort()));
    for (const auto& d : datagrams) {
        check(sendto(acker, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
              ssize_t(d.size()));
    }
    size_t seen = 0;
    check(datagrams.empty() ||
          sender.waitForAck([&](const sim::StreamAck&) { return ++seen == datagrams.size(); }, 5000));
    sender.close();

    const auto acks = sender.acks();
    check(acks.size() == datagrams.size());
    for (size_t i = 0; i < acks.size(); ++i) {
        check(acks[i].raw == datagrams[i]);
        check(sameFields(acks[i], sim::StreamSender::parseAck(datagrams[i].data(), int(datagrams[i].size()))));
    }
    return 0;
}
