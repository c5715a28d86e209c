#include "app/Models/RemoteControl/RemoteControlManager.h"

#include <mutex>
#include <utility>

#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/RemoteControl/PVRCMsgMultiTouch.h"
#include "platform/core/Clock.h"
#include "platform/core/NeverDestroyed.h"
#include "platform/runtime/DispatchQueue.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

namespace {

using ScreenBoundsProvider = std::function<RemoteControlManager::ScreenBounds()>;

std::mutex gScreenMutex;
// Never destroyed: the remote-control queue reads it, and may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<const ScreenBoundsProvider>> gScreenBoundsProviderHeld;
std::shared_ptr<const ScreenBoundsProvider>& gScreenBoundsProvider = gScreenBoundsProviderHeld.value;

std::string currentBoxHost() {
    const auto box = Quendle::currentQuendle();
    if (!box) return {};
    return box->host().value_or(std::string());
}

}  // namespace

std::shared_ptr<RemoteControlManager> RemoteControlManager::create() {
    std::shared_ptr<RemoteControlManager> manager(new RemoteControlManager());
    manager->createSocketIfNecessory();
    return manager;
}

void RemoteControlManager::installInApplicationManager() {
    ApplicationManager::setRemoteControlManagerMaker([] { return RemoteControlManager::create(); });
}

void RemoteControlManager::setMainScreenBoundsProvider(std::function<ScreenBounds()> provider) {
    auto stored = provider ? std::make_shared<const ScreenBoundsProvider>(std::move(provider)) : nullptr;
    std::lock_guard lock(gScreenMutex);
    gScreenBoundsProvider = std::move(stored);
}

RemoteControlManager::ScreenBounds RemoteControlManager::mainScreenBounds() {
    std::shared_ptr<const ScreenBoundsProvider> provider;
    {
        std::lock_guard lock(gScreenMutex);
        provider = gScreenBoundsProvider;
    }
    return provider ? (*provider)() : ScreenBounds{};
}

RemoteControlManager::RemoteControlManager()
    : callbackQueue_(platform::DispatchQueue::create("RemoteControlManager.callbackQueue")),
      socketQueue_(platform::DispatchQueue::create(
          "RemoteControlManager.socketQueue", platform::DispatchQueue::Attributes::Serial,
          platform::DispatchQueue::global(platform::DispatchQueue::Priority::High))) {}

RemoteControlManager::~RemoteControlManager() {
    QLogDebug("");
    clearup();
}

// ---------------------------------------------------------------- sending

void RemoteControlManager::sendMessage(BaseRemoteMessage& message) {
    createSocketIfNecessory();
    auto* touch = dynamic_cast<PVRCMsgMultiTouch*>(&message);
    const double now = platform::Clock::uptime();
    previousSendTime_.store(now, std::memory_order_release);

    // Only the multi-touch packet reads the screen, and only it is built on the main thread: the
    // accelerometer's packets never ask the screen from their own queue.
    const ScreenBounds screen = touch ? mainScreenBounds() : ScreenBounds{};
    const RemotePacketEnvironment environment{now, screen.width, screen.height};
    if (touch) {
        previousTouchSendTime_.store(now, std::memory_order_release);
        const platform::Data bytes = touch->toData(environment);
        sendDataViaSocket(bytes);
        // The box may lose a datagram; a lost Down or Up would leave a finger stuck, so those go
        // twice, with the same sequence number.
        if (touch->important()) sendDataViaSocket(bytes);
    } else {
        sendDataViaSocket(message.toData(environment));
    }
}

void RemoteControlManager::sendDataViaSocket(const platform::Data& data) {
    std::shared_ptr<platform::UdpSocket> socket;
    {
        std::lock_guard lock(socketLock_);
        socket = socket_;
    }
    // A socket torn down by a failure on the callback queue just now: the packet is lost, as any
    // datagram may be.
    if (!socket) return;
    socket->sendData(data, currentBoxHost(), Quendle::portForRemoteControl(), -1, 0);
}

// ---------------------------------------------------------------- the socket

bool RemoteControlManager::needCreateSocketLocked(const std::string& currentHost) const {
    if (!socket_) return true;
    // An empty host keeps the socket: the box's address may come back.
    if (currentHost.empty()) return false;
    return currentHost != host_;
}

bool RemoteControlManager::needCreateSocket() {
    const std::string current = currentBoxHost();
    std::lock_guard lock(socketLock_);
    return needCreateSocketLocked(current);
}

void RemoteControlManager::createSocketIfNecessory() {
    const std::string current = currentBoxHost();
    {
        std::lock_guard lock(socketLock_);
        if (!needCreateSocketLocked(current)) return;
    }
    // Made and opened outside the spin lock (opening waits for the socket layer's thread); when
    // another thread installed a socket meanwhile, this one is dropped again.
    auto self = std::static_pointer_cast<RemoteControlManager>(shared_from_this());
    auto socket = platform::UdpSocket::create(std::weak_ptr<platform::UdpSocketDelegate>(self), callbackQueue_);
    // The box never writes to this port: whatever arrives is dropped on the socket queue, before it
    // reaches the callback queue.
    socket->setReceiveFilter(
        [](const platform::Data&, const platform::SocketAddress&) {
            QLogDebug("");
            return false;
        },
        socketQueue_);
    socket->beginReceiving();

    std::shared_ptr<platform::UdpSocket> replaced;
    {
        std::lock_guard lock(socketLock_);
        if (needCreateSocketLocked(current)) {
            replaced = std::exchange(socket_, socket);
            host_ = current;
            port_ = Quendle::portForRemoteControl();
            socket.reset();
        }
    }
    // Sockets that are dropped close without telling anybody.
    if (replaced) replaced->setDelegate({});
    if (socket) socket->setDelegate({});
}

std::shared_ptr<platform::UdpSocket> RemoteControlManager::takeSocketLocked() {
    tag_ = 0;
    host_.clear();
    port_ = kNoPort;
    return std::move(socket_);
}

void RemoteControlManager::clearup() {
    std::shared_ptr<platform::UdpSocket> dropped;
    {
        std::lock_guard lock(socketLock_);
        dropped = takeSocketLocked();
    }
    if (dropped) dropped->setDelegate({});
}

void RemoteControlManager::scheduleRebuild() {
    std::weak_ptr<platform::Object> weak = weak_from_this();
    platform::DispatchQueue::main()->after(kRebuildDelay, [weak] {
        if (auto self = std::static_pointer_cast<RemoteControlManager>(weak.lock())) self->createSocketIfNecessory();
    });
}

std::shared_ptr<platform::UdpSocket> RemoteControlManager::socket() const {
    std::lock_guard lock(socketLock_);
    return socket_;
}

std::string RemoteControlManager::host() const {
    std::lock_guard lock(socketLock_);
    return host_;
}

int64_t RemoteControlManager::port() const {
    std::lock_guard lock(socketLock_);
    return port_;
}

// ---------------------------------------------------------------- socket callbacks

// The test of the reporting socket and the teardown happen under one hold of the lock, so a report
// that races with a send making a new socket for a new host never tears that new socket down.

void RemoteControlManager::udpSocketDidNotSendData(platform::UdpSocket& socket, long tag, const platform::Error&) {
    bool current = false;
    std::shared_ptr<platform::UdpSocket> dropped;
    {
        std::lock_guard lock(socketLock_);
        current = &socket == socket_.get();
        if (current && tag_ <= tag) dropped = takeSocketLocked();
    }
    if (!current) {
        QLogInfo("Ignore the close delegate");
        return;
    }
    // A failure of a datagram sent before the tag threshold was raised: the socket stays.
    if (!dropped) return;
    QLogError("didNotSendDataWithTag: %ld, so reestablish the UDP control channel", tag);
    dropped->setDelegate({});
    scheduleRebuild();
}

void RemoteControlManager::udpSocketDidClose(platform::UdpSocket& socket, const std::optional<platform::Error>&) {
    QLogError("");
    std::shared_ptr<platform::UdpSocket> dropped;
    {
        std::lock_guard lock(socketLock_);
        if (&socket == socket_.get()) dropped = takeSocketLocked();
    }
    if (!dropped) {
        QLogInfo("Ignore the close delegate");
        return;
    }
    dropped->setDelegate({});
    scheduleRebuild();
}

}  // namespace quendle
