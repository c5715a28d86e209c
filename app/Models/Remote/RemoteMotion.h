// RemoteMotion: the remote-display heartbeat that keeps the box streaming its screen to the GL mirror
// page. A TCP connection to the box's remote-display heartbeat port carrying the four bytes
// 00 00 00 03 once per second, the first at once when connected. Whatever the box sends is read and
// dropped. RemoteMotion never retries: every failure (refusal, the 2.0 s connect time-out, a lost
// connection) reaches the delegate as one disconnect, and the delegate decides.
//
// Threads: connect and disconnect may be called from any thread; two concurrent connects start one
// attempt. Socket callbacks and all delegate calls run on "RemoteMotion.socketDelegateQueue"; the
// beat timer fires on the default global queue. The beat timer stops on every disconnect, so no beat
// waits in a socket that is not connected.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/Error.h"
#include "platform/core/Object.h"
#include "platform/net/TcpSocket.h"

namespace platform {
class DispatchQueue;
class DispatchTimer;
}  // namespace platform

namespace quendle {

class RemoteMotion;

class RemoteMotionDelegate {
public:
    virtual ~RemoteMotionDelegate() = default;
    // A connection attempt is about to start.
    virtual void remoteMotionWillConnectToHost(RemoteMotion&, const std::string& /*host*/, uint16_t /*port*/) {}
    virtual void remoteMotionDidConnectToHost(RemoteMotion&, const std::string& /*host*/, uint16_t /*port*/) {}
    // The connection ended or failed.
    virtual void remoteMotionDidDisconnectWithError(RemoteMotion&, const std::optional<platform::Error>& /*error*/) {}
};

class RemoteMotion : public platform::Object, public platform::TcpSocketDelegate {
public:
    static constexpr const char* kQueueLabel = "RemoteMotion.socketDelegateQueue";
    static constexpr double kConnectTimeout = 2.0;
    static constexpr double kWriteTimeout = 2.0;
    static constexpr double kBeatInterval = 1.0;
    static constexpr uint32_t kBeat = 3;

    static std::shared_ptr<RemoteMotion> create();
    ~RemoteMotion() override;

    std::shared_ptr<RemoteMotionDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<RemoteMotionDelegate>& delegate);

    // Starts an attempt to the current box's host on Quendle::portForRemoteDisplayHeatbeat() unless
    // one is connected or under way ("No need to connect").
    void connect();
    // Closes the connection if connected (the disconnect callback follows) and stops the beat timer.
    void disconnect();
    // Whether the socket is connected (logged).
    bool isConnected();
    bool isConnecting() const;

    void startTimer();
    void stopTimer();
    void sendHeartbeat();

    const std::shared_ptr<platform::DispatchQueue>& socketDelegateQueue() const { return queue_; }

    void socketDidConnect(platform::TcpSocket& socket, const std::string& host, uint16_t port) override;
    void socketDidReadData(platform::TcpSocket& socket, const platform::Data& data, long tag) override;
    void socketDidDisconnect(platform::TcpSocket& socket, const std::optional<platform::Error>& error) override;

    RemoteMotion();

private:
    std::shared_ptr<platform::TcpSocket> socket();
    std::shared_ptr<platform::TcpSocket> currentSocket() const;

    std::shared_ptr<platform::DispatchQueue> queue_;
    mutable std::mutex mutex_;  // socket, delegate, timer, isConnecting
    std::weak_ptr<RemoteMotionDelegate> delegate_;
    std::shared_ptr<platform::TcpSocket> socket_;
    std::shared_ptr<platform::DispatchTimer> heatbeatSource_;
    bool isConnecting_ = false;
};

}  // namespace quendle
