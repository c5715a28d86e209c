/*
 * Sends a discovery request on a repeating timer and collects the boxes that reply. start builds
 * the socket, the request timer and the timeout timer together, and the timeout calls start again
 * until an accepted reply cancels it. Replies pass the receive filter, are checked against the
 * current socket, and are listed and announced if their serial number is new. stateMutex_ guards
 * the search state and spinLock_ the list; no method here holds both, and announcements are made
 * with neither held.
 */
#include "app/Libraries/Discovery/QuendleDiscoverer.h"

#include "app/Libraries/Extensions/UIDevice+Easy.h"
#include "app/Libraries/Settings/AppSettings.h"
#include "app/Libraries/Wire/WireLog.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkBaseMessage.h"
#include "app/Models/Connection/LinkScope.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchTimer.h"
#include "platform/runtime/NotificationCenter.h"

namespace quendle {

QuendleDiscoverer::QuendleDiscoverer() = default;

// clearState needs no shared pointer to this object, unlike start, and so can still run in a
// destructor.
QuendleDiscoverer::~QuendleDiscoverer() {
    std::lock_guard lock(stateMutex_);
    clearState();
}

void QuendleDiscoverer::start() {
    std::lock_guard lock(stateMutex_);
    // The old socket and timers go first, so two searches never run side by side and a second call
    // to start is simply a restart.
    clearState();
    createBroadcastSocket();
    broadcastWithHighFrequency(true);
    startTimeoutCheckWithTimeout(timeOutInterval);
}

void QuendleDiscoverer::stop() {
    std::lock_guard lock(stateMutex_);
    clearState();
}

std::vector<std::shared_ptr<Quendle>> QuendleDiscoverer::discoveredQuendles() const {
    std::lock_guard lock(spinLock_);
    return quendleArray_;
}

std::shared_ptr<QuendleDiscovererDelegate> QuendleDiscoverer::delegate() const {
    std::lock_guard lock(stateMutex_);
    return delegate_.lock();
}

void QuendleDiscoverer::setDelegate(std::weak_ptr<QuendleDiscovererDelegate> delegate) {
    std::lock_guard lock(stateMutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<platform::UdpSocket> QuendleDiscoverer::broadcastSocket() const {
    std::lock_guard lock(stateMutex_);
    return broadcastSocket_;
}

bool QuendleDiscoverer::isWaitingForFirstReply() const {
    std::lock_guard lock(stateMutex_);
    // The pointer itself tells whether the timer is armed, so cancelling must also reset it.
    return timeOutTimer_ != nullptr;
}

// ---------------------------------------------------------------- search state (stateMutex_ held)

void QuendleDiscoverer::clearState() {
    // Forgetting the hosts here lets each restart log a refusing sender once more.
    refusedHosts_.clear();
    inValideBroadcastTimer();
    inValideTimeoutTimer();
    invalideSocket();
}

std::shared_ptr<platform::DispatchQueue> QuendleDiscoverer::filterQueue() {
    // Created on first use and kept across restarts; clearState leaves it alone.
    if (!filterQueue_) filterQueue_ = platform::DispatchQueue::create("PV.QuendleDiscoverer.Filter");
    return filterQueue_;
}

void QuendleDiscoverer::createBroadcastSocket() {
    broadcastHost_ = AppSettings::string(AppSettings::Key::DiscoveryBroadcastAddress);
    broadcastPort_ = AppSettings::port(AppSettings::Key::DiscoveryPort);
    // The discoverer must already be owned by a shared pointer, or there is nothing to share with
    // the socket and the timers.
    auto self = std::static_pointer_cast<QuendleDiscoverer>(shared_from_this());
    broadcastSocket_ = platform::UdpSocket::create(self, platform::DispatchQueue::main());
    // Set-up failures are not fatal: while nothing answers, the next restart tries again.
    broadcastSocket_->enableBroadcast(true);
    // Port 0 leaves the choice of the local port to the system. An empty interface means no
    // restriction, and the explicit bind is skipped.
    if (const auto interface = LinkScope::bindInterface(); !interface.empty())
        broadcastSocket_->bindToPort(0, interface);
    // The filter has to be in place before receiving begins, so that no datagram gets past it.
    broadcastSocket_->setReceiveFilter(acceptsReply, filterQueue());
    broadcastSocket_->beginReceiving();
}

bool QuendleDiscoverer::acceptsReply(const platform::Data& data, const platform::SocketAddress& from) {
    return LinkScope::admits(from.host) && BroadcastResponse::isValidResponseWithData(data);
}

void QuendleDiscoverer::invalideSocket() {
    if (!broadcastSocket_) return;
    // Detached before the socket is paused and closed, so this object is no longer its delegate
    // while it shuts down.
    broadcastSocket_->setDelegate({});
    broadcastSocket_->pauseReceiving();
    broadcastSocket_->close();
    broadcastSocket_.reset();
}

void QuendleDiscoverer::broadcastWithHighFrequency(bool highFrequency) {
    inValideBroadcastTimer();
    auto self = std::static_pointer_cast<QuendleDiscoverer>(shared_from_this());
    // The first request goes out without delay, then one follows every 35 ms in the fast mode,
    // about 85 within one 3 s timeout.
    broadcastTimer_ = platform::DispatchTimer::start(
        platform::DispatchQueue::global(), 0, highFrequency ? kHighFrequencyInterval : kLowFrequencyInterval,
        self, [](QuendleDiscoverer& discoverer) { discoverer.sendBroadcast(); });
}

void QuendleDiscoverer::inValideBroadcastTimer() {
    if (broadcastTimer_) broadcastTimer_->cancel();
    broadcastTimer_.reset();
}

// Arms a single shot. The repetition comes from searchTimeout, whose call to start arms the next
// one.
void QuendleDiscoverer::startTimeoutCheckWithTimeout(double timeout) {
    inValideTimeoutTimer();
    auto self = std::static_pointer_cast<QuendleDiscoverer>(shared_from_this());
    timeOutTimer_ =
        platform::DispatchTimer::start(platform::DispatchQueue::global(), timeout, 0, self,
                                       [](QuendleDiscoverer& discoverer) { discoverer.searchTimeout(); });
}

void QuendleDiscoverer::inValideTimeoutTimer() {
    if (timeOutTimer_) timeOutTimer_->cancel();
    timeOutTimer_.reset();
}

// ---------------------------------------------------------------- timers

void QuendleDiscoverer::sendBroadcast() {
    // A tick that runs while the socket is being replaced still holds a live one.
    std::shared_ptr<platform::UdpSocket> socket;
    std::string host;
    uint16_t port = 0;
    {
        // Socket and address are copied together under the lock and used after it is released, so
        // sending does not block start or stop.
        std::lock_guard lock(stateMutex_);
        socket = broadcastSocket_;
        host = broadcastHost_;
        port = broadcastPort_;
    }
    // Held to loopback, nothing goes to an address beyond it, whatever the setting says.
    if (!socket || !LinkScope::admits(host)) return;
    const BroadcastRequest request;
    socket->sendData(request.toData(), host, port, -1, 0);
}

// Runs in the handler of the very timer that start cancels and replaces; the boxes already listed
// are kept.
void QuendleDiscoverer::searchTimeout() { start(); }

// ---------------------------------------------------------------- replies (main thread)

void QuendleDiscoverer::udpSocketDidReceiveData(platform::UdpSocket& socket, const platform::Data& data,
                                                const platform::SocketAddress& from) {
    // A reply still queued from the socket of an earlier search is dropped here.
    if (&socket != broadcastSocket().get()) return;
    BroadcastResponse response(data, SSID());
    response.setHost(from.host);
    // A reply that cannot stand for a box is no answer: listed, it would be linked to nothing. A box
    // answers each request, so its refusal is logged once a search.
    if (const auto why = response.refusal()) {
        std::lock_guard lock(stateMutex_);
        // insert reports true only for a host not yet in the set, which limits the log to one line
        // for each.
        if (refusedHosts_.insert(from.host).second)
            QUENDLE_WIRE_LOG(link, warning, "discovery reply from " + from.host + " refused: " + *why);
        return;
    }
    std::shared_ptr<QuendleDiscovererDelegate> delegate;
    {
        std::lock_guard lock(stateMutex_);
        // Checked again because another thread may have called stop or start since the first
        // check. Otherwise a late reply could cancel the timeout of a new search.
        if (&socket != broadcastSocket_.get()) return;
        inValideTimeoutTimer();  // a box answered: no more restarts
        // The strong reference keeps the delegate alive until its call at the end.
        delegate = delegate_.lock();
    }
    auto quendle = std::make_shared<Quendle>(response);

    {
        // Lookup and insertion share one lock, so the same serial number cannot be listed twice. A
        // box already known has still ended the restarts above.
        std::lock_guard lock(spinLock_);
        const auto serial = quendle->serialNumber();
        for (const auto& known : quendleArray_) {
            if (known->serialNumber() == serial) return;  // listed: it keeps its first reply's fields
        }
        quendleArray_.push_back(quendle);
    }
    // The box is listed by now and no lock is held, so a listener can read discoveredQuendles or
    // call stop from here.
    platform::NotificationCenter::defaultCenter().post(DiscoveredQuendleNotification, shared_from_this(),
                                                       {{DiscoveredQuendleKey, platform::Value(quendle)}});
    if (delegate) delegate->quendleDiscoverer(*this, quendle);
}

}  // namespace quendle
