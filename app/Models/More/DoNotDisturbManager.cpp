#include "app/Models/More/DoNotDisturbManager.h"

#include <mutex>

#include "app/Models/Remote/RemoteNotifications.h"

namespace quendle {

std::shared_ptr<DoNotDisturbManager> DoNotDisturbManager::sharedManager() {
    static std::once_flag once;
    static std::shared_ptr<DoNotDisturbManager>* instance = nullptr;
    std::call_once(once, [] {
        instance = new std::shared_ptr<DoNotDisturbManager>(std::make_shared<DoNotDisturbManager>());
    });
    return *instance;
}

DoNotDisturbManager::DoNotDisturbManager() {
    auto& center = platform::NotificationCenter::defaultCenter();
    // The registrations end in the destructor, so the handlers may hold the manager by address.
    tokens_.push_back(center.addObserver(DoNotDisturbDidStartNotification, nullptr, nullptr,
                                         [this](const platform::Notification& n) {
                                             doNotDisturbDidStartNotification(n);
                                         }));
    tokens_.push_back(center.addObserver(DoNotDisturbDidStopNotification, nullptr, nullptr,
                                         [this](const platform::Notification& n) {
                                             doNotDisturbDidStopNotification(n);
                                         }));
}

DoNotDisturbManager::~DoNotDisturbManager() {
    for (auto& token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

void DoNotDisturbManager::dispatchDoNotDisturbingTask(Task task) {
    switch (doNotDisturbState_) {
    case 0:
        if (task) task();
        break;
    case 1:
        doNotDisturbState_ = 2;
        continuityBlocks_.push_back(std::move(task));
        break;
    default:
        break;  // a task already waits: this one is dropped
    }
}

void DoNotDisturbManager::clean() {
    doNotDisturbState_ = 0;
    continuityBlocks_.clear();
}

void DoNotDisturbManager::doNotDisturbDidStartNotification(const platform::Notification&) {
    doNotDisturbState_ = 1;
}

void DoNotDisturbManager::doNotDisturbDidStopNotification(const platform::Notification&) {
    if (doNotDisturbState_ != 2) {
        doNotDisturbState_ = 0;
        return;
    }
    // State stays 2 while the tasks run, so a task dispatched from one of them is dropped. A task
    // may also clean the list: take the tasks out first.
    std::vector<Task> tasks;
    tasks.swap(continuityBlocks_);
    for (auto& task : tasks) {
        if (task) task();
    }
    continuityBlocks_.clear();
    doNotDisturbState_ = 0;
}

}  // namespace quendle
