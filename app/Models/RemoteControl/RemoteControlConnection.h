// RemoteControlConnection: a UDP sender for remote-control packets that reports every datagram's
// fate to a delegate, the delegate-based sibling of RemoteControlManager. Nothing in the
// application sends through it; it is kept for senders that want to hear what became of each
// datagram.
//
// The socket is made the first time it is asked for (`socket()` or the first `sendData`), with the
// connection as its delegate on "RemoteControlConnection.delegateQueue"; datagrams that arrive on
// it are dropped on "RemoteControlConnection.socketQueue". Each datagram goes to `host`:`port`
// with no time-out and a tag from a process-wide counter (0, 1, 2 ... in the order of the sends),
// which the delegate hears back. When the socket closes, the connection lets go of it before it
// tells the delegate; the next send makes a new one.
//
// Threads: `sendData` and the accessors may be called from any thread; the delegate is called on
// the delegate queue.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/Error.h"
#include "platform/core/Object.h"
#include "platform/core/Value.h"
#include "platform/net/UdpSocket.h"

namespace platform {
class DispatchQueue;
}

namespace quendle {

class RemoteControlConnection;

// Every operation is optional: the defaults do nothing.
class RemoteControlConnectionDelegate {
public:
    virtual ~RemoteControlConnectionDelegate() = default;
    virtual void remoteControlConnectionDidSendDataWithTag(RemoteControlConnection&, long /*tag*/) {}
    virtual void remoteControlConnectionDidNotSendDataWithTag(RemoteControlConnection&, long /*tag*/,
                                                              const platform::Error& /*error*/) {}
    virtual void remoteControlConnectionDidClosedWithError(RemoteControlConnection&,
                                                           const std::optional<platform::Error>& /*error*/) {}
};

class RemoteControlConnection : public platform::Object, public platform::UdpSocketDelegate {
public:
    static std::shared_ptr<RemoteControlConnection> create(std::string host, uint16_t port);
    ~RemoteControlConnection() override;

    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }

    std::shared_ptr<RemoteControlConnectionDelegate> delegate() const;
    void setDelegate(std::weak_ptr<RemoteControlConnectionDelegate> delegate);

    const std::shared_ptr<platform::DispatchQueue>& delegateQueue() const { return delegateQueue_; }
    const std::shared_ptr<platform::DispatchQueue>& socketQueue() const { return socketQueue_; }

    // The current socket, made now when there is none.
    std::shared_ptr<platform::UdpSocket> socket();

    // Queues one datagram to host:port; the delegate hears whether it went out, with its tag.
    void sendData(const platform::Data& data);

    // Socket callbacks (on the delegate queue).
    void udpSocketDidSendData(platform::UdpSocket& socket, long tag) override;
    void udpSocketDidNotSendData(platform::UdpSocket& socket, long tag,
                                 const platform::Error& error) override;
    void udpSocketDidClose(platform::UdpSocket& socket, const std::optional<platform::Error>& error) override;

private:
    RemoteControlConnection(std::string host, uint16_t port);
    std::shared_ptr<platform::UdpSocket> socketLocked();

    const std::string host_;
    const uint16_t port_;
    std::shared_ptr<platform::DispatchQueue> delegateQueue_;
    std::shared_ptr<platform::DispatchQueue> socketQueue_;

    mutable std::mutex mutex_;  // the socket, and the delegate
    std::shared_ptr<platform::UdpSocket> socket_;
    std::weak_ptr<RemoteControlConnectionDelegate> delegate_;
};

}  // namespace quendle
