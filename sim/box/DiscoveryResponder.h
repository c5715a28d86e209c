// DiscoveryResponder: answers the phones' discovery broadcasts with the box's description.
//
// Listens on the discovery port at the loopback network's broadcast address (127.255.255.255) and
// at the box's own address, from which every reply leaves: the phone learns the box's address from
// the reply's sender. Both share the port (address reuse), so that boxes given the same port all
// hear one broadcast; a request sent to another address reaches neither. A port of 0 gets one
// that no other socket holds, on any address, and the box keeps it so while it runs: boxes that
// were not given the same port never meet, and boxes on other addresses given it can always bind it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/net/UdpSocket.h"
#include "sim/box/BoxContext.h"
#include "sim/box/PortHold.h"

namespace sim {

class ReplySender;

class DiscoveryResponder : public BoxPart,
                           public platform::UdpSocketDelegate,
                           public std::enable_shared_from_this<DiscoveryResponder> {
public:
    const char* name() const override { return "discovery"; }
    bool start(const std::shared_ptr<BoxContext>& box, platform::Error* error) override;
    void stop() override;

    void setFaults(link::ReplyFaults faults);
    link::ReplyFaults faults() const;
    // The bound discovery port (0 while stopped).
    uint16_t port() const;

    void udpSocketDidReceiveData(platform::UdpSocket& socket, const platform::Data& data,
                                 const platform::SocketAddress& from) override;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<BoxContext> box_;
    std::shared_ptr<platform::UdpSocket> broadcastSocket_;
    std::shared_ptr<platform::UdpSocket> hostSocket_;
    std::shared_ptr<ReplySender> replies_;
    std::optional<PortHold> hold_;    // the number taken for a port of 0, held while the box runs
    link::ReplyFaults faults_;
    uint16_t port_ = 0;
    std::set<std::string> senders_;   // for the log: the first request of each sender is noted
    size_t requests_ = 0;
};

}  // namespace sim
