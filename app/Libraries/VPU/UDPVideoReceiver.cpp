/*
 * Receives H.264 video from the box as UDP datagrams and steers the stream over a TCP control
 * connection. Once TCP connects, a repeated restart message tells the box the local UDP port,
 * until the first parameter-set datagram stops it. Datagrams are checked for sender, size and
 * sequence gaps, then delivered as NAL units made over their own buffer. Heartbeats on the socket
 * queue also watch for stalls and re-create both sockets, while socket callbacks use the delegate
 * queue; sockets, timers and state_ are therefore each guarded by a lock.
 */
#include "app/Libraries/VPU/UDPVideoReceiver.h"

#include <utility>

#include "app/Libraries/H264Decoder/VideoFrame.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Libraries/Settings/AppSettings.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Remote/RemoteNotifications.h"
#include "platform/core/Clock.h"
#include "platform/runtime/NotificationCenter.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using platform::Data;

namespace {

constexpr double kConnectTimeout = 2.0;
constexpr double kRestartInterval = 5.0;
constexpr double kTCPHeartbeatInterval = 30.0;
// Seconds without a datagram from the box. The flush limit has to stay below the re-create limit,
// or the box would not be asked for a flush before the sockets are replaced.
constexpr double kStallFlush = 4.0;
constexpr double kStallRecreate = 6.0;
constexpr double kSocketRetryDelay = 1.0;
// Write tags tell the completions apart; only the restart tag leads to an action in
// socketDidWriteData.
constexpr long kTagRestart = 1, kTagAcknowledgement = 2, kTagHeartbeat = 3;

uint32_t readBE32(const uint8_t* p) {
    // Each byte is widened to uint32_t before the shift: as a plain int, 0x80 shifted by 24 would
    // not fit. The bytes 00 00 01 02 give 258.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

std::string errorText(const std::optional<platform::Error>& error) {
    return error ? error->localizedDescription() : "(null)";
}

}  // namespace

// Four big-endian words, 16 bytes in all, and the constant second word equals that size. An
// argument of 5000 (0x1388) ends the message with 00 00 13 88.
Data VPUControlMessage::data() const {
    Data out;
    out.reserve(16);
    for (uint32_t word : {sequence, 16u, type, argument})
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(word >> shift));
    return out;
}

// Reads up to byte 35, so the caller must have checked the size first, as parseData does. Bytes 12
// to 31 are skipped.
VPUDatagramHeader VPUDatagramHeader::read(const uint8_t* bytes) {
    VPUDatagramHeader h;
    h.identifier = readBE32(bytes);
    h.totalLength = readBE32(bytes + 4);
    h.acknowledgement = readBE32(bytes + 8);
    h.videoSequence = readBE32(bytes + 32);
    return h;
}

UDPVideoReceiver::UDPVideoReceiver() {
    auto high = platform::DispatchQueue::global(platform::DispatchQueue::Priority::High);
    socketQueue_ = platform::DispatchQueue::create(kSocketQueueLabel, platform::DispatchQueue::Attributes::Serial, high);
    delegateQueue_ =
        platform::DispatchQueue::create(kDelegateQueueLabel, platform::DispatchQueue::Attributes::Serial, high);
    // The stall clock starts now; left at zero, the first check could take the system's uptime for
    // a stall.
    lastFrameTime_ = platform::Clock::uptime();
}

std::shared_ptr<UDPVideoReceiver> UDPVideoReceiver::create() {
    std::shared_ptr<UDPVideoReceiver> receiver(new UDPVideoReceiver);
    // The sockets and the timer need weak_from_this() and shared_from_this(), which work only once
    // a shared_ptr owns the receiver. That is why the constructor leaves them to this function.
    receiver->reInitSocket();
    receiver->startHeartbeatTimer();
    return receiver;
}

UDPVideoReceiver::~UDPVideoReceiver() {
    {
        std::lock_guard lock(socketMutex_);
        if (tcpSocket_) {
            // Without a delegate, a deliberate close is not reported back to a receiver that is
            // going away.
            tcpSocket_->setDelegate({});
            tcpSocket_->disconnect();
        }
        if (udpSocket_ && !udpSocket_->isClosed()) {
            udpSocket_->setDelegate({});
            udpSocket_->close();
        }
    }
    invalideSendRestartCommandTimer();
    invalideHeartbeatTimer();
    invalidTCPHeartbeat();
}

// Empty when there is no current box or it has no host.
std::string UDPVideoReceiver::boxHost() const {
    auto box = Quendle::currentQuendle();
    return box ? box->host().value_or("") : std::string();
}

// Hands out a shared copy taken under the lock, so the caller's socket stays alive even if another
// thread replaces the member meanwhile.
std::shared_ptr<platform::TcpSocket> UDPVideoReceiver::tcpSocket() const {
    std::lock_guard lock(socketMutex_);
    return tcpSocket_;
}

std::shared_ptr<platform::UdpSocket> UDPVideoReceiver::udpSocket() const {
    std::lock_guard lock(socketMutex_);
    return udpSocket_;
}

long UDPVideoReceiver::state() const {
    // The cast is needed because this const method has to lock a member that is not mutable. The
    // state is 1 once a restart message is about to be written and 2 once that write has
    // completed.
    std::lock_guard lock(const_cast<platform::SpinLock&>(spinLock_));
    return state_;
}

// Puts a timer in its slot and cancels the one it replaces; a null timer just empties the slot.
// The cancel comes after the lock is released, so timerMutex_ is held for the swap alone. The new
// timer is started by the caller beforehand, so both may exist for a moment.
void UDPVideoReceiver::setTimer(std::shared_ptr<platform::DispatchTimer>& slot,
                                std::shared_ptr<platform::DispatchTimer> timer) {
    std::shared_ptr<platform::DispatchTimer> old;
    {
        std::lock_guard lock(timerMutex_);
        old = std::exchange(slot, std::move(timer));
    }
    if (old) old->cancel();
}

// ---------------------------------------------------------------- sockets

void UDPVideoReceiver::createUDPSocket() {
    QLogInfo("");
    resetUDPSequence();
    std::lock_guard lock(socketMutex_);
    if (udpSocket_) {
        udpSocket_->setDelegate({});
        udpSocket_->close();
        udpSocket_.reset();
    }
    // Kept in a local until both steps below succeed: a failure leaves udpSocket_ empty, which the
    // heartbeat and restart code test for, rather than holding a half-prepared socket.
    auto socket = platform::UdpSocket::create(weak_from_this(), delegateQueue_);
    // The socket layer receives datagrams up to 65535 bytes: the receive size the box relies on.
    platform::Error error;
    if (!socket->enableBroadcast(true, &error)) {
        QLogError("Create VPU video transport udp socket with error:%@", error.localizedDescription());
        socket->setDelegate({});
        return;
    }
    // Receiving binds the socket to a port of the system's choice at once (the platform's sockets
    // would wait for the first send); the restart message still waits for a non-zero port.
    if (!socket->beginReceiving(&error)) {
        QLogError("VPU video transport beginReceiving with error:%@", error.localizedDescription());
        socket->setDelegate({});
        return;
    }
    udpSocket_ = std::move(socket);
}

void UDPVideoReceiver::createTCPSocket() {
    QLogInfo("");
    resetTCPSequence();
    std::lock_guard lock(socketMutex_);
    if (tcpSocket_) {
        tcpSocket_->setDelegate({});
        tcpSocket_->disconnect();
        tcpSocket_.reset();
    }
    auto socket = platform::TcpSocket::create(weak_from_this(), delegateQueue_);
    platform::Error error;
    // Success here only means that the attempt has begun. The handshake goes on in
    // socketDidConnect, which the socket calls on the delegate queue.
    if (!socket->connectToHost(boxHost(), Quendle::portForVideoProducer(), kConnectTimeout, &error)) {
        QLogError("Create VPU controler socket with error:%@", error.localizedDescription());
        socket->setDelegate({});
        return;
    }
    tcpSocket_ = std::move(socket);
}

void UDPVideoReceiver::reInitSocket() {
    // Restarting the stall clock gives the new sockets a full 6 s before check() replaces them
    // again.
    lastFrameTime_ = platform::Clock::uptime();
    // Held over the whole exchange, so other threads do not see one old and one new socket. The
    // two create functions lock the same mutex again, so it has to be a recursive one.
    std::lock_guard lock(socketMutex_);
    if (tcpSocket_) {
        tcpSocket_->setDelegate({});
        tcpSocket_->disconnect();
        tcpSocket_.reset();
    }
    if (udpSocket_) {
        udpSocket_->setDelegate({});
        udpSocket_->close();
        udpSocket_.reset();
    }
    // UDP comes first because the TCP connection leads to the restart message, which carries the
    // UDP port.
    createUDPSocket();
    createTCPSocket();
}

// ---------------------------------------------------------------- heartbeats

void UDPVideoReceiver::startHeartbeatTimer() {
    setTimer(heartbeatTimer_, platform::DispatchTimer::start(socketQueue_, 0, 1.0, shared_from_this(),
                                                             [](UDPVideoReceiver& self) {
                                                                 // The socket is looked up at each tick, so this
                                                                 // timer carries on with a re-created socket and need
                                                                 // not be restarted.
                                                                 if (auto udp = self.udpSocket())
                                                                     self.sendHeartbeatMessageWithSocket(
                                                                         udp, self.getUDPSeqence());
                                                             }));
}

void UDPVideoReceiver::invalideHeartbeatTimer() { setTimer(heartbeatTimer_, nullptr); }

void UDPVideoReceiver::startTCPHeartbeat() {
    QLogInfo("");
    setTimer(tcpHeartBeatTimer_, platform::DispatchTimer::start(socketQueue_, 0, kTCPHeartbeatInterval,
                                                                shared_from_this(), [](UDPVideoReceiver& self) {
                                                                    if (auto tcp = self.tcpSocket())
                                                                        self.sendHeartbeatMessageWithSocket(
                                                                            tcp, self.getTCPSeqeunce());
                                                                }));
}

void UDPVideoReceiver::invalidTCPHeartbeat() { setTimer(tcpHeartBeatTimer_, nullptr); }

void UDPVideoReceiver::sendHeartbeatMessageWithSocket(const std::shared_ptr<platform::UdpSocket>& socket,
                                                      uint32_t sequence) {
    // May replace both sockets when the stream has stalled, hence the comparison below.
    check();
    if (!socket) {
        QLogInfo("No udp socket, ignore sendHeartbeatMessage");
        return;
    }
    // The socket passed in is no longer the current one, perhaps since the check just above; the
    // next tick uses the new one.
    if (socket != udpSocket()) return;
    const VPUControlMessage heartbeat{sequence, VPUControlMessage::Heartbeat, 0};
    socket->sendData(heartbeat.data(), boxHost(), AppSettings::port(AppSettings::Key::VideoHeartbeatPort), -1,
                     kTagHeartbeat);
}

void UDPVideoReceiver::sendHeartbeatMessageWithSocket(const std::shared_ptr<platform::TcpSocket>& socket,
                                                      uint32_t sequence) {
    check();
    if (!socket) {
        QLogInfo("No udp socket, ignore sendHeartbeatMessage");
        return;
    }
    if (socket != tcpSocket()) return;
    socket->writeData(VPUControlMessage{sequence, VPUControlMessage::Heartbeat, 0}.data(), -1, kTagHeartbeat);
}

// ---------------------------------------------------------------- restart handshake

void UDPVideoReceiver::sendDataForRestartVPUViaTCPSocket(const std::shared_ptr<platform::TcpSocket>& socket) {
    QLogInfo("");
    // The timer keeps the socket it was given, even after the sockets were re-created.
    setTimer(sendRestartCommandTimer_,
             platform::DispatchTimer::start(socketQueue_, 0, kRestartInterval, shared_from_this(),
                                            [socket](UDPVideoReceiver& self) {
                                                self._doSendDataForRestartVPUViaTCPSocket(socket);
                                            }));
}

void UDPVideoReceiver::invalideSendRestartCommandTimer() { setTimer(sendRestartCommandTimer_, nullptr); }

void UDPVideoReceiver::_doSendDataForRestartVPUViaTCPSocket(const std::shared_ptr<platform::TcpSocket>& socket) {
    auto udp = udpSocket();
    const uint16_t port = udp ? udp->localPort() : 0;
    // Without a bound UDP port the box would have nowhere to send. Nothing is written and state_
    // stays as it is; the timer tries again 5 s later.
    if (port == 0 || !socket) return;
    {
        std::lock_guard lock(spinLock_);
        // Set before the write, because its completion is reported on another queue and moves the
        // state on only if it finds 1 here.
        state_ = 1;
    }
    socket->writeData(VPUControlMessage{getTCPSeqeunce(), VPUControlMessage::RestartVideo, port}.data(), -1,
                      kTagRestart);
}

void UDPVideoReceiver::socketDidConnect(platform::TcpSocket& socket, const std::string&, uint16_t) {
    QLogInfo("");
    sendDataForRestartVPUViaTCPSocket(socket.shared_from_this());
}

void UDPVideoReceiver::socketDidWriteData(platform::TcpSocket&, long tag) {
    QLogInfo("Did wite data with tag: %ld", tag);
    // Heartbeats and acknowledgements complete here too, but only a written restart message starts
    // the TCP heartbeat.
    if (tag != kTagRestart) return;
    {
        std::lock_guard lock(spinLock_);
        if (state_ == 1) state_ = 2;
    }
    // Runs after each repeated restart message; setTimer cancels the earlier heartbeat, so they do
    // not pile up.
    startTCPHeartbeat();
}

// ---------------------------------------------------------------- datagrams

void UDPVideoReceiver::parseData(const Data& data, const platform::SocketAddress& from) {
    // Datagrams from other hosts are dropped before they can touch the stall clock or the
    // sequence.
    if (from.host != boxHost()) return;
    if (data.size() < VPUDatagramHeader::kSize) {
        QLogWarn("Reveive invalid data lenght: %ld", static_cast<long>(data.size()));
        return;
    }
    // Set before the length checks below: even a truncated datagram shows that the box is still
    // sending.
    lastFrameTime_ = platform::Clock::uptime();
    const auto header = VPUDatagramHeader::read(data.data());
    // The header's length covers header and payload. With 100 bytes received, a length of 120 is
    // refused, while one of 90 is accepted and the last 10 bytes are ignored.
    if (data.size() < header.totalLength) {
        QLogError("Received data length(%ld) < header.len(%u)", static_cast<long>(data.size()), header.totalLength);
        return;
    }
    // A start code and a header byte at least: a shorter payload holds no unit.
    if (header.totalLength < VPUDatagramHeader::kSize + NALU::kMinimumSize) {
        QLogWarn("Received data without a NAL unit, header.len(%u)", header.totalLength);
        return;
    }
    // The box asked for a receipt, which goes back over TCP with the datagram's identifier. This
    // comes before the loss check, so a slice dropped further down is acknowledged as well.
    if (header.acknowledgement == 1) {
        auto tcp = tcpSocket();
        if (tcp && tcp->isConnected()) {
            tcp->writeData(VPUControlMessage{getTCPSeqeunce(), VPUControlMessage::Acknowledgement, header.identifier}
                               .data(),
                           -1, kTagAcknowledgement);
        } else {
            // Without a control connection no receipt can be sent, so both sockets are built anew;
            // the datagram at hand is still processed.
            reInitSocket();
        }
        QLogInfo("Send ACD for must send data");
    }

    // The datagram's buffer belongs to this delivery alone: units are made over it without a copy,
    // their start codes rewritten in place into their lengths.
    auto* payload = const_cast<uint8_t*>(data.data()) + VPUDatagramHeader::kSize;
    const size_t payloadSize = header.totalLength - VPUDatagramHeader::kSize;
    // The byte after the 4-byte start code is the NAL unit header, whose low five bits hold the
    // type: 0x67 gives 7, 0x65 gives 5.
    const long type = payload[4] & 0x1F;
    if (type == 7 || type == 8) {
        // Sequence and picture parameter sets (types 7 and 8) open a stream, so their arrival
        // proves that the box has acted on the restart message.
        invalideSendRestartCommandTimer();
        auto frame = VideoFrame::frameWithStandardBuffer(payload, payloadSize);
        // Such a datagram may hold several units in a row, so it is split like a frame; other
        // datagrams are taken as a single unit.
        while (auto nalu = frame->nextNALUNoCopy()) {
            // A parameter-set datagram that comes late (the box repeats them out of order with the
            // slices) moves the loss reference forward only: taken back, every following slice up
            // to the next IDR would count as lost.
            const uint32_t last = lastVideoSeqence_.load();
            // The unsigned difference tells forward from backward, even across the wrap. With last
            // at 100, 105 gives 5 and moves it; 98 gives 0xFFFFFFFE and does not.
            if (last == 0 || header.videoSequence - last < 0x80000000u) lastVideoSeqence_ = header.videoSequence;
            deliver(*nalu);
        }
        return;
    }
    auto nalu = NALU::initWithBufferNoCopy(payload, static_cast<int64_t>(payloadSize));
    if (!nalu) return;
    const uint32_t last = lastVideoSeqence_.load();
    // A last value of 0 means that there is no reference yet. After 10, slice 11 passes
    // (difference 1), while 12 counts as a loss, and so does a late 9, whose difference wraps to
    // 0xFFFFFFFF. An IDR slice (type 5) passes after any gap, as it needs no earlier picture.
    if (last != 0 && header.videoSequence - last >= 2 && nalu->naluType() != 5) {
        QLogWarn("Some frame is lost, current sequence: %u, last sequence: %u", header.videoSequence, last);
        if (auto d = delegate()) d->someFrameLostForVideoPreprocessor(*this);
        // The reference stays where it was, so later slices are dropped too, until an IDR slice or
        // a newer parameter set moves it on.
        return;
    }
    lastVideoSeqence_ = header.videoSequence;
    deliver(*nalu);
}

void UDPVideoReceiver::udpSocketDidReceiveData(platform::UdpSocket& socket, const Data& data,
                                               const platform::SocketAddress& from) {
    // Data still queued from a socket that has since been replaced is ignored.
    if (&socket != udpSocket().get()) {
        QLogWarn("--- heartbeat didReadData not the same socket");
        return;
    }
    parseData(data, from);
    // Counts what arrived on the current socket, including datagrams that parseData turned away.
    ++datagramsReceived_;
}

// ---------------------------------------------------------------- stalls and lost sockets

void UDPVideoReceiver::check() {
    // Taken once, before reInitSocket resets the clock: after 7 s the sockets are replaced and the
    // flush is posted as well, after 5 s only the flush is posted.
    const double elapsed = platform::Clock::uptime() - lastFrameTime_.load();
    if (elapsed > kStallRecreate) reInitSocket();
    if (elapsed > kStallFlush) {
        QLogWarn("Frorce game box to flush video frame");
        platform::NotificationCenter::defaultCenter().post(ForeceFlushVideoNotification);
    }
}

void UDPVideoReceiver::reInitSocketLater() {
    // Held weakly: a receiver its owner dropped stops here, even while the box keeps refusing the
    // connection (held strongly, each refusal would keep it alive for another round, for ever).
    std::weak_ptr<UDPVideoReceiver> weak = weak_from_this();
    socketQueue_->after(kSocketRetryDelay, [weak] {
        if (auto self = weak.lock()) self->reInitSocket();
    });
}

void UDPVideoReceiver::udpSocketDidClose(platform::UdpSocket& socket, const std::optional<platform::Error>& error) {
    QLogWarn("VPU UDP socket closed with error: %@", errorText(error));
    {
        std::lock_guard lock(socketMutex_);
        // A late report from a replaced socket must not tear down its successor.
        if (&socket != udpSocket_.get()) {
            QLogWarn("--- heartbeat socketDidDisconnect not the same socket");
            return;
        }
        udpSocket_->setDelegate({});
        udpSocket_.reset();
    }
    // Both sockets are replaced although only one was lost: a new UDP socket may get another port,
    // and the box learns it through the restart message of a new TCP connection.
    reInitSocketLater();
}

void UDPVideoReceiver::socketDidDisconnect(platform::TcpSocket& socket, const std::optional<platform::Error>& error) {
    QLogWarn("VPU TCP socket disoconnect with error: %@", errorText(error));
    {
        std::lock_guard lock(socketMutex_);
        if (&socket != tcpSocket_.get()) return;
        tcpSocket_->setDelegate({});
        tcpSocket_.reset();
    }
    // Called with the socket lock released. The slot is already empty, so until the retry the TCP
    // heartbeat finds no socket and skips its turn.
    reInitSocketLater();
}

}  // namespace quendle
