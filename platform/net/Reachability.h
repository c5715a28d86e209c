// Reachability: whether the local network can be reached, and over which kind of link.
//
// The phone platform answers this from its routing state; here the Wi-Fi link counts as up while
// the process's Wi-Fi provider (platform/device/WiFi.h) reports a joined network on one of its
// interfaces. Only the local Wi-Fi monitor is offered: it is the one the application asks.
//
// The change notifier checks the status once a second (on platform::Clock) and, when it differs
// from the last one seen, posts kReachabilityChangedNotification on the main thread with the
// monitor as object. Status queries never wait for the notifier.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/core/Object.h"

namespace platform {

class DispatchTimer;

enum class NetworkStatus { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

class Reachability : public Object {
public:
    static constexpr const char* kReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

    // A monitor for the local Wi-Fi link.
    static std::shared_ptr<Reachability> reachabilityForLocalWiFi();
    // A monitor for any network path: Wi-Fi as above, else the cellular link while it is
    // available, else none. The cellular link is a setting of the process (QUENDLE_CELLULAR=1 at
    // start, `setCellularAvailable` later): Linux machines have none of their own.
    static std::shared_ptr<Reachability> reachabilityForInternetConnection();
    // A monitor for the path to a host: the status of any network path, as above (a name that
    // needs resolving is not looked up; loopback hosts share the machine's path).
    static std::shared_ptr<Reachability> reachabilityWithHostName(const std::string& hostName);
    static void setCellularAvailable(bool available);
    static bool cellularAvailable();
    ~Reachability() override;

    // Starts (or keeps) the change notifier; true when it runs.
    bool startNotifier();
    void stopNotifier();

    NetworkStatus currentReachabilityStatus() const;
    bool isReachable() const { return currentReachabilityStatus() != NetworkStatus::NotReachable; }
    bool isReachableViaWiFi() const { return currentReachabilityStatus() == NetworkStatus::ReachableViaWiFi; }

    std::string description() const override;

private:
    explicit Reachability(bool anyPath = false, std::string hostName = {})
        : anyPath_(anyPath), hostName_(std::move(hostName)) {}
    void check();

    mutable std::mutex mutex_;
    std::shared_ptr<DispatchTimer> notifier_;
    NetworkStatus lastStatus_ = NetworkStatus::NotReachable;
    bool anyPath_ = false;
    std::string hostName_;
};

}  // namespace platform
