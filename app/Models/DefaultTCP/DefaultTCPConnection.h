// DefaultTCPConnection: one TCP socket of the control channel. It connects (or listens), keeps one
// read outstanding while connected, passes every received chunk up as it came (no framing), writes
// whole blocks, and reports connect, accept, disconnect, read and write-done events to its
// delegate. Framing, queueing and reconnecting belong to DefaultTCPManager.
//
// Threads: socket events, connectToHost and acceptSocketOnPort run on the serial queue
// "DefaultTCPConnection.delegateQueue"; the delegate is called there. isConnected, connectedHost,
// writeData and disconnect may be called from any thread.
//
// disconnect() detaches this object from the socket before closing it, so no disconnect event
// follows a disconnect the owner asked for; a peer's close or an error is reported once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/net/TcpSocket.h"
#include "platform/runtime/Locks.h"

namespace platform {
class DispatchQueue;
}

namespace quendle {

class DefaultTCPConnection;

// Every method is optional; all run on the connection's delegate queue.
class DefaultTCPConnectionDelegate {
public:
    virtual ~DefaultTCPConnectionDelegate() = default;
    virtual void defaultTCPConnectionDidAcceptNewSocket(DefaultTCPConnection& /*connection*/) {}
    virtual void defaultTCPConnection(DefaultTCPConnection& /*connection*/, const std::string& /*host*/,
                                      uint16_t /*port*/) {}
    virtual void defaultTCPConnection(DefaultTCPConnection& /*connection*/,
                                      const std::optional<platform::Error>& /*error*/) {}
    // Received bytes: any length, cut anywhere.
    virtual void defaultTCPConnection(DefaultTCPConnection& /*connection*/, const platform::Data& /*data*/) {}
    virtual void defaultTCPConnectionDidWriteData(DefaultTCPConnection& /*connection*/) {}
};

class DefaultTCPConnection : public platform::TcpSocketDelegate,
                             public std::enable_shared_from_this<DefaultTCPConnection> {
public:
    static constexpr const char* kDelegateQueueLabel = "DefaultTCPConnection.delegateQueue";

    // The delegate is held weakly.
    static std::shared_ptr<DefaultTCPConnection> create(
        std::weak_ptr<DefaultTCPConnectionDelegate> delegate = {});
    ~DefaultTCPConnection() override;

    std::shared_ptr<DefaultTCPConnectionDelegate> delegate() const;
    void setDelegate(std::weak_ptr<DefaultTCPConnectionDelegate> delegate);
    const std::shared_ptr<platform::DispatchQueue>& delegateQueue() const { return delegateQueue_; }

    // Both run on the delegate queue and return at once. A refusal at once is logged; a later
    // failure arrives as a disconnect event. No connect time-out.
    void connectToHost(const std::string& host, uint16_t port);
    void acceptSocketOnPort(uint16_t port);

    bool isConnected() const;
    // Empty when there is no connected socket.
    std::string connectedHost() const;
    // The port the accepting socket listens on (0 before acceptSocketOnPort has run).
    uint16_t acceptingPort() const;

    // Queues the bytes on the socket when connected; otherwise they are dropped without a report.
    void writeData(platform::Data data);
    // Closes and forgets the socket without a disconnect event.
    void disconnect();

    // platform::TcpSocketDelegate
    void socketDidConnect(platform::TcpSocket& socket, const std::string& host, uint16_t port) override;
    void socketDidAcceptNewSocket(platform::TcpSocket& listener,
                                  std::shared_ptr<platform::TcpSocket> peer) override;
    void socketDidReadData(platform::TcpSocket& socket, const platform::Data& data, long tag) override;
    void socketDidWriteData(platform::TcpSocket& socket, long tag) override;
    void socketDidDisconnect(platform::TcpSocket& socket,
                             const std::optional<platform::Error>& error) override;

private:
    DefaultTCPConnection();
    // The connected (or connecting) socket, made on first use.
    std::shared_ptr<platform::TcpSocket> socket();
    std::shared_ptr<platform::TcpSocket> currentSocket() const;
    std::shared_ptr<platform::TcpSocket> acceptingSocket();

    std::shared_ptr<platform::DispatchQueue> delegateQueue_;
    mutable platform::Mutex delegateMutex_;
    std::weak_ptr<DefaultTCPConnectionDelegate> delegate_;
    // Guards socket_ and acceptingSocket_ (making them, swapping them, reading their state).
    mutable platform::Mutex socketMutex_;
    std::shared_ptr<platform::TcpSocket> socket_;
    std::shared_ptr<platform::TcpSocket> acceptingSocket_;
};

}  // namespace quendle
