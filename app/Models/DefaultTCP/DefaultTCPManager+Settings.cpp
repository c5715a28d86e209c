/*
 * Gives each target its own settings request table, made on the first request and attached to the
 * target itself. Later requests find that table again, until clearing detaches it. Lookup,
 * creation, sending and clearing run under a lock chosen by the target's address, so they cannot
 * interleave for one target.
 */
#include "app/Models/DefaultTCP/DefaultTCPManager+Settings.h"

#include <array>
#include <functional>
#include <mutex>

namespace quendle {
namespace {

// "A lock on the target": a recursive lock picked by the target's address, so that making a
// target's table is never done twice and unrelated targets rarely wait for each other.
std::recursive_mutex& lockFor(const platform::Object* target) {
    // Being recursive, a lock can be taken again by the thread that holds it, for the same target
    // or one sharing its slot.
    static std::array<std::recursive_mutex, 64> locks;
    // Unrelated targets may share a slot: hashes 5 and 69 both give 5.
    return locks[std::hash<const void*>{}(target) % locks.size()];
}

}  // namespace

std::shared_ptr<SettingsTCPManager> settingsTCPManager(const platform::Object& target) {
    return target.attached<std::shared_ptr<SettingsTCPManager>>(kSettingsTCPManagerKey).value_or(nullptr);
}

// Null detaches the table instead of attaching an empty pointer.
void setSettingsTCPManager(platform::Object& target, std::shared_ptr<SettingsTCPManager> manager) {
    if (manager) {
        target.setAttached(kSettingsTCPManagerKey, std::move(manager));
    } else {
        target.removeAttached(kSettingsTCPManagerKey);
    }
}

void writeMessageForTarget(const std::shared_ptr<DefaultTCPManager>& manager,
                           const std::shared_ptr<platform::Object>& target, DefaultTCPSettingType identifier,
                           const platform::Value& parameters, SettingsTCPManager::Completion completion,
                           bool continuous) {
    // The completion is dropped uncalled here.
    if (!manager || !target) return;
    std::lock_guard lock(lockFor(target.get()));
    auto table = settingsTCPManager(*target);
    if (!table) {
        // The table is created with the manager of the first request; later requests still pass
        // their own manager below.
        table = SettingsTCPManager::create(manager);
        table->setTarget(target);
        setSettingsTCPManager(*target, table);
    }
    table->writeMessageWithIdentifier(manager, identifier, parameters, std::move(completion), continuous);
}

void writeMessageForTarget(const std::shared_ptr<DefaultTCPManager>& manager,
                           const std::shared_ptr<platform::Object>& target, DefaultTCPSettingType identifier,
                           SettingsTCPManager::Completion completion, bool continuous) {
    writeMessageForTarget(manager, target, identifier, platform::Value(), std::move(completion), continuous);
}

void writeMessageForTarget(const std::shared_ptr<DefaultTCPManager>& manager,
                           const std::shared_ptr<platform::Object>& target, DefaultTCPSettingType identifier,
                           const platform::Value& parameters, SettingsTCPManager::Completion completion) {
    writeMessageForTarget(manager, target, identifier, parameters, std::move(completion), false);
}

void clearCompletionsForTarget(const std::shared_ptr<DefaultTCPManager>& manager, platform::Object& target) {
    if (!manager) return;
    // Waits for a request in progress, so the table is not detached between its lookup and the
    // send.
    std::lock_guard lock(lockFor(&target));
    setSettingsTCPManager(target, nullptr);
}

}  // namespace quendle
