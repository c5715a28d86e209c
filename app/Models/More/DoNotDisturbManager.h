// DoNotDisturbManager: the do-not-disturb queue. Made on first use, it follows the pads'
// DoNotDisturbDidStartNotification and DoNotDisturbDidStopNotification: between the two, blocks
// given to `performBlock` wait; outside, and when the stop arrives, they run on the main queue in
// the order given. Safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/runtime/NotificationCenter.h"

namespace quendle {

class DoNotDisturbManager {
public:
    static std::shared_ptr<DoNotDisturbManager> sharedManager();

    void performBlock(std::function<void()> block);
    bool isDisturbing() const;
    size_t pendingCount() const;

    DoNotDisturbManager();
    ~DoNotDisturbManager();

private:
    void started();
    void stopped();

    mutable std::mutex mutex_;
    bool disturbing_ = false;
    std::vector<std::function<void()>> pending_;
    std::vector<std::shared_ptr<platform::NotificationObserver>> tokens_;
};

}  // namespace quendle
