/*
 * Sends datagrams to one fixed host and port through a lazily built socket, and passes the
 * socket's reports on to a weakly held delegate. One mutex guards the socket and the delegate. It
 * is released before the delegate is called, so a delegate may call back into the connection, for
 * instance to send again. An empty socket field is what makes the next send build a socket.
 */
#include "app/Models/RemoteControl/RemoteControlConnection.h"

#include <atomic>
#include <utility>

#include "platform/runtime/DispatchQueue.h"

namespace quendle {

namespace {

// The tags of every connection's datagrams, in the order they were handed to a socket.
std::atomic<long> gNextTag{0};

}  // namespace

// The connection has to be owned by a shared_ptr before its socket is made, because that step
// calls shared_from_this. For the same reason the constructor makes just the queues.
std::shared_ptr<RemoteControlConnection> RemoteControlConnection::create(std::string host, uint16_t port) {
    return std::shared_ptr<RemoteControlConnection>(new RemoteControlConnection(std::move(host), port));
}

RemoteControlConnection::RemoteControlConnection(std::string host, uint16_t port)
    : host_(std::move(host)),
      port_(port),
      delegateQueue_(platform::DispatchQueue::create("RemoteControlConnection.delegateQueue")),
      socketQueue_(platform::DispatchQueue::create("RemoteControlConnection.socketQueue")) {}

RemoteControlConnection::~RemoteControlConnection() {
    // A connection that goes closes its socket without telling anybody.
    std::shared_ptr<platform::UdpSocket> socket;
    {
        std::lock_guard lock(mutex_);
        socket = std::move(socket_);
    }
    // Another holder, such as a caller of socket(), may keep the socket alive longer than this
    // object, so it is detached first.
    if (socket) socket->setDelegate({});
}

std::shared_ptr<RemoteControlConnectionDelegate> RemoteControlConnection::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void RemoteControlConnection::setDelegate(std::weak_ptr<RemoteControlConnectionDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<platform::UdpSocket> RemoteControlConnection::socket() {
    std::lock_guard lock(mutex_);
    return socketLocked();
}

// The caller holds mutex_, which is not recursive: sendData must come here and not through
// socket(), or it would deadlock.
std::shared_ptr<platform::UdpSocket> RemoteControlConnection::socketLocked() {
    if (!socket_) {
        auto self = std::static_pointer_cast<RemoteControlConnection>(shared_from_this());
        socket_ =
            platform::UdpSocket::create(std::weak_ptr<platform::UdpSocketDelegate>(self), delegateQueue_);
        // Nobody writes to this socket; whatever arrives is dropped before the delegate queue.
        socket_->setReceiveFilter([](const platform::Data&, const platform::SocketAddress&) { return false; },
                                  socketQueue_);
    }
    return socket_;
}

void RemoteControlConnection::sendData(const platform::Data& data) {
    std::lock_guard lock(mutex_);
    if (!socket_) socketLocked()->beginReceiving();
    // The tag is drawn under the lock, so one connection's tags rise in send order, with gaps
    // where other connections drew from the same counter.
    socket_->sendData(data, host_, port_, -1, gNextTag.fetch_add(1, std::memory_order_relaxed));
}

void RemoteControlConnection::udpSocketDidSendData(platform::UdpSocket&, long tag) {
    // The local strong reference keeps the delegate alive for the call; a delegate that is already
    // gone is skipped.
    if (auto d = delegate()) d->remoteControlConnectionDidSendDataWithTag(*this, tag);
}

void RemoteControlConnection::udpSocketDidNotSendData(platform::UdpSocket&, long tag,
                                                      const platform::Error& error) {
    if (auto d = delegate()) d->remoteControlConnectionDidNotSendDataWithTag(*this, tag, error);
}

void RemoteControlConnection::udpSocketDidClose(platform::UdpSocket& socket,
                                                const std::optional<platform::Error>& error) {
    std::shared_ptr<platform::UdpSocket> closed;
    {
        std::lock_guard lock(mutex_);
        // Only the current socket is let go: one made since by a send stays.
        if (&socket == socket_.get()) closed = std::move(socket_);
    }
    if (closed) closed->setDelegate({});
    // Reached for a replaced socket too: the delegate hears of that close although the current
    // socket stays.
    if (auto d = delegate()) d->remoteControlConnectionDidClosedWithError(*this, error);
}

}  // namespace quendle
