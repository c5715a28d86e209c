/*
 * Keeps the control channel open and moves messages over it in both directions. Outgoing messages
 * collect in a list that a drain on the writing queue turns into bytes; received chunks are cut
 * into frames by a single parse pass, and the callback queue hands those to the delegates.
 * Connects, teardowns and their outcomes are settled on the connection queue, so they happen one
 * after another. State read from several queues has its own mutex, and delegates are called with
 * none of these held. Instances come from create(), because timers and queued work need a shared
 * owner.
 */
#include "app/Models/DefaultTCP/DefaultTCPManager.h"

#include <utility>

#include "app/Libraries/Settings/AppSettings.h"
#include "app/Models/DefaultTCP/ControlLog.h"
#include "platform/core/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchTimer.h"
#include "platform/runtime/NotificationCenter.h"

namespace quendle {
namespace {

// Runs `work` on `queue` with the manager, unless the manager has ended by then.
template <class F>
void onQueue(const std::shared_ptr<platform::DispatchQueue>& queue,
             const std::weak_ptr<DefaultTCPManager>& weak, F work) {
    // Waiting work does not keep the manager alive, but running work does, through the strong
    // reference. If that is the last one, the manager's destructor runs on this queue. The block
    // is mutable so that work can move its captures out.
    queue->async([weak, work = std::move(work)]() mutable {
        if (auto self = weak.lock()) work(*self);
    });
}

std::string errorText(const std::optional<platform::Error>& error) {
    return error ? platform::stringWithFormat("%@", *error) : std::string("(null)");
}

// Shared by all managers in the process, hence a lock of its own.
platform::Mutex gStepObserverMutex;
std::function<void(const char*)> gStepObserver;

void tellStep(const char* step) {
    std::function<void(const char*)> observer;
    {
        platform::Lock lock(gStepObserverMutex);
        // Copied out so the observer runs without the lock and may itself install another one.
        observer = gStepObserver;
    }
    if (observer) observer(step);
}

}  // namespace

// The port is read from the settings at construction, not at each connect. No timer starts here,
// because shared_from_this() does not work before a shared_ptr owns the object.
DefaultTCPManager::DefaultTCPManager()
    : defaultPort_(AppSettings::port(AppSettings::Key::ControlPort)),
      connectionQueue_(platform::DispatchQueue::create(kConnectionQueueLabel)),
      aliveQueue_(platform::DispatchQueue::create(kAliveQueueLabel)),
      readingQueue_(platform::DispatchQueue::create(kReadingQueueLabel)),
      writingOperationsQueue_(platform::DispatchQueue::create(kWritingOperationsQueueLabel)),
      writingQueue_(platform::DispatchQueue::create(kWritingQueueLabel)),
      parsingQueue_(platform::DispatchQueue::create(kParsingQueueLabel)),
      callbackQueue_(platform::DispatchQueue::create(kCallbackQueueLabel)) {}

void DefaultTCPManager::setConnectStepObserverForTesting(std::function<void(const char*)> observer) {
    platform::Lock lock(gStepObserverMutex);
    gStepObserver = std::move(observer);
}

std::shared_ptr<DefaultTCPManager> DefaultTCPManager::create() {
    std::shared_ptr<DefaultTCPManager> manager(new DefaultTCPManager());
    // Possible only now that the manager has a shared owner. Ticks do nothing until a current host
    // is known.
    manager->scheduleAliveTimer();
    return manager;
}

// Uses existingConnection() because defaultConnection() could create an object through
// shared_from_this(), which throws once the last owner is gone.
DefaultTCPManager::~DefaultTCPManager() {
    unscheduleConnectionTimer();
    unscheduleAliveTimer();
    // The connection object ends with the manager, and its socket closes with it.
    if (auto connection = existingConnection()) connection->setDelegate({});
}

// ---------------------------------------------------------------- delegates

void DefaultTCPManager::addDelegate(const std::shared_ptr<DefaultTCPManagerDelegate>& delegate) {
    delegates_.add(delegate);
}

void DefaultTCPManager::removeDelegate(const DefaultTCPManagerDelegate* delegate) {
    delegates_.remove(delegate);
}

std::vector<std::shared_ptr<DefaultTCPManagerDelegate>> DefaultTCPManager::delegates() const {
    return delegates_.snapshot();
}

void DefaultTCPManager::forEachDelegate(const std::function<void(DefaultTCPManagerDelegate&)>& call) {
    // A snapshot: delegates run without any lock held and may add or remove delegates.
    for (const auto& delegate : delegates_.snapshot()) call(*delegate);
}

// ---------------------------------------------------------------- connection object

std::shared_ptr<DefaultTCPConnection> DefaultTCPManager::defaultConnection() {
    platform::Lock lock(connectionMutex_);
    // Made on first use and again after dropConnection(). Check and creation share the lock, so
    // concurrent callers get the same object.
    if (!defaultConnection_) {
        defaultConnection_ = DefaultTCPConnection::create(std::weak_ptr<DefaultTCPConnectionDelegate>(
            std::static_pointer_cast<DefaultTCPConnectionDelegate>(shared_from_this())));
    }
    return defaultConnection_;
}

std::shared_ptr<DefaultTCPConnection> DefaultTCPManager::existingConnection() const {
    platform::Lock lock(connectionMutex_);
    return defaultConnection_;
}

// Takes the object out of the member first, so that events it has already sent fail the identity
// checks, then silences and closes it outside the lock.
void DefaultTCPManager::dropConnection() {
    std::shared_ptr<DefaultTCPConnection> dropped;
    {
        platform::Lock lock(connectionMutex_);
        dropped = std::move(defaultConnection_);
        defaultConnection_.reset();
    }
    if (!dropped) return;
    dropped->setDelegate({});
    dropped->disconnect();
}

bool DefaultTCPManager::isConnected() const {
    // Asks only an object that exists; a state query should not create a connection.
    auto connection = existingConnection();
    return connection && connection->isConnected();
}

bool DefaultTCPManager::isConnecting() const {
    platform::Lock lock(isConnectingMutex_);
    return isConnecting_;
}

void DefaultTCPManager::setConnecting(bool connecting) {
    platform::Lock lock(isConnectingMutex_);
    isConnecting_ = connecting;
}

// The caller holds isConnectingMutex_. Flag and counter change together: the flag says that an
// attempt is open, the counter which one, and the reconnect tick needs both.
void DefaultTCPManager::beginAttemptLocked() {
    isConnecting_ = true;
    ++connectAttempts_;
}

std::string DefaultTCPManager::currentHost() const {
    platform::Lock lock(hostMutex_);
    return currentHost_;
}

std::string DefaultTCPManager::destinationHost() const {
    platform::Lock lock(hostMutex_);
    return destinationHost_;
}

size_t DefaultTCPManager::pendingWriteCount() const {
    platform::Lock lock(writingOperationsMutex_);
    return writingOperations_.size();
}

double DefaultTCPManager::lastDequeueMessageTime() const {
    platform::Lock lock(lastDequeueMessageTimeMutex_);
    return lastDequeueMessageTime_;
}

uint16_t DefaultTCPManager::acceptingPort() const {
    auto connection = existingConnection();
    return connection ? connection->acceptingPort() : 0;
}

void DefaultTCPManager::connectToHost(const std::string& host) {
    onQueue(connectionQueue_, weak_from_this(), [host](DefaultTCPManager& self) {
        // Refused before defaultConnection() is called, so an empty host does not create a
        // connection object.
        if (host.empty()) {
            QUENDLE_CONTROL_LOG("-[DefaultTCPManager connectToHost:]", "Invalid host %@", host);
            return;
        }
        self.defaultConnection()->connectToHost(host, self.defaultPort_);
    });
}

// No disconnect event follows, because the connection detaches its socket before closing it. The
// reconnect timer is separate: with a host known, its next tick connects again unless
// unscheduleConnectionTimer() was called.
void DefaultTCPManager::disconnect() {
    onQueue(connectionQueue_, weak_from_this(), [](DefaultTCPManager& self) {
        if (auto connection = self.existingConnection()) connection->disconnect();
    });
}

void DefaultTCPManager::accept() {
    onQueue(connectionQueue_, weak_from_this(),
            [](DefaultTCPManager& self) { self.defaultConnection()->acceptSocketOnPort(self.defaultPort_); });
}

// ---------------------------------------------------------------- sending

void DefaultTCPManager::writeMessage(DefaultTCPMessage message) {
    const platform::Value module =
        message.moduleName() ? platform::Value(*message.moduleName()) : platform::Value();
    message.setWhat(DefaultTCPWhatMessage);
    message.putStringValue(platform::stringWithFormat("%@:%@", message.host(), module),
                           std::string(kDefaultTCPToKey));
    message.putStringValue(platform::stringWithFormat("x:%@", module), std::string(kDefaultTCPFromKey));
    enqueueMessage(std::move(message));
}

// Returns at once; the serial queue keeps messages in the order in which they were handed over.
void DefaultTCPManager::enqueueMessage(DefaultTCPMessage message) {
    onQueue(writingOperationsQueue_, weak_from_this(),
            [message = std::move(message)](DefaultTCPManager& self) mutable {
                self.enqueueOnWritingOperationsQueue(std::move(message));
            });
}

void DefaultTCPManager::enqueueOnWritingOperationsQueue(DefaultTCPMessage message) {
    static constexpr const char* kFunction = "-[DefaultTCPManager enqueueMessage:]";
    // The host is needed for the connect on demand below, so a message without one is refused
    // before it can take a place in the list.
    if (message.host().empty()) {
        QUENDLE_CONTROL_LOG(kFunction, "Message host length must be greater than zero");
        return;
    }
    {
        platform::Lock lock(hostMutex_);
        destinationHost_ = currentHost_;
    }
    if (!isConnected()) {
        // Decided on the connection queue, where the reconnect tick decides too: one connect at a
        // time, whoever asks.
        const std::string host = message.host();
        // Only a request to connect: the message still joins the list below and waits there until
        // didOpenConnection() starts a drain.
        onQueue(connectionQueue_, weak_from_this(),
                [host](DefaultTCPManager& self) { self.connectOnDemandIfRequired(host); });
        tellStep("demand");
    }
    {
        platform::Lock lock(writingOperationsMutex_);
        // A full list is given up as a whole: the link is closed, the waiting messages are
        // dropped, and the new message becomes the first of an empty list. Both calls below merely
        // post work to other queues, so making them under this lock does not block.
        if (writingOperations_.size() >= kMaximumPendingWrites) {
            QUENDLE_CONTROL_LOG(kFunction, "%@", kWritingQueueFullDescription);
            disconnect();
            // disconnect() reports nothing to the delegates, so the loss is announced here with
            // its reason. No connection is named, which makes the teardown apply to whichever one
            // is current.
            didDisconnect(platform::Error::withDescription(kErrorDomain, kErrorCodeWritingQueueFull,
                                                           kWritingQueueFullDescription));
            writingOperations_.clear();
        }
        writingOperations_.push_back(std::move(message));
    }
    if (isConnected()) {
        platform::Lock lock(writingMutex_);
        // With a drain already running none is started; that drain looks at the list once more
        // before it ends.
        if (!isWriting_) dequeueMessages();
    }
}

// Just posts the drain, so callers may hold writingMutex_, which the drain takes itself.
void DefaultTCPManager::dequeueMessages() {
    onQueue(writingQueue_, weak_from_this(), [](DefaultTCPManager& self) { self.drainPendingWrites(); });
}

void DefaultTCPManager::drainPendingWrites() {
    {
        // The flag rises when the drain runs, not when it is posted, so two drains may be waiting
        // in the queue. The second usually finds an empty list and only logs.
        platform::Lock lock(writingMutex_);
        isWriting_ = true;
    }
    {
        // Held over the whole loop: messages go out in list order, and one queued meanwhile waits
        // and lands in the cleared list instead of being erased with the sent ones.
        platform::Lock lock(writingOperationsMutex_);
        if (writingOperations_.empty()) {
            QUENDLE_CONTROL_LOG("-[DefaultTCPManager dequeueMessages]", "Wait for message to write");
        } else {
            for (const auto& message : writingOperations_) {
                // The bytes are made now, when the write runs; a closed socket drops them.
                if (auto connection = existingConnection()) {
                    connection->writeData(message.dataValue());
                    framesWritten_.fetch_add(1, std::memory_order_release);
                }
                platform::Lock time(lastDequeueMessageTimeMutex_);
                // Any message counts as activity, so regular traffic puts off the keep-alive
                // frames.
                lastDequeueMessageTime_ = platform::Clock::uptime();
            }
            // Messages are not kept for a second try, whatever became of their bytes.
            writingOperations_.clear();
        }
    }
    {
        platform::Lock lock(writingMutex_);
        isWriting_ = false;
    }
    // A message queued after the list was emptied, while this drain still counted as running,
    // found no drain to start: start one for it rather than leave it for the next message.
    bool more;
    {
        platform::Lock lock(writingOperationsMutex_);
        more = !writingOperations_.empty();
    }
    // When the link is down the messages stay in the list, and the drain started by the next
    // opened connection takes them.
    if (more && isConnected()) dequeueMessages();
}

// ---------------------------------------------------------------- timers

void DefaultTCPManager::scheduleConnectionTimer() {
    auto timer =
        platform::DispatchTimer::start(connectionQueue_, 0, kConnectionInterval, shared_from_this(),
                                       [](DefaultTCPManager& self) { self.connectAutomaticlyIfRequired(); });
    std::shared_ptr<platform::DispatchTimer> previous;
    {
        platform::Lock lock(timersMutex_);
        // The new timer is in place before the old one is cancelled below, so scheduling twice
        // leaves one timer running.
        previous = std::exchange(connectionSource_, std::move(timer));
    }
    if (previous) previous->cancel();
}

// Safe to call without a timer. After this connectOnDemandIfRequired() sees none and starts one
// again with its next attempt.
void DefaultTCPManager::unscheduleConnectionTimer() {
    std::shared_ptr<platform::DispatchTimer> previous;
    {
        platform::Lock lock(timersMutex_);
        previous = std::move(connectionSource_);
        connectionSource_.reset();
    }
    if (previous) previous->cancel();
}

void DefaultTCPManager::scheduleAliveTimer() {
    // Runs on a queue of its own, apart from connects and teardowns; the frame it produces takes
    // the normal sending path.
    auto timer = platform::DispatchTimer::start(aliveQueue_, 0, kAliveInterval, shared_from_this(),
                                                [](DefaultTCPManager& self) { self.keepAliveIfRequired(); });
    std::shared_ptr<platform::DispatchTimer> previous;
    {
        platform::Lock lock(timersMutex_);
        previous = std::exchange(aliveSource_, std::move(timer));
    }
    if (previous) previous->cancel();
}

void DefaultTCPManager::unscheduleAliveTimer() {
    std::shared_ptr<platform::DispatchTimer> previous;
    {
        platform::Lock lock(timersMutex_);
        previous = std::move(aliveSource_);
        aliveSource_.reset();
    }
    if (previous) previous->cancel();
}

// Both connects decide and begin in one step on the connection queue, so neither finds the link idle
// while the other is beginning: a message's on-demand connect and the reconnect tick (the keep-alive
// tick's message often comes with it) never both connect.

void DefaultTCPManager::connectOnDemandIfRequired(const std::string& host) {
    if (isConnected()) return;
    {
        platform::Lock lock(isConnectingMutex_);
        // Several messages sent while the link is down each ask for a connect; the first begins
        // the attempt and the others stop here.
        if (isConnecting_) return;
        beginAttemptLocked();
    }
    QUENDLE_CONTROL_LOG("-[DefaultTCPManager enqueueMessage:]", "It's going to connect on demand");
    defaultConnection()->connectToHost(host, defaultPort_);
    bool startTimer = false;
    {
        platform::Lock timers(timersMutex_);
        // The first connect on demand also starts the reconnect tick, which then retries for as
        // long as the timer runs. The lock is released before scheduleConnectionTimer(), which
        // takes it too.
        startTimer = !connectionSource_;
    }
    if (startTimer) scheduleConnectionTimer();
}

void DefaultTCPManager::connectAutomaticlyIfRequired() {
    if (isConnected()) {
        tellStep("tick while connected");
        return;
    }
    tellStep("tick");
    std::string host;
    {
        platform::Lock lock(isConnectingMutex_);
        // An attempt begun since the previous tick (on demand, often a moment ago: the keep-alive
        // ticks fall with these) is left to finish; torn down and made again, it would have been
        // taken by the box already, and the second connect would arrive while the first is open.
        // One still under way at the next tick has had a whole interval.
        if (isConnecting_ && connectAttempts_ != attemptSeenByTick_) {
            attemptSeenByTick_ = connectAttempts_;
            return;
        }
        {
            platform::Lock hosts(hostMutex_);
            // A disconnect leaves currentHost_ as it is, so a lost link is made again to the same
            // host.
            host = currentHost_.empty() ? destinationHost_ : currentHost_;
        }
        // Left before an attempt is begun; otherwise the connecting flag would stay set with no
        // connect behind it, and connects on demand would be held back.
        if (host.empty()) return;
        beginAttemptLocked();
        // The tick's own attempt counts as seen at once, so the next tick may replace it without a
        // further round of waiting.
        attemptSeenByTick_ = connectAttempts_;
    }
    QUENDLE_CONTROL_LOG("-[DefaultTCPManager connectAutomaticlyIfRequired]",
                        "It's going to connect automatically fired by timer");
    // An attempt still under way after 5 s is torn down; the new one gets a connection object of
    // its own, so whatever the old one still reports finds it replaced and changes nothing.
    dropConnection();
    defaultConnection()->connectToHost(host, defaultPort_);
}

void DefaultTCPManager::keepAliveIfRequired() {
    {
        // Measured on the monotonic clock: a change of the wall clock neither stops nor floods
        // the keep-alive frames.
        platform::Lock lock(lastDequeueMessageTimeMutex_);
        // The interval is both tick period and threshold. A message sent 0.3 of an interval after
        // a tick is 0.7 old at the next, which skips, and 1.7 old at the one after, which sends.
        if (platform::Clock::uptime() - lastDequeueMessageTime_ < kAliveInterval) return;
    }
    const std::string host = currentHost();
    // No connection has been opened yet, so there is nobody to keep the link alive with.
    if (host.empty()) return;
    DefaultTCPMessage message(host);
    message.setWhat(DefaultTCPWhatAlive);
    message.putStringValue(platform::stringWithFormat("%@:%@", host, kAliveModuleName),
                           std::string(kDefaultTCPToKey));
    message.putStringValue(platform::stringWithFormat("x:%@", kAliveModuleName),
                           std::string(kDefaultTCPFromKey));
    // Goes around writeMessage(), which would mark the frame as an ordinary message. Since this
    // path connects on demand, a keep-alive also helps to bring back a lost link.
    enqueueMessage(std::move(message));
}

// ---------------------------------------------------------------- connection events

// The connection's events come on its own queue; what they change is changed on the connection
// queue, after whatever connect or teardown was decided there before them. An event of a connection
// object that has been replaced meanwhile changes nothing.

void DefaultTCPManager::defaultTCPConnection(DefaultTCPConnection& connection, const std::string& /*host*/,
                                             uint16_t /*port*/) {
    // A first, cheap check on the connection's own queue; didOpenConnection() repeats it on the
    // connection queue, as the object may be replaced in between.
    if (&connection != existingConnection().get()) return;
    didOpenConnection(connection.shared_from_this(), connection.connectedHost(), [](DefaultTCPManager& self) {
        const std::string host = self.currentHost();
        QUENDLE_CONTROL_LOG("-[DefaultTCPManager defaultTCPConnection:didConnectToHost:port:]",
                            "Control channel connected to %@", host);
        // Observers of the notification hear of the connect before the delegates do.
        platform::NotificationCenter::defaultCenter().post(kDidConnectNotification);
        self.forEachDelegate(
            [&](DefaultTCPManagerDelegate& d) { d.defaultTCPManager(self, std::string(host)); });
    });
}

void DefaultTCPManager::defaultTCPConnectionDidAcceptNewSocket(DefaultTCPConnection& connection) {
    if (&connection != existingConnection().get()) return;
    didOpenConnection(connection.shared_from_this(), connection.connectedHost(), [](DefaultTCPManager& self) {
        self.forEachDelegate(
            [&](DefaultTCPManagerDelegate& d) { d.defaultTCPManagerDidAcceptNewSocket(self); });
    });
}

// Common path for connected and accepted sockets: records the host, ends the attempt and starts a
// drain, in that order, then runs `tell` on the callback queue.
void DefaultTCPManager::didOpenConnection(const std::shared_ptr<DefaultTCPConnection>& connection,
                                          const std::string& host, std::function<void(DefaultTCPManager&)> tell) {
    // Held weakly, so that this queued step does not keep a dropped connection and its socket
    // open.
    std::weak_ptr<DefaultTCPConnection> opened = connection;
    onQueue(connectionQueue_, weak_from_this(), [opened, host, tell = std::move(tell)](DefaultTCPManager& self) {
        const auto current = self.existingConnection();
        // The null test is needed: with no current connection and an expired `opened`, both sides
        // would be null and compare equal.
        if (!current || current != opened.lock()) return;
        {
            platform::Lock lock(self.hostMutex_);
            self.currentHost_ = host;
        }
        self.setConnecting(false);
        {
            platform::Lock lock(self.writingMutex_);
            // Sends what was queued while the link was down; those messages started no drain of
            // their own.
            if (!self.isWriting_) self.dequeueMessages();
        }
        // Only now: the delegates find the current host recorded.
        onQueue(self.callbackQueue_, self.weak_from_this(), tell);
    });
}

void DefaultTCPManager::defaultTCPConnection(DefaultTCPConnection& connection,
                                             const std::optional<platform::Error>& error) {
    if (&connection != existingConnection().get()) return;
    didDisconnect(error, connection.shared_from_this());
}

// Without a connection the teardown applies to whatever is current; with one, only if it still is.
// Messages waiting to be written are left alone and go out over the next connection.
void DefaultTCPManager::didDisconnect(const std::optional<platform::Error>& error,
                                      const std::shared_ptr<DefaultTCPConnection>& connection) {
    std::weak_ptr<DefaultTCPConnection> closed = connection;
    // Kept as a separate flag because an expired weak pointer looks the same as one that never had
    // an object.
    const bool anyConnection = !connection;
    onQueue(connectionQueue_, weak_from_this(), [error, closed, anyConnection](DefaultTCPManager& self) {
        if (!anyConnection) {
            const auto current = self.existingConnection();
            if (!current || current != closed.lock()) return;
        }
        // Dropped before the flag clears, so that a connect started once the flag is clear
        // always gets a fresh connection object.
        self.dropConnection();
        {
            // Half a frame from the old link must not be joined to the first bytes of the next
            // one. Both the chunks not yet read and the reader's own remainder go.
            platform::Lock lock(self.receivedDataMutex_);
            self.receivedChunks_.clear();
            self.receivedData_.clear();
        }
        self.setConnecting(false);
        // Posted last, so a delegate that sends again from its callback finds the old connection
        // gone and the flag clear.
        onQueue(self.callbackQueue_, self.weak_from_this(), [error](DefaultTCPManager& me) {
            platform::NotificationCenter::defaultCenter().post(kDidDisconnectNotification);
            QUENDLE_CONTROL_LOG("-[DefaultTCPManager defaultTCPConnection:didDisconnectWithError:]", "%@",
                                errorText(error));
            me.forEachDelegate([&](DefaultTCPManagerDelegate& d) { d.defaultTCPManager(me, error); });
        });
    });
}

void DefaultTCPManager::defaultTCPConnectionDidWriteData(DefaultTCPConnection& /*connection*/) {
    // Moved to the callback queue so that a slow delegate does not hold up the socket's events.
    onQueue(callbackQueue_, weak_from_this(), [](DefaultTCPManager& self) {
        self.forEachDelegate([&](DefaultTCPManagerDelegate& d) { d.defaultTCPManagerDidWriteMessage(self); });
    });
}

// ---------------------------------------------------------------- receiving

void DefaultTCPManager::defaultTCPConnection(DefaultTCPConnection& /*connection*/,
                                             const platform::Data& data) {
    if (data.empty()) {
        QUENDLE_CONTROL_LOG("-[DefaultTCPManager defaultTCPConnection:didReadData:]", "Ignore nil data");
        return;
    }
    // The block takes its own copy, since the reference is only good during this call.
    onQueue(readingQueue_, weak_from_this(), [data](DefaultTCPManager& self) mutable {
        {
            platform::Lock lock(self.receivedDataMutex_);
            // Stored before isParsing_ is looked at. A running pass then either takes the chunk or
            // sees the request set below; the other order could leave a chunk lying until the next
            // one arrives.
            self.receivedChunks_.push_back(std::move(data));
        }
        platform::Lock lock(self.parsingMutex_);
        if (self.isParsing_) {
            // The running pass picks these bytes up before it ends.
            self.parseRequested_ = true;
            return;
        }
        // Set before the pass is posted, so a chunk arriving meanwhile does not start a second
        // one.
        self.isParsing_ = true;
        onQueue(self.parsingQueue_, self.weak_from_this(), [](DefaultTCPManager& me) { me.parse(); });
    });
}

// Repeats until no chunk came in during a round. At most one pass runs at a time, which keeps the
// frames in stream order.
void DefaultTCPManager::parse() {
    for (;;) {
        platform::Data frames;
        {
            // Held while reading as well, because didDisconnect() clears the same reader from the
            // connection queue.
            platform::Lock lock(receivedDataMutex_);
            const std::vector<platform::Data> chunks = std::exchange(receivedChunks_, {});
            for (const auto& chunk : chunks) {
                receivedData_.read(chunk, [&](const DefaultTCPFrameView& frame) {
                    // Copied because a frame's views are valid only during this call, while the
                    // delegates read it later on another queue.
                    frames.insert(frames.end(), frame.bytes().begin(), frame.bytes().end());
                });
            }
        }
        if (!frames.empty()) {
            // All frames of a round travel in one block, which saves a queue hop for each; the
            // serial queue keeps the rounds in order.
            onQueue(callbackQueue_, weak_from_this(),
                    [frames = std::move(frames)](DefaultTCPManager& self) { self.didReadFrames(frames); });
        }
        platform::Lock lock(parsingMutex_);
        // The test and the clearing of isParsing_ share one lock. Otherwise a chunk could set its
        // request just after the test and find no pass left to serve it.
        if (!parseRequested_) {
            isParsing_ = false;
            return;
        }
        parseRequested_ = false;
    }
}

void DefaultTCPManager::didReadFrames(const platform::Data& frames) {
    // Whole frames that the reader accepted, so each one's head gives its size.
    std::vector<DefaultTCPRecordView> records;
    // Frames lie end to end: sizes of 20 and 31 bytes are read at offsets 0 and 20, and the loop
    // ends at 51.
    for (size_t at = 0; at < frames.size();) {
        const wire::Bytes rest = wire::Bytes(frames).subspan(at);
        const size_t size = DefaultTCPMessage::wholeFrameSize(rest);
        if (size == 0) return;  // cannot happen: only accepted frames are queued
        at += size;
        DefaultTCPFrameView view;
        DefaultTCPFrameView::readWhole(rest.first(size), &records, &view);
        const DefaultTCPReceivedFrame frame(view);
        forEachDelegate([&](DefaultTCPManagerDelegate& d) { d.defaultTCPManagerDidReadFrame(*this, frame); });
        // Counted after the delegates return; the release order lets a thread that reads the count
        // with acquire see what they did with the frame.
        framesDelivered_.fetch_add(1, std::memory_order_release);
    }
}

}  // namespace quendle
