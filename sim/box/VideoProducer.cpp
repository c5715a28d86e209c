/*
 * Plays an H.264 stream to a phone on a timer and records what the phone sends and what it is
 * sent. The stream is cut into pictures once, at construction. A type 4 message, or with tcpFrames
 * an accepted connection, calls restart(), which picks an IDR picture and starts the timer; a tick
 * then goes through sendNextPicture() to sendDatagram() or sendFrame(). Socket callbacks, timer
 * and callers share the state under mutex_, which is not recursive, so the private helpers expect
 * it held and do not take it.
 */
#include "sim/box/VideoProducer.h"

#include <algorithm>
#include <utility>

#include "platform/core/Clock.h"
#include "platform/runtime/DispatchQueue.h"

namespace sim {

namespace {

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
void putBE32(platform::Data& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
// The header byte follows the four start-code bytes and its low five bits are the type, so 0x65
// gives 5; a unit with nothing after its start code gives -1.
int typeOf(const std::vector<uint8_t>& unit) { return unit.size() > 4 ? unit[4] & 0x1F : -1; }

// first_mb_in_slice: the first Exp-Golomb number after the header byte.
uint32_t firstMacroblock(const std::vector<uint8_t>& unit) {
    size_t bit = 5 * 8;
    auto next = [&]() -> uint32_t {
        if (bit >= unit.size() * 8) return 1;  // a unit cut short reads as a new picture
        const uint32_t b = (unit[bit / 8] >> (7 - bit % 8)) & 1;
        ++bit;
        return b;
    };
    // Counts the zeros before the first 1 bit and consumes that 1 as well; as many value bits
    // follow as there were zeros.
    int zeros = 0;
    while (next() == 0 && zeros < 32) ++zeros;
    uint32_t value = 0;
    for (int i = 0; i < zeros; ++i) value = (value << 1) | next();
    // For the bits 00101: two zeros, then 01 read as 1, so (4 - 1) + 1 = 4. A lone 1 bit gives 0,
    // the start of a picture.
    return (1u << zeros) - 1 + value;
}

}  // namespace

std::vector<VideoProducer::Picture> VideoProducer::picturesOf(const std::vector<uint8_t>& stream) {
    std::vector<size_t> starts;
    // Bytes before the first start code are left out, and a start code counts only with at least
    // one byte after it.
    for (size_t i = 0; i + 4 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1) starts.push_back(i);
    std::vector<Picture> pictures;
    Picture current;
    bool hasSlices = false;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        std::vector<uint8_t> unit(stream.begin() + static_cast<ptrdiff_t>(starts[k]),
                                  stream.begin() + static_cast<ptrdiff_t>(end));
        const int type = typeOf(unit);
        const bool slice = type >= 1 && type <= 5;
        // Once a picture has a slice, it ends at the next unit that is not a slice or at a slice
        // starting at macroblock 0. Types 7, 8, 5, 1 give two pictures if the last slice starts at
        // macroblock 0, and one if it starts at 40.
        if (hasSlices && (!slice || firstMacroblock(unit) == 0)) {
            pictures.push_back(std::move(current));
            current = Picture{};
            hasSlices = false;
        }
        if (slice) {
            hasSlices = true;
            current.idr = current.idr || type == 5;
        }
        current.units.push_back(std::move(unit));
    }
    // Trailing units with no slice after them are discarded, so each returned picture holds at
    // least one slice.
    if (hasSlices) pictures.push_back(std::move(current));
    return pictures;
}

// options_ must stay declared before pictures_: members are built in that order, and picturesOf()
// reads the stream already moved into options_.
VideoProducer::VideoProducer(VideoProducerOptions options)
    : options_(std::move(options)), pictures_(picturesOf(options_.stream)) {}

// The sockets and the timer are given weak_from_this(), which works only for an object owned by a
// shared_ptr; make_shared cannot reach the private constructor, hence the plain new.
std::shared_ptr<VideoProducer> VideoProducer::create(VideoProducerOptions options) {
    return std::shared_ptr<VideoProducer>(new VideoProducer(std::move(options)));
}

bool VideoProducer::openControl(platform::Error* error) {
    auto listener = platform::TcpSocket::create(weak_from_this(), box_->queue());
    if (!listener->acceptOnPort(controlPort_, box_->profile().host, error)) return false;
    // Keeps the port really bound, so when setScript() reopens the listener after a refusal it
    // asks for the same port, even if the options said 0.
    controlPort_ = listener->localPort();
    listener_ = std::move(listener);
    return true;
}

bool VideoProducer::start(const std::shared_ptr<BoxContext>& box, platform::Error* error) {
    std::lock_guard lock(mutex_);
    box_ = box;
    controlPort_ = options_.controlPort;
    if (!script_.refuseControl && !openControl(error)) return false;
    auto heartbeat = platform::UdpSocket::create(weak_from_this(), box->queue());
    if (!heartbeat->bindToPort(options_.heartbeatPort, box->profile().host, error) ||
        !heartbeat->beginReceiving(error)) {
        // A failed start closes the listener too, because the box does not call stop() on a part
        // that did not start.
        heartbeat->close();
        if (listener_) listener_->disconnect();
        listener_.reset();
        return false;
    }
    heartbeatPort_ = heartbeat->localPort();
    heartbeatSocket_ = std::move(heartbeat);
    box->log("[video] control on TCP " + std::to_string(controlPort_) + ", heartbeats on UDP " +
             std::to_string(heartbeatPort_) + ", " + std::to_string(pictures_.size()) + " pictures");
    return true;
}

void VideoProducer::stop() {
    std::lock_guard lock(mutex_);
    if (timer_) timer_->cancel();
    timer_.reset();
    for (auto& c : connections_) {
        // The delegate goes first, so the producer no longer hears of closes it makes itself; the
        // entries are cleared below instead. The recorded messages and datagrams stay readable
        // after stop().
        c.socket->setDelegate({});
        c.socket->disconnect();
    }
    connections_.clear();
    for (auto* socket : {&heartbeatSocket_, &videoSocket_}) {
        if (*socket) {
            (*socket)->setDelegate({});
            (*socket)->close();
            socket->reset();
        }
    }
    if (listener_) {
        listener_->setDelegate({});
        listener_->disconnect();
        listener_.reset();
    }
}

uint16_t VideoProducer::controlPort() const {
    std::lock_guard lock(mutex_);
    return controlPort_;
}
uint16_t VideoProducer::heartbeatPort() const {
    std::lock_guard lock(mutex_);
    return heartbeatPort_;
}

void VideoProducer::setScript(VideoScript script) {
    std::lock_guard lock(mutex_);
    const bool refuse = script.refuseControl;
    script_ = std::move(script);
    // Only the listener closes; control connections already accepted are left alone.
    if (refuse && listener_) {
        listener_->setDelegate({});
        listener_->disconnect();
        listener_.reset();
    } else if (!refuse && !listener_ && box_) {
        // A failed bind is not reported here: listener_ stays empty and the next script that
        // allows control tries again.
        openControl(nullptr);
    }
}

void VideoProducer::dropControlConnections() {
    std::lock_guard lock(mutex_);
    // The delegates stay set, so entries are removed in socketDidDisconnect, not in this loop.
    for (auto& c : connections_) c.socket->disconnect();
}

std::vector<VideoControlMessage> VideoProducer::controlMessages() const {
    std::lock_guard lock(mutex_);
    return control_;
}
std::vector<VideoControlMessage> VideoProducer::heartbeats() const {
    std::lock_guard lock(mutex_);
    return heartbeats_;
}
size_t VideoProducer::countControl(uint32_t type) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& m : control_) n += m.type == type;
    return n;
}
size_t VideoProducer::sequenceErrors() const {
    std::lock_guard lock(mutex_);
    return sequenceErrors_;
}
std::vector<VideoDatagram> VideoProducer::sentDatagrams() const {
    std::lock_guard lock(mutex_);
    return sent_;
}
size_t VideoProducer::connectionsAccepted() const {
    std::lock_guard lock(mutex_);
    return connectionCount_;
}
uint16_t VideoProducer::streamPort() const {
    std::lock_guard lock(mutex_);
    return streamPort_;
}
uint32_t VideoProducer::lastVideoSequence() const {
    std::lock_guard lock(mutex_);
    return videoSequence_;
}
size_t VideoProducer::picturesSent() const {
    std::lock_guard lock(mutex_);
    return picturesSent_;
}

void VideoProducer::socketDidAcceptNewSocket(platform::TcpSocket&, std::shared_ptr<platform::TcpSocket> peer) {
    std::lock_guard lock(mutex_);
    if (script_.refuseControl) {
        peer->setDelegate({});
        peer->disconnect();
        return;
    }
    peer->readData(-1, 0);
    connections_.push_back(Connection{peer, ++connectionCount_, {}, 0});
    if (box_) box_->log("[video] control connection " + std::to_string(connectionCount_) + " from " +
                        peer->connectedHost());
    if (options_.tcpFrames) {
        // In this mode the connection itself starts the stream, without a type 4 message. The
        // newest connection gets the frames, and the port can be 0 because sendFrame() does not
        // use it.
        frameConnection_ = peer;
        restart(peer->connectedHost(), 0);
    }
}

void VideoProducer::socketDidReadData(platform::TcpSocket& socket, const platform::Data& data, long) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(connections_.begin(), connections_.end(),
                           [&](const Connection& c) { return c.socket.get() == &socket; });
    if (it == connections_.end()) return;
    it->buffer.insert(it->buffer.end(), data.begin(), data.end());
    size_t at = 0;
    // TCP keeps no message boundaries, so bytes gather in the connection's buffer and are taken
    // off 16 at a time: 20 bytes give one message and leave 4 for the next read.
    for (; it->buffer.size() - at >= 16; at += 16) {
        const uint8_t* p = it->buffer.data() + at;
        VideoControlMessage m{be32(p), be32(p + 4), be32(p + 8), be32(p + 12), platform::Clock::uptime(), it->number};
        if (m.sequence != it->nextSequence) ++sequenceErrors_;
        // Counting goes on from the number received, so a gap is one error: 0, 1, 5, 6 counts
        // once, at 5.
        it->nextSequence = m.sequence + 1;
        control_.push_back(m);
        if (box_ && box_->verbose())
            box_->log("[video] control type " + std::to_string(m.type) + " seq " + std::to_string(m.sequence) +
                      " argument " + std::to_string(m.argument));
        if (m.type == 4) {
            if (box_) box_->log("[video] restart towards port " + std::to_string(m.argument));
            restart(socket.connectedHost(), static_cast<uint16_t>(m.argument));
        }
    }
    it->buffer.erase(it->buffer.begin(), it->buffer.begin() + static_cast<ptrdiff_t>(at));
    socket.readData(-1, 0);
}

void VideoProducer::socketDidDisconnect(platform::TcpSocket& socket, const std::optional<platform::Error>&) {
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [&](const Connection& c) { return c.socket.get() == &socket; });
}

void VideoProducer::udpSocketDidReceiveData(platform::UdpSocket&, const platform::Data& data,
                                            const platform::SocketAddress&) {
    // A datagram must hold a whole message; shorter ones are ignored, as are bytes past the first
    // 16.
    if (data.size() < 16) return;
    std::lock_guard lock(mutex_);
    const uint8_t* p = data.data();
    VideoControlMessage m{be32(p), be32(p + 4), be32(p + 8), be32(p + 12), platform::Clock::uptime(), 0};
    // The phone starts again from 0 with every new socket.
    if (m.sequence != udpNextSequence_ && m.sequence != 0) ++sequenceErrors_;
    udpNextSequence_ = m.sequence + 1;
    heartbeats_.push_back(m);
}

// Called with the lock held.
void VideoProducer::restart(const std::string& host, uint16_t port) {
    if (pictures_.empty() || !box_) return;
    streamHost_ = host;
    streamPort_ = port;
    // From the nearest IDR picture at or after the current position.
    size_t idr = next_ % pictures_.size();
    // With 5 pictures, next_ at 3 and the only IDR at 0, the search goes 3, 4, 0. Without an IDR,
    // n ends it after one round, back where it began.
    for (size_t n = 0; n < pictures_.size() && !pictures_[idr].idr; ++n) idr = (idr + 1) % pictures_.size();
    next_ = idr;
    // The old timer must go, or two would send at once. The video sequence and datagram id are not
    // reset, so numbering runs on across restarts.
    if (timer_) timer_->cancel();
    // A weak pointer, so that the timer does not keep the producer alive.
    std::weak_ptr<VideoProducer> weak = weak_from_this();
    timer_ = platform::DispatchTimer::start(box_->queue(), 0, 1.0 / options_.frameRate, [weak] {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            self->sendNextPicture();
        }
    });
}

std::shared_ptr<platform::UdpSocket> VideoProducer::senderSocket() {
    const std::string host = script_.senderHost.empty() ? box_->profile().host : script_.senderHost;
    // The socket is reused while the host stays the same. After a failed bind it is dropped, so
    // the next datagram tries again.
    if (!videoSocket_ || videoSocketHost_ != host) {
        if (videoSocket_) videoSocket_->close();
        videoSocket_ = platform::UdpSocket::create({}, box_->queue());
        if (!videoSocket_->bindToPort(0, host)) {
            box_->log("[video] cannot send from " + host);
            videoSocket_.reset();
            return nullptr;
        }
        videoSocketHost_ = host;
    }
    return videoSocket_;
}

// Called with the lock held.
void VideoProducer::sendNextPicture() {
    if (pictures_.empty()) return;
    if (next_ >= pictures_.size()) {
        if (!options_.loop) {
            if (timer_) timer_->cancel();
            return;
        }
        next_ = 0;
    }
    // The timer keeps ticking and next_ stays put, so a later script without the stall resumes at
    // the following picture.
    if (script_.stallAfter && videoSequence_ >= *script_.stallAfter) return;
    std::vector<std::pair<size_t, uint32_t>> order{{next_, ++videoSequence_}};
    ++next_;
    // If 3 is to be swapped, this tick also takes the next picture as 4 and sends 4 before 3. The
    // last picture of the stream has no follower and is not swapped.
    if (script_.swapSequences.count(order[0].second) && next_ < pictures_.size()) {
        order.insert(order.begin(), {next_, ++videoSequence_});
        ++next_;
    }
    for (const auto& [index, sequence] : order) {
        // A dropped picture has already used its sequence, so the phone sees a gap: dropping 2
        // leaves 1, 3.
        if (script_.dropSequences.count(sequence)) continue;
        const Picture& picture = pictures_[index];
        ++picturesSent_;
        if (options_.tcpFrames) {
            sendFrame(picture);
            continue;
        }
        std::vector<const std::vector<uint8_t>*> parameterSets;
        for (const auto& unit : picture.units) {
            const int type = typeOf(unit);
            // Parameter sets wait for the next other unit and leave together before it: types 7,
            // 8, 5 make two datagrams, 7 with 8 and then 5, under the same video sequence.
            if (type == 7 || type == 8) {
                parameterSets.push_back(&unit);
                continue;
            }
            if (!parameterSets.empty()) sendDatagram(std::exchange(parameterSets, {}), sequence);
            sendDatagram({&unit}, sequence);
        }
        if (!parameterSets.empty()) sendDatagram(parameterSets, sequence);
    }
}

void VideoProducer::sendDatagram(const std::vector<const std::vector<uint8_t>*>& units, uint32_t videoSequence) {
    auto socket = senderSocket();
    // Leaves before an id is taken, so datagrams that cannot be sent make no gap in the ids.
    if (!socket || streamPort_ == 0) return;
    size_t payload = 0;
    for (const auto* unit : units) payload += unit->size();
    const uint32_t identifier = ++datagramId_;
    // Testing for zero first also avoids a remainder by zero; a value of 3 marks datagrams 3, 6,
    // 9.
    const bool ack = options_.acknowledgeEvery && identifier % options_.acknowledgeEvery == 0;
    platform::Data datagram;
    datagram.reserve(40 + payload);
    putBE32(datagram, identifier);
    putBE32(datagram, static_cast<uint32_t>(40 + payload));
    putBE32(datagram, ack ? 1 : 0);
    // Pads the 12 bytes written so far to offset 32; the video sequence and a zero word then
    // complete the 40 bytes.
    datagram.resize(32, 0);
    putBE32(datagram, videoSequence);
    putBE32(datagram, 0);
    VideoDatagram record{platform::Clock::uptime(), identifier, videoSequence, ack, {}, 0};
    for (const auto* unit : units) {
        datagram.insert(datagram.end(), unit->begin(), unit->end());
        record.unitTypes.push_back(typeOf(*unit));
    }
    // Cut after the header is written, so the header still states the full length: 1000 payload
    // bytes cut by 5 state 1040 and leave as 1035. The min keeps the size from wrapping below
    // zero.
    if (script_.shortenBy) datagram.resize(datagram.size() - std::min(script_.shortenBy, datagram.size()));
    record.size = datagram.size();
    sent_.push_back(record);
    socket->sendData(std::move(datagram), streamHost_, streamPort_, -1, 0);
}

void VideoProducer::sendFrame(const Picture& picture) {
    auto connection = frameConnection_.lock();
    if (!connection) return;
    // u32 length of the whole frame, then the first unit without its start code, then the others.
    platform::Data frame(4, 0);
    for (size_t i = 0; i < picture.units.size(); ++i)
        frame.insert(frame.end(), picture.units[i].begin() + (i == 0 ? 4 : 0), picture.units[i].end());
    // The length counts its own four bytes: units of 10 and 20 bytes give 4 + 6 + 20 = 30, stored
    // as 00 00 00 1E.
    const auto length = static_cast<uint32_t>(frame.size());
    for (int k = 0; k < 4; ++k) frame[static_cast<size_t>(k)] = static_cast<uint8_t>(length >> (24 - 8 * k));
    sent_.push_back(VideoDatagram{platform::Clock::uptime(), 0, videoSequence_, false, {}, frame.size()});
    connection->writeData(std::move(frame), -1, 0);
}

}  // namespace sim
