// RemoteControlSink: the box's remote-control port. Takes every datagram, records it with its
// arrival time and the fields decoded from it, and answers nothing.
#pragma once

#include <memory>
#include <mutex>

#include "platform/net/UdpSocket.h"
#include "sim/box/BoxContext.h"

namespace sim {

class RemoteControlSink : public BoxPart,
                          public platform::UdpSocketDelegate,
                          public std::enable_shared_from_this<RemoteControlSink> {
public:
    const char* name() const override { return "remote control"; }
    bool start(const std::shared_ptr<BoxContext>& box, platform::Error* error) override;
    void stop() override;
    uint16_t port() const;

    void udpSocketDidReceiveData(platform::UdpSocket& socket, const platform::Data& data,
                                 const platform::SocketAddress& from) override;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<BoxContext> box_;
    std::shared_ptr<platform::UdpSocket> socket_;
    uint16_t port_ = 0;
    size_t streamPackets_ = 0;   // sensor and keep-awake packets, logged one in 50
};

}  // namespace sim
