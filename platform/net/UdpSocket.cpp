#include "platform/net/UdpSocket.h"

#include <array>
#include <deque>

#include "platform/core/Clock.h"
#include "platform/net/Delivery.h"
#include "platform/net/IoLoop.h"

namespace platform {

using net_detail::IoLoop;
using udp = asio::ip::udp;

struct UdpSocket::Impl : std::enable_shared_from_this<UdpSocket::Impl> {
    Impl(std::weak_ptr<UdpSocketDelegate> delegate, std::shared_ptr<DispatchQueue> queue)
        : delivery(std::move(delegate), std::move(queue)), socket(IoLoop::shared().context()) {}

    net_detail::Delivery<UdpSocket, UdpSocketDelegate> delivery;

    // Receive filter, settable from any thread.
    std::mutex filterMutex;
    ReceiveFilter filter;
    std::shared_ptr<DispatchQueue> filterQueue;

    // Bound address, readable from any thread.
    mutable std::mutex addressMutex;
    std::optional<SocketAddress> local;

    // I/O thread only.
    udp::socket socket;
    bool bound = false;
    bool closed = false;
    bool receiving = false;
    bool receiveInFlight = false;
    udp::endpoint sender;
    std::array<uint8_t, 65536> buffer{};

    bool ensureOpen(Error* error) {
        if (closed) {
            if (error) *error = net_detail::socketError(AsyncSocketError::BadConfig, "Socket is closed");
            return false;
        }
        if (socket.is_open()) return true;
        asio::error_code ec;
        socket.open(udp::v4(), ec);
        if (ec) {
            if (error) *error = net_detail::systemError(ec);
            return false;
        }
        return true;
    }

    bool bind(uint16_t port, const net_detail::ResolvedHost& host, Error* error) {
        if (!ensureOpen(error)) return false;
        if (bound) {
            if (error) *error = net_detail::socketError(AsyncSocketError::BadConfig, "Socket is already bound");
            return false;
        }
        if (!net_detail::resolved(host, error)) return false;
        asio::error_code ec;
        socket.bind(udp::endpoint(host.address, port), ec);
        if (ec) {
            if (error) *error = net_detail::systemError(ec);
            return false;
        }
        bound = true;
        rememberLocalAddress();
        return true;
    }

    void rememberLocalAddress() {
        asio::error_code ec;
        auto endpoint = socket.local_endpoint(ec);
        if (ec) return;
        std::lock_guard lock(addressMutex);
        local = net_detail::toSocketAddress(endpoint.address(), endpoint.port());
    }

    void armReceive() {
        if (closed || !receiving || receiveInFlight || !socket.is_open()) return;
        receiveInFlight = true;
        socket.async_receive_from(asio::buffer(buffer), sender,
                                  [self = shared_from_this()](const asio::error_code& ec, size_t n) {
                                      self->onReceive(ec, n);
                                  });
    }

    void onReceive(const asio::error_code& ec, size_t n) {
        receiveInFlight = false;
        if (closed || ec == asio::error::operation_aborted) return;
        if (ec) {
            // ICMP errors reported on a datagram socket are transient: keep receiving.
            if (ec == asio::error::connection_refused || ec == asio::error::connection_reset) {
                armReceive();
                return;
            }
            closeWithError(net_detail::systemError(ec));
            return;
        }
        if (receiving) route(Data(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)),
                             net_detail::toSocketAddress(sender.address(), sender.port()));
        armReceive();
    }

    // Passes a datagram through the filter (on its queue) to the delegate queue.
    void route(Data data, SocketAddress from) {
        ReceiveFilter currentFilter;
        std::shared_ptr<DispatchQueue> queue;
        {
            std::lock_guard lock(filterMutex);
            currentFilter = filter;
            queue = filterQueue;
        }
        if (!currentFilter) {
            deliverData(std::move(data), std::move(from));
            return;
        }
        if (!queue) queue = delivery.queue();
        queue->async([self = shared_from_this(), currentFilter, data = std::move(data), from = std::move(from)]() mutable {
            if (self->delivery.closedByOwner()) return;
            if (!currentFilter(data, from)) return;
            self->deliverData(std::move(data), std::move(from));
        });
    }

    void deliverData(Data data, SocketAddress from) {
        delivery.deliver([data = std::move(data), from = std::move(from)](UdpSocketDelegate& d, UdpSocket& s) {
            d.udpSocketDidReceiveData(s, data, from);
        });
    }

    void closeNow() {
        if (closed) return;
        closed = true;
        receiving = false;
        asio::error_code ignored;
        socket.close(ignored);
    }

    void closeWithError(std::optional<Error> error) {
        if (closed) return;
        closeNow();
        delivery.deliverClose([error = std::move(error)](UdpSocketDelegate& d, UdpSocket& s) {
            d.udpSocketDidClose(s, error);
        });
    }

    void send(std::shared_ptr<Data> data, const net_detail::ResolvedHost& host, uint16_t port, double timeout, long tag) {
        auto reported = std::make_shared<std::atomic<bool>>(false);
        auto report = [self = shared_from_this(), reported, tag](std::optional<Error> error) {
            if (reported->exchange(true)) return;
            if (error) {
                self->delivery.deliver([tag, error = *error](UdpSocketDelegate& d, UdpSocket& s) {
                    d.udpSocketDidNotSendData(s, tag, error);
                });
            } else {
                self->delivery.deliver([tag](UdpSocketDelegate& d, UdpSocket& s) { d.udpSocketDidSendData(s, tag); });
            }
        };
        Error error;
        if (!ensureOpen(&error) || !net_detail::resolved(host, &error)) {
            report(error);
            return;
        }
        if (data->empty()) {
            report(net_detail::socketError(AsyncSocketError::BadParam, "Cannot send empty data"));
            return;
        }
        Clock::DeadlineId deadline = Clock::kNoDeadline;
        if (timeout >= 0) {
            deadline = Clock::schedule(Clock::uptime() + timeout, [report] {
                report(net_detail::socketError(AsyncSocketError::SendTimeout, "Send operation timed out"));
            });
        }
        socket.async_send_to(asio::buffer(*data), udp::endpoint(host.address, port),
                             [self = shared_from_this(), data, report, deadline](const asio::error_code& ec, size_t) {
                                 if (deadline != Clock::kNoDeadline) Clock::cancel(deadline);
                                 if (!self->bound) {
                                     self->bound = true;  // the kernel bound it on the first send
                                     self->rememberLocalAddress();
                                 }
                                 if (ec) report(net_detail::systemError(ec));
                                 else report(std::nullopt);
                             });
    }
};

std::shared_ptr<UdpSocket> UdpSocket::create(std::weak_ptr<UdpSocketDelegate> delegate,
                                             std::shared_ptr<DispatchQueue> delegateQueue) {
    std::shared_ptr<UdpSocket> socket(new UdpSocket());
    socket->impl_ = std::make_shared<Impl>(std::move(delegate), std::move(delegateQueue));
    socket->impl_->delivery.setOwner(socket);
    socket->impl_->delivery.setKeepAlive(socket->impl_);
    return socket;
}

UdpSocket::~UdpSocket() {
    impl_->delivery.markClosedByOwner();
    impl_->delivery.suppressClose();
    IoLoop::shared().post([impl = impl_] { impl->closeNow(); });
}

void UdpSocket::setDelegate(std::weak_ptr<UdpSocketDelegate> delegate) { impl_->delivery.setDelegate(std::move(delegate)); }
std::shared_ptr<UdpSocketDelegate> UdpSocket::delegate() const { return impl_->delivery.delegate(); }

bool UdpSocket::enableBroadcast(bool enable, Error* error) {
    return IoLoop::shared().run<bool>([&] {
        if (!impl_->ensureOpen(error)) return false;
        asio::error_code ec;
        impl_->socket.set_option(asio::socket_base::broadcast(enable), ec);
        if (ec && error) *error = net_detail::systemError(ec);
        return !ec;
    });
}

bool UdpSocket::enableReuseAddress(bool enable, Error* error) {
    return IoLoop::shared().run<bool>([&] {
        if (!impl_->ensureOpen(error)) return false;
        asio::error_code ec;
        impl_->socket.set_option(asio::socket_base::reuse_address(enable), ec);
        if (ec && error) *error = net_detail::systemError(ec);
        return !ec;
    });
}

bool UdpSocket::bindToPort(uint16_t port, const std::string& interfaceHost, Error* error) {
    const auto address = net_detail::resolveInterface(interfaceHost);
    return IoLoop::shared().run<bool>([&] { return impl_->bind(port, address, error); });
}

bool UdpSocket::setIntOption(int level, int name, int value, Error* error) {
    return IoLoop::shared().run<bool>([&] {
        if (!impl_->ensureOpen(error)) return false;
        if (::setsockopt(impl_->socket.native_handle(), level, name, &value, sizeof value) == 0) return true;
        if (error) *error = net_detail::systemError(asio::error_code(errno, asio::system_category()));
        return false;
    });
}

void UdpSocket::setReceiveFilter(ReceiveFilter filter, std::shared_ptr<DispatchQueue> filterQueue) {
    std::lock_guard lock(impl_->filterMutex);
    impl_->filter = std::move(filter);
    impl_->filterQueue = std::move(filterQueue);
}

bool UdpSocket::beginReceiving(Error* error) {
    return IoLoop::shared().run<bool>([&] {
        if (!impl_->ensureOpen(error)) return false;
        if (!impl_->bound && !impl_->bind(0, net_detail::resolveInterface(""), error)) return false;
        impl_->receiving = true;
        impl_->armReceive();
        return true;
    });
}

void UdpSocket::pauseReceiving() {
    IoLoop::shared().run<bool>([&] {
        impl_->receiving = false;
        return true;
    });
}

void UdpSocket::sendData(Data data, const std::string& host, uint16_t port, double timeout, long tag) {
    IoLoop::shared().post([impl = impl_, data = std::make_shared<Data>(std::move(data)),
                           address = net_detail::resolveV4(host), port, timeout, tag] {
        impl->send(data, address, port, timeout, tag);
    });
}

void UdpSocket::close() {
    impl_->delivery.markClosedByOwner();
    IoLoop::shared().run<bool>([&] {
        if (impl_->closed) return true;
        impl_->closeWithError(std::nullopt);
        return true;
    });
}

bool UdpSocket::isClosed() const {
    return IoLoop::shared().run<bool>([&] { return impl_->closed; });
}

std::optional<SocketAddress> UdpSocket::localAddress() const {
    std::lock_guard lock(impl_->addressMutex);
    return impl_->local;
}

uint16_t UdpSocket::localPort() const {
    auto address = localAddress();
    return address ? address->port : 0;
}

}  // namespace platform
