#include "platform/net/Reachability.h"

#include "platform/device/WiFi.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchTimer.h"
#include "platform/runtime/NotificationCenter.h"

namespace platform {

std::shared_ptr<Reachability> Reachability::reachabilityForLocalWiFi() {
    return std::shared_ptr<Reachability>(new Reachability());
}

Reachability::~Reachability() {
    std::lock_guard lock(mutex_);
    if (notifier_) notifier_->cancel();
}

NetworkStatus Reachability::currentReachabilityStatus() const {
    const auto provider = WiFi::provider();
    for (const auto& name : provider->supportedInterfaces()) {
        if (provider->currentNetworkInfo(name).isDictionary()) return NetworkStatus::ReachableViaWiFi;
    }
    return NetworkStatus::NotReachable;
}

bool Reachability::startNotifier() {
    std::lock_guard lock(mutex_);
    if (notifier_) return true;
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
    const NetworkStatus status = currentReachabilityStatus();
    {
        std::lock_guard lock(mutex_);
        if (status == lastStatus_) return;
        lastStatus_ = status;
    }
    std::weak_ptr<Object> weak = weak_from_this();
    performOnMainThread([weak] {
        if (auto self = weak.lock())
            NotificationCenter::defaultCenter().post(kReachabilityChangedNotification, self);
    });
}

std::string Reachability::description() const {
    const char* text = isReachableViaWiFi() ? "reachable via Wi-Fi" : "not reachable";
    return "<Reachability: local Wi-Fi, " + std::string(text) + ">";
}

}  // namespace platform
