// DefaultTCPManager: the phone's end of the control channel, one TCP connection to the linked
// box's control port (9966, the setting AppSettings::Key::ControlPort) over which every module
// message travels as a control frame.
//
//   - Sending: writeMessage() addresses a message (what 0xFFFFFFF3, "__TO__" "<host>:<module>",
//     "__FROM__" "x:<module>") and queues it. While the link is down at most 10 messages wait; the
//     eleventh disconnects with "DefaultTCPManagerErrorDomain" code 1 and starts the list anew
//     with itself. A message sent while idle connects on demand; the waiting messages are written,
//     in order, as soon as the connection opens.
//   - Reconnecting: from the first on-demand connect on, a timer tries the last host every 5 s
//     while the link is down. Both connects are decided and begun in one step on the connection
//     queue, so one connect goes out at a time whoever asks.
//   - Keep-alive: every 5 s a tick sends a "__ALIVE_TIMER__" frame (what 0xFFFFFFF4) when nothing
//     was written for 5 s and a connection has opened before.
//   - Receiving: bytes are cut into frames on the parsing queue, in place in the received chunks
//     (only a frame split across chunks is copied to be joined); a parse pass hands its frames to
//     the callback queue in one block, and every frame goes to every delegate there, in the order
//     the frames arrived.
//
// Threads: seven serial queues (labels below) and one mutex per piece of state; no mutex is held
// while a delegate runs. Delegates are held weakly and called on the callback queue from a
// snapshot, so a delegate may add or remove delegates. writeMessage may be called from any thread.
//
// Notifications (no object, no user information, on the callback queue, before the delegates):
// "DefaultTCPManagerDidConnectNotification" and "DefaultTCPManagerDidDisconnectNotification".
//
// Lifetime: made with create(); timers hold the manager weakly. Once the last reference is gone
// nothing more is sent and the socket closes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Models/DefaultTCP/DefaultTCPConnection.h"
#include "app/Models/DefaultTCP/DefaultTCPFrameReader.h"
#include "app/Models/DefaultTCP/DefaultTCPMessage.h"
#include "platform/core/Error.h"
#include "platform/core/WeakSet.h"
#include "platform/runtime/Locks.h"

namespace platform {
class DispatchQueue;
class DispatchTimer;
}  // namespace platform

namespace quendle {

class DefaultTCPManager;

// A received frame as the delegates get it: the frame read in place (valid during the call only)
// and its owning message, built on the first request and shared by every delegate of the frame.
class DefaultTCPReceivedFrame {
public:
    explicit DefaultTCPReceivedFrame(const DefaultTCPFrameView& view) : view_(view) {}
    const DefaultTCPFrameView& view() const { return view_; }
    const DefaultTCPMessage& message() const {
        if (!message_) message_ = view_.message();
        return *message_;
    }

private:
    const DefaultTCPFrameView& view_;
    mutable std::optional<DefaultTCPMessage> message_;
};

// Every method is optional; all run on the manager's callback queue.
class DefaultTCPManagerDelegate {
public:
    virtual ~DefaultTCPManagerDelegate() = default;
    // A peer connected to the listening socket (accept()).
    virtual void defaultTCPManagerDidAcceptNewSocket(DefaultTCPManager& /*manager*/) {}
    // The connection opened; `host` is the host it is connected to.
    virtual void defaultTCPManager(DefaultTCPManager& /*manager*/, const std::string& /*host*/) {}
    // The connection closed (the socket's error), or the write queue overflowed (code 1).
    virtual void defaultTCPManager(DefaultTCPManager& /*manager*/,
                                   const std::optional<platform::Error>& /*error*/) {}
    // A frame arrived; every delegate gets the same message.
    virtual void defaultTCPManager(DefaultTCPManager& /*manager*/, const DefaultTCPMessage& /*message*/) {}
    // The same frame as it was read. The default hands its owning message to the method above; a
    // delegate that wants only some frames overrides this and asks for the message of those alone.
    virtual void defaultTCPManagerDidReadFrame(DefaultTCPManager& manager,
                                               const DefaultTCPReceivedFrame& frame) {
        defaultTCPManager(manager, frame.message());
    }
    // The socket finished a write.
    virtual void defaultTCPManagerDidWriteMessage(DefaultTCPManager& /*manager*/) {}
};

class DefaultTCPManager : public DefaultTCPConnectionDelegate,
                          public std::enable_shared_from_this<DefaultTCPManager> {
public:
    static constexpr const char* kDidConnectNotification = "DefaultTCPManagerDidConnectNotification";
    static constexpr const char* kDidDisconnectNotification = "DefaultTCPManagerDidDisconnectNotification";
    static constexpr const char* kErrorDomain = "DefaultTCPManagerErrorDomain";
    static constexpr long long kErrorCodeWritingQueueFull = 1;
    static constexpr const char* kWritingQueueFullDescription = "Disconnect due to writing queue is full.";
    static constexpr const char* kAliveModuleName = "__ALIVE_TIMER__";
    static constexpr size_t kMaximumPendingWrites = 10;
    static constexpr double kConnectionInterval = 5.0;
    static constexpr double kAliveInterval = 5.0;

    static constexpr const char* kConnectionQueueLabel = "DefaultTCPManager.defaultConnectionQueue";
    static constexpr const char* kAliveQueueLabel = "DefaultTCPManager.defaultAliveQueue";
    static constexpr const char* kReadingQueueLabel = "DefaultTCPManager.defaultReadingQueue";
    static constexpr const char* kWritingOperationsQueueLabel =
        "DefaultTCPManager.defaultWritingOperationsQueue";
    static constexpr const char* kWritingQueueLabel = "DefaultTCPManager.defaultWritingQueue";
    static constexpr const char* kParsingQueueLabel = "DefaultTCPManager.defaultParsingQueue";
    static constexpr const char* kCallbackQueueLabel = "DefaultTCPManager.defaultCallbackQueue";

    // A manager with its queues and mutexes; its keep-alive timer is running.
    static std::shared_ptr<DefaultTCPManager> create();
    ~DefaultTCPManager() override;
    DefaultTCPManager(const DefaultTCPManager&) = delete;
    DefaultTCPManager& operator=(const DefaultTCPManager&) = delete;

    // The box's control port, read from the settings when the manager was made.
    uint16_t defaultPort() const { return defaultPort_; }

    // Sends a module message (its host and module name set). Returns at once.
    void writeMessage(DefaultTCPMessage message);
    // Accepts a message for sending as it is (the keep-alive frame goes this way). Returns at once.
    void enqueueMessage(DefaultTCPMessage message);

    // Held weakly, once each; null is ignored.
    void addDelegate(const std::shared_ptr<DefaultTCPManagerDelegate>& delegate);
    void removeDelegate(const DefaultTCPManagerDelegate* delegate);
    std::vector<std::shared_ptr<DefaultTCPManagerDelegate>> delegates() const;

    bool isConnected() const;

    // On the connection queue: connect to `host` on the control port (an empty host is logged and
    // ignored); close the connection without a disconnect event; listen on the control port.
    void connectToHost(const std::string& host);
    void disconnect();
    void accept();

    // Start (replacing a running one) or cancel the reconnect and keep-alive timers.
    void scheduleConnectionTimer();
    void unscheduleConnectionTimer();
    void scheduleAliveTimer();
    void unscheduleAliveTimer();

    // State, for diagnostics and tests.
    std::string currentHost() const;      // the host of the last connection that opened
    std::string destinationHost() const;  // the timer's fallback host
    size_t pendingWriteCount() const;
    double lastDequeueMessageTime() const;  // Clock::uptime() of the last write; 0 at start
    bool isConnecting() const;
    // The port the listening socket got (after accept()); 0 before.
    uint16_t acceptingPort() const;
    // Frames handed to the connection for writing, and frames handed to the delegates (counted
    // once every delegate has had the frame), since the manager was made.
    size_t framesWritten() const { return framesWritten_.load(std::memory_order_acquire); }
    size_t framesDelivered() const { return framesDelivered_.load(std::memory_order_acquire); }
    // The queue on which delegates and notifications run.
    const std::shared_ptr<platform::DispatchQueue>& callbackQueue() const { return callbackQueue_; }

    // Tests: told "tick" on the connection queue when a reconnect tick has found the link down
    // ("tick while connected" when it found the link up), and "demand" when a message has asked for
    // a connect on demand, so that a test can force the two together. None removes it.
    static void setConnectStepObserverForTesting(std::function<void(const char* step)> observer);

    // DefaultTCPConnectionDelegate
    void defaultTCPConnectionDidAcceptNewSocket(DefaultTCPConnection& connection) override;
    void defaultTCPConnection(DefaultTCPConnection& connection, const std::string& host,
                              uint16_t port) override;
    void defaultTCPConnection(DefaultTCPConnection& connection,
                              const std::optional<platform::Error>& error) override;
    void defaultTCPConnection(DefaultTCPConnection& connection, const platform::Data& data) override;
    void defaultTCPConnectionDidWriteData(DefaultTCPConnection& connection) override;

private:
    DefaultTCPManager();

    std::shared_ptr<DefaultTCPConnection> defaultConnection();
    std::shared_ptr<DefaultTCPConnection> existingConnection() const;
    // Forgets the connection object and closes it without a disconnect event.
    void dropConnection();
    void setConnecting(bool connecting);
    // Under isConnectingMutex_: marks a new connect attempt under way.
    void beginAttemptLocked();
    void enqueueOnWritingOperationsQueue(DefaultTCPMessage message);
    void dequeueMessages();
    void drainPendingWrites();
    // On the connection queue, where every connect is decided and begun in one step.
    void connectOnDemandIfRequired(const std::string& host);
    void connectAutomaticlyIfRequired();
    void keepAliveIfRequired();
    void parse();
    // On the connection queue, unless `connection` has been replaced by then: records the opened
    // connection, then runs `tell` on the callback queue.
    void didOpenConnection(const std::shared_ptr<DefaultTCPConnection>& connection, const std::string& host,
                           std::function<void(DefaultTCPManager&)> tell);
    // On the connection queue: forgets the connection (`connection`, unless replaced by then; none:
    // whatever connection there is), then tells the delegates on the callback queue.
    void didDisconnect(const std::optional<platform::Error>& error,
                       const std::shared_ptr<DefaultTCPConnection>& connection = nullptr);
    // On the callback queue: the frames of one parse pass, back to back.
    void didReadFrames(const platform::Data& frames);
    void forEachDelegate(const std::function<void(DefaultTCPManagerDelegate&)>& call);

    uint16_t defaultPort_;

    std::shared_ptr<platform::DispatchQueue> connectionQueue_;
    std::shared_ptr<platform::DispatchQueue> aliveQueue_;
    std::shared_ptr<platform::DispatchQueue> readingQueue_;
    std::shared_ptr<platform::DispatchQueue> writingOperationsQueue_;
    std::shared_ptr<platform::DispatchQueue> writingQueue_;
    std::shared_ptr<platform::DispatchQueue> parsingQueue_;
    std::shared_ptr<platform::DispatchQueue> callbackQueue_;

    mutable platform::Mutex connectionMutex_;  // defaultConnection_
    std::shared_ptr<DefaultTCPConnection> defaultConnection_;

    mutable platform::Mutex isConnectingMutex_;  // isConnecting_, the attempt counts (changed on the connection queue)
    bool isConnecting_ = false;
    // Connect attempts begun (on demand or by the timer), and the newest one a timer tick has seen.
    uint64_t connectAttempts_ = 0;
    uint64_t attemptSeenByTick_ = 0;

    mutable platform::Mutex receivedDataMutex_;  // receivedChunks_, receivedData_; held for a parse pass
    std::vector<platform::Data> receivedChunks_;  // received, not yet parsed
    DefaultTCPFrameReader receivedData_;

    mutable platform::Mutex writingOperationsMutex_;  // writingOperations_, held while a drain writes
    std::vector<DefaultTCPMessage> writingOperations_;

    mutable platform::Mutex parsingMutex_;  // isParsing_, parseRequested_
    bool isParsing_ = false;
    bool parseRequested_ = false;

    mutable platform::Mutex writingMutex_;  // isWriting_
    bool isWriting_ = false;

    platform::WeakSet<DefaultTCPManagerDelegate> delegates_;  // locks itself for snapshots
    std::atomic<size_t> framesWritten_{0};
    std::atomic<size_t> framesDelivered_{0};

    mutable platform::Mutex hostMutex_;  // currentHost_, destinationHost_
    std::string currentHost_;
    std::string destinationHost_;

    mutable platform::Mutex lastDequeueMessageTimeMutex_;
    double lastDequeueMessageTime_ = 0;

    mutable platform::Mutex timersMutex_;  // the two timers
    std::shared_ptr<platform::DispatchTimer> connectionSource_;
    std::shared_ptr<platform::DispatchTimer> aliveSource_;
};

}  // namespace quendle
