/*
 * Drives one TCP connection to the current box through a repeating cycle. connect() makes the
 * socket on demand and marks an attempt as under way; socketDidConnect clears that mark, tells the
 * delegate, then starts the beat timer and the first read. socketDidDisconnect throws the socket
 * away, so the next connect() begins with a new one. The mutex guards the fields shared between
 * callers, socket callbacks and timer, and is released before the delegate is called or a timer
 * cancelled.
 */
#include "app/Models/Remote/RemoteMotion.h"

#include <utility>

#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Models/Application/Quendle.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchTimer.h"

namespace quendle {

namespace {

void log(const std::string& text, const char* function, int line) {
    LoggingClient::sharedClient()->print(text, function, line);
}

std::string errorText(const std::optional<platform::Error>& error) {
    return error ? error->localizedDescription() : std::string("(null)");
}

}  // namespace

std::shared_ptr<RemoteMotion> RemoteMotion::create() { return std::make_shared<RemoteMotion>(); }

RemoteMotion::RemoteMotion() : queue_(platform::DispatchQueue::create(kQueueLabel)) {}

// Both handles are moved out under the lock and shut down after it is released. The socket loses
// its delegate before disconnect(), so closing it can't call back into an object that is being
// destroyed.
RemoteMotion::~RemoteMotion() {
    log("", "-[RemoteMotion dealloc]", 40);
    std::shared_ptr<platform::TcpSocket> socket;
    std::shared_ptr<platform::DispatchTimer> timer;
    {
        std::lock_guard lock(mutex_);
        socket = std::move(socket_);
        timer = std::move(heatbeatSource_);
    }
    if (timer) timer->cancel();
    if (socket) {
        socket->setDelegate({});
        socket->disconnect();
    }
}

std::shared_ptr<RemoteMotionDelegate> RemoteMotion::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void RemoteMotion::setDelegate(const std::shared_ptr<RemoteMotionDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

// Creates the socket on first use and after each disconnect. shared_from_this() requires that a
// shared_ptr owns this object, so build it through create(). The socket gets only a weak reference
// back, which avoids an ownership cycle.
std::shared_ptr<platform::TcpSocket> RemoteMotion::socket() {
    std::lock_guard lock(mutex_);
    if (!socket_) {
        auto self = std::dynamic_pointer_cast<RemoteMotion>(shared_from_this());
        socket_ = platform::TcpSocket::create(std::weak_ptr<platform::TcpSocketDelegate>(self), queue_);
    }
    return socket_;
}

// Returns null when there is no socket. Callers that only inspect or close the connection use this
// instead of socket(), which would create one.
std::shared_ptr<platform::TcpSocket> RemoteMotion::currentSocket() const {
    std::lock_guard lock(mutex_);
    return socket_;
}

bool RemoteMotion::isConnecting() const {
    std::lock_guard lock(mutex_);
    return isConnecting_;
}

bool RemoteMotion::isConnected() {
    auto socket = currentSocket();
    const bool connected = socket && socket->isConnected();
    log(connected ? "1" : "0", "-[RemoteMotion isConnected]", 70);
    return connected;
}

void RemoteMotion::connect() {
    auto socket = this->socket();
    if (socket->isConnected() || isConnecting()) {
        log("No need to connect", "-[RemoteMotion connect]", 80);
        return;
    }
    std::shared_ptr<RemoteMotionDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        // The test is repeated under the lock because two threads can both pass the one above. The
        // first to get here sets isConnecting_ and the second leaves. The pointer comparison
        // catches a disconnect callback that dropped this socket in between.
        if (socket_ != socket || socket->isConnected() || isConnecting_) return;
        isConnecting_ = true;
        delegate = delegate_.lock();
    }
    auto box = Quendle::currentQuendle();
    const std::string host = box && box->host() ? *box->host() : std::string();
    const uint16_t port = Quendle::portForRemoteDisplayHeatbeat();
    if (delegate) {
        auto self = std::dynamic_pointer_cast<RemoteMotion>(shared_from_this());
        // Goes through the queue because connect() may run on any thread while the delegate
        // expects its calls there. Capturing self keeps the object alive until the block has run.
        queue_->async([self, delegate, host, port] { delegate->remoteMotionWillConnectToHost(*self, host, port); });
    }
    platform::Error error;
    if (!socket->connectToHost(host, port, kConnectTimeout, &error)) {
        log(error.localizedDescription(), "-[RemoteMotion connect]", 100);
        std::lock_guard lock(mutex_);
        // An attempt that fails to start leaves the socket in place for the next connect(); with
        // the flag still set, that call would return early.
        isConnecting_ = false;
    }
}

void RemoteMotion::disconnect() {
    auto socket = currentSocket();
    if (socket && socket->isConnected()) socket->disconnect();
    stopTimer();
}

void RemoteMotion::startTimer() {
    auto self = std::dynamic_pointer_cast<RemoteMotion>(shared_from_this());
    auto timer = platform::DispatchTimer::start(platform::DispatchQueue::global(), 0, kBeatInterval, self,
                                                [](RemoteMotion& motion) { motion.sendHeartbeat(); });
    std::shared_ptr<platform::DispatchTimer> old;
    {
        std::lock_guard lock(mutex_);
        // Swapping under the lock leaves one timer in the field even if startTimer() is called
        // twice; the replaced one is cancelled below.
        old = std::exchange(heatbeatSource_, timer);
    }
    if (old) old->cancel();
}

void RemoteMotion::stopTimer() {
    std::shared_ptr<platform::DispatchTimer> timer;
    {
        std::lock_guard lock(mutex_);
        // The move empties the field, so calling stopTimer() again does nothing.
        timer = std::move(heatbeatSource_);
    }
    if (timer) timer->cancel();
}

void RemoteMotion::sendHeartbeat() {
    // Beats go only into a connected socket: one written into a fresh socket would wait in its queue
    // and leave as a burst on the next connection.
    auto socket = currentSocket();
    if (!socket || !socket->isConnected()) return;
    // Only the low byte of kBeat is sent, after three fixed zeros. A value above 255 would be cut:
    // 256 would go out as 0.
    socket->writeData(platform::Data{0x00, 0x00, 0x00, static_cast<uint8_t>(kBeat)}, kWriteTimeout, 0);
}

void RemoteMotion::socketDidConnect(platform::TcpSocket& socket, const std::string& host, uint16_t port) {
    const auto local = socket.localAddress();
    log("Connected host \"" + host + "\" connected port \"" + std::to_string(port) + "\", local host \"" +
            (local ? local->host : std::string()) + "\" local port \"" + std::to_string(socket.localPort()) + "\"",
        "-[RemoteMotion socket:didConnectToHost:port:]", 140);
    std::shared_ptr<RemoteMotionDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        // A callback from a socket that has since been replaced must not change the state of the
        // current one.
        if (socket_.get() != &socket) return;
        isConnecting_ = false;
        delegate = delegate_.lock();
    }
    if (delegate) delegate->remoteMotionDidConnectToHost(*this, host, port);
    startTimer();
    // Starts the chain of reads; socketDidReadData asks for the next one after each delivery.
    socket.readData(-1, 0);
}

void RemoteMotion::socketDidReadData(platform::TcpSocket& socket, const platform::Data&, long tag) {
    // What the box sends means nothing; reading only keeps the connection watched.
    if (currentSocket().get() == &socket) socket.readData(-1, tag);
}

void RemoteMotion::socketDidDisconnect(platform::TcpSocket& socket, const std::optional<platform::Error>& error) {
    std::shared_ptr<platform::TcpSocket> dropped;
    std::shared_ptr<RemoteMotionDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        if (socket_.get() != &socket) return;
        // Holding the socket in a local keeps it alive until this callback ends. The emptied field
        // also makes a second disconnect callback from the same socket return at the check above.
        dropped = std::move(socket_);
        isConnecting_ = false;
        delegate = delegate_.lock();
    }
    log(errorText(error), "-[RemoteMotion socketDidDisconnect:withError:]", 170);
    dropped->setDelegate({});
    stopTimer();
    // The delegate comes last, when the flag, socket and timer are already reset, so it can call
    // connect() from here and get a new attempt.
    if (delegate) delegate->remoteMotionDidDisconnectWithError(*this, error);
}

}  // namespace quendle
