// ReplySender: how a responder's replies leave the box — at once or after the scripted delay, from
// the responder's own socket or, as a scripted fault, from another loopback address.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/net/UdpSocket.h"
#include "sim/box/BoxContext.h"

namespace sim {

class ReplySender : public std::enable_shared_from_this<ReplySender> {
public:
    // `sharedPort`: the responder's port is one that boxes share (the discovery port), so a reply
    // socket on another address allows sharing too, as every socket on that port does.
    ReplySender(std::shared_ptr<BoxContext> box, BoxChannel channel, std::shared_ptr<platform::UdpSocket> socket,
                bool sharedPort = false);

    // Sends `datagram` to `to`, after `faults.delay` seconds on the Clock, from `faults.fromHost`
    // when that is set and differs from the box's own address.
    void send(platform::Data datagram, const platform::SocketAddress& to, const link::ReplyFaults& faults);
    // Replies still waiting for their delay are dropped, and no reply leaves after it.
    void close();

private:
    void sendNow(platform::Data datagram, const platform::SocketAddress& to, const std::string& fromHost);
    bool sendFrom(const std::string& fromHost, uint16_t port, const platform::Data& datagram,
                  const platform::SocketAddress& to, std::string* why) const;

    std::shared_ptr<BoxContext> box_;
    BoxChannel channel_;
    const bool sharedPort_;
    std::mutex mutex_;
    const std::shared_ptr<platform::UdpSocket> socket_;
    // The responder's socket is bound before replies are sent from it: its address, read once
    // instead of twice per reply.
    const std::optional<platform::SocketAddress> local_;
    bool closed_ = false;
};

}  // namespace sim
