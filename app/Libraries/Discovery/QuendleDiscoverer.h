// QuendleDiscoverer: finds boxes on the local network.
//
// While searching it broadcasts a discovery request every 35 ms (to the discovery address and
// port of the settings: 255.255.255.255:9955 by default). Only valid discovery replies get past the
// socket's receive filter, which runs on the discoverer's own filter queue, so foreign traffic never
// reaches the main thread. Each reply becomes a box model; the discoverer keeps one box per serial
// number (two replies without a serial number count as the same box) and announces each new box
// once: DiscoveredQuendleNotification first, then the delegate, both on the main thread. A reply
// that cannot stand for a box (its body not a JSON object, no name, no heartbeat port) is refused
// with a log line and counts as no answer.
//
// While no box has answered, the whole search (socket and timers) starts over every 3.0 s. The
// first valid reply ends these restarts; requests go on until `stop`. The found boxes survive
// `stop` and `start`: a box already listed is never announced again by the same discoverer.
//
// Restricted to loopback (LinkScope), the socket is bound to 127.0.0.1 and replies from outside
// 127.0.0.0/8 are dropped by the filter.
//
// Threads: `start`, `stop` and `discoveredQuendles` may be called from any thread. Request ticks
// and restarts run on the default-priority global queue, replies on the main thread.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/core/Object.h"
#include "platform/net/UdpSocket.h"
#include "platform/runtime/Locks.h"

namespace platform {
class DispatchQueue;
class DispatchTimer;
}  // namespace platform

namespace quendle {

class Quendle;
class QuendleDiscoverer;

inline constexpr const char* DiscoveredQuendleNotification = "DiscoveredQuendleNotification";
inline constexpr const char* DiscoveredQuendleKey = "DiscoveredQuendleKey";

class QuendleDiscovererDelegate {
public:
    virtual ~QuendleDiscovererDelegate() = default;
    // A new box was found (main thread).
    virtual void quendleDiscoverer(QuendleDiscoverer& /*discoverer*/,
                                   const std::shared_ptr<Quendle>& /*found*/) {}
};

class QuendleDiscoverer : public platform::Object, public platform::UdpSocketDelegate {
public:
    static constexpr double kHighFrequencyInterval = 0.035;
    static constexpr double kLowFrequencyInterval = 0.050;
    static constexpr double timeOutInterval = 3.0;

    QuendleDiscoverer();
    ~QuendleDiscoverer() override;

    // (Re)starts a search: socket, request timer and restart timer afresh.
    void start();
    // Cancels both timers, then closes the socket. The found boxes stay.
    void stop();

    // The boxes found so far, in the order of their first replies.
    std::vector<std::shared_ptr<Quendle>> discoveredQuendles() const;

    std::shared_ptr<QuendleDiscovererDelegate> delegate() const;
    void setDelegate(std::weak_ptr<QuendleDiscovererDelegate> delegate);

    // The socket of the running search (none while stopped).
    std::shared_ptr<platform::UdpSocket> broadcastSocket() const;
    // Whether the restart timer is armed (no reply yet in this search).
    bool isWaitingForFirstReply() const;

    // The receive filter: a valid discovery reply from a sender the link scope admits (LinkScope:
    // restricted to loopback, replies from beyond 127.0.0.0/8 are never taken).
    static bool acceptsReply(const platform::Data& data, const platform::SocketAddress& from);

    void udpSocketDidReceiveData(platform::UdpSocket& socket, const platform::Data& data,
                                 const platform::SocketAddress& from) override;

private:
    void clearState();
    void createBroadcastSocket();
    void invalideSocket();
    void broadcastWithHighFrequency(bool highFrequency);
    void inValideBroadcastTimer();
    void sendBroadcast();
    void startTimeoutCheckWithTimeout(double timeout);
    void inValideTimeoutTimer();
    void searchTimeout();
    std::shared_ptr<platform::DispatchQueue> filterQueue();

    mutable platform::SpinLock spinLock_;  // quendleArray_
    std::vector<std::shared_ptr<Quendle>> quendleArray_;

    // Search state: touched from the caller's thread, the global queue and the main thread.
    mutable platform::Mutex stateMutex_;
    std::shared_ptr<platform::UdpSocket> broadcastSocket_;
    std::shared_ptr<platform::DispatchQueue> filterQueue_;
    std::weak_ptr<QuendleDiscovererDelegate> delegate_;
    std::shared_ptr<platform::DispatchTimer> broadcastTimer_;
    std::shared_ptr<platform::DispatchTimer> timeOutTimer_;
    std::set<std::string> refusedHosts_;  // senders of refused replies, logged once a search
    std::string broadcastHost_;  // the settings, read when the search starts
    uint16_t broadcastPort_ = 0;
};

}  // namespace quendle
