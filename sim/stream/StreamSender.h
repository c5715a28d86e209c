#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

// The simulated box's stream sender: links up with the phone's stream port with a hello, sends
// stream units as pairs of little-endian data packets, reads the 68-byte acknowledgements on its
// own port, and resends what they report missing. Packets can be dropped, duplicated and reordered,
// at random or by script. Everything sent and received is recorded for tests.
namespace sim {

using Bytes = std::vector<uint8_t>;

struct StreamAck {
    uint8_t type = 0;           // 3 ACK, 5 link ack
    uint8_t flags = 0;
    uint32_t counter = 0;
    uint32_t bandwidth = 0;
    int32_t firstMissing = 0;
    uint32_t bitmapLength = 0;
    uint32_t stamp = 0;
    uint32_t echo = 0;
    uint32_t word28 = 0;
    uint32_t word32 = 0;
    uint64_t bitmap = 0;
    Bytes raw;                  // the datagram as received (any size)
    int64_t receivedUs = 0;     // monotonic time of arrival
};

enum class PacketFate {
    Send,
    Drop,        // this transmission is lost
    Duplicate,   // sent twice
    Hold,        // sent after the next transmission (reordered)
};

struct Transmission {
    int32_t sequence;
    int attempt;     // 0 for the first transmission, then one more per resend
    PacketFate fate;
    int64_t sentUs;  // monotonic time (CLOCK_MONOTONIC) the transmission was made
};

class StreamSender {
public:
    struct Options {
        std::string phoneHost = "127.0.0.1";
        int phonePort = 10000;
        int ackPort = 10001;              // 0 picks a free port (see ackPort())
        std::string sourceHost = "127.0.0.1";   // address the datagrams leave from
        std::string helloAddress;         // address text of the hello; empty: sourceHost
        uint8_t version[3] = {1, 1, 25};
        uint32_t burst = 0;               // burst field of every data packet (0 asks for an ACK)
        double loss = 0;                  // random fates, applied to every transmission
        double reorder = 0;
        double duplicate = 0;
        uint64_t seed = 1;
        int resendAfterMs = 20;           // a packet reported missing is resent at most this often
        int window = 64;                  // packets in flight beyond the reported first missing
        int unitVideoBytes = 2036;        // video bytes per unit in queueVideo (a multiple of 4)
    };

    explicit StreamSender(Options options);
    ~StreamSender();
    StreamSender(const StreamSender&) = delete;
    StreamSender& operator=(const StreamSender&) = delete;

    // Opens the sockets and starts the sending thread. False when a socket cannot be set up.
    bool open();
    void close();
    int ackPort() const { return boundAckPort_; }

    // One hello now.
    void sendHello();
    // Hellos every 100 ms until a receiver acknowledges this stream (an acknowledgement of
    // nothing beyond what was sent); false after timeoutMs.
    bool linkUp(int timeoutMs);

    // Any bytes to the phone's stream port from the sender's socket.
    void sendRaw(const Bytes& datagram);

    // A fate per transmission, replacing the random one while set.
    void setScript(std::function<PacketFate(int32_t sequence, int attempt)> script);
    // Stops and resumes new transmissions (resends included) without losing queued packets.
    void setPaused(bool paused);

    // A stream unit: content followed by the 12-byte trailer (echo byte, type), carried by two
    // packets; firstLength picks the split (-1: half, rounded up).
    void queueUnit(uint8_t type, const Bytes& content, uint8_t echo, int firstLength = -1);
    // A video stream cut into type-0 units of options.unitVideoBytes, the last one zero-padded to a
    // multiple of 4. The echo byte counts units. Returns the units queued.
    int queueVideo(const Bytes& stream);
    // One data packet with explicit fields, queued like the others (its sequence is the next).
    void queuePacket(const Bytes& payload, uint32_t pair);

    // Waits until the phone reports every queued packet received (first missing past the last).
    bool waitAllAcked(int timeoutMs);
    // Waits until some received datagram satisfies the predicate.
    bool waitForAck(const std::function<bool(const StreamAck&)>& predicate, int timeoutMs);

    std::vector<StreamAck> acks() const;
    std::vector<Transmission> transmissions() const;
    int32_t nextSequence() const;

    static StreamAck parseAck(const uint8_t* bytes, int length);

private:
    struct Packet {
        Bytes datagram;
        int attempts = 0;
        int64_t lastSentUs = -1;
    };

    void run();
    void readAcks();
    void transmitDue(int64_t nowUs);
    void transmit(int32_t sequence, Packet& packet, int64_t nowUs);
    void sendDatagram(const Bytes& datagram);
    PacketFate fateFor(int32_t sequence, int attempt);
    // Whether an acknowledgement can be of this stream: it reports nothing beyond what was sent
    // (with the mutex held).
    bool ofThisStream(const StreamAck& ack) const;

    Options options_;
    int dataSocket_ = -1;
    int ackSocket_ = -1;
    int boundAckPort_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int32_t, Packet> packets_;   // unacknowledged, by sequence
    int32_t nextSequence_ = 0;
    int32_t reportedFirstMissing_ = 0;
    uint64_t reportedBitmap_ = 0;
    bool haveReport_ = false;
    std::vector<StreamAck> acks_;
    std::vector<Transmission> transmissions_;
    std::function<PacketFate(int32_t, int)> script_;
    bool paused_ = false;
    Bytes held_;
    bool holding_ = false;
    int64_t heldSinceUs_ = 0;
    std::mt19937_64 random_;
    uint8_t unitCounter_ = 0;

    std::atomic<bool> running_{false};
    std::thread thread_;
};

} // namespace sim
