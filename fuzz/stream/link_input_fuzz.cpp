// Drives the stream link's socket-free core with arbitrary datagrams, deliveries and ACK cycles.
// Every datagram goes through the same checks as one read from the socket; the invariants of the
// window are checked after every step.
//
// Input: a script of steps, each an operation byte (its value modulo 6) and its arguments:
//   0 raw datagram    [n] [n * 8 % 2000 bytes]
//   1 data packet     [sequence] [scale] [burst] [pair] [declared length, 2 bytes] [mode] ([length])
//   2 deliver         -
//   3 time            [t]: the clock moves t milliseconds and the ACK cycle runs
//   4 ACK echo        [e]
//   5 hello           [n] [n % 64 bytes], then the peer's own hello again
// The seeds (fuzz/make_corpus.py) fill and wrap the window in and out of order.
#include "pelvaro/link/link_core.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace pelvaro;

namespace {

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Up to n bytes (fewer at the end).
    const uint8_t* take(size_t n, size_t* got) {
        *got = n < size_ - at_ ? n : size_ - at_;
        const uint8_t* p = data_ + at_;
        at_ += *got;
        return p;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

void check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static LinkCore core;
    static uint8_t datagram[2000];
    static uint8_t payload[LINK_MAX_PAYLOAD];
    int acks = 0;
    core.params().ENABLE_DEBUG_LOG = 0;
    core.setOutput([&acks](const uint8_t*, int length) {
        check(length == LINK_ACK_SIZE);
        ++acks;
        return length;
    });
    core.reset(0);
    in_addr peer{};
    inet_pton(AF_INET, "127.0.0.1", &peer);
    uint8_t hello[64] = {LINK_TYPE_HELLO};
    std::memcpy(hello + 24, "127.0.0.1", 10);
    check(core.hello(hello, sizeof hello, peer.s_addr, 0).verdict == HelloVerdict::Accepted);

    Reader in(data, size);
    int64_t now = 0;
    while (!in.empty()) {
        switch (in.byte() % 6) {
        case 0: {   // a raw datagram
            size_t n = 0;
            const uint8_t* bytes = in.take(in.byte() * 8u % sizeof datagram, &n);
            std::memcpy(datagram, bytes, n);
            core.input(datagram, int(n), peer.s_addr, now);
            break;
        }
        case 1: {   // a data packet with chosen fields and a payload that may not match its length
            // Fields in a fixed order (each read its own statement): [sequence] [scale] [burst]
            // [pair] [declared length, 2 bytes] [actual length mode] ([actual length]).
            std::memset(datagram, 0, LINK_DATA_HEADER);
            datagram[0] = LINK_TYPE_DATA;
            const int32_t low = int8_t(in.byte());
            const int32_t sequence = low * (in.byte() % 4 == 0 ? 1000 : 1);
            link_put32(datagram + 4, uint32_t(sequence));
            link_put32(datagram + 8, in.byte() % 2);
            link_put32(datagram + 12, in.byte() % 2 ? 0xFFFFFFFFu : uint32_t(sequence - 1));
            const uint32_t high = in.byte();
            const uint32_t declared = high << 8 | in.byte();
            link_put32(datagram + 16, declared);
            const size_t actual = in.byte() % 2 ? declared % 1500 : in.byte();
            std::memset(datagram + LINK_DATA_HEADER, 0x5A, actual < 1900 ? actual : 1900);
            core.input(datagram, int(LINK_DATA_HEADER + (actual < 1900 ? actual : 1900)), peer.s_addr, now);
            break;
        }
        case 2: {
            int length = -1;
            if (core.deliver(payload, &length)) check(length >= 0 && length <= LINK_MAX_PAYLOAD);
            break;
        }
        case 3:
            now += int64_t(in.byte()) * 1000;
            core.update(LinkTime{now, uint32_t(now)});
            break;
        case 4:
            core.setAckEcho(in.byte());
            break;
        case 5: {   // a hello at any time is not data
            size_t n = 0;
            const uint8_t* bytes = in.take(in.byte() % 64, &n);
            std::memcpy(datagram, bytes, n);
            core.hello(datagram, int(n), peer.s_addr, 0);
            core.hello(hello, sizeof hello, peer.s_addr, 0);
            break;
        }
        }
        check(core.nextDeliver() <= core.firstMissing());
        check(core.firstMissing() <= core.highestSeen() + 1);
        check(core.ready() >= 0 && core.ready() <= LINK_SLOTS);
    }
    (void)acks;
    return 0;
}
