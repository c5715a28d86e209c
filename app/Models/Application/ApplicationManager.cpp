/*
 * Keeps the process-wide hub that makes, hands out and drops the box's two channels, and watches
 * the phone's Wi-Fi name. start() subscribes the hub to link, timeout and Wi-Fi notifications and
 * then starts the poll, whose notifications come back to the hub's own handler. The handlers call
 * the same getters as outside callers, so a channel can appear as soon as its conditions hold, and
 * the drop methods take it away again. Where both channel locks are needed, lock_ is taken before
 * fieldsLock_; ssidMutex_ covers the poll's state alone.
 */
#include "app/Models/Application/ApplicationManager.h"

#include <mutex>

#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/UIDevice+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkManager.h"
#include "app/Models/DefaultTCP/DefaultTCPManager.h"
#include "platform/net/Reachability.h"
#include "platform/net/SocketOptions.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchTimer.h"
#include "platform/runtime/NotificationCenter.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

namespace {

// Guards the maker alone. The maker is copied under it and called after it is released, so
// installing another maker never waits for a channel to be built.
std::mutex gMakerMutex;
ApplicationManager::RemoteControlManagerMaker gRemoteControlManagerMaker;

void logLine(const char* function, int line, std::string_view text = {}) {
    LoggingClient::sharedClient()->print(text, function, line);
}

// A box that is null, has no host, or has an empty one counts as unreachable.
bool hasHost(const std::shared_ptr<Quendle>& box) {
    if (!box) return false;
    const auto host = box->host();
    return host && !host->empty();
}

bool isLinked() { return LinkManager::shared()->heartbeatState() == HeartbeatStateLinked; }

}  // namespace

std::shared_ptr<ApplicationManager> ApplicationManager::sharedManager() {
    // Never released: channels and timers may still call into it while the process ends.
    static auto* shared = new std::shared_ptr<ApplicationManager>([] {
        std::shared_ptr<ApplicationManager> manager(new ApplicationManager());
        // Must follow construction: start() calls shared_from_this(), which works only once a
        // shared_ptr owns the hub. Nothing it runs on this thread may call sharedManager(), as the
        // static is still being initialised.
        manager->start();
        return manager;
    }());
    return *shared;
}

ApplicationManager::ApplicationManager()
    : networkReachability_(platform::Reachability::reachabilityForLocalWiFi()) {}

ApplicationManager::~ApplicationManager() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    networkReachability_->stopNotifier();
    stopFetchingSSID();
}

void ApplicationManager::start() {
    // Every TCP link of the application is opened after the hub exists (the channels come from
    // it), so each one connects with low delay from its first packet on.
    platform::enableTcpLowDelayOnConnect();

    auto self = std::static_pointer_cast<ApplicationManager>(shared_from_this());
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(self, &ApplicationManager::connectionTimeout, ConnectionTimeoutNotification);
    center.addObserver(self, &ApplicationManager::SSIDStateDidChange, SSIDStateDidChangeNotification);
    center.addObserver(self, &ApplicationManager::heartbeatStateDidChange,
                       HeartbeatStateDidChangeNotification);
    networkReachability_->startNotifier();
    {
        // From state 0 a first poll that finds a name is a change and gets posted, while one that
        // finds none stays silent. The observers above are already registered, so the hub hears
        // that first post itself.
        std::lock_guard lock(ssidMutex_);
        currentSSIDState_ = 0;
    }
    startFetchingSSID();
}

// ---------------------------------------------------------------- channels

std::shared_ptr<DefaultTCPManager> ApplicationManager::defaultTCPManager() {
    {
        // A channel already held is returned without testing host or link again; it stays valid
        // for callers until one of the drop methods removes it.
        std::lock_guard fields(fieldsLock_);
        if (defaultTCPManager_) return defaultTCPManager_;
    }
    // A first test without lock_, so callers that cannot get a channel anyway do not queue behind
    // one being made.
    if (!hasHost(Quendle::currentQuendle()) || !isLinked()) return nullptr;

    std::lock_guard lock(lock_);
    std::shared_ptr<DefaultTCPManager> manager;
    {
        std::lock_guard fields(fieldsLock_);
        // Another thread may have made the channel while this one waited for lock_.
        manager = defaultTCPManager_;
    }
    const auto box = Quendle::currentQuendle();
    if (!manager && hasHost(box) && isLinked()) {
        manager = DefaultTCPManager::create();
        // The box is registered before the field is set, so no caller can receive a channel that
        // lacks its first delegate.
        manager->addDelegate(box);
        std::lock_guard fields(fieldsLock_);
        defaultTCPManager_ = manager;
    }
    return manager;
}

std::shared_ptr<RemoteControlManager> ApplicationManager::remoteControlManager() {
    {
        std::lock_guard fields(fieldsLock_);
        if (remoteControlManager_) return remoteControlManager_;
    }
    if (!hasHost(Quendle::currentQuendle()) || SSID().empty() || !isLinked()) return nullptr;

    std::lock_guard lock(lock_);
    std::shared_ptr<RemoteControlManager> manager;
    {
        std::lock_guard fields(fieldsLock_);
        manager = remoteControlManager_;
    }
    // One return for two cases: the channel another thread has just made, or null when a condition
    // no longer holds.
    if (manager || !hasHost(Quendle::currentQuendle()) || SSID().empty() || !isLinked()) return manager;

    RemoteControlManagerMaker maker;
    {
        std::lock_guard makerLock(gMakerMutex);
        maker = gRemoteControlManagerMaker;
    }
    if (!maker) return nullptr;
    // Runs under lock_, so two makers never run at once, but outside fieldsLock_, so the getters'
    // fast path is not held up. A null result leaves the field empty and the next call tries
    // again.
    manager = maker();
    if (!manager) return nullptr;
    {
        std::lock_guard fields(fieldsLock_);
        remoteControlManager_ = manager;
    }
    logLine("-[ApplicationManager remoteControlManager]", __LINE__,
            "Remote control manager has been reborn.");
    return manager;
}

// Does not touch a channel that already exists; the new maker is used the next time one has to be
// made.
void ApplicationManager::setRemoteControlManagerMaker(RemoteControlManagerMaker maker) {
    std::lock_guard lock(gMakerMutex);
    gRemoteControlManagerMaker = std::move(maker);
}

void ApplicationManager::dropDefaultTCPManager() {
    std::shared_ptr<DefaultTCPManager> dropped;  // released outside both locks
    std::lock_guard lock(lock_);
    std::lock_guard fields(fieldsLock_);
    dropped = std::move(defaultTCPManager_);
}

void ApplicationManager::dropRemoteControlManager() {
    std::shared_ptr<RemoteControlManager> dropped;
    std::lock_guard lock(lock_);
    std::lock_guard fields(fieldsLock_);
    dropped = std::move(remoteControlManager_);
}

void ApplicationManager::clean() {
    logLine("-[ApplicationManager clean]", __LINE__);
    std::shared_ptr<DefaultTCPManager> control;
    std::shared_ptr<RemoteControlManager> remote;
    // Both fields are emptied under one hold of the locks, so no getter can remake one channel
    // between the two drops. The locals above are declared first and therefore destroyed last,
    // after both locks are released.
    std::lock_guard lock(lock_);
    std::lock_guard fields(fieldsLock_);
    control = std::move(defaultTCPManager_);
    remote = std::move(remoteControlManager_);
}

// ---------------------------------------------------------------- Wi-Fi name poll

void ApplicationManager::startFetchingSSID() {
    logLine("-[ApplicationManager startFetchingSSID]", __LINE__);
    auto self = std::static_pointer_cast<ApplicationManager>(shared_from_this());
    auto timer = platform::DispatchTimer::start(platform::DispatchQueue::global(), 0, 1.0, self,
                                                [](ApplicationManager& hub) { hub.fetchSSID(); });
    std::lock_guard lock(ssidMutex_);
    // A second start replaces the earlier timer, so one poll remains.
    if (SSIDSource_) SSIDSource_->cancel();
    SSIDSource_ = std::move(timer);
}

void ApplicationManager::stopFetchingSSID() {
    logLine("-[ApplicationManager stopFetchingSSID]", __LINE__);
    std::lock_guard lock(ssidMutex_);
    // The last state and name stay readable after the poll stops.
    if (SSIDSource_) SSIDSource_->cancel();
}

void ApplicationManager::fetchSSID() {
    const std::string name = SSID();
    // With no name yet, finding "A" gives state 1 and a post; "A" again is silent; "B" posts 1
    // once more; losing the name posts 0.
    const int64_t state = name.empty() ? 0 : 1;
    {
        std::lock_guard lock(ssidMutex_);
        // Same state: published only when the phone moved to another named network.
        if (state == currentSSIDState_ && (!currentSSID_ || *currentSSID_ == name)) return;
        currentSSIDState_ = state;
        currentSSID_ = name;
    }
    // Posted after ssidMutex_ is released, because observers may call currentSSID() or
    // currentSSIDState(), which take it.
    platform::NotificationCenter::defaultCenter().post(SSIDStateDidChangeNotification, shared_from_this(),
                                                       {{SSIDStateKey, platform::Value(state)}});
}

int64_t ApplicationManager::currentSSIDState() const {
    std::lock_guard lock(ssidMutex_);
    return currentSSIDState_;
}

// Holds no value until the first change is recorded; after the Wi-Fi is lost it holds an empty
// string.
std::optional<std::string> ApplicationManager::currentSSID() const {
    std::lock_guard lock(ssidMutex_);
    return currentSSID_;
}

// ---------------------------------------------------------------- notification handlers

void ApplicationManager::SSIDStateDidChange(const platform::Notification& notification) {
    switch (theIntegerValue(notification.userInfoValue(SSIDStateKey))) {
    case 1:
        // Called for its side effect. It may still make nothing, for instance while the link is
        // down; heartbeatStateDidChange() then tries again when the link comes up.
        remoteControlManager();
        break;
    case 0:
        dropRemoteControlManager();
        break;
    default:
        break;
    }
}

void ApplicationManager::heartbeatStateDidChange(const platform::Notification& notification) {
    auto link = std::dynamic_pointer_cast<LinkManager>(notification.object());
    if (!link) link = LinkManager::shared();
    // The state now, not the one the notification was posted for: a later change may be queued.
    const int64_t state = link->heartbeatState();
    QLogInfoIn("-[ApplicationManager heartbeatStateDidChange:]", "%ld", state);
    if (state == HeartbeatStateLinked) {
        // The request goes through defaultTCPManager(), which makes the control channel if needed.
        if (auto box = Quendle::currentQuendle()) fetchDeviceInfoWithCompletion(box);
        // The poll is silent while the name stays the same, so a link that comes up on an
        // unchanged Wi-Fi has to ask for the channel here.
        remoteControlManager();
    } else if (state == HeartbeatStateUnlinked) {
        clean();
        // Queued after clean(), so observers of the disconnect run when the old channels have
        // already left the hub.
        performBlockOnDefaultGlobalQueue(
            [] { platform::NotificationCenter::defaultCenter().post(ApplicationDidDisconnectNotification); });
    }
}

void ApplicationManager::connectionTimeout(const platform::Notification&) {
    logLine("-[ApplicationManager connectionTimeout:]", __LINE__);
    // The remote-control channel is left to the link and Wi-Fi handlers.
    dropDefaultTCPManager();
}

}  // namespace quendle
