#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

// Socket-free, clock-free core of the stream receiver link: the reorder window, the sequence and
// acknowledgement state and the bandwidth estimate. The caller feeds it datagrams with their source
// and arrival time (input), takes payloads out in order (deliver) and runs one acknowledgement
// cycle at a time (update), whose datagrams leave through an output callback.
//
// Wire integers are little-endian. Time comes in two forms: a monotonic microsecond clock for every
// interval (ACK spacing, pair gaps) and the 32-bit wall-clock microsecond stamp that the ACKs carry.
//
// Not thread-safe by itself: the receiver serialises input and update under its mutex and keeps
// deliver on the reading thread. Only the echo value may be written from anywhere.

namespace pelvaro {

inline constexpr int LINK_SLOTS = 64;
inline constexpr int LINK_MAX_PAYLOAD = 1400;
inline constexpr int LINK_DATA_HEADER = 24;
inline constexpr int LINK_HELLO_SIZE = 43;   // the hello is read up to its version bytes
inline constexpr int LINK_ACK_SIZE = 68;
inline constexpr int LINK_GAP_RING = 1024;
inline constexpr int LINK_GAP_AVERAGED = 64;
inline constexpr int LINK_INITIAL_BANDWIDTH = 30000;

enum : uint8_t { LINK_TYPE_DATA = 2, LINK_TYPE_ACK = 3, LINK_TYPE_HELLO = 4, LINK_TYPE_LINK_ACK = 5 };
enum : uint8_t { ACK_FLAG_GAP = 1, ACK_FLAG_BURST = 2, ACK_FLAG_INTERVAL = 16, ACK_FLAG_ECHO = 32 };

struct LinkParams {
    int ACK_BURSTLEN = 32;
    int MIN_ACK_INTERVAL = 8000;
    int MAX_ACK_INTERVAL = 200000;
    int INTERVAL_FACTOR = 4;
    int INTERVAL_CONST = 10000;
    int SEND_SLEEP = 500;
    int HID_SLEEP = 5000;
    int ENABLE_HID = 0;
    int ENABLE_DEBUG_LOG = 1;
};

struct LinkTime {
    int64_t monoUs = 0;     // monotonic microseconds, for intervals
    uint32_t stampUs = 0;   // low 32 bits of wall-clock microseconds, for the wire
};

enum class HelloVerdict {
    NotHello,          // not a hello at all: keep waiting
    Malformed,         // type 4 but too short or its address text is not terminated: ignored
    WrongSource,       // address text differs from the datagram's source or the expected host: ignored
    VersionMismatch,   // accepted as the sender's hello, but its version fails the link-up
    Accepted,
};

struct HelloInfo {
    HelloVerdict verdict = HelloVerdict::NotHello;
    uint8_t version[3] = {0, 0, 0};
    char address[16] = {};   // the hello's address text (terminated), valid from Malformed on
};

enum class DataVerdict {
    Ignored,     // not a data packet
    Rejected,    // data packet outside the data model or from another host: no state touched
    Processed,   // a data packet that went through the window (stored or not)
};

class LinkCore {
public:
    // Sends one datagram; returns the number of bytes sent or -1.
    using Output = std::function<int(const uint8_t* bytes, int length)>;

    explicit LinkCore(Output output = {});

    void setOutput(Output output) { output_ = std::move(output); }
    LinkParams& params() { return params_; }
    const LinkParams& params() const { return params_; }

    // Back to the initial stream state; now is the link-up time (last ACK and previous arrival).
    void reset(int64_t nowMonoUs);

    // Link-up done: ACK spacing and the first pair gap count from now.
    void startClock(int64_t nowMonoUs);

    // Reads a datagram during link-up. sourceIp and expectedIp are IPv4 addresses in network
    // order; expectedIp 0 accepts any host. On Accepted the source becomes the link's peer.
    HelloInfo hello(const uint8_t* bytes, int length, uint32_t sourceIp, uint32_t expectedIp);

    // One datagram after link-up.
    DataVerdict input(const uint8_t* bytes, int length, uint32_t sourceIp, int64_t nowMonoUs);

    // Packets stored in order and not yet delivered.
    int64_t ready() const { return firstMissing_ - nextDeliver_; }

    // Copies the next in-order payload into buffer (at least LINK_MAX_PAYLOAD bytes). Returns true
    // when one was delivered (length may be 0), false when the next one has not arrived.
    bool deliver(uint8_t* buffer, int* length);

    // One acknowledgement cycle. Returns the set of datagrams handed to the output:
    // bit 0 a link ack, bit 1 an ACK.
    int update(const LinkTime& now);

    // Sleep before the next cycle: short once data flows.
    int cycleIntervalUs() const { return dataStarted_ ? params_.MIN_ACK_INTERVAL : 50000; }

    void setAckEcho(uint8_t value) { echo_.store(value, std::memory_order_relaxed); }
    int bandwidth() const { return bandwidth_.load(std::memory_order_relaxed); }
    uint32_t peerIp() const { return peerIp_; }

    // Inspection for tests and logs.
    int64_t firstMissing() const { return firstMissing_; }
    int64_t highestSeen() const { return highestSeen_; }
    int64_t nextDeliver() const { return nextDeliver_; }
    bool dataStarted() const { return dataStarted_; }
    uint32_t ackCounter() const { return ackCounter_; }
    uint8_t pendingFlags() const { return flags_; }
    int gapCount() const { return gapCount_; }

    // The ACK datagram that update would send now, for the given flags (used by update).
    void buildAck(uint8_t* out, uint8_t flags, uint32_t stampUs) const;

private:
    struct Slot {
        uint8_t payload[LINK_MAX_PAYLOAD];
        int length;
        int64_t sequence;
        bool full;
    };

    void updateBandwidth();

    Output output_;
    LinkParams params_;

    Slot slots_[LINK_SLOTS];
    int64_t nextDeliver_ = 0;
    int64_t firstMissing_ = 0;
    int64_t highestSeen_ = -1;

    uint8_t flags_ = 0;
    uint32_t ackCounter_ = 0;
    uint32_t burst_ = 0;
    bool gapState_ = false;
    std::atomic<uint32_t> echo_{0};
    uint32_t echoLastSent_ = 0;
    int64_t lastAckUs_ = 0;
    bool dataStarted_ = false;

    std::atomic<int> bandwidth_{LINK_INITIAL_BANDWIDTH};
    int lastPayloadLength_ = LINK_MAX_PAYLOAD;
    int64_t previousSequence_ = 0;
    int64_t previousArrivalUs_ = 0;
    int64_t gaps_[LINK_GAP_RING];
    int gapWrite_ = 0;
    int gapCount_ = 0;

    uint32_t peerIp_ = 0;
};

// Little-endian field access shared by the core and its tests.
inline uint32_t link_get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void link_put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

} // namespace pelvaro
