// ApplicationManager: the process-wide hub through which every part of the application reaches
// the box's two channels — the TCP control channel (DefaultTCPManager) and the UDP remote-control
// channel (RemoteControlManager).
//
// Each channel is made lazily by its getter, only while the current box has an address and the
// heartbeat link is up (and, for the remote-control channel, while the phone is on a Wi-Fi
// network); a caller that gets none drops its message. Both are dropped when the link goes down,
// the remote-control channel also when the phone leaves Wi-Fi, the control channel also when the
// connection screen gives up ("ConnectionTimeoutNotification"). The hub also owns the local Wi-Fi
// reachability monitor and a 1 s poll of the phone's Wi-Fi name that posts
// SSIDStateDidChangeNotification for the whole application.
//
// Threads: the getters are called from any thread. Creating and dropping a channel happens under
// the hub's recursive lock, every condition tested again inside it, so two callers never make two
// channels; once a channel exists the getter returns it without that lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Object.h"
#include "platform/runtime/Locks.h"

namespace platform {
class DispatchTimer;
class Notification;
class Reachability;
}  // namespace platform

namespace quendle {

class DefaultTCPManager;
class RemoteControlManager;

inline constexpr const char* SSIDStateDidChangeNotification = "SSIDStateDidChangeNotification";
inline constexpr const char* SSIDStateKey = "SSIDStateKey";
inline constexpr const char* ApplicationDidDisconnectNotification = "ApplicationDidDisconnectNotification";
inline constexpr const char* ConnectionTimeoutNotification = "ConnectionTimeoutNotification";

class ApplicationManager : public platform::Object {
public:
    // The hub, made on the first call; it lives for the whole process.
    static std::shared_ptr<ApplicationManager> sharedManager();
    ~ApplicationManager() override;

    // The control channel, made now when there is none, the current box has a host and the link
    // is in state 3 (the box is registered as its first delegate); else what the hub holds.
    std::shared_ptr<DefaultTCPManager> defaultTCPManager();
    // The remote-control channel, made now when there is none, the current box has a host, the
    // phone has a Wi-Fi name and the link is in state 3; else what the hub holds.
    std::shared_ptr<RemoteControlManager> remoteControlManager();
    const std::shared_ptr<platform::Reachability>& networkReachability() const {
        return networkReachability_;
    }

    // Drops both channels without disconnecting them first.
    void clean();

    // The 1 s Wi-Fi-name poll (started by the hub itself).
    void startFetchingSSID();
    void stopFetchingSSID();
    int64_t currentSSIDState() const;
    std::optional<std::string> currentSSID() const;

    // Notification handlers.
    void SSIDStateDidChange(const platform::Notification& notification);
    void heartbeatStateDidChange(const platform::Notification& notification);
    void connectionTimeout(const platform::Notification& notification);

    // The remote-control channel is built by its own module, which installs how one is made; until
    // a maker is installed the hub has no remote-control channel to give.
    using RemoteControlManagerMaker = std::function<std::shared_ptr<RemoteControlManager>()>;
    static void setRemoteControlManagerMaker(RemoteControlManagerMaker maker);

private:
    ApplicationManager();
    void start();
    void fetchSSID();
    void dropRemoteControlManager();
    void dropDefaultTCPManager();

    std::shared_ptr<platform::Reachability> networkReachability_;

    // Creation and dropping of the channels: the hub's lock.
    platform::RecursiveMutex lock_;
    // The fields themselves, for the lock-free fast path of the getters.
    mutable platform::SpinLock fieldsLock_;
    std::shared_ptr<DefaultTCPManager> defaultTCPManager_;
    std::shared_ptr<RemoteControlManager> remoteControlManager_;

    mutable platform::Mutex ssidMutex_;  // the poll's own state
    std::shared_ptr<platform::DispatchTimer> SSIDSource_;
    int64_t currentSSIDState_ = 0;
    std::optional<std::string> currentSSID_;
};

}  // namespace quendle
