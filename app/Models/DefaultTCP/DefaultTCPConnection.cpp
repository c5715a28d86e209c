/*
 * Drives one current socket, reached either by connecting out or by accepting a peer, and turns
 * its events into delegate calls. Connects and listens are posted to the delegate queue, while
 * state queries, writes and disconnects act at once on whatever socket is current. Each handler
 * for the current socket compares the reporting socket with socket_ by address, so late events of
 * a socket already replaced or let go are ignored. socketMutex_ covers only the pointer swaps;
 * closing a socket and calling the delegate happen outside it.
 */
#include "app/Models/DefaultTCP/DefaultTCPConnection.h"

#include "app/Models/DefaultTCP/ControlLog.h"
#include "platform/runtime/DispatchQueue.h"

namespace quendle {
namespace {

// Used for connects, reads and writes alike, so an owner that wants to give up on a slow connect
// has to call disconnect() itself.
constexpr double kNoTimeout = -1;
// One tag for every operation: no handler here tells reads or writes apart by it.
constexpr long kTag = 0;

}  // namespace

DefaultTCPConnection::DefaultTCPConnection()
    : delegateQueue_(platform::DispatchQueue::create(kDelegateQueueLabel)) {}

// The constructor is private, so an instance is owned by a shared_ptr from the start;
// weak_from_this() yields nothing without such an owner.
std::shared_ptr<DefaultTCPConnection> DefaultTCPConnection::create(
    std::weak_ptr<DefaultTCPConnectionDelegate> delegate) {
    std::shared_ptr<DefaultTCPConnection> connection(new DefaultTCPConnection());
    connection->delegate_ = std::move(delegate);
    return connection;
}

DefaultTCPConnection::~DefaultTCPConnection() {
    QUENDLE_CONTROL_LOG("-[DefaultTCPConnection dealloc]", "");
    // Releasing the sockets closes them without any callback.
}

// Answers a strong reference, or null once the delegate has ended. The caller holds it through its
// call, so the delegate cannot be destroyed halfway.
std::shared_ptr<DefaultTCPConnectionDelegate> DefaultTCPConnection::delegate() const {
    platform::Lock lock(delegateMutex_);
    return delegate_.lock();
}

void DefaultTCPConnection::setDelegate(std::weak_ptr<DefaultTCPConnectionDelegate> delegate) {
    platform::Lock lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

// Checks and creates under one lock, so two callers cannot make two sockets. The socket is handed
// a weak reference, which avoids an ownership cycle.
std::shared_ptr<platform::TcpSocket> DefaultTCPConnection::socket() {
    platform::Lock lock(socketMutex_);
    if (!socket_) socket_ = platform::TcpSocket::create(weak_from_this(), delegateQueue_);
    return socket_;
}

// Unlike socket(), this makes nothing, so a query does not leave an unused socket behind. The copy
// keeps the socket alive for the caller even if another thread swaps it out.
std::shared_ptr<platform::TcpSocket> DefaultTCPConnection::currentSocket() const {
    platform::Lock lock(socketMutex_);
    return socket_;
}

std::shared_ptr<platform::TcpSocket> DefaultTCPConnection::acceptingSocket() {
    platform::Lock lock(socketMutex_);
    if (!acceptingSocket_) acceptingSocket_ = platform::TcpSocket::create(weak_from_this(), delegateQueue_);
    return acceptingSocket_;
}

void DefaultTCPConnection::connectToHost(const std::string& host, uint16_t port) {
    // The weak capture lets the connection end while the request still waits in the queue; the
    // request then does nothing.
    delegateQueue_->async([weak = weak_from_this(), host, port] {
        auto self = weak.lock();
        if (!self) return;
        platform::Error error;
        // After a disconnect the pointer is empty, so socket() makes a fresh socket for this
        // attempt.
        if (!self->socket()->connectToHost(host, port, kNoTimeout, &error)) {
            QUENDLE_CONTROL_LOG("-[DefaultTCPConnection connectToHost:port:]",
                                "Connect to host '%@' on port '%d' failed %@", host, port, error);
        }
    });
}

void DefaultTCPConnection::acceptSocketOnPort(uint16_t port) {
    delegateQueue_->async([weak = weak_from_this(), port] {
        auto self = weak.lock();
        if (!self) return;
        platform::Error error;
        if (!self->acceptingSocket()->acceptOnPort(port, "", &error)) {
            QUENDLE_CONTROL_LOG("-[DefaultTCPConnection acceptSocketOnPort:]",
                                "Accept on port '%d' failed %@", port, error);
        }
    });
}

bool DefaultTCPConnection::isConnected() const {
    auto s = currentSocket();
    return s && s->isConnected();
}

std::string DefaultTCPConnection::connectedHost() const {
    auto s = currentSocket();
    return s ? s->connectedHost() : std::string();
}

// Reads the pointer directly, since acceptingSocket() would create a listener just to answer 0.
uint16_t DefaultTCPConnection::acceptingPort() const {
    platform::Lock lock(socketMutex_);
    return acceptingSocket_ ? acceptingSocket_->localPort() : 0;
}

void DefaultTCPConnection::writeData(platform::Data data) {
    // The check and the write use the same copy of the pointer, so a swap between them cannot lead
    // to a null socket.
    auto s = currentSocket();
    if (!s || !s->isConnected()) return;
    s->writeData(std::move(data), kNoTimeout, kTag);
}

void DefaultTCPConnection::disconnect() {
    std::shared_ptr<platform::TcpSocket> s;
    {
        platform::Lock lock(socketMutex_);
        // Taken out under the lock and closed after it, so that the close does not hold up threads
        // asking for the socket's state.
        s = std::move(socket_);
        socket_.reset();
    }
    if (!s) return;
    // Detached first: the close the owner asked for is not reported back to it.
    s->setDelegate({});
    s->disconnect();
}

// ---------------------------------------------------------------- socket events (delegate queue)

void DefaultTCPConnection::socketDidConnect(platform::TcpSocket& socket, const std::string& host,
                                            uint16_t port) {
    // A connect that completes after disconnect() belongs to a socket no longer current and is
    // dropped here.
    if (&socket != currentSocket().get()) return;
    const auto local = socket.localAddress().value_or(platform::SocketAddress{});
    QUENDLE_CONTROL_LOG(
        "-[DefaultTCPConnection socket:didConnectToHost:port:]",
        "DefaultTCPConnection did connect to connected host \"%@\" connected port \"%d\", local host "
        "\"%@\" local port \"%d\"",
        host, port, local.host, local.port);
    // Starts the chain of reads; socketDidReadData() asks for each following one, so without this
    // line no bytes would arrive.
    socket.readData(kNoTimeout, kTag);
    if (auto d = delegate()) d->defaultTCPConnection(*this, host, port);
}

// The newest peer wins: it takes the place of the current socket, while the listener stays open
// for further peers.
void DefaultTCPConnection::socketDidAcceptNewSocket(platform::TcpSocket& /*listener*/,
                                                    std::shared_ptr<platform::TcpSocket> peer) {
    const auto local = peer->localAddress().value_or(platform::SocketAddress{});
    QUENDLE_CONTROL_LOG(
        "-[DefaultTCPConnection socket:didAcceptNewSocket:]",
        "DefaultTCPConnection did accept new socket connected host \"%@\" connected port \"%d\", "
        "local host \"%@\" local port \"%d\"",
        peer->connectedHost(), peer->connectedPort(), local.host, local.port);
    std::shared_ptr<platform::TcpSocket> previous;
    {
        platform::Lock lock(socketMutex_);
        previous = std::move(socket_);
        peer->setDelegate(weak_from_this());
        socket_ = peer;
    }
    if (previous) {
        // Detached before the close, or the end of the old peer could be reported while the new
        // one is already current.
        previous->setDelegate({});
        previous->disconnect();
    }
    peer->readData(kNoTimeout, kTag);
    if (auto d = delegate()) d->defaultTCPConnectionDidAcceptNewSocket(*this);
}

void DefaultTCPConnection::socketDidReadData(platform::TcpSocket& socket, const platform::Data& data,
                                             long tag) {
    if (&socket != currentSocket().get()) return;
    // The next read is asked for before the bytes go up, so one read is always outstanding.
    socket.readData(kNoTimeout, tag);
    if (auto d = delegate()) d->defaultTCPConnection(*this, data);
}

void DefaultTCPConnection::socketDidWriteData(platform::TcpSocket& socket, long /*tag*/) {
    if (&socket != currentSocket().get()) return;
    if (auto d = delegate()) d->defaultTCPConnectionDidWriteData(*this);
}

void DefaultTCPConnection::socketDidDisconnect(platform::TcpSocket& socket,
                                               const std::optional<platform::Error>& error) {
    QUENDLE_CONTROL_LOG("-[DefaultTCPConnection socketDidDisconnect:withError:]",
                        "DefaultTCPConnection did disconnect with error %@",
                        error ? platform::stringWithFormat("%@", *error) : std::string("(null)"));
    {
        // One lock covers the comparison and the clearing, so a second event for the same socket
        // no longer matches and the end is reported once.
        platform::Lock lock(socketMutex_);
        // A listener that fails is not the connection; only the current socket's end is reported.
        if (&socket == acceptingSocket_.get()) {
            acceptingSocket_->setDelegate({});
            acceptingSocket_.reset();
            return;
        }
        if (&socket != socket_.get()) return;
        socket_->setDelegate({});
        socket_.reset();
    }
    // Told after the lock is released, because the delegate may call isConnected() or
    // disconnect(), which take it.
    if (auto d = delegate()) d->defaultTCPConnection(*this, error);
}

}  // namespace quendle
