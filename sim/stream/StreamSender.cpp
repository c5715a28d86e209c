/*
 * Sends numbered data packets over UDP from a background thread and resends those the receiver has
 * not reported as received. Queueing calls only build datagrams and store them in packets_; the
 * thread started by open() alternates between reading acknowledgements and sending what is due
 * within the window. Callers and the thread share the queue, the latest report and the records
 * under mutex_, and each datagram read wakes the waiting calls through changed_. open() comes
 * first, and linkUp() tells streams apart best before anything is queued, since it compares an
 * acknowledgement with the number of packets queued.
 */
#include "sim/stream/StreamSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace sim {

namespace {

constexpr int kHeader = 24;
constexpr int kHelloSize = 64;
// Goes in the pair field of a unit's first packet; the second packet carries the first one's
// sequence there instead.
constexpr uint32_t kNoPair = 0xFFFFFFFF;

int64_t monoUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The seconds are widened before the multiplication so that it runs in 64 bits; 2 s and 500000
    // ns give 2000500.
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Each byte is widened to unsigned before its shift, since a byte promoted to int and shifted by
// 24 could reach the sign bit.
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool address(const std::string& host, int port, sockaddr_in* out) {
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = htons(uint16_t(port));
    // inet_pton takes only dotted IPv4 text, so a host name such as "localhost" fails here rather
    // than being looked up.
    return inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1;
}

// Returns a bound UDP socket that the caller must close, or -1 with nothing left open. Port 0 lets
// the system choose one.
int boundSocket(const std::string& host, int port) {
    sockaddr_in local{};
    if (!address(host, port, &local)) return -1;
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    if (bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        ::close(sock);
        return -1;
    }
    return sock;
}

} // namespace

StreamSender::StreamSender(Options options) : options_(std::move(options)), random_(options_.seed) {}

StreamSender::~StreamSender() {
    close();
}

bool StreamSender::open() {
    dataSocket_ = boundSocket(options_.sourceHost, 0);
    ackSocket_ = boundSocket(options_.sourceHost, options_.ackPort);
    if (dataSocket_ < 0 || ackSocket_ < 0) {
        // One of the two sockets may have opened, and close() skips the one that is -1.
        close();
        return false;
    }
    // With ackPort 0 the real port is known only after the bind, so it is read back from the
    // socket.
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    getsockname(ackSocket_, reinterpret_cast<sockaddr*>(&bound), &len);
    boundAckPort_ = ntohs(bound.sin_port);
    running_.store(true);
    thread_ = std::thread(&StreamSender::run, this);
    return true;
}

// The thread is joined before the sockets are closed because it polls and sends on them until its
// loop ends. A second call finds nothing to join or close, so the destructor may follow an
// explicit close().
void StreamSender::close() {
    running_.store(false);
    if (thread_.joinable()) thread_.join();
    if (dataSocket_ >= 0) ::close(dataSocket_);
    if (ackSocket_ >= 0) ::close(ackSocket_);
    dataSocket_ = ackSocket_ = -1;
}

// Called with the mutex held. The result of sendto is not looked at: a data packet that failed to
// leave counts as sent and is resent like a lost one.
void StreamSender::sendDatagram(const Bytes& datagram) {
    sockaddr_in phone{};
    address(options_.phoneHost, options_.phonePort, &phone);
    sendto(dataSocket_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&phone), sizeof phone);
}

void StreamSender::sendHello() {
    Bytes hello(kHelloSize, 0);
    hello[0] = 4;
    const std::string& text = options_.helloAddress.empty() ? options_.sourceHost : options_.helloAddress;
    // The address text has 16 bytes, 24 to 39, zero-filled after a shorter text; longer text is
    // cut so that it cannot run into the version at 40. Dotted IPv4 text has at most 15
    // characters, so a zero follows it.
    std::memcpy(&hello[24], text.data(), std::min<size_t>(text.size(), 16));
    hello[40] = options_.version[0];
    hello[41] = options_.version[1];
    hello[42] = options_.version[2];
    std::lock_guard<std::mutex> lock(mutex_);
    sendDatagram(hello);
}

// firstMissing can be at most the next unused sequence: with 10 packets queued (0 to 9), 10 means
// all arrived, while 500 must come from another stream.
bool StreamSender::ofThisStream(const StreamAck& ack) const {
    return ack.firstMissing <= nextSequence_;
}

bool StreamSender::linkUp(int timeoutMs) {
    // Only an acknowledgement of this stream links it: a receiver still open from an earlier stream
    // (the phone reopens its receiver a little after the box has started) keeps acknowledging on the
    // same port, with the progress of its own stream, and would never see this stream's hello.
    auto answered = [this] {
        return std::any_of(acks_.begin(), acks_.end(), [this](const StreamAck& ack) { return ofThisStream(ack); });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // sendHello() takes the mutex itself, so it has to run before the lock below.
        // Acknowledgements already recorded count too, and the deadline is checked only between
        // rounds, so the call can overrun it by up to one 100 ms wait.
        sendHello();
        std::unique_lock<std::mutex> lock(mutex_);
        if (changed_.wait_for(lock, std::chrono::milliseconds(100), answered)) return true;
    }
    return false;
}

void StreamSender::sendRaw(const Bytes& datagram) {
    std::lock_guard<std::mutex> lock(mutex_);
    sendDatagram(datagram);
}

void StreamSender::setScript(std::function<PacketFate(int32_t, int)> script) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
}

void StreamSender::setPaused(bool paused) {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = paused;
}

// Taking the sequence and storing the packet under one lock means the thread never sees a gap in
// packets_. The packet starts with zero attempts, which makes transmitDue() send it as soon as the
// window reaches it.
void StreamSender::queuePacket(const Bytes& payload, uint32_t pair) {
    Bytes datagram(kHeader + payload.size(), 0);
    std::lock_guard<std::mutex> lock(mutex_);
    const int32_t sequence = nextSequence_++;
    datagram[0] = 2;
    put32(&datagram[4], uint32_t(sequence));
    put32(&datagram[8], options_.burst);
    put32(&datagram[12], pair);
    put32(&datagram[16], uint32_t(payload.size()));
    std::copy(payload.begin(), payload.end(), datagram.begin() + kHeader);
    packets_[sequence].datagram = std::move(datagram);
}

void StreamSender::queueUnit(uint8_t type, const Bytes& content, uint8_t echo, int firstLength) {
    Bytes unit = content;
    unit.resize(content.size() + 12, 0);
    unit[content.size()] = echo;
    unit[content.size() + 8] = type;
    // The split counts the trailer as well: 2036 content bytes make a 2048-byte unit, halved into
    // 1024 and 1024. A firstLength beyond the unit is clamped, which leaves the second packet with
    // an empty payload.
    const size_t first =
        firstLength < 0 ? (unit.size() + 1) / 2 : std::min<size_t>(size_t(firstLength), unit.size());
    // Read before queueing so that the second packet can name the first. The lock is not kept
    // across these calls, so units must be queued from one thread at a time for the two packets to
    // stay adjacent.
    const int32_t firstSequence = nextSequence();
    queuePacket(Bytes(unit.begin(), unit.begin() + long(first)), kNoPair);
    queuePacket(Bytes(unit.begin() + long(first), unit.end()), uint32_t(firstSequence));
}

// With the default 2036, a 5001-byte stream becomes chunks of 2036, 2036 and 929 bytes, the last
// padded to 932. An empty stream queues nothing and returns 0. unitVideoBytes must be above zero
// or the loop would not advance. The echo byte carries on across calls and wraps from 255 to 0.
int StreamSender::queueVideo(const Bytes& stream) {
    int units = 0;
    const size_t step = size_t(options_.unitVideoBytes);
    for (size_t at = 0; at < stream.size(); at += step) {
        Bytes chunk(stream.begin() + long(at), stream.begin() + long(std::min(stream.size(), at + step)));
        chunk.resize((chunk.size() + 3) / 4 * 4, 0);
        queueUnit(0, chunk, unitCounter_++);
        ++units;
    }
    return units;
}

int32_t StreamSender::nextSequence() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nextSequence_;
}

StreamAck StreamSender::parseAck(const uint8_t* bytes, int length) {
    StreamAck ack;
    ack.raw.assign(bytes, bytes + length);
    // The fields read below end at byte 44; a shorter datagram keeps its raw bytes and leaves the
    // fields at zero.
    if (length < 44) return ack;
    ack.type = bytes[0];
    ack.flags = bytes[1];
    ack.counter = get32(bytes + 4);
    ack.bandwidth = get32(bytes + 8);
    ack.firstMissing = int32_t(get32(bytes + 12));
    ack.bitmapLength = get32(bytes + 16);
    ack.stamp = get32(bytes + 20);
    ack.echo = get32(bytes + 24);
    ack.word28 = get32(bytes + 28);
    ack.word32 = get32(bytes + 32);
    ack.bitmap = uint64_t(get32(bytes + 36)) | uint64_t(get32(bytes + 40)) << 32;
    return ack;
}

void StreamSender::readAcks() {
    uint8_t buffer[2048];
    for (;;) {
        // Drains all waiting datagrams without blocking; the error returned once the socket is
        // empty ends the loop.
        const ssize_t n = recv(ackSocket_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) return;
        StreamAck ack = parseAck(buffer, int(n));
        ack.receivedUs = monoUs();
        std::lock_guard<std::mutex> lock(mutex_);
        // A receiver still open from an earlier stream reports the whole of that stream as received:
        // taken for this stream's progress, it would retire this stream's packets up to there unsent.
        if (ack.type == 3 && n == 68 && ofThisStream(ack) &&
            (!haveReport_ || ack.firstMissing >= reportedFirstMissing_)) {
            haveReport_ = true;
            reportedFirstMissing_ = ack.firstMissing;
            reportedBitmap_ = ack.bitmap;
        }
        // Recorded even when it did not update the report, so tests can also see late, foreign or
        // odd-sized datagrams.
        acks_.push_back(std::move(ack));
        changed_.notify_all();
    }
}

PacketFate StreamSender::fateFor(int32_t sequence, int attempt) {
    // Runs with the mutex held, so a script must not call back into methods of this sender that
    // lock it.
    if (script_) return script_(sequence, attempt);
    // One draw is split into adjacent ranges: with loss 0.1, reorder 0.2 and duplicate 0.1, 0.05
    // drops, 0.25 holds, 0.35 duplicates and 0.5 sends plainly.
    const double u = std::uniform_real_distribution<double>(0, 1)(random_);
    if (u < options_.loss) return PacketFate::Drop;
    if (u < options_.loss + options_.reorder) return PacketFate::Hold;
    if (u < options_.loss + options_.reorder + options_.duplicate) return PacketFate::Duplicate;
    return PacketFate::Send;
}

void StreamSender::transmit(int32_t sequence, Packet& packet, int64_t nowUs) {
    const PacketFate fate = fateFor(sequence, packet.attempts);
    transmissions_.push_back(Transmission{sequence, packet.attempts, fate, nowUs});
    ++packet.attempts;
    // Set for a dropped packet too, so that it waits out the resend interval just as a packet lost
    // on the way would.
    packet.lastSentUs = nowUs;
    if (fate == PacketFate::Drop) return;
    // There is one holding slot. If packet 5 is held and 6 draws Hold as well, 6 goes out at once
    // and 5 follows it.
    if (fate == PacketFate::Hold && !holding_) {
        held_ = packet.datagram;
        holding_ = true;
        heldSinceUs_ = nowUs;
        return;
    }
    sendDatagram(packet.datagram);
    if (fate == PacketFate::Duplicate) sendDatagram(packet.datagram);
    if (holding_) {
        sendDatagram(held_);
        holding_ = false;
    }
}

void StreamSender::transmitDue(int64_t nowUs) {
    // The last packet of a burst may have no successor to release it, so it leaves after 5 ms,
    // even while paused.
    if (holding_ && nowUs - heldSinceUs_ > 5000) {
        sendDatagram(held_);
        holding_ = false;
    }
    if (paused_) return;
    const int64_t resendAfter = int64_t(options_.resendAfterMs) * 1000;
    for (auto it = packets_.begin(); it != packets_.end();) {
        const int32_t s = it->first;
        Packet& packet = it->second;
        // The map is ordered by sequence, so acknowledged packets come first and are dropped here
        // before the window is applied.
        if (haveReport_ && s < reportedFirstMissing_) {
            it = packets_.erase(it);
            continue;
        }
        // Before the first report the base is 0, so with the default window packets 0 to 63 may
        // leave unacknowledged.
        if (s >= reportedFirstMissing_ + options_.window) break;
        // The bitmap is indexed by sequence modulo 64, not by distance from the first missing:
        // with first missing 70, packet 75 is bit 11. The distance check keeps a packet 64 or more
        // ahead from reading another packet's bit.
        const bool reportedReceived =
            haveReport_ && s - reportedFirstMissing_ < 64 && (reportedBitmap_ >> (s % 64) & 1) != 0;
        if (packet.attempts == 0) {
            transmit(s, packet, nowUs);
        } else if (!reportedReceived && nowUs - packet.lastSentUs > resendAfter) {
            transmit(s, packet, nowUs);
        }
        ++it;
    }
}

void StreamSender::run() {
    while (running_.load()) {
        pollfd fd{ackSocket_, POLLIN, 0};
        // The 2 ms limit keeps resends and held packets on time when nothing arrives, and lets
        // close() end the loop soon.
        poll(&fd, 1, 2);
        // readAcks() locks the mutex for each datagram, so the lock for sending is taken only
        // afterwards.
        readAcks();
        std::lock_guard<std::mutex> lock(mutex_);
        transmitDue(monoUs());
    }
}

// Needs at least one accepted report, so with nothing queued it still waits for the receiver to
// speak.
bool StreamSender::waitAllAcked(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return haveReport_ && reportedFirstMissing_ >= nextSequence_; });
}

bool StreamSender::waitForAck(const std::function<bool(const StreamAck&)>& predicate, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // acks_ only grows, so this index stays valid between wake-ups and each datagram is tested
    // once, starting with those recorded before the call. The predicate runs with the mutex held.
    size_t checked = 0;
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (; checked < acks_.size(); ++checked) {
            if (predicate(acks_[checked])) return true;
        }
        return false;
    });
}

std::vector<StreamAck> StreamSender::acks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return acks_;
}

std::vector<Transmission> StreamSender::transmissions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return transmissions_;
}

} // namespace sim
