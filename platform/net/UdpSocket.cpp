#include "platform/net/UdpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>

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
    std::atomic<bool> receivesOnIoThread{false};
    std::atomic<bool> reportsSends{true};
    // Received datagrams done with: refused by the filter, or taken by the delegate.
    std::atomic<size_t> handled{0};
    void countHandled() { handled.fetch_add(1, std::memory_order_release); }

    // Bound address, readable from any thread.
    mutable std::mutex addressMutex;
    std::optional<SocketAddress> local;

    // The direct send path. While the descriptor is open and bound, and no earlier datagram waits
    // on the I/O thread, the sending thread hands its datagram to the kernel itself with a
    // non-blocking sendto: no hop to the I/O thread, whose wake-up costs more than the send. A
    // datagram that would block, and every one after it until the I/O thread has sent them, takes
    // the I/O thread's path, so datagrams leave in the order of the sendData calls. The lock keeps
    // the descriptor from being closed (and its number reused) in the middle of a send.
    std::mutex sendMutex;
    int sendFd = -1;          // guarded by sendMutex; -1 while sends go through the I/O thread
    size_t queuedSends = 0;   // guarded by sendMutex: datagrams handed to the I/O thread, not yet sent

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
        {
            std::lock_guard lock(addressMutex);
            local = net_detail::toSocketAddress(endpoint.address(), endpoint.port());
        }
        // Bound: senders may use the descriptor directly from now on.
        std::lock_guard lock(sendMutex);
        if (!closed && socket.is_open()) sendFd = socket.native_handle();
    }

    // Reports the outcome of one datagram to the delegate.
    void reportSend(long tag, std::optional<Error> error) {
        if (!reportsSends.load(std::memory_order_relaxed)) return;
        if (error) {
            delivery.deliver([tag, error = *error](UdpSocketDelegate& d, UdpSocket& s) {
                d.udpSocketDidNotSendData(s, tag, error);
            });
        } else {
            delivery.deliver([tag](UdpSocketDelegate& d, UdpSocket& s) { d.udpSocketDidSendData(s, tag); });
        }
    }

    // The direct path (any thread, caller holds sendMutex): true when the datagram was handed to the
    // kernel or failed for good (and was reported); false when it must go through the I/O thread.
    bool sendDirectLocked(const Data& data, const net_detail::ResolvedHost& host, uint16_t port,
                          std::optional<Error>* outcome) {
        if (sendFd < 0 || queuedSends > 0 || host.error || data.empty()) return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(host.address.to_uint());
        for (;;) {
            if (::sendto(sendFd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0) {
                *outcome = std::nullopt;
                return true;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return false;
            *outcome = net_detail::systemError(asio::error_code(errno, asio::system_category()));
            return true;
        }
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
        if (receivesOnIoThread.load(std::memory_order_relaxed)) {
            rearmAfterNextPoll();
            return;
        }
        armReceive();
    }

    // Re-arming starts with a read that finds the queue empty (readiness is edge-triggered, so the
    // socket must be read until it is). A socket whose delegate answers on the I/O thread has
    // usually just sent a reply that another socket of this thread is about to read: the empty
    // read waits until the I/O thread has polled once more and run what that poll found, so it is
    // not in the way of that reply. The first hand-off queues behind the poll, the second behind
    // the handlers the poll queued. Datagrams that arrive meanwhile wait in the kernel, and the
    // re-arming read takes them.
    void rearmAfterNextPoll() {
        auto& context = IoLoop::shared().context();
        asio::defer(context, [self = shared_from_this(), &context] {
            asio::defer(context, [self] { self->armReceive(); });
        });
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
        if (receivesOnIoThread.load(std::memory_order_relaxed)) {
            if (currentFilter && !currentFilter(data, from)) return countHandled();
            delivery.deliverNow([&](UdpSocketDelegate& d, UdpSocket& s) {
                d.udpSocketDidReceiveData(s, data, from);
                countHandled();
            });
            return;
        }
        if (!currentFilter) {
            deliverData(std::move(data), std::move(from));
            return;
        }
        if (!queue) queue = delivery.queue();
        queue->async([self = shared_from_this(), currentFilter, data = std::move(data), from = std::move(from)]() mutable {
            if (self->delivery.closedByOwner()) return;
            if (!currentFilter(data, from)) return self->countHandled();
            self->deliverData(std::move(data), std::move(from));
        });
    }

    void deliverData(Data data, SocketAddress from) {
        delivery.deliver([this, data = std::move(data), from = std::move(from)](UdpSocketDelegate& d, UdpSocket& s) {
            d.udpSocketDidReceiveData(s, data, from);
            countHandled();
        });
    }

    void closeNow() {
        if (closed) return;
        closed = true;
        receiving = false;
        {
            std::lock_guard lock(sendMutex);
            sendFd = -1;
        }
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

    // The I/O thread's path: the datagram waits there until the socket can take it.
    void send(std::shared_ptr<Data> data, const net_detail::ResolvedHost& host, uint16_t port, double timeout, long tag) {
        auto reported = std::make_shared<std::atomic<bool>>(false);
        auto report = [self = shared_from_this(), reported, tag](std::optional<Error> error) {
            if (reported->exchange(true)) return;
            self->reportSend(tag, std::move(error));
        };
        // The datagram has left the queue (sent, failed, or never sent) and its report is on its way:
        // direct sends may go again. Not at a time-out: the datagram is still waiting then, and
        // nothing may overtake it.
        auto left = [self = shared_from_this()] {
            std::lock_guard lock(self->sendMutex);
            --self->queuedSends;
        };
        Error error;
        if (!ensureOpen(&error) || !net_detail::resolved(host, &error)) {
            report(error);
            left();
            return;
        }
        if (data->empty()) {
            report(net_detail::socketError(AsyncSocketError::BadParam, "Cannot send empty data"));
            left();
            return;
        }
        Clock::DeadlineId deadline = Clock::kNoDeadline;
        if (timeout >= 0) {
            deadline = Clock::schedule(Clock::uptimeAfter(timeout), [report] {
                report(net_detail::socketError(AsyncSocketError::SendTimeout, "Send operation timed out"));
            });
        }
        socket.async_send_to(asio::buffer(*data), udp::endpoint(host.address, port),
                             [self = shared_from_this(), data, report, left, deadline](const asio::error_code& ec, size_t) {
                                 if (deadline != Clock::kNoDeadline) Clock::cancel(deadline);
                                 if (!self->bound) {
                                     self->bound = true;  // the kernel bound it on the first send
                                     self->rememberLocalAddress();
                                 }
                                 if (ec) report(net_detail::systemError(ec));
                                 else report(std::nullopt);
                                 left();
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

void UdpSocket::setReceivesOnIoThread(bool on) {
    impl_->receivesOnIoThread.store(on, std::memory_order_relaxed);
}

void UdpSocket::setReportsSends(bool on) { impl_->reportsSends.store(on, std::memory_order_relaxed); }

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
    auto address = net_detail::resolveV4(host);
    std::unique_lock lock(impl_->sendMutex);
    std::optional<Error> outcome;
    if (impl_->sendDirectLocked(data, address, port, &outcome)) {
        lock.unlock();
        impl_->reportSend(tag, std::move(outcome));
        return;
    }
    // Queued under the lock: a direct send that comes later waits until this one has left.
    ++impl_->queuedSends;
    IoLoop::shared().post([impl = impl_, data = std::make_shared<Data>(std::move(data)), address = std::move(address),
                           port, timeout, tag] { impl->send(data, address, port, timeout, tag); });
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

size_t UdpSocket::handledCount() const { return impl_->handled.load(std::memory_order_acquire); }

uint16_t UdpSocket::localPort() const {
    auto address = localAddress();
    return address ? address->port : 0;
}

}  // namespace platform
