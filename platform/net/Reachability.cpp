/*
 * Answers status queries from the Wi-Fi provider and a process-wide cellular flag, and turns
 * polled status into change notifications. The factories differ in whether the cellular flag
 * counts and in the host name, which appears only in the description. startNotifier stores the
 * current status and starts a timer; each tick runs check, which compares with the stored status
 * and posts any change from the main thread.
 */
#include "platform/net/Reachability.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/device/WiFi.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchTimer.h"
#include "platform/runtime/NotificationCenter.h"

namespace platform {

namespace {

std::atomic<bool>& cellular() {
    // The environment is read once, on the first use of the flag, and only the exact text "1"
    // turns it on. A later setCellularAvailable overrides it.
    static std::atomic<bool> available{[] {
        const char* value = std::getenv("QUENDLE_CELLULAR");
        return value && std::strcmp(value, "1") == 0;
    }()};
    return available;
}

}  // namespace

std::shared_ptr<Reachability> Reachability::reachabilityForLocalWiFi() {
    return std::shared_ptr<Reachability>(new Reachability());
}

std::shared_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
    return std::shared_ptr<Reachability>(new Reachability(true));
}

std::shared_ptr<Reachability> Reachability::reachabilityWithHostName(const std::string& hostName) {
    return std::shared_ptr<Reachability>(new Reachability(true, hostName));
}

void Reachability::setCellularAvailable(bool available) { cellular() = available; }
bool Reachability::cellularAvailable() { return cellular(); }

Reachability::~Reachability() {
    std::lock_guard lock(mutex_);
    if (notifier_) notifier_->cancel();
}

NetworkStatus Reachability::currentReachabilityStatus() const {
    const auto provider = WiFi::provider();
    for (const auto& name : provider->supportedInterfaces()) {
        if (provider->currentNetworkInfo(name).isDictionary()) return NetworkStatus::ReachableViaWiFi;
    }
    // Reached only when no interface reports a joined network, so Wi-Fi wins when both links are
    // up. A local Wi-Fi monitor has anyPath_ false and ignores the flag.
    if (anyPath_ && cellular()) return NetworkStatus::ReachableViaWWAN;
    return NetworkStatus::NotReachable;
}

bool Reachability::startNotifier() {
    std::lock_guard lock(mutex_);
    if (notifier_) return true;
    // Taken before the timer starts, so the status found at the start is not itself reported as a
    // change.
    lastStatus_ = currentReachabilityStatus();
    auto self = std::static_pointer_cast<Reachability>(shared_from_this());
    notifier_ = DispatchTimer::start(DispatchQueue::create("Reachability.notifier"), 1.0, 1.0, self,
                                     [](Reachability& r) { r.check(); });
    return true;
}

void Reachability::stopNotifier() {
    std::lock_guard lock(mutex_);
    if (notifier_) notifier_->cancel();
    notifier_.reset();
}

void Reachability::check() {
    // Asked before the lock is taken, so a slow provider does not hold up stopNotifier during a
    // tick.
    const NetworkStatus status = currentReachabilityStatus();
    {
        std::lock_guard lock(mutex_);
        if (status == lastStatus_) return;
        lastStatus_ = status;
    }
    // Weak, so a monitor released before the main thread gets here posts nothing.
    std::weak_ptr<Object> weak = weak_from_this();
    performOnMainThread([weak] {
        if (auto self = weak.lock())
            NotificationCenter::defaultCenter().post(kReachabilityChangedNotification, self);
    });
}

std::string Reachability::description() const {
    const NetworkStatus status = currentReachabilityStatus();
    const char* text = status == NetworkStatus::ReachableViaWiFi   ? "reachable via Wi-Fi"
                       : status == NetworkStatus::ReachableViaWWAN ? "reachable via cellular"
                                                                   : "not reachable";
    const std::string path = !hostName_.empty() ? "host " + hostName_ + ", " : anyPath_ ? "any path, " : "local Wi-Fi, ";
    return "<Reachability: " + path + text + ">";
}

}  // namespace platform
