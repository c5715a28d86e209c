// DefaultTCPManager(Settings): settings requests on behalf of a requesting object (the target).
// Each target gets its own request table (SettingsTCPManager), kept in its attached value
// "settingsTCPManager" and registered as a delegate of the channel it was first used with.
//
// Call these on the hub's channel (ApplicationManager::defaultTCPManager()) at the moment of use;
// with no channel the call does nothing and the completion never runs. A target that outlives a
// channel calls clearCompletionsForTarget, so that its next request makes a table registered with
// the current channel.
#pragma once

#include <memory>

#include "app/Models/DefaultTCP/SettingsTCPManager.h"

namespace quendle {

inline constexpr const char* kSettingsTCPManagerKey = "settingsTCPManager";

// The target's table, or none.
std::shared_ptr<SettingsTCPManager> settingsTCPManager(const platform::Object& target);
void setSettingsTCPManager(platform::Object& target, std::shared_ptr<SettingsTCPManager> manager);

// Under a lock on the target: makes its table when it has none, then sends the request.
void writeMessageForTarget(const std::shared_ptr<DefaultTCPManager>& manager,
                           const std::shared_ptr<platform::Object>& target, DefaultTCPSettingType identifier,
                           const platform::Value& parameters, SettingsTCPManager::Completion completion,
                           bool continuous);
void writeMessageForTarget(const std::shared_ptr<DefaultTCPManager>& manager,
                           const std::shared_ptr<platform::Object>& target, DefaultTCPSettingType identifier,
                           SettingsTCPManager::Completion completion, bool continuous = false);
void writeMessageForTarget(const std::shared_ptr<DefaultTCPManager>& manager,
                           const std::shared_ptr<platform::Object>& target, DefaultTCPSettingType identifier,
                           const platform::Value& parameters, SettingsTCPManager::Completion completion);

// Under a lock on the target: drops its table and every completion it still waits with.
void clearCompletionsForTarget(const std::shared_ptr<DefaultTCPManager>& manager, platform::Object& target);

}  // namespace quendle
