#include "sim/box/ReplySender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
    }
    SentDatagram record;
    record.channel = channel_;
    record.time = platform::Clock::uptime();
    record.to = to;
    if (fromHost.empty() || (local_ && local_->host == fromHost)) {
        if (local_) record.from = *local_;
        record.bytes = datagram;
        box_->recorder().addSent(std::move(record));
        socket_->sendData(std::move(datagram), to.host, to.port, -1, 0);
        return;
    }
    if (!isLoopbackHost(fromHost)) {
        box_->log("refusing to reply from " + fromHost + ": not a loopback address");
        return;
    }
    const uint16_t port = local_ ? local_->port : 0;
    std::string why;
    if (!sendFrom(fromHost, port, datagram, to, &why)) {
        box_->log("cannot reply from " + fromHost + ":" + std::to_string(port) + ": " + why);
        return;
    }
    record.from = {fromHost, port};
    record.bytes = std::move(datagram);
    box_->recorder().addSent(std::move(record));
}

// The reply leaves from a socket of its own on the box's port at `fromHost`, so that only the
// address differs (a reply from another port too would be refused for that as well, and say
// nothing about the address). The socket is connected to its own address before it sends, so
// that nothing anyone sends is ever delivered to it: a box serving `fromHost` on a shared port
// keeps hearing its own requests. Where the port is taken at that address, nothing is sent.
bool ReplySender::sendFrom(const std::string& fromHost, uint16_t port, const platform::Data& datagram,
                           const platform::SocketAddress& to, std::string* why) const {
    sockaddr_in from{}, destination{};
    from.sin_family = destination.sin_family = AF_INET;
    from.sin_port = htons(port);
    destination.sin_port = htons(to.port);
    if (::inet_pton(AF_INET, fromHost.c_str(), &from.sin_addr) != 1 ||
        ::inet_pton(AF_INET, to.host.c_str(), &destination.sin_addr) != 1) {
        *why = "not a dotted address";
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    const auto* address = reinterpret_cast<const sockaddr*>(&from);
    const bool sent = fd >= 0 &&
                      (!sharedPort_ || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0) &&
                      ::bind(fd, address, sizeof from) == 0 && ::connect(fd, address, sizeof from) == 0 &&
                      ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&destination),
                               sizeof destination) == static_cast<ssize_t>(datagram.size());
    if (!sent) *why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return sent;
}

void ReplySender::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

}  // namespace sim
