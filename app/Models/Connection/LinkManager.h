// LinkManager: the heartbeat link to the box the user chose.
//
// Linking makes the box the current box and sends a connect request every second until the box
// accepts (state 1 -> 3), then a keep-alive every second. The link counts as alive while a valid
// reply came within the last 9.0 seconds, measured on the monotonic up-time so that a change of
// the wall clock never breaks or prolongs it. The link owns its state, the box's foreground
// application, the phone's player number and the master flag, and reports every change by
// notification. Failures end in `clearup` and one HeartbeatExceptionNotificaton; the link is not
// retried by itself.
//
// Only valid replies (size, magic, command) from the current box's address and heartbeat port reach
// the link and count as a sign of life; anything else, also from another port of the box, changes
// nothing. Restricted to loopback (LinkScope), the heartbeat socket is bound to 127.0.0.1.
//
// Threads: every change happens on `taskQueue` ("LinkManager.taskQueue"); socket callbacks run
// there, except received datagrams: the socket layer's I/O thread runs the receive filter and
// hands each reply that passes on to the task queue, but for a plain keep-alive reply (linked, no
// application record, and "host" and "auth" as stored). That one only refreshes the validity time
// (guarded) and announces the mirror state, which the I/O thread queues on the main thread
// itself: the keep-alive round trip, a touch's lifeline, wakes one thread less. It takes that way
// only while no earlier reply is still on the task queue, so notifications keep reply order.
// `linkToQuendle` and `clearup` may be called from any thread. Other threads read
// `heartbeatState`, `controllerMode`, `isMasterConnected`, `hostSequenceNumber` and
// `remoteAppInfo` at any time: the first three are atomic, the others guarded.
//
// Notifications: HeartbeatStateDidChangeNotification, RemoteTopApplicationChangedNotofication and
// ScreenMirrorStateDidChangeNotification arrive on the main thread; HeartbeatExceptionNotificaton
// on `taskQueue`.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/Models/Connection/RemoteApplicationInfomation.h"
#include "app/Models/Connection/ScreenMirrorState.h"
#include "platform/core/Error.h"
#include "platform/core/Object.h"
#include "platform/net/UdpSocket.h"
#include "platform/runtime/Locks.h"

namespace platform {
class DispatchQueue;
class DispatchTimer;
}  // namespace platform

namespace quendle {

class Quendle;

enum HeartbeatState : int64_t {
    HeartbeatStateUnlinked = 0,
    HeartbeatStateLinking = 1,
    HeartbeatStateLinked = 3,  // 2 is never used
};

inline constexpr const char* HeartbeatDomain = "HeartbeatDomain";
enum HeartbeatError : long long {
    HeartbeatErrorPlayerLimit = 1,     // a reply gave this phone a player number of 8 or more
    HeartbeatErrorLinkedTimeout = 2,   // linked, no valid reply for more than 9.0 s
    HeartbeatErrorLinkingTimeout = 3,  // linking, no valid reply for more than 9.0 s
    HeartbeatErrorSocketClosed = 4,    // the heartbeat socket closed while the link was not valid
};

inline constexpr const char* HeartbeatStateDidChangeNotification = "HeartbeatStateDidChangeNotification";
inline constexpr const char* HeartbeatExceptionNotificaton = "HeartbeatExceptionNotificaton";
inline constexpr const char* RemoteTopApplicationChangedNotofication =
    "RemoteTopApplicationChangedNotofication";
inline constexpr const char* HeartbeatStateKey = "HeartbeatStateKey";
inline constexpr const char* ErrorInfoKey = "ErrorInfoKey";
inline constexpr const char* RemoteTopApplicationKey = "RemoteTopApplicationKey";
inline constexpr const char* QuendleKey = "QuendleKey";
inline constexpr const char* MaxPlayerSequenceNumberKey = "MaxPlayerSequenceNumberKey";
inline constexpr const char* LastConnectedQuendleAPNameUserDefaultsKey =
    "LastConnectedQuendleAPNameUserDefaultsKey";

// A value type carried by reference in notification user information (errors, application records).
template <class T>
class ValueHolder : public platform::Object {
public:
    explicit ValueHolder(T value) : value_(std::move(value)) {}
    const T& value() const { return value_; }

    static platform::Value wrap(T value) {
        return platform::Value(std::make_shared<ValueHolder>(std::move(value)));
    }
    // The value held by a user-information entry, or none when it holds no T.
    static std::optional<T> unwrap(const platform::Value& entry) {
        if (auto holder = entry.objectAs<ValueHolder>()) return holder->value();
        return std::nullopt;
    }

private:
    T value_;
};
using ErrorHolder = ValueHolder<platform::Error>;
using RemoteApplicationInfomationHolder = ValueHolder<RemoteApplicationInfomation>;

class LinkManager : public platform::Object, public platform::UdpSocketDelegate {
public:
    // A link without a valid reply for longer than this is given up.
    static constexpr double kHeartbeatTimeout = 9.0;
    static constexpr double kHeartbeatInterval = 1.0;
    static constexpr long kTagKeepAlive = 0;
    static constexpr long kTagConnect = 1;
    static constexpr long kTagDisconnect = 2;

    // The process-wide instance, made on the first call.
    static std::shared_ptr<LinkManager> shared();
    ~LinkManager() override;

    // Returns at once; on the task queue makes the box current, remembers its access-point name
    // in the user defaults and starts linking.
    void linkToQuendle(std::shared_ptr<Quendle> quendle);
    // Resets the link (sends a disconnect request when linked, or linking once a connect request
    // went out); at once on the task queue, else queued there.
    void clearup();

    HeartbeatState heartbeatState() const { return static_cast<HeartbeatState>(heartbeatState_.load()); }
    // 1 while the box counts this phone as a secondary controller ("host" above 0), else 0.
    int64_t controllerMode() const { return controllerMode_.load(); }
    bool isMasterConnected() const { return isMasterConnected_.load(); }
    std::optional<int64_t> hostSequenceNumber() const;
    RemoteApplicationInfomation remoteAppInfo() const;

    const std::shared_ptr<platform::DispatchQueue>& taskQueue() const { return taskQueue_; }
    const std::shared_ptr<platform::DispatchQueue>& fileterQueue() const { return fileterQueue_; }
    // The heartbeat socket (diagnostics and tests).
    std::shared_ptr<platform::UdpSocket> heartbeatUDPSocket() const;
    // Clock::uptime() of the last valid reply since linking began, if any (diagnostics and tests).
    std::optional<double> lastHeartbeatValidTime() const;

    // "Wi-Fi name: <name> Wi-Fi state:on|off".
    static std::string wifiState();

    // Observable: "heartbeatState", "controllerMode", "isMasterConnected".
    platform::Value valueForKey(std::string_view key) const override;

    // Socket callbacks (task queue; received datagrams on the socket layer's I/O thread).
    void udpSocketDidReceiveData(platform::UdpSocket& socket, const platform::Data& data,
                                 const platform::SocketAddress& from) override;
    void udpSocketDidSendData(platform::UdpSocket& socket, long tag) override;
    void udpSocketDidClose(platform::UdpSocket& socket, const std::optional<platform::Error>& error) override;

private:
    LinkManager();

    bool isOnTaskQueue() const;
    void doLinkToQuendle();
    void createUDPSocket();
    void detachSocket();
    void startHeartbeatTimer();
    void invalideHeartbeatTimer();
    void sendHeartbeatMessage();
    bool isValidSinceLastGetHeartbeatResponse() const;
    void setLastHeartbeatValidTime(std::optional<double> time);
    // I/O thread: handles a plain keep-alive reply there; false for every other reply.
    bool tookPlainKeepAliveReply(platform::UdpSocket& socket, const platform::Data& data);
    // Task queue: a reply that passed the filter.
    void receiveReply(platform::UdpSocket& socket, const platform::Data& data, const platform::SocketAddress& from);
    void parseReadedData(const platform::Data& data);
    void doClearup();
    void sendTheClientDeviceInfo();
    void setHeartbeatState(HeartbeatState state);
    void setHostSequenceNumber(std::optional<int64_t> number);
    void setIsMasterConnected(bool value);
    void postException(platform::Error error, std::shared_ptr<platform::Object> object);

    std::shared_ptr<platform::DispatchQueue> fileterQueue_;
    std::shared_ptr<platform::DispatchQueue> taskQueue_;

    // Changed on the task queue only; the socket is set and dropped under mutex_ (the I/O thread
    // reads it under mutex_).
    std::shared_ptr<platform::UdpSocket> heartbeatUDPSocket_;
    std::shared_ptr<platform::DispatchTimer> heartbeatTimer_;
    // Replies handed to the task queue and not yet handled there (I/O thread adds, task queue
    // takes away).
    std::atomic<int> repliesForTaskQueue_{0};

    // Read from any thread.
    std::atomic<int64_t> heartbeatState_{HeartbeatStateUnlinked};
    std::atomic<int64_t> controllerMode_{0};
    std::atomic<bool> isMasterConnected_{true};
    mutable platform::Mutex mutex_;
    std::optional<int64_t> hostSequenceNumber_;              // guarded by mutex_
    std::optional<double> lastHeartbeatValidTime_;           // guarded by mutex_: Clock::uptime() of the last valid reply
    RemoteApplicationInfomation remoteAppInfo_;              // guarded by mutex_
    std::shared_ptr<platform::UdpSocket> socketForReaders_;  // guarded by mutex_ (diagnostics)
};

}  // namespace quendle
