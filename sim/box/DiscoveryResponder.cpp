#include "sim/box/DiscoveryResponder.h"

#include "platform/core/Clock.h"
#include "sim/box/ReplySender.h"

namespace sim {

bool DiscoveryResponder::start(const std::shared_ptr<BoxContext>& box, platform::Error* error) {
    const BoxProfile profile = box->profile();
    auto self = shared_from_this();
    auto anySocket = platform::UdpSocket::create(self, box->queue());
    if (!anySocket->enableReuseAddress(true, error) || !anySocket->bindToPort(profile.discoveryPort, "", error)) {
        anySocket->close();
        return false;
    }
    const uint16_t port = anySocket->localPort();
    auto hostSocket = platform::UdpSocket::create(self, box->queue());
    if (!hostSocket->enableReuseAddress(true, error) || !hostSocket->bindToPort(port, profile.host, error) ||
        !anySocket->beginReceiving(error) || !hostSocket->beginReceiving(error)) {
        anySocket->close();
        hostSocket->close();
        return false;
    }
    box->updateProfile([&](BoxProfile& p) { p.discoveryPort = port; });
    std::lock_guard lock(mutex_);
    box_ = box;
    anySocket_ = std::move(anySocket);
    hostSocket_ = hostSocket;
    replies_ = std::make_shared<ReplySender>(box, BoxChannel::Discovery, std::move(hostSocket));
    port_ = port;
    return true;
}

void DiscoveryResponder::stop() {
    std::shared_ptr<platform::UdpSocket> anySocket, hostSocket;
    std::shared_ptr<ReplySender> replies;
    {
        std::lock_guard lock(mutex_);
        anySocket = std::move(anySocket_);
        hostSocket = std::move(hostSocket_);
        replies = std::move(replies_);
        port_ = 0;
    }
    for (const auto& socket : {anySocket, hostSocket}) {
        if (!socket) continue;
        socket->setDelegate({});
        socket->close();
    }
    if (replies) replies->close();
}

void DiscoveryResponder::setFaults(link::ReplyFaults faults) {
    std::lock_guard lock(mutex_);
    faults_ = std::move(faults);
}

link::ReplyFaults DiscoveryResponder::faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

uint16_t DiscoveryResponder::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

void DiscoveryResponder::udpSocketDidReceiveData(platform::UdpSocket&, const platform::Data& data,
                                                 const platform::SocketAddress& from) {
    std::shared_ptr<BoxContext> box;
    std::shared_ptr<ReplySender> replies;
    link::ReplyFaults faults;
    bool logThis = false;
    size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        if (!box_ || !replies_) return;
        box = box_;
        replies = replies_;
        faults = faults_;
        count = ++requests_;
        logThis = senders_.insert(from.description()).second || count % 100 == 0;
    }
    ReceivedDatagram record;
    record.channel = BoxChannel::Discovery;
    record.arrival = platform::Clock::uptime();
    record.from = from;
    record.bytes = data;
    record.link = link::decodeDiscoveryRequest(data);
    const link::Request request = *record.link;
    box->recorder().addReceived(std::move(record));

    logThis = logThis || box->verbose() || !request.valid;
    if (!request.valid) {
        box->log("discovery datagram from " + from.description() + " ignored: " + request.problem);
        return;
    }
    if (!isLoopbackHost(from.host)) {
        box->log("discovery request from " + from.description() + " ignored: not on loopback");
        return;
    }
    if (faults.silent) {
        if (logThis) box->log("discovery request from " + from.description() + " left unanswered (silent)");
        return;
    }
    if (logThis) {
        box->log("discovery request #" + std::to_string(count) + " seq " +
                 std::to_string(request.header->sequence) + " from " + from.description() + ", replying");
    }
    const BoxProfile profile = box->profile();
    const std::string json = faults.json.value_or(link::discoveryReplyObject(profile).toJSON().value_or("{}"));
    const platform::Data body(json.begin(), json.end());
    replies->send(link::reply(link::kDiscoverReply, request.header->sequence, body, faults), from, faults);
}

}  // namespace sim
