// UdpSocket: an asynchronous UDP socket whose events reach a delegate on a dispatch queue.
//
// Descriptor work happens on the socket layer's one I/O thread, except that a bound socket sends
// straight from the calling thread while the kernel takes its datagrams at once (see sendData);
// the delegate is called on the delegate queue given at creation, in the order the events
// happened. A receive filter, when set,
// runs on its own queue before delivery: a datagram it refuses never reaches the delegate queue,
// which keeps foreign traffic off busy queues.
//
// Closing: `close()` ends the socket; the delegate (if one is still set) hears `udpSocketDidClose`
// once, without an error, and nothing after it. An owner that does not want even that clears the
// delegate first. Errors that end the socket by themselves are reported the same way, with the
// error. Destroying the last reference closes the socket without any callback.
//
// The socket opens itself on first use (bind, receive or send); an unbound socket that sends or
// receives is bound to an ephemeral port on all interfaces.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/net/SocketAddress.h"

namespace platform {

class DispatchQueue;
class UdpSocket;

class UdpSocketDelegate {
public:
    virtual ~UdpSocketDelegate() = default;
    virtual void udpSocketDidSendData(UdpSocket&, long /*tag*/) {}
    virtual void udpSocketDidNotSendData(UdpSocket&, long /*tag*/, const Error& /*error*/) {}
    virtual void udpSocketDidReceiveData(UdpSocket&, const Data& /*data*/, const SocketAddress& /*from*/) {}
    virtual void udpSocketDidClose(UdpSocket&, const std::optional<Error>& /*error*/) {}
};

class UdpSocket : public std::enable_shared_from_this<UdpSocket> {
public:
    // Decides on the filter queue whether a datagram is delivered.
    using ReceiveFilter = std::function<bool(const Data& data, const SocketAddress& from)>;

    // `delegateQueue` null means the main queue.
    static std::shared_ptr<UdpSocket> create(std::weak_ptr<UdpSocketDelegate> delegate,
                                             std::shared_ptr<DispatchQueue> delegateQueue);
    ~UdpSocket();

    void setDelegate(std::weak_ptr<UdpSocketDelegate> delegate);
    std::shared_ptr<UdpSocketDelegate> delegate() const;

    // Socket options and binding. Each runs on the I/O thread and returns its outcome; `error`
    // (optional) receives the reason of a failure.
    bool enableBroadcast(bool enable, Error* error = nullptr);
    // Lets several sockets bind the same port (and all of them receive broadcasts to it).
    bool enableReuseAddress(bool enable, Error* error = nullptr);
    // Binds to `port` (0: ephemeral) on `interfaceHost` (empty: all interfaces).
    bool bindToPort(uint16_t port, const std::string& interfaceHost = "", Error* error = nullptr);
    // Sets an option on the descriptor (level, name, 4-byte integer value).
    bool setIntOption(int level, int name, int value, Error* error = nullptr);

    // Installs (or, with an empty function, removes) the receive filter. `filterQueue` null means
    // the filter runs on the delegate queue.
    void setReceiveFilter(ReceiveFilter filter, std::shared_ptr<DispatchQueue> filterQueue);

    // Delivers received datagrams (after the filter, which then runs there too) on the I/O thread
    // itself, straight from the receive, instead of on the delegate queue; every other event still
    // reaches the delegate queue. For a responder that answers at once: it saves a thread hand-off
    // per datagram. Its udpSocketDidReceiveData must be quick, never block and be safe to run
    // beside the delegate queue.
    void setReceivesOnIoThread(bool on);

    // Whether the delegate hears udpSocketDidSendData / udpSocketDidNotSendData (on by default).
    // A socket whose delegate ignores them turns them off: each report is a hop to the delegate
    // queue, which wakes a thread only to do nothing.
    void setReportsSends(bool on);

    // Starts delivering datagrams (continuously, until paused or closed).
    bool beginReceiving(Error* error = nullptr);
    void pauseReceiving();

    // Queues one datagram to `host` (dotted text or a resolvable name, looked up on the calling
    // thread) and `port`. The delegate hears `udpSocketDidSendData` or `udpSocketDidNotSendData`
    // with `tag`. `timeout` < 0: none. A bound socket hands the datagram to the kernel on the
    // calling thread (a non-blocking sendto) unless it would block or an earlier datagram still
    // waits on the I/O thread; datagrams always leave in the order of the calls.
    void sendData(Data data, const std::string& host, uint16_t port, double timeout, long tag);

    void close();
    bool isClosed() const;

    // How many received datagrams are done with: refused by the receive filter, or taken by the
    // delegate (its udpSocketDidReceiveData returned). What a test waits on to know that a peer's
    // datagrams were read, not merely sent.
    size_t handledCount() const;

    // The bound address (nullopt before the socket is bound).
    std::optional<SocketAddress> localAddress() const;
    uint16_t localPort() const;

    struct Impl;

private:
    UdpSocket() = default;
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
