// A small box end of the control channel for the channel's own tests: listens on loopback, cuts
// the frames it receives, answers through a script, and can close or stop listening to play a
// lost link. Events run on its own serial queue; the accessors may be read from the test thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/Models/DefaultTCP/DefaultTCPFrameReader.h"
#include "app/Models/DefaultTCP/DefaultTCPMessage.h"
#include "platform/net/TcpSocket.h"
#include "platform/runtime/DispatchQueue.h"

namespace quendle::testing {

class ControlPeer : public platform::TcpSocketDelegate, public std::enable_shared_from_this<ControlPeer> {
public:
    // Called on the peer's queue for each frame; `reply` writes bytes back on that connection.
    using Script =
        std::function<void(const DefaultTCPMessage& frame, const std::function<void(platform::Data)>& reply)>;

    // Listens on `port` (0: any free one; a held port, tests/support/HeldPort.h, stays the peer's
    // while it stops listening).
    static std::shared_ptr<ControlPeer> start(Script script = {}, uint16_t port = 0) {
        std::shared_ptr<ControlPeer> peer(new ControlPeer(std::move(script)));
        if (!peer->listen(port)) return nullptr;
        return peer;
    }

    uint16_t port() const {
        std::lock_guard lock(mutex_);
        return port_;
    }

    bool listen(uint16_t port) {
        auto listener = platform::TcpSocket::create(weak_from_this(), queue_);
        if (!listener->acceptOnPort(port, "127.0.0.1")) return false;
        std::lock_guard lock(mutex_);
        listener_ = listener;
        port_ = listener->localPort();
        return true;
    }
    void stopListening() {
        std::shared_ptr<platform::TcpSocket> listener;
        {
            std::lock_guard lock(mutex_);
            listener = std::move(listener_);
        }
        if (listener) listener->disconnect();
    }
    // Closes every accepted connection (the box going away).
    void closeConnections() {
        std::vector<std::shared_ptr<platform::TcpSocket>> sockets;
        {
            std::lock_guard lock(mutex_);
            for (auto& [socket, connection] : connections_) sockets.push_back(connection.socket);
            connections_.clear();
        }
        for (auto& s : sockets) {
            s->setDelegate({});
            s->disconnect();
        }
    }
    // Writes to the most recently accepted connection.
    void send(platform::Data bytes) {
        std::shared_ptr<platform::TcpSocket> socket;
        {
            std::lock_guard lock(mutex_);
            socket = latest_.lock();
        }
        if (socket) socket->writeData(std::move(bytes), -1, 0);
    }

    std::vector<DefaultTCPMessage> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    size_t frameCount() const {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }
    // The connection (1, 2, ...) on which each frame arrived.
    std::vector<int> frameConnections() const {
        std::lock_guard lock(mutex_);
        return frameConnections_;
    }
    int acceptedCount() const {
        std::lock_guard lock(mutex_);
        return accepted_;
    }
    int closedByPhoneCount() const {
        std::lock_guard lock(mutex_);
        return closedByPhone_;
    }

    void socketDidAcceptNewSocket(platform::TcpSocket&, std::shared_ptr<platform::TcpSocket> peer) override {
        {
            std::lock_guard lock(mutex_);
            connections_[peer.get()] = Connection{peer, {}, ++accepted_};
            latest_ = peer;
        }
        peer->readData(-1, 0);
    }
    void socketDidReadData(platform::TcpSocket& socket, const platform::Data& data, long) override {
        std::vector<DefaultTCPMessage> arrived;
        std::shared_ptr<platform::TcpSocket> strong;
        {
            std::lock_guard lock(mutex_);
            auto it = connections_.find(&socket);
            if (it == connections_.end()) return;
            strong = it->second.socket;
            it->second.reader.append(wire::Bytes(data.data(), data.size()));
            while (auto frame = it->second.reader.nextMessage()) {
                frames_.push_back(*frame);
                frameConnections_.push_back(it->second.number);
                arrived.push_back(std::move(*frame));
            }
        }
        socket.readData(-1, 0);
        if (!script_) return;
        std::weak_ptr<platform::TcpSocket> weak = strong;
        const auto reply = [weak](platform::Data bytes) {
            if (auto s = weak.lock()) s->writeData(std::move(bytes), -1, 0);
        };
        for (const auto& frame : arrived) script_(frame, reply);
    }
    void socketDidDisconnect(platform::TcpSocket& socket, const std::optional<platform::Error>&) override {
        std::lock_guard lock(mutex_);
        if (connections_.erase(&socket) != 0) ++closedByPhone_;
    }

private:
    explicit ControlPeer(Script script)
        : script_(std::move(script)), queue_(platform::DispatchQueue::create("test.ControlPeer")) {}

    struct Connection {
        std::shared_ptr<platform::TcpSocket> socket;
        DefaultTCPFrameReader reader;
        int number = 0;
    };

    Script script_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    mutable std::mutex mutex_;
    std::shared_ptr<platform::TcpSocket> listener_;
    uint16_t port_ = 0;
    std::map<const platform::TcpSocket*, Connection> connections_;
    std::weak_ptr<platform::TcpSocket> latest_;
    std::vector<DefaultTCPMessage> frames_;
    std::vector<int> frameConnections_;
    int accepted_ = 0;
    int closedByPhone_ = 0;
};

}  // namespace quendle::testing
