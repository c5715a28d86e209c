// TcpSocket: an asynchronous TCP socket whose events reach a delegate on a dispatch queue.
//
// All descriptor work happens on the socket layer's one I/O thread; delegate calls run on the
// delegate queue in the order the events happened.
//
// Reading: each `readData` asks for one chunk; the delegate gets whatever bytes arrived next
// (any length, any cut) with that read's tag. Bytes that arrive while no read is asked for wait
// in the kernel. Writing: `writeData` queues whole blocks, written in order; each completion is
// reported with its tag.
//
// Ending: `disconnect()` closes at once; the delegate (if one is still set) hears
// `socketDidDisconnect` once without an error, and nothing after it. A peer's close or an error
// is reported the same way with an error. Destroying the last reference closes the socket
// without any callback.
//
// Every outgoing connection passes its new descriptor to the process-wide will-connect hook
// before the connect is sent, so options set there hold from the first packet on.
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
class TcpSocket;

class TcpSocketDelegate {
public:
    virtual ~TcpSocketDelegate() = default;
    virtual void socketDidConnect(TcpSocket&, const std::string& /*host*/, uint16_t /*port*/) {}
    // A listening socket accepted a peer. The new socket has the listener's delegate and queue.
    virtual void socketDidAcceptNewSocket(TcpSocket& /*listener*/, std::shared_ptr<TcpSocket> /*peer*/) {}
    virtual void socketDidReadData(TcpSocket&, const Data& /*data*/, long /*tag*/) {}
    virtual void socketDidWriteData(TcpSocket&, long /*tag*/) {}
    virtual void socketDidDisconnect(TcpSocket&, const std::optional<Error>& /*error*/) {}
};

class TcpSocket : public std::enable_shared_from_this<TcpSocket> {
public:
    // `delegateQueue` null means the main queue.
    static std::shared_ptr<TcpSocket> create(std::weak_ptr<TcpSocketDelegate> delegate,
                                             std::shared_ptr<DispatchQueue> delegateQueue);
    ~TcpSocket();

    void setDelegate(std::weak_ptr<TcpSocketDelegate> delegate);
    std::shared_ptr<TcpSocketDelegate> delegate() const;

    // Starts connecting; false (with `error`) when the socket is not idle or the host is not an
    // address or resolvable name (names are looked up on the calling thread). Later failures
    // arrive as `socketDidDisconnect` with an error.
    // `timeout` < 0: none.
    bool connectToHost(const std::string& host, uint16_t port, double timeout, Error* error = nullptr);
    // Listens on `port` (0: ephemeral, see localPort) of `interfaceHost` (empty: all interfaces).
    bool acceptOnPort(uint16_t port, const std::string& interfaceHost = "", Error* error = nullptr);

    void readData(double timeout, long tag);
    void writeData(Data data, double timeout, long tag);
    void disconnect();

    bool isConnected() const;
    bool isDisconnected() const;
    std::string connectedHost() const;  // empty when not connected
    uint16_t connectedPort() const;
    std::optional<SocketAddress> localAddress() const;
    uint16_t localPort() const;

    // Reads an integer option of the open descriptor (tests and diagnostics); nullopt when closed.
    std::optional<int> intOption(int level, int name) const;
    // Sets an integer option of the open descriptor; false when closed or refused.
    bool setIntOption(int level, int name, int value) const;

    // Called on the I/O thread with the descriptor of every new outgoing connection, before the
    // connect. One hook per process; an empty function removes it.
    using WillConnectHook = std::function<void(int descriptor)>;
    static void setWillConnectHook(WillConnectHook hook);

    struct Impl;

private:
    TcpSocket() = default;
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
