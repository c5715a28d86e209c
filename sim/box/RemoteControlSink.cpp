/*
 * Binds a UDP port and turns each datagram into a received record with its decoded packet
 * attached, hands the record to the box's recorder, then logs a summary. start() begins receiving
 * before it stores box_, socket_ and port_, and the receive callback reads box_ under the same
 * mutex_, so the two may overlap.
 */
#include "sim/box/RemoteControlSink.h"

#include "platform/core/Clock.h"

namespace sim {

bool RemoteControlSink::start(const std::shared_ptr<BoxContext>& box, platform::Error* error) {
    const BoxProfile profile = box->profile();
    auto socket = platform::UdpSocket::create(shared_from_this(), box->queue());
    if (!socket->bindToPort(profile.remoteControlPort, profile.host, error) || !socket->beginReceiving(error)) {
        socket->close();
        return false;
    }
    const uint16_t port = socket->localPort();
    box->updateProfile([&](BoxProfile& p) { p.remoteControlPort = port; });
    std::lock_guard lock(mutex_);
    box_ = box;
    socket_ = std::move(socket);
    port_ = port;
    return true;
}

void RemoteControlSink::stop() {
    std::shared_ptr<platform::UdpSocket> socket;
    {
        std::lock_guard lock(mutex_);
        // The move leaves socket_ null, so a second stop() skips the close. Closing happens after
        // the lock is released, so a callback waiting for mutex_ is not held up by it.
        socket = std::move(socket_);
        port_ = 0;
    }
    if (socket) {
        socket->setDelegate({});
        socket->close();
    }
}

uint16_t RemoteControlSink::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

void RemoteControlSink::udpSocketDidReceiveData(platform::UdpSocket&, const platform::Data& data,
                                                const platform::SocketAddress& from) {
    ReceivedDatagram record;
    record.channel = BoxChannel::RemoteControl;
    record.arrival = platform::Clock::uptime();
    record.order = nextArrivalOrder();
    record.from = from;
    record.bytes = data;
    record.remote = decodeRemotePacket(data);
    // Copied because the record is moved into the recorder before the summary is logged.
    const RemotePacket packet = *record.remote;
    std::shared_ptr<BoxContext> box;
    bool logThis = true;
    {
        std::lock_guard lock(mutex_);
        // A datagram that arrives before start() has stored box_ is dropped here.
        if (!box_) return;
        box = box_;
        const auto type = static_cast<RemotePacketType>(packet.type);
        if (packet.wellFormed && (type == RemotePacketType::Sensor || type == RemotePacketType::KeepAwake)) {
            // The post-increment logs the 1st, 51st and 101st of these packets.
            logThis = streamPackets_++ % 50 == 0;
        }
    }
    box->recorder().addReceived(std::move(record));
    if (logThis || box->verbose()) box->log("remote " + packet.summary() + " from " + from.description());
}

}  // namespace sim
