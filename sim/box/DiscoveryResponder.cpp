/*
 * Answers discovery requests over UDP for one box, listening on the loopback broadcast address and
 * on the box's own. start() binds both sockets, puts the port into the profile and fills the
 * members; after that a datagram is recorded, checked and answered with JSON built from the
 * current profile. Callbacks run on the box's queue, so they meet start(), stop() and setFaults()
 * under mutex_ and work on copies taken there.
 */
#include "sim/box/DiscoveryResponder.h"

#include "platform/core/Clock.h"
#include "sim/box/ReplySender.h"

namespace sim {

namespace {

// Where broadcasts to the loopback network arrive (every simulated box lives inside 127.0.0.0/8).
constexpr const char* kLoopbackBroadcast = "127.255.255.255";

}  // namespace

bool DiscoveryResponder::start(const std::shared_ptr<BoxContext>& box, platform::Error* error) {
    const BoxProfile profile = box->profile();
    // The sockets take this object as their delegate, so a shared_ptr must already own it when
    // start() is called.
    auto self = shared_from_this();
    // A port of 0: a number nobody holds on any address, kept so while the box runs, for other
    // boxes given it to join on their own addresses.
    std::optional<PortHold> hold;
    uint16_t port = profile.discoveryPort;
    if (port == 0) {
        hold = PortHold::take(PortHold::Kind::Udp, error);
        if (!hold) return false;
        port = hold->port();
    }
    // The box hears broadcasts to the loopback network and requests sent to its own address, and
    // nothing sent to another address: several boxes given one port (on purpose) all hear one
    // broadcast, and each answers only what was meant for it.
    auto broadcastSocket = platform::UdpSocket::create(self, box->queue());
    auto hostSocket = platform::UdpSocket::create(self, box->queue());
    // The chain stops at the first step that fails. Reuse has to be enabled before each bind for
    // boxes to share a port, and receiving begins only once both addresses are bound.
    const bool bound = broadcastSocket->enableReuseAddress(true, error) &&
                       broadcastSocket->bindToPort(port, kLoopbackBroadcast, error) &&
                       hostSocket->enableReuseAddress(true, error) && hostSocket->bindToPort(port, profile.host, error) &&
                       broadcastSocket->beginReceiving(error) && hostSocket->beginReceiving(error);
    if (!bound) {
        broadcastSocket->close();
        hostSocket->close();
        return false;
    }
    // Comes after binding, so a failed start leaves the profile unchanged.
    box->updateProfile([&](BoxProfile& p) { p.discoveryPort = port; });
    std::lock_guard lock(mutex_);
    box_ = box;
    broadcastSocket_ = std::move(broadcastSocket);
    hostSocket_ = hostSocket;
    replies_ = std::make_shared<ReplySender>(box, BoxChannel::Discovery, std::move(hostSocket), /*sharedPort=*/true);
    hold_ = std::move(hold);
    port_ = port;
    return true;
}

void DiscoveryResponder::stop() {
    std::shared_ptr<platform::UdpSocket> broadcastSocket, hostSocket;
    std::shared_ptr<ReplySender> replies;
    std::optional<PortHold> hold;
    {
        std::lock_guard lock(mutex_);
        broadcastSocket = std::move(broadcastSocket_);
        hostSocket = std::move(hostSocket_);
        replies = std::move(replies_);
        hold = std::move(hold_);
        // A moved-from optional still counts as holding a value, so it is emptied explicitly.
        hold_.reset();
        port_ = 0;
    }
    // These calls run without mutex_, and a second stop() finds null pointers. The local port hold
    // lasts until the function returns, after the sockets are closed.
    for (const auto& socket : {broadcastSocket, hostSocket}) {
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
        // Receiving begins before start() fills these members and stop() empties replies_, so a
        // datagram may find them unset; it is then dropped unrecorded.
        if (!box_ || !replies_) return;
        box = box_;
        replies = replies_;
        faults = faults_;
        count = ++requests_;
        // insert() stands first so that it runs for every datagram. A lone sender's 250 datagrams
        // are picked at 1, 100 and 200.
        logThis = senders_.insert(from.description()).second || count % 100 == 0;
    }
    ReceivedDatagram record;
    record.channel = BoxChannel::Discovery;
    record.arrival = platform::Clock::uptime();
    record.from = from;
    record.bytes = data;
    record.link = link::decodeDiscoveryRequest(data);
    // Copied because the record is moved away next; recording before the checks keeps rejected
    // datagrams too.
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
    // A set faults.json replaces the generated body; if the generated object yields no JSON, the
    // body is {}.
    const std::string json = faults.json.value_or(link::discoveryReplyObject(profile).toJSON().value_or("{}"));
    const platform::Data body(json.begin(), json.end());
    replies->send(link::reply(link::kDiscoverReply, request.header->sequence, body, faults), from, faults);
}

}  // namespace sim
