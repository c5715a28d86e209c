#include "sim/box/ReplySender.h"

#include <string>

#include "platform/core/Clock.h"
#include "platform/runtime/DispatchQueue.h"

namespace sim {

ReplySender::ReplySender(std::shared_ptr<BoxContext> box, BoxChannel channel,
                         std::shared_ptr<platform::UdpSocket> socket, bool sharedPort)
    : box_(std::move(box)),
      channel_(channel),
      sharedPort_(sharedPort),
      socket_(std::move(socket)),
      local_(socket_->localAddress()) {}

void ReplySender::send(platform::Data datagram, const platform::SocketAddress& to, const link::ReplyFaults& faults) {
    if (faults.delay > 0) {
        std::weak_ptr<ReplySender> weak = shared_from_this();
        box_->queue()->after(faults.delay, [weak, datagram = std::move(datagram), to, from = faults.fromHost] {
            if (auto self = weak.lock()) self->sendNow(datagram, to, from);
        });
        return;
    }
    sendNow(std::move(datagram), to, faults.fromHost);
}

void ReplySender::sendNow(platform::Data datagram, const platform::SocketAddress& to, const std::string& fromHost) {
    auto socket = socketFor(fromHost);
    if (!socket) return;
    SentDatagram record;
    record.channel = channel_;
    record.time = platform::Clock::uptime();
    if (auto local = socket == socket_ ? local_ : socket->localAddress()) record.from = *local;
    record.to = to;
    record.bytes = datagram;
    box_->recorder().addSent(std::move(record));
    socket->sendData(std::move(datagram), to.host, to.port, -1, 0);
}

std::shared_ptr<platform::UdpSocket> ReplySender::socketFor(const std::string& fromHost) {
    std::lock_guard lock(mutex_);
    if (closed_) return nullptr;
    const auto& local = local_;
    if (fromHost.empty() || (local && local->host == fromHost)) return socket_;
    if (!isLoopbackHost(fromHost)) {
        box_->log("refusing to reply from " + fromHost + ": not a loopback address");
        return nullptr;
    }
    auto& other = others_[fromHost];
    if (!other) {
        // The box's own port, so that only the address differs: a reply from another port too
        // would be refused for that as well, and say nothing about the address. Where the port is
        // taken there, the reply is not sent, and the log says so.
        other = platform::UdpSocket::create({}, box_->queue());
        platform::Error error;
        const uint16_t port = local ? local->port : 0;
        if ((sharedPort_ && !other->enableReuseAddress(true, &error)) || !other->bindToPort(port, fromHost, &error)) {
            box_->log("cannot reply from " + fromHost + ":" + std::to_string(port) + ": " +
                      error.localizedDescription());
            others_.erase(fromHost);
            return nullptr;
        }
    }
    return other;
}

void ReplySender::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& [host, socket] : others_) socket->close();
    others_.clear();
}

}  // namespace sim
