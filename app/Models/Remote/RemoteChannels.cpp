/*
 * Finds the two box channels and the controller mode for its callers. Each lookup copies the
 * installed provider out of one shared, mutex-guarded holder, calls it after the mutex is
 * released, and falls back to the application manager or the link manager when the slot is empty.
 * The setters and reset change the same slots under the same mutex.
 */
#include "app/Models/Remote/RemoteChannels.h"

#include <mutex>

#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Connection/LinkManager.h"

namespace quendle {

namespace {
struct Providers {
    std::mutex mutex;
    RemoteChannels::ControlProvider control;
    RemoteChannels::RemoteControlProvider remoteControl;
    RemoteChannels::ControllerModeProvider controllerMode;
};
Providers& providers() {
    static Providers p;
    return p;
}
// Returns a copy so that the provider runs with the mutex released; one that installed or reset
// providers itself would otherwise lock the same non-recursive mutex twice.
template <class F>
F get(F Providers::*field) {
    auto& p = providers();
    std::lock_guard lock(p.mutex);
    return p.*field;
}
}  // namespace

std::shared_ptr<DefaultTCPManager> RemoteChannels::defaultTCPManager() {
    // An installed provider's answer is final: a null channel from it is returned without trying
    // the default.
    if (auto f = get(&Providers::control)) return f();
    return ApplicationManager::sharedManager()->defaultTCPManager();
}

std::shared_ptr<RemoteControlManager> RemoteChannels::remoteControlManager() {
    if (auto f = get(&Providers::remoteControl)) return f();
    return ApplicationManager::sharedManager()->remoteControlManager();
}

int64_t RemoteChannels::controllerMode() {
    if (auto f = get(&Providers::controllerMode)) return f();
    return LinkManager::shared()->controllerMode();
}

void RemoteChannels::setControlProvider(ControlProvider provider) {
    std::lock_guard lock(providers().mutex);
    providers().control = std::move(provider);
}
void RemoteChannels::setRemoteControlProvider(RemoteControlProvider provider) {
    std::lock_guard lock(providers().mutex);
    providers().remoteControl = std::move(provider);
}
void RemoteChannels::setControllerModeProvider(ControllerModeProvider provider) {
    std::lock_guard lock(providers().mutex);
    providers().controllerMode = std::move(provider);
}
void RemoteChannels::reset() {
    std::lock_guard lock(providers().mutex);
    providers().control = nullptr;
    providers().remoteControl = nullptr;
    providers().controllerMode = nullptr;
}

}  // namespace quendle
