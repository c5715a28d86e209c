#include "app/Models/Connection/LinkManager.h"

#include "app/Libraries/Extensions/NSString+Easy.h"
#include "app/Libraries/Extensions/UIDevice+Easy.h"
#include "app/Libraries/Extensions/UIDevice+Quendle.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/ApplicationData.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkBaseMessage.h"
#include "app/Models/Connection/LinkScope.h"
#include "app/Models/DefaultTCP/DefaultTCPManager.h"
#include "app/Models/DefaultTCP/DefaultTCPMessage+WifiConfigure.h"
#include "platform/core/Clock.h"
#include "platform/device/Device.h"
#include "platform/net/Reachability.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchTimer.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/storage/UserDefaults.h"
#include "platform/text/Format.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using platform::Value;

namespace {

// The value of the task queue's key: tells code that it already runs on the task queue.
const char kTaskQueueKey = 0;

// The text for a key in the application's string table; the key itself when there is no entry
// (also when the application has no string table at all).
std::string localized(std::string_view key) {
    std::string text = localizedString(key);
    return text.empty() ? std::string(key) : text;
}

// Whether a datagram is a valid heartbeat reply (size, magic, command) from the current box's
// heartbeat port: only such replies reach the link and count as a sign of life. Refused datagrams
// from the box's own address are logged by sender and size; other hosts' traffic is dropped quietly.
bool isReplyOfCurrentBox(const platform::Data& data, const platform::SocketAddress& from) {
    const auto box = Quendle::currentQuendle();
    const auto host = box ? box->host() : std::nullopt;
    if (!host || *host != from.host) return false;
    const char* problem = from.port != box->portForHeartbeat() ? "not the heartbeat port"
                          : !HeartbeatResponse::isValidResponseWithData(data) ? "not a valid heartbeat reply"
                                                                              : nullptr;
    if (!problem) return true;
    QLogWarnIn("-[LinkManager udpSocket:didReceiveData:fromAddress:withFilterContext:]",
               "--- heartbeat datagram refused (%s): %@, %lu bytes", problem, from.description(),
               static_cast<unsigned long>(data.size()));
    return false;
}

}  // namespace

std::shared_ptr<LinkManager> LinkManager::shared() {
    // Never released: its queues and socket callbacks may run while the process ends.
    static auto* shared = new std::shared_ptr<LinkManager>(new LinkManager());
    return *shared;
}

LinkManager::LinkManager()
    : fileterQueue_(platform::DispatchQueue::create("LinkManager.fileterQueue")),
      taskQueue_(platform::DispatchQueue::create("LinkManager.taskQueue")) {
    taskQueue_->setSpecific(&kTaskQueueKey, this);
    // The filter's queue runs its blocks through the task queue: should the socket filter on it
    // (it filters on the I/O thread, see createUDPSocket), a reply that passes is handed on to the
    // task queue by the very thread that filtered it, without waking another one.
    fileterQueue_->setTarget(taskQueue_);
}

LinkManager::~LinkManager() {
    if (heartbeatTimer_) heartbeatTimer_->cancel();
    if (heartbeatUDPSocket_) {
        heartbeatUDPSocket_->setDelegate({});
        heartbeatUDPSocket_->close();
    }
}

bool LinkManager::isOnTaskQueue() const {
    return platform::DispatchQueue::getSpecific(&kTaskQueueKey) == this;
}

// ---------------------------------------------------------------- readers

std::optional<int64_t> LinkManager::hostSequenceNumber() const {
    std::lock_guard lock(mutex_);
    return hostSequenceNumber_;
}

RemoteApplicationInfomation LinkManager::remoteAppInfo() const {
    std::lock_guard lock(mutex_);
    return remoteAppInfo_;
}

std::shared_ptr<platform::UdpSocket> LinkManager::heartbeatUDPSocket() const {
    std::lock_guard lock(mutex_);
    return heartbeatUDPSocket_;
}

Value LinkManager::valueForKey(std::string_view key) const {
    if (key == "heartbeatState") return Value(static_cast<int64_t>(heartbeatState()));
    if (key == "controllerMode") return Value(controllerMode());
    if (key == "isMasterConnected") return Value(isMasterConnected());
    return Object::valueForKey(key);
}

std::string LinkManager::wifiState() {
    const auto reachability = ApplicationManager::sharedManager()->networkReachability();
    const bool onWiFi = reachability && reachability->isReachableViaWiFi();
    return platform::stringWithFormat("Wi-Fi name: %@", SSID()) +
           platform::stringWithFormat(" Wi-Fi state:%@", onWiFi ? "on" : "off");
}

// ---------------------------------------------------------------- linking

void LinkManager::linkToQuendle(std::shared_ptr<Quendle> quendle) {
    auto self = std::static_pointer_cast<LinkManager>(shared_from_this());
    taskQueue_->async([self, quendle = std::move(quendle)] {
        Quendle::setCurrentQuendle(quendle);
        auto defaults = platform::UserDefaults::standardUserDefaults();
        const auto apName = quendle ? quendle->quendleAPName() : std::nullopt;
        defaults->setObject(apName ? Value(*apName) : Value(), LastConnectedQuendleAPNameUserDefaultsKey);
        defaults->synchronize();
        self->doLinkToQuendle();
    });
}

void LinkManager::doLinkToQuendle() {
    setHeartbeatState(HeartbeatStateLinking);
    invalideHeartbeatTimer();
    createUDPSocket();
    startHeartbeatTimer();
}

void LinkManager::detachSocket() {
    std::shared_ptr<platform::UdpSocket> old;
    {
        std::lock_guard lock(mutex_);
        old = std::move(heartbeatUDPSocket_);
        heartbeatUDPSocket_.reset();
    }
    if (old) {
        old->setDelegate({});
        old->close();
    }
}

void LinkManager::createUDPSocket() {
    detachSocket();
    auto socket =
        platform::UdpSocket::create(std::static_pointer_cast<LinkManager>(shared_from_this()), taskQueue_);
    socket->enableBroadcast(true);  // refused broadcast does not matter: replies come back unicast
    platform::Error error;
    if (const auto interface = LinkScope::bindInterface();
        !interface.empty() && !socket->bindToPort(0, interface, &error))
        QLogErrorIn("-[LinkManager createUDPSocket]", "Bind to %@ with error: %@", interface, error);
    // Only valid heartbeat replies from the current box reach the link. Replies are taken where
    // they arrive, on the socket layer's I/O thread, with the filter run there first: a plain
    // keep-alive reply then goes straight to the main thread (receiveReply), one thread hand-off
    // less per round trip; every other reply moves on to the task queue.
    socket->setReceivesOnIoThread(true);
    socket->setReceiveFilter(isReplyOfCurrentBox, fileterQueue_);
    if (!socket->beginReceiving(&error))
        QLogErrorIn("-[LinkManager createUDPSocket]", "BeginReceiving with error: %@", error);
    std::lock_guard lock(mutex_);
    heartbeatUDPSocket_ = std::move(socket);
}

void LinkManager::startHeartbeatTimer() {
    auto self = std::static_pointer_cast<LinkManager>(shared_from_this());
    heartbeatTimer_ = platform::DispatchTimer::start(taskQueue_, 0, kHeartbeatInterval, self,
                                                     [](LinkManager& link) { link.sendHeartbeatMessage(); });
}

void LinkManager::invalideHeartbeatTimer() {
    if (heartbeatTimer_) heartbeatTimer_->cancel();
    heartbeatTimer_.reset();
}

bool LinkManager::isValidSinceLastGetHeartbeatResponse() const {
    std::lock_guard lock(mutex_);
    if (!lastHeartbeatValidTime_) return true;
    return platform::Clock::uptime() - *lastHeartbeatValidTime_ <= kHeartbeatTimeout;
}

std::optional<double> LinkManager::lastHeartbeatValidTime() const {
    std::lock_guard lock(mutex_);
    return lastHeartbeatValidTime_;
}

void LinkManager::setLastHeartbeatValidTime(std::optional<double> time) {
    std::lock_guard lock(mutex_);
    lastHeartbeatValidTime_ = time;
}

// ---------------------------------------------------------------- the tick

void LinkManager::sendHeartbeatMessage() {
    const auto box = Quendle::currentQuendle();
    const std::string host = box ? box->host().value_or("") : "";
    const uint16_t port = box ? box->portForHeartbeat() : 0;
    const double now = platform::Clock::now().secondsSince1970;

    switch (heartbeatState()) {
    case HeartbeatStateLinked: {
        if (!isValidSinceLastGetHeartbeatResponse()) {
            platform::Error error = platform::Error::withDescription(
                HeartbeatDomain, HeartbeatErrorLinkedTimeout, localized("心跳没有响应"));
            const std::string text = platform::stringWithFormat(localized("有超过%.1f秒心跳没有响应,%@"),
                                                                kHeartbeatTimeout, wifiState());
            QLogErrorIn("-[LinkManager sendHeartbeatMessage]", "------Heartbeat Timeout：%@", text);
            doClearup();
            postException(std::move(error), nullptr);
            return;
        }
        const auto request = HeartBeatRequest::heartbeatRequestWithRemoteAppInfo(remoteAppInfo());
        if (heartbeatUDPSocket_)
            heartbeatUDPSocket_->sendData(request.toData(now), host, port, -1, kTagKeepAlive);
        return;
    }
    case HeartbeatStateLinking: {
        // The linking window starts with the first connect tick.
        {
            std::lock_guard lock(mutex_);
            if (!lastHeartbeatValidTime_) lastHeartbeatValidTime_ = platform::Clock::uptime();
        }
        if (!isValidSinceLastGetHeartbeatResponse()) {
            doClearup();
            Value::Dictionary info{
                {platform::Error::kLocalizedDescriptionKey, Value(localized("创建心跳连接超时"))}};
            if (box) info[QuendleKey] = Value(box);
            postException(platform::Error(HeartbeatDomain, HeartbeatErrorLinkingTimeout, std::move(info)),
                          nullptr);
            return;
        }
        const auto identity = platform::Device::identity();
        const auto request = HeartBeatRequest::heartbeatConnectRequest(
            hardwareString(), identity.name, ApplicationData::sharedData()->UUID().value_or(""));
        if (heartbeatUDPSocket_)
            heartbeatUDPSocket_->sendData(request.toData(now), host, port, kHeartbeatTimeout, kTagConnect);
        return;
    }
    default:
        return;
    }
}

// ---------------------------------------------------------------- replies

void LinkManager::udpSocketDidReceiveData(platform::UdpSocket& socket, const platform::Data& data,
                                          const platform::SocketAddress& from) {
    // The I/O thread, after the filter.
    if (tookPlainKeepAliveReply(socket, data)) return;
    repliesForTaskQueue_.fetch_add(1, std::memory_order_acq_rel);
    auto self = std::static_pointer_cast<LinkManager>(shared_from_this());
    taskQueue_->async([self, socket = socket.shared_from_this(), data, from] {
        self->receiveReply(*socket, data, from);
        // After the reply's notifications are queued: later replies may take the short way again.
        self->repliesForTaskQueue_.fetch_sub(1, std::memory_order_acq_rel);
    });
}

bool LinkManager::tookPlainKeepAliveReply(platform::UdpSocket& socket, const platform::Data& data) {
    // A reply still on its way through the task queue goes first: notifications keep reply order.
    if (repliesForTaskQueue_.load(std::memory_order_acquire) != 0) return false;
    if (heartbeatState() != HeartbeatStateLinked) return false;
    if (LinkBaseMessage::classForData(data) != LinkResponseClass::heartbeatResponse) return false;
    const auto response = HeartbeatResponse::withData(data);
    // Only a keep-alive reply that leaves every stored value as it is: it refreshes the validity
    // time and announces the mirror state, nothing else.
    if (!response || response->command() != LinkCommandHeartbeatResponse || response->remoteAppInfo() ||
        response->isMasterConnected() != isMasterConnected())
        return false;
    {
        std::lock_guard lock(mutex_);
        // The socket is dropped under this lock before the link resets or moves to another box.
        if (&socket != heartbeatUDPSocket_.get()) return false;
        if (response->hostSequenceNumber() && response->hostSequenceNumber() != hostSequenceNumber_) return false;
        lastHeartbeatValidTime_ = platform::Clock::uptime();
    }
    auto self = std::static_pointer_cast<LinkManager>(shared_from_this());
    std::weak_ptr<platform::UdpSocket> from = socket.shared_from_this();
    const bool mirror = response->showScreenMirror();
    platform::DispatchQueue::main()->async([self, from, mirror] {
        // A reply that arrived while the link was ending or moving on announces nothing after the
        // state notification that ended it (queued after the state changed).
        const auto current = self->heartbeatUDPSocket();
        if (self->heartbeatState() != HeartbeatStateLinked || !current || current != from.lock()) return;
        platform::NotificationCenter::defaultCenter().post(ScreenMirrorStateDidChangeNotification, self,
                                                           {{ScreenMirrorStateKey, Value(mirror)}});
    });
    return true;
}

void LinkManager::receiveReply(platform::UdpSocket& socket, const platform::Data& data,
                               const platform::SocketAddress& from) {
    if (&socket != heartbeatUDPSocket_.get()) {
        QLogWarnIn("-[LinkManager udpSocket:didReceiveData:fromAddress:withFilterContext:]",
                   "--- heartbeat didReadData not the same socket");
        return;
    }
    // The filter judged on the I/O thread; the link may have ended or moved to another box since.
    if (!isReplyOfCurrentBox(data, from)) return;
    parseReadedData(data);
}

void LinkManager::parseReadedData(const platform::Data& data) {
    if (LinkBaseMessage::classForData(data) != LinkResponseClass::heartbeatResponse) return;
    const auto response = HeartbeatResponse::withData(data);
    // A reply whose JSON does not parse says nothing, not even that the box still answers: a box
    // that only sends such replies times out as a silent one does, and the user hears of it.
    if (!response) return;
    setLastHeartbeatValidTime(platform::Clock::uptime());

    const auto host = response->hostSequenceNumber();
    if (host && *host >= 8) {
        doClearup();
        const Value::Dictionary info{
            {platform::Error::kLocalizedDescriptionKey,
             Value(platform::stringWithFormat(localized("已经达到游戏玩家上限: %ld"), 8))},
            {MaxPlayerSequenceNumberKey, Value(8)}};
        postException(platform::Error(HeartbeatDomain, HeartbeatErrorPlayerLimit, info), shared_from_this());
        return;
    }
    if (host && host != hostSequenceNumber()) setHostSequenceNumber(host);

    if (auto record = response->remoteAppInfo()) {
        {
            std::lock_guard lock(mutex_);
            if (record->appIdentifier() == remoteAppInfo_.appIdentifier() && !record->appName())
                record->setAppName(remoteAppInfo_.appName());
            remoteAppInfo_ = *record;
        }
        auto self = shared_from_this();
        platform::DispatchQueue::main()->async([self, record = *record] {
            platform::NotificationCenter::defaultCenter().post(
                RemoteTopApplicationChangedNotofication, self,
                {{RemoteTopApplicationKey, RemoteApplicationInfomationHolder::wrap(record)}});
        });
    }

    switch (response->command()) {
    case LinkCommandConnectResponse:
        if (heartbeatState() != HeartbeatStateLinked) setHeartbeatState(HeartbeatStateLinked);
        break;
    case LinkCommandHeartbeatResponse:
        if (response->isMasterConnected() != isMasterConnected())
            setIsMasterConnected(response->isMasterConnected());
        if (!response->remoteAppInfo()) {
            auto self = shared_from_this();
            const bool mirror = response->showScreenMirror();
            platform::DispatchQueue::main()->async([self, mirror] {
                platform::NotificationCenter::defaultCenter().post(
                    ScreenMirrorStateDidChangeNotification, self, {{ScreenMirrorStateKey, Value(mirror)}});
            });
        }
        break;
    default:
        break;
    }
}

void LinkManager::udpSocketDidSendData(platform::UdpSocket& socket, long tag) {
    // The disconnect request is out: the socket has done its last job.
    if (tag == kTagDisconnect && &socket == heartbeatUDPSocket_.get()) detachSocket();
}

void LinkManager::udpSocketDidClose(platform::UdpSocket& socket,
                                    const std::optional<platform::Error>& error) {
    if (&socket != heartbeatUDPSocket_.get()) {
        QLogWarnIn("-[LinkManager udpSocketDidClose:withError:]",
                   "--- heartbeat socketDidDisconnect not the same socket");
        return;
    }
    if (isValidSinceLastGetHeartbeatResponse()) {
        createUDPSocket();
        return;
    }
    const Value reason = error ? error->userInfo().count("NSLocalizedFailureReason")
                                     ? error->userInfo().at("NSLocalizedFailureReason")
                                     : Value(error->localizedDescription())
                               : Value();
    const std::string description =
        "心跳连接被断开" + platform::stringWithFormat(" 错误:%@, %@", reason, wifiState());
    QLogErrorIn("-[LinkManager udpSocketDidClose:withError:]", "Heartbeat disconnect: %@", description);
    doClearup();
    postException(platform::Error::withDescription(HeartbeatDomain, HeartbeatErrorSocketClosed, description),
                  nullptr);
}

// ---------------------------------------------------------------- reset and state

void LinkManager::clearup() {
    if (isOnTaskQueue()) {
        doClearup();
        return;
    }
    auto self = std::static_pointer_cast<LinkManager>(shared_from_this());
    taskQueue_->async([self] { self->doClearup(); });
}

void LinkManager::doClearup() {
    invalideHeartbeatTimer();
    // Linked, the box is told that the phone leaves. Linking, too once a connect request went out:
    // the box may have seated the phone on a request whose reply never came through (late, lost),
    // and would seat a retry from a new socket as a second player while it keeps this one.
    const HeartbeatState state = heartbeatState();
    const bool connectSent = state == HeartbeatStateLinking && lastHeartbeatValidTime().has_value();
    if ((state == HeartbeatStateLinked || connectSent) && heartbeatUDPSocket_) {
        const auto box = Quendle::currentQuendle();
        const auto request = HeartBeatRequest::heartbeatDisconnectRequestWithRemoteAppInfo(remoteAppInfo());
        heartbeatUDPSocket_->sendData(request.toData(platform::Clock::now().secondsSince1970),
                                      box ? box->host().value_or("") : "", box ? box->portForHeartbeat() : 0,
                                      -1, kTagDisconnect);
    }
    // Closed whatever the send's outcome: the socket layer sends what it was given before it closes,
    // and a socket left open after a failed send would outlive the link.
    detachSocket();
    setHeartbeatState(HeartbeatStateUnlinked);
    std::lock_guard lock(mutex_);
    lastHeartbeatValidTime_.reset();
    remoteAppInfo_ = RemoteApplicationInfomation();
}

void LinkManager::setHeartbeatState(HeartbeatState state) {
    if (heartbeatState() == state) return;
    willChangeValueForKey("heartbeatState");
    heartbeatState_.store(state);
    didChangeValueForKey("heartbeatState");
    if (state == HeartbeatStateLinked) sendTheClientDeviceInfo();
    isMasterConnected_.store(true);  // back to the default without telling observers
    auto self = shared_from_this();
    platform::DispatchQueue::main()->async([self, state] {
        platform::NotificationCenter::defaultCenter().post(
            HeartbeatStateDidChangeNotification, self,
            {{HeartbeatStateKey, Value(static_cast<int64_t>(state))}});
    });
    if (state == HeartbeatStateUnlinked) Quendle::setCurrentQuendle(nullptr);
}

void LinkManager::setHostSequenceNumber(std::optional<int64_t> number) {
    willChangeValueForKey("controllerMode");
    {
        std::lock_guard lock(mutex_);
        hostSequenceNumber_ = number;
    }
    controllerMode_.store(number && *number > 0 ? 1 : 0);
    didChangeValueForKey("controllerMode");
}

void LinkManager::setIsMasterConnected(bool value) {
    willChangeValueForKey("isMasterConnected");
    isMasterConnected_.store(value);
    didChangeValueForKey("isMasterConnected");
}

void LinkManager::sendTheClientDeviceInfo() {
    // Asking the hub for the control channel makes it now that the link is up.
    const auto channel = ApplicationManager::sharedManager()->defaultTCPManager();
    const auto box = Quendle::currentQuendle();
    if (!channel || !box) return;
    auto message = WifiConfigure::messageForClientDeviceInfo(box->host().value_or(""), hardwareString(),
                                                             platform::Device::identity().name);
    if (message) channel->writeMessage(std::move(*message));
}

void LinkManager::postException(platform::Error error, std::shared_ptr<platform::Object> object) {
    platform::NotificationCenter::defaultCenter().post(HeartbeatExceptionNotificaton, std::move(object),
                                                       {{ErrorInfoKey, ErrorHolder::wrap(std::move(error))}});
}

}  // namespace quendle
