/*
 * Accepts TCP connections, cuts what they send into 4-byte beats and keeps a history of both. Data
 * flows from the accept callback, which creates a Peer, to the read callback, which appends beats
 * and starts a RemoteStreamFeeder on the first one. The feeder is stopped by a disconnect, by
 * silence or by stop(). The peer map, the histories, the faults and the stream source share
 * mutex_, and connection ids start at 1, so id - 1 indexes connections_, whose entries are not
 * removed.
 */
#include "sim/box/RemoteDisplayListener.h"

#include "platform/core/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchTimer.h"
#include "sim/box/RemoteStreamFeeder.h"

namespace sim {

namespace {
constexpr size_t kBeatBytes = 4;
constexpr double kSilenceCheck = 0.5;
}  // namespace

RemoteDisplayListener::RemoteDisplayListener(uint16_t port) : requestedPort_(port) {}

RemoteDisplayListener::~RemoteDisplayListener() { stop(); }

bool RemoteDisplayListener::start(const std::shared_ptr<BoxContext>& box, platform::Error* error) {
    // Set before the listener exists, because the socket callbacks use box_ without checking it.
    box_ = box;
    auto self = shared_from_this();
    // The socket gets the listener as a weak delegate, and shared_from_this() requires this object
    // to be owned by a shared_ptr already.
    listener_ = platform::TcpSocket::create(std::weak_ptr<platform::TcpSocketDelegate>(self), box->queue());
    if (!listener_->acceptOnPort(requestedPort_, box->profile().host, error)) {
        listener_.reset();
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        port_ = listener_->localPort();
    }
    std::weak_ptr<RemoteDisplayListener> weak = self;
    silenceTimer_ = platform::DispatchTimer::start(box->queue(), kSilenceCheck, kSilenceCheck, self,
                                                   [](RemoteDisplayListener& l) { l.checkSilence(); });
    box->log("remote display: listening on " + box->profile().host + ":" + std::to_string(port()));
    return true;
}

void RemoteDisplayListener::stop() {
    // New work is cut off first: the timer, then the accepting socket, then the peers. Feeders are
    // collected under the lock and stopped after it, since each stop waits for a thread to finish.
    if (silenceTimer_) silenceTimer_->cancel();
    silenceTimer_.reset();
    if (listener_) {
        listener_->setDelegate({});
        listener_->disconnect();
        listener_.reset();
    }
    std::vector<std::shared_ptr<RemoteStreamFeeder>> feeders;
    {
        std::lock_guard lock(mutex_);
        for (auto& [socket, peer] : peers_) {
            peer.socket->setDelegate({});
            peer.socket->disconnect();
            if (peer.feeder) feeders.push_back(peer.feeder);
        }
        peers_.clear();
    }
    for (auto& f : feeders) f->stop();
}

uint16_t RemoteDisplayListener::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

void RemoteDisplayListener::setFaults(Faults faults) {
    std::lock_guard lock(mutex_);
    faults_ = std::move(faults);
}

void RemoteDisplayListener::setStream(std::shared_ptr<const RemoteStreamSource> source) {
    std::lock_guard lock(mutex_);
    source_ = std::move(source);
}

std::vector<RemoteDisplayConnection> RemoteDisplayListener::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

std::vector<RemoteDisplayBeat> RemoteDisplayListener::beats() const {
    std::lock_guard lock(mutex_);
    return beats_;
}

size_t RemoteDisplayListener::beatCount(int connection) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& b : beats_) n += (connection == 0 || b.connection == connection) ? 1 : 0;
    return n;
}

size_t RemoteDisplayListener::invalidBeatCount() const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& b : beats_) n += b.valid ? 0 : 1;
    return n;
}

int RemoteDisplayListener::streamsStarted() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::shared_ptr<RemoteStreamFeeder> RemoteDisplayListener::latestFeeder() const {
    std::lock_guard lock(mutex_);
    return latestFeeder_;
}

void RemoteDisplayListener::socketDidAcceptNewSocket(platform::TcpSocket&, std::shared_ptr<platform::TcpSocket> peer) {
    Faults faults;
    int id = 0;
    {
        std::lock_guard lock(mutex_);
        faults = faults_;
        // The history keeps closed connections too, so size plus one gives an id not used before.
        id = int(connections_.size()) + 1;
        RemoteDisplayConnection c;
        c.id = id;
        c.peerHost = peer->connectedHost();
        c.peerPort = peer->connectedPort();
        c.acceptedAt = platform::Clock::uptime();
        connections_.push_back(c);
        // The map is keyed by the raw socket address, which stays valid because the Peer owns the
        // socket. The accept time stands in for the last beat until one arrives.
        peers_[peer.get()] = Peer{peer, id, {}, c.acceptedAt, nullptr};
    }
    box_->log("remote display: connection " + std::to_string(id) + " from " + peer->connectedHost() + ":" +
              std::to_string(peer->connectedPort()));
    if (faults.refuse) {
        std::lock_guard lock(mutex_);
        // A refused connection still has its entry in connections_, with a closing time, and no
        // read is requested for it.
        closePeer(peers_[peer.get()], "refused");
        return;
    }
    if (!faults.junk.empty()) peer->writeData(platform::Data(faults.junk.begin(), faults.junk.end()), -1, 0);
    peer->readData(-1, 0);
}

void RemoteDisplayListener::socketDidReadData(platform::TcpSocket& socket, const platform::Data& data, long tag) {
    std::shared_ptr<RemoteStreamFeeder> startFeeder;
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex_);
        auto it = peers_.find(&socket);
        if (it == peers_.end()) return;
        Peer& peer = it->second;
        // TCP keeps no message boundaries, so bytes are gathered per peer. Reads of 3 and then 5
        // bytes give no beat at first, then two beats at once, both with the second read's arrival
        // time.
        peer.pending.insert(peer.pending.end(), data.begin(), data.end());
        const double now = platform::Clock::uptime();
        size_t used = 0;
        while (peer.pending.size() - used >= kBeatBytes) {
            RemoteDisplayBeat beat;
            beat.connection = peer.id;
            beat.arrival = now;
            for (size_t i = 0; i < kBeatBytes; ++i) beat.bytes[i] = peer.pending[used + i];
            beat.valid = beat.bytes[0] == 0 && beat.bytes[1] == 0 && beat.bytes[2] == 0 && beat.bytes[3] == 3;
            used += kBeatBytes;
            beats_.push_back(beat);
            // An invalid beat counts like a valid one here: it resets the silence clock and can
            // start the stream.
            peer.lastBeat = now;
            auto& record = connections_[size_t(peer.id) - 1];
            ++record.beats;
            lines.push_back("remote display: beat " + std::to_string(record.beats) + " on connection " +
                            std::to_string(peer.id) + (beat.valid ? "" : " (not 00 00 00 03)"));
            // Only the first beat is considered, so a source set later does not reach a connection
            // that has already sent one, and a stream stopped for silence is not started again by
            // later beats.
            if (record.beats == 1 && source_ && !peer.feeder) {
                peer.feeder = std::make_shared<RemoteStreamFeeder>(source_, record.peerHost, box_->profile().host);
                record.streamStarted = true;
                startFeeder = peer.feeder;
                latestFeeder_ = peer.feeder;
                ++streams_;
            }
        }
        peer.pending.erase(peer.pending.begin(), peer.pending.begin() + long(used));
        const int limit = faults_.closeAfterBeats;
        // The limit is tested after the whole read has been cut up. With a limit of 2, a single
        // read of 12 bytes records three beats before the connection closes.
        if (limit > 0 && connections_[size_t(peer.id) - 1].beats >= limit) {
            for (const auto& l : lines) box_->log(l);
            closePeer(peer, "closed after its beats");
            return;
        }
    }
    for (const auto& l : lines) box_->log(l);
    if (startFeeder) {
        // Started outside the lock, so opening the sender does not block the other users of
        // mutex_.
        box_->log(startFeeder->start() ? "remote display: stream started" : "remote display: stream failed to open");
    }
    // Each read callback asks for the next read; without this the connection would deliver no more
    // beats.
    socket.readData(-1, tag);
}

void RemoteDisplayListener::socketDidDisconnect(platform::TcpSocket& socket, const std::optional<platform::Error>&) {
    std::shared_ptr<RemoteStreamFeeder> feeder;
    int id = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = peers_.find(&socket);
        // Peers closed by the box have already left the map, so only a close from the other end
        // gets past this check.
        if (it == peers_.end()) return;
        id = it->second.id;
        feeder = it->second.feeder;
        connections_[size_t(id) - 1].closedAt = platform::Clock::uptime();
        peers_.erase(it);
    }
    box_->log("remote display: connection " + std::to_string(id) + " closed by the phone");
    if (feeder) feeder->stop();
}

// With the mutex held.
void RemoteDisplayListener::closePeer(Peer& peer, const char* why) {
    connections_[size_t(peer.id) - 1].closedAt = platform::Clock::uptime();
    box_->log("remote display: connection " + std::to_string(peer.id) + " " + why);
    peer.socket->setDelegate({});
    peer.socket->disconnect();
    // The erase below destroys the Peer that the reference points to, so the feeder is copied out
    // first and peer must not be used afterwards.
    auto feeder = peer.feeder;
    peers_.erase(peer.socket.get());
    // Stopping joins the feeder's thread, which never takes this mutex.
    if (feeder) feeder->stop();
}

void RemoteDisplayListener::checkSilence() {
    std::vector<std::shared_ptr<RemoteStreamFeeder>> silent;
    {
        std::lock_guard lock(mutex_);
        const double now = platform::Clock::uptime();
        for (auto& [socket, peer] : peers_) {
            // running() skips feeders that are not started yet and those already stopped, which
            // would otherwise be stopped again at every tick. With a check each half second, a
            // last beat at 10.0 s ends the stream between 13.0 and about 13.5 s.
            if (peer.feeder && peer.feeder->running() && now - peer.lastBeat >= kStreamStopSilence)
                silent.push_back(peer.feeder);
        }
    }
    // The copied pointers keep the feeders alive here even if their peers are removed meanwhile.
    for (auto& f : silent) {
        box_->log("remote display: no beat for 3 s, stream stopped");
        f->stop();
    }
}

}  // namespace sim
