// RemoteControlManager: the remote-control channel — one UDP socket over which every key, touch,
// stick and accelerometer packet goes to the current box's remote-control port (19944, a setting).
//
// Fire and forget: nothing is acknowledged, resent or read back. A multi-touch packet marked
// important (every touch type but Move) goes out twice with the same bytes; any other packet once.
//
// The socket follows the current box: each send first makes a socket when there is none, or when
// the current box's host differs from the one the socket was made for (an empty host keeps the
// socket it has). When the current socket reports a datagram it could not send, or closes, the
// channel tears it down and makes a new one at the next send or 5.0 s later, whichever comes first
// (the delayed rebuild runs on the main queue and holds the channel weakly). Reports from a socket
// that was already replaced are ignored.
//
// Threads: `sendMessage` may be called from any thread (the main thread for keys, touches and the
// stick, the accelerometer queue for sensor packets); the packet's bytes are built on the caller's
// thread. Socket callbacks run on "RemoteControlManager.callbackQueue". A spin lock guards the
// socket, its host and the failure tag. The send times are atomics, read by the accelerometer feed
// and the keep-awake timer on their own threads.
//
// The application's hub makes the one instance (`ApplicationManager::remoteControlManager`), once
// `installInApplicationManager` has told it how.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/Models/RemoteControl/BaseRemoteMessage.h"
#include "platform/core/Object.h"
#include "platform/net/UdpSocket.h"
#include "platform/runtime/Locks.h"

namespace platform {
class DispatchQueue;
}

namespace quendle {

class RemoteControlManager : public platform::Object, public platform::UdpSocketDelegate {
public:
    // `port` after a teardown.
    static constexpr int64_t kNoPort = -32768;
    // How long a torn-down channel waits for a send before it rebuilds its socket by itself.
    static constexpr double kRebuildDelay = 5.0;

    // A new channel with its socket made for the current box.
    static std::shared_ptr<RemoteControlManager> create();
    // Lets the hub make channels (`ApplicationManager::remoteControlManager`). Start-up calls it once.
    static void installInApplicationManager();

    // The main screen's bounds in points, which multi-touch packets scale by. Until the UI layer
    // installs its screen, a phone screen of 375 x 667 points is assumed.
    struct ScreenBounds {
        double width = 375;
        double height = 667;
    };
    // Installed by the application's start-up with the phone's real screen (main thread only: the
    // provider is asked on the thread that builds a multi-touch packet, the main thread).
    static void setMainScreenBoundsProvider(std::function<ScreenBounds()> provider);
    static ScreenBounds mainScreenBounds();

    ~RemoteControlManager() override;

    // Sends one packet (twice for an important multi-touch packet).
    void sendMessage(BaseRemoteMessage& message);
    void sendMessage(BaseRemoteMessage&& message) { sendMessage(message); }

    // The sequence number of new byte messages: always 0.
    static uint16_t messageSequence() { return 0; }
    static void resetMessageSequence() {}

    // Up-time in seconds when the last packet of any type, and the last multi-touch packet, was
    // handed to the socket; 0 before the first.
    double previousSendTime() const { return previousSendTime_.load(std::memory_order_acquire); }
    double previousTouchSendTime() const { return previousTouchSendTime_.load(std::memory_order_acquire); }

    // Makes the socket when `needCreateSocket` says so.
    void createSocketIfNecessory();
    // No socket, or a current box host that is not empty and differs from the socket's.
    bool needCreateSocket();
    // Hands the bytes to the current socket for the current box's host and the remote-control port.
    void sendDataViaSocket(const platform::Data& data);
    // Tears the socket down: no socket, no host, tag 0, port kNoPort. The old socket closes
    // without telling anybody.
    void clearup();

    // The channel's state, for diagnostics and tests.
    std::shared_ptr<platform::UdpSocket> socket() const;
    std::string host() const;
    int64_t port() const;
    const std::shared_ptr<platform::DispatchQueue>& callbackQueue() const { return callbackQueue_; }
    const std::shared_ptr<platform::DispatchQueue>& socketQueue() const { return socketQueue_; }

    // Socket callbacks (on the callback queue).
    void udpSocketDidNotSendData(platform::UdpSocket& socket, long tag, const platform::Error& error) override;
    void udpSocketDidClose(platform::UdpSocket& socket, const std::optional<platform::Error>& error) override;

private:
    RemoteControlManager();
    bool needCreateSocketLocked(const std::string& currentHost) const;
    // Empties the socket fields (caller holds the lock) and hands the socket back.
    std::shared_ptr<platform::UdpSocket> takeSocketLocked();
    void scheduleRebuild();

    std::shared_ptr<platform::DispatchQueue> callbackQueue_;
    std::shared_ptr<platform::DispatchQueue> socketQueue_;

    mutable platform::SpinLock socketLock_;
    std::shared_ptr<platform::UdpSocket> socket_;
    std::string host_;
    int64_t tag_ = 0;
    int64_t port_ = kNoPort;

    std::atomic<double> previousSendTime_{0};
    std::atomic<double> previousTouchSendTime_{0};
};

}  // namespace quendle
