#include "app/Models/More/DoNotDisturbManager.h"

#include "app/Models/Remote/RemoteNotifications.h"
#include "platform/runtime/DispatchQueue.h"

namespace quendle {

std::shared_ptr<DoNotDisturbManager> DoNotDisturbManager::sharedManager() {
    static auto* instance = new std::shared_ptr<DoNotDisturbManager>(std::make_shared<DoNotDisturbManager>());
    return *instance;
}

DoNotDisturbManager::DoNotDisturbManager() {
    auto& center = platform::NotificationCenter::defaultCenter();
    // The manager lives for the process (or the test that made it): the handlers hold it by address
    // and the registrations end in the destructor.
    tokens_.push_back(center.addObserver(DoNotDisturbDidStartNotification, nullptr, nullptr,
                                         [this](const platform::Notification&) { started(); }));
    tokens_.push_back(center.addObserver(DoNotDisturbDidStopNotification, nullptr, nullptr,
                                         [this](const platform::Notification&) { stopped(); }));
}

DoNotDisturbManager::~DoNotDisturbManager() {
    for (auto& token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

void DoNotDisturbManager::performBlock(std::function<void()> block) {
    if (!block) return;
    {
        std::lock_guard lock(mutex_);
        if (disturbing_) {
            pending_.push_back(std::move(block));
            return;
        }
    }
    platform::DispatchQueue::main()->async(std::move(block));
}

bool DoNotDisturbManager::isDisturbing() const {
    std::lock_guard lock(mutex_);
    return disturbing_;
}

size_t DoNotDisturbManager::pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void DoNotDisturbManager::started() {
    std::lock_guard lock(mutex_);
    disturbing_ = true;
}

void DoNotDisturbManager::stopped() {
    std::vector<std::function<void()>> run;
    {
        std::lock_guard lock(mutex_);
        disturbing_ = false;
        run.swap(pending_);
    }
    for (auto& block : run) platform::DispatchQueue::main()->async(std::move(block));
}

}  // namespace quendle
