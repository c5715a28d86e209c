/*
 * Runs an asynchronous TCP connection or listener on the shared I/O thread and reports to the
 * delegate through Delivery. Public calls either wait for the I/O thread's answer (connect,
 * accept, disconnect, options) or post their work and return (reads, writes). Requests wait in two
 * queues; pump starts the front one of each once the state is Connected, and each successful
 * completion reports its event and pumps again. A failed transfer, a time-out or a disconnect ends
 * in fail, which closes the sockets and hands over the closing event.
 */
#include "platform/net/TcpSocket.h"

#include <array>
#include <deque>

#include "platform/core/Clock.h"
#include "platform/net/Delivery.h"
#include "platform/net/IoLoop.h"

namespace platform {

using net_detail::IoLoop;
using tcp = asio::ip::tcp;

namespace {

std::mutex gHookMutex;
TcpSocket::WillConnectHook gWillConnectHook;

// Closed is final: no path leads back to Idle, so a new connection needs a new TcpSocket. A
// connect or listen call that returns false from Idle leaves the state at Idle and may be tried
// again.
enum class State { Idle, Connecting, Connected, Listening, Closed };

}  // namespace

struct TcpSocket::Impl : std::enable_shared_from_this<TcpSocket::Impl> {
    Impl(std::weak_ptr<TcpSocketDelegate> delegate, std::shared_ptr<DispatchQueue> queue)
        : delivery(std::move(delegate), std::move(queue)),
          socket(IoLoop::shared().context()),
          acceptor(IoLoop::shared().context()) {}

    net_detail::Delivery<TcpSocket, TcpSocketDelegate> delivery;

    // Readable from any thread.
    std::atomic<State> state{State::Idle};
    // Guards the three fields below, which the I/O thread writes and the accessors read from the
    // caller's thread.
    mutable std::mutex infoMutex;
    std::string remoteHost;
    uint16_t remotePort = 0;
    std::optional<SocketAddress> local;

    // I/O thread only.
    struct Read {
        double timeout;
        long tag;
    };
    struct Write {
        Data data;
        double timeout;
        long tag;
    };
    tcp::socket socket;
    tcp::acceptor acceptor;
    std::deque<Read> reads;
    std::deque<Write> writes;
    bool readInFlight = false;
    bool writeInFlight = false;
    // Bump on every read / write start: a time-out that fires after its operation finished (and
    // the next one started) is recognised as stale.
    uint64_t readGeneration = 0;
    uint64_t writeGeneration = 0;
    Clock::DeadlineId connectDeadline = Clock::kNoDeadline;
    Clock::DeadlineId readDeadline = Clock::kNoDeadline;
    Clock::DeadlineId writeDeadline = Clock::kNoDeadline;
    // One buffer is enough because one read runs at a time, and its bytes are copied into the
    // event before the next read starts.
    std::array<uint8_t, 65536> buffer{};

    void setInfo(const tcp::endpoint& remote) {
        asio::error_code ec;
        auto localEndpoint = socket.local_endpoint(ec);
        std::lock_guard lock(infoMutex);
        remoteHost = remote.address().to_string();
        remotePort = remote.port();
        if (!ec) local = net_detail::toSocketAddress(localEndpoint.address(), localEndpoint.port());
    }

    // Schedules `onTimeout` on the I/O thread after `timeout` seconds of Clock time.
    Clock::DeadlineId scheduleTimeout(double timeout, std::function<void(Impl&)> onTimeout) {
        // A negative time-out means no limit; 0 still schedules a deadline.
        if (timeout < 0) return Clock::kNoDeadline;
        // Weak, so a long deadline does not keep a released socket's Impl alive. The check is
        // posted because the state changes and queues belong to the I/O thread.
        std::weak_ptr<Impl> weak = weak_from_this();
        return Clock::schedule(Clock::uptimeAfter(timeout), [weak, onTimeout] {
            if (auto self = weak.lock()) IoLoop::shared().post([self, onTimeout] { onTimeout(*self); });
        });
    }

    bool connect(const net_detail::ResolvedHost& host, uint16_t port, double timeout, Error* error) {
        if (state != State::Idle) {
            if (error) *error = net_detail::socketError(AsyncSocketError::BadConfig, "Attempting to connect while connected or accepting connections. Disconnect first.");
            return false;
        }
        if (!net_detail::resolved(host, error)) return false;
        asio::error_code ec;
        socket.open(tcp::v4(), ec);
        if (ec) {
            if (error) *error = net_detail::systemError(ec);
            return false;
        }
        {
            std::lock_guard lock(gHookMutex);
            // The hook runs with gHookMutex held, so it must not call setWillConnectHook, which
            // takes the same mutex.
            if (gWillConnectHook) gWillConnectHook(socket.native_handle());
        }
        state = State::Connecting;
        connectDeadline = scheduleTimeout(timeout, [](Impl& self) {
            if (self.state == State::Connecting)
                self.fail(net_detail::socketError(AsyncSocketError::ConnectTimeout, "Attempt to connect to host timed out"));
        });
        tcp::endpoint endpoint(host.address, port);
        socket.async_connect(endpoint, [self = shared_from_this(), endpoint](const asio::error_code& ec) {
            // If the time-out or a disconnect came first, closing the socket aborts this operation
            // but the handler still runs. The state is Closed by then, so nothing is reported
            // twice.
            if (self->state != State::Connecting) return;
            Clock::cancel(self->connectDeadline);
            if (ec) {
                self->fail(net_detail::systemError(ec));
                return;
            }
            // The order matters: the peer's address is stored before the delegate can ask for it,
            // and socketDidConnect is queued before pump starts any read requested early, so it
            // comes ahead of the first data.
            self->becomeConnected(endpoint);
            self->delivery.deliver([host = endpoint.address().to_string(), port = endpoint.port()](
                                       TcpSocketDelegate& d, TcpSocket& s) { d.socketDidConnect(s, host, port); });
            self->pump();
        });
        return true;
    }

    void becomeConnected(const tcp::endpoint& remote) {
        setInfo(remote);
        state = State::Connected;
    }

    bool listen(uint16_t port, const net_detail::ResolvedHost& host, Error* error) {
        if (state != State::Idle) {
            if (error) *error = net_detail::socketError(AsyncSocketError::BadConfig, "Attempting to accept while connected or accepting connections. Disconnect first.");
            return false;
        }
        if (!net_detail::resolved(host, error)) return false;
        asio::error_code ec;
        tcp::endpoint endpoint(host.address, port);
        acceptor.open(endpoint.protocol(), ec);
        // Must precede bind to have effect: it lets the port be bound again while old connections
        // on it linger in TIME_WAIT. Each step runs only if the one before succeeded, so ec keeps
        // the first failure.
        if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            asio::error_code ignored;
            acceptor.close(ignored);
            if (error) *error = net_detail::systemError(ec);
            return false;
        }
        // Read back because port 0 lets the system choose; localPort then gives the port it chose.
        auto bound = acceptor.local_endpoint(ec);
        {
            std::lock_guard lock(infoMutex);
            if (!ec) local = net_detail::toSocketAddress(bound.address(), bound.port());
        }
        state = State::Listening;
        armAccept();
        return true;
    }

    void armAccept() {
        if (state != State::Listening) return;
        acceptor.async_accept([self = shared_from_this()](const asio::error_code& ec, tcp::socket peer) {
            if (self->state != State::Listening) return;
            if (ec) {
                if (ec != asio::error::operation_aborted) self->armAccept();
                return;
            }
            // The new socket shares the listener's delegate and queue. Its Impl can be filled in
            // directly because this handler already runs on the I/O thread.
            auto accepted = TcpSocket::create(self->delivery.delegate(), self->delivery.queue());
            asio::error_code remoteError;
            auto remote = peer.remote_endpoint(remoteError);
            accepted->impl_->socket = std::move(peer);
            accepted->impl_->becomeConnected(remote);
            // Once this handler returns, the event holds the only strong reference to the new
            // socket. A delegate that wants the connection must keep the pointer, or the
            // destructor closes it.
            self->delivery.deliver([accepted](TcpSocketDelegate& d, TcpSocket& s) { d.socketDidAcceptNewSocket(s, accepted); });
            self->armAccept();
        });
    }

    // Starts the next read and the next write when their turn has come.
    void pump() {
        // Reads and writes advance independently, at most one of each in flight. Requests made
        // before the connection stands stay queued until connect's handler calls pump.
        if (state != State::Connected) return;
        if (!readInFlight && !reads.empty()) startRead();
        if (!writeInFlight && !writes.empty()) startWrite();
    }

    // Answers one request with whatever bytes arrive first, up to the buffer's 65536, so 100000
    // waiting bytes take at least two readData calls. The time-out counts from here, not from
    // readData, so waiting behind earlier reads costs a request nothing.
    void startRead() {
        readInFlight = true;
        const auto read = reads.front();
        const auto generation = ++readGeneration;
        readDeadline = scheduleTimeout(read.timeout, [generation](Impl& self) {
            // For example, the deadline of read 1 fires just as that read completes and read 2
            // starts: the posted check carries 1, readGeneration is 2, and read 2 goes on.
            if (self.readInFlight && self.readGeneration == generation && self.state == State::Connected)
                self.fail(net_detail::socketError(AsyncSocketError::ReadTimeout, "Read operation timed out"));
        });
        socket.async_read_some(asio::buffer(buffer), [self = shared_from_this(), tag = read.tag](const asio::error_code& ec, size_t n) {
            if (self->state != State::Connected) return;
            Clock::cancel(self->readDeadline);
            self->readInFlight = false;
            if (ec) {
                self->failFromSystem(ec);
                return;
            }
            self->reads.pop_front();
            self->delivery.deliver([data = Data(self->buffer.begin(), self->buffer.begin() + static_cast<std::ptrdiff_t>(n)),
                                    tag](TcpSocketDelegate& d, TcpSocket& s) { d.socketDidReadData(s, data, tag); });
            self->pump();
        });
    }

    void startWrite() {
        writeInFlight = true;
        // A reference, not a copy: Asio's buffer points into this element, so it must stay in
        // place while the write runs. Adding to the back of a deque does not move its elements.
        auto& write = writes.front();
        const auto generation = ++writeGeneration;
        writeDeadline = scheduleTimeout(write.timeout, [generation](Impl& self) {
            if (self.writeInFlight && self.writeGeneration == generation && self.state == State::Connected)
                self.fail(net_detail::socketError(AsyncSocketError::WriteTimeout, "Write operation timed out"));
        });
        // async_write succeeds only after the whole buffer has gone to the kernel, so one
        // socketDidWriteData stands for all of the Data. It does not mean that the peer has
        // received it.
        asio::async_write(socket, asio::buffer(write.data), [self = shared_from_this()](const asio::error_code& ec, size_t) {
            if (self->state != State::Connected) return;
            Clock::cancel(self->writeDeadline);
            self->writeInFlight = false;
            if (ec) {
                self->failFromSystem(ec);
                return;
            }
            const long tag = self->writes.front().tag;
            self->writes.pop_front();
            self->delivery.deliver([tag](TcpSocketDelegate& d, TcpSocket& s) { d.socketDidWriteData(s, tag); });
            self->pump();
        });
    }

    void failFromSystem(const asio::error_code& ec) {
        // An orderly end and a reset both mean the peer is gone and are reported as Closed; other
        // codes become Other with the system's number.
        if (ec == asio::error::eof || ec == asio::error::connection_reset)
            fail(net_detail::socketError(AsyncSocketError::Closed, "Socket closed by remote peer"));
        else
            fail(net_detail::systemError(ec));
    }

    void closeNow() {
        if (state == State::Closed) return;
        // Set before the sockets close, so handlers aborted by the close find Closed and return
        // before they look at the emptied queues.
        state = State::Closed;
        for (auto id : {connectDeadline, readDeadline, writeDeadline})
            if (id != Clock::kNoDeadline) Clock::cancel(id);
        asio::error_code ignored;
        socket.close(ignored);
        acceptor.close(ignored);
        reads.clear();
        writes.clear();
        std::lock_guard lock(infoMutex);
        remoteHost.clear();
        remotePort = 0;
    }

    void fail(std::optional<Error> error) {
        // The first cause wins: if a read error and a write time-out come together, the delegate
        // hears only of the one handled first. An empty error means that the owner disconnected.
        if (state == State::Closed) return;
        closeNow();
        delivery.deliverClose([error = std::move(error)](TcpSocketDelegate& d, TcpSocket& s) { d.socketDidDisconnect(s, error); });
    }
};

std::shared_ptr<TcpSocket> TcpSocket::create(std::weak_ptr<TcpSocketDelegate> delegate,
                                             std::shared_ptr<DispatchQueue> delegateQueue) {
    std::shared_ptr<TcpSocket> socket(new TcpSocket());
    socket->impl_ = std::make_shared<Impl>(std::move(delegate), std::move(delegateQueue));
    // These links can be set only once shared pointers own both objects. They are weak because
    // Impl contains the Delivery, and a strong link back would keep both alive forever.
    socket->impl_->delivery.setOwner(socket);
    socket->impl_->delivery.setKeepAlive(socket->impl_);
    return socket;
}

TcpSocket::~TcpSocket() {
    impl_->delivery.markClosedByOwner();
    impl_->delivery.suppressClose();
    // Posted, not run, so releasing a socket does not wait for the I/O thread. The captured impl
    // keeps the sockets in existence until they are closed there.
    IoLoop::shared().post([impl = impl_] { impl->closeNow(); });
}

void TcpSocket::setDelegate(std::weak_ptr<TcpSocketDelegate> delegate) { impl_->delivery.setDelegate(std::move(delegate)); }
std::shared_ptr<TcpSocketDelegate> TcpSocket::delegate() const { return impl_->delivery.delegate(); }

bool TcpSocket::connectToHost(const std::string& host, uint16_t port, double timeout, Error* error) {
    const auto address = net_detail::resolveV4(host);
    // True means only that the attempt has begun; its outcome comes as socketDidConnect or
    // socketDidDisconnect. run waits for the result, so capturing address and error by reference
    // is valid.
    return IoLoop::shared().run<bool>([&] { return impl_->connect(address, port, timeout, error); });
}

bool TcpSocket::acceptOnPort(uint16_t port, const std::string& interfaceHost, Error* error) {
    const auto address = net_detail::resolveInterface(interfaceHost);
    return IoLoop::shared().run<bool>([&] { return impl_->listen(port, address, error); });
}

void TcpSocket::readData(double timeout, long tag) {
    IoLoop::shared().post([impl = impl_, timeout, tag] {
        // A request on a closed socket is dropped without a callback; on one not yet connected it
        // waits in the queue.
        if (impl->state == State::Closed) return;
        impl->reads.push_back({timeout, tag});
        impl->pump();
    });
}

void TcpSocket::writeData(Data data, double timeout, long tag) {
    IoLoop::shared().post([impl = impl_, data = std::move(data), timeout, tag]() mutable {
        if (impl->state == State::Closed) return;
        impl->writes.push_back({std::move(data), timeout, tag});
        impl->pump();
    });
}

void TcpSocket::disconnect() {
    // Set before the wait, so events already queued are dropped from now on. The closing event
    // still goes out because deliverClose does not check this flag. A second disconnect finds
    // Closed and reports nothing.
    impl_->delivery.markClosedByOwner();
    IoLoop::shared().run<bool>([&] {
        impl_->fail(std::nullopt);
        return true;
    });
}

bool TcpSocket::isConnected() const { return impl_->state == State::Connected; }
bool TcpSocket::isDisconnected() const {
    // Read once, so both comparisons see the same state. While connecting or listening, a socket
    // is neither connected nor disconnected.
    const State s = impl_->state;
    return s == State::Idle || s == State::Closed;
}

std::string TcpSocket::connectedHost() const {
    std::lock_guard lock(impl_->infoMutex);
    return impl_->remoteHost;
}

uint16_t TcpSocket::connectedPort() const {
    std::lock_guard lock(impl_->infoMutex);
    return impl_->remotePort;
}

std::optional<SocketAddress> TcpSocket::localAddress() const {
    std::lock_guard lock(impl_->infoMutex);
    return impl_->local;
}

uint16_t TcpSocket::localPort() const {
    auto address = localAddress();
    return address ? address->port : 0;
}

std::optional<int> TcpSocket::intOption(int level, int name) const {
    return IoLoop::shared().run<std::optional<int>>([&]() -> std::optional<int> {
        // Looks at the connection's socket, not the acceptor, so a listening socket has no value
        // here, nor does one that has not started to connect.
        if (!impl_->socket.is_open()) return std::nullopt;
        int value = 0;
        socklen_t length = sizeof value;
        if (::getsockopt(impl_->socket.native_handle(), level, name, &value, &length) != 0) return std::nullopt;
        return value;
    });
}

bool TcpSocket::setIntOption(int level, int name, int value) const {
    // Runs on the I/O thread, where the socket is also closed, so the descriptor cannot be closed
    // between the check and the call.
    return IoLoop::shared().run<bool>([&] {
        if (!impl_->socket.is_open()) return false;
        return ::setsockopt(impl_->socket.native_handle(), level, name, &value, sizeof value) == 0;
    });
}

void TcpSocket::setWillConnectHook(WillConnectHook hook) {
    // Waits for a hook that is running to return. An empty hook turns the step off for later
    // connections.
    std::lock_guard lock(gHookMutex);
    gWillConnectHook = std::move(hook);
}

}  // namespace platform
