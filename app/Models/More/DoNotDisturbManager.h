// DoNotDisturbManager: holds back a piece of user-interface work (an alert, as a block) while the
// phone shows a motion or remote-input pad, and runs it when that pad has gone. It follows the
// remote-input coordinator's DoNotDisturbDidStartNotification and DoNotDisturbDidStopNotification.
//
// States: 0 idle (a task runs at once, on the caller's thread), 1 do-not-disturb with nothing
// waiting (a task is kept), 2 a task waiting (a further task is dropped, not queued). The stop
// notification runs the kept tasks oldest first (only in state 2; a task dispatched from one of
// them is dropped) and returns to 0; `clean` drops them without running.
//
// Main thread: the notifications are posted there and its users dispatch and clean there; the
// manager takes no lock. Start-up makes the process-wide instance so that it hears the first pad.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/runtime/NotificationCenter.h"

namespace quendle {

class DoNotDisturbManager {
public:
    using Task = std::function<void()>;

    // The process-wide instance, made once on first use and never released.
    static std::shared_ptr<DoNotDisturbManager> sharedManager();

    // Registers for the two notifications from any sender.
    DoNotDisturbManager();
    ~DoNotDisturbManager();
    DoNotDisturbManager(const DoNotDisturbManager&) = delete;
    DoNotDisturbManager& operator=(const DoNotDisturbManager&) = delete;

    // Runs the task now (state 0), keeps it (state 1) or drops it (state 2). An empty task is
    // treated as one that does nothing.
    void dispatchDoNotDisturbingTask(Task task);
    // State 0 and the waiting tasks dropped without running.
    void clean();

    void doNotDisturbDidStartNotification(const platform::Notification& notification);
    void doNotDisturbDidStopNotification(const platform::Notification& notification);

    const std::vector<Task>& continuityBlocks() const { return continuityBlocks_; }
    void setContinuityBlocks(std::vector<Task> blocks) { continuityBlocks_ = std::move(blocks); }
    int64_t doNotDisturbState() const { return doNotDisturbState_; }
    void setDoNotDisturbState(int64_t state) { doNotDisturbState_ = state; }

private:
    std::vector<Task> continuityBlocks_;
    int64_t doNotDisturbState_ = 0;
    std::vector<std::shared_ptr<platform::NotificationObserver>> tokens_;
};

}  // namespace quendle
