// SettingsTCPManager: the request table of one requesting object (its target) for the box's
// settings module. It remembers the completions waiting for each request number and, as a delegate
// of the control channel, fires them when a "SETTING" reply with that number arrives.
//
// Every table registered with the channel sees every "SETTING" reply and fires only its own
// completions under that number, so two targets waiting for the same number are both served by
// one reply. A completion fires once, unless its number was last asked for as continuous: then it
// stays and fires for every later reply of that number until the table is dropped.
//
// Completions run on the main thread with the reply's "data" parsed as JSON (none when it is
// missing or not JSON). Nothing times out here: without a reply, completions wait.
//
// Reached through DefaultTCPManager+Settings.h, which keeps one table per target.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/Models/DefaultTCP/DefaultTCPManager.h"
#include "app/Models/DefaultTCP/DefaultTCPMessage+Settings.h"
#include "platform/core/Error.h"
#include "platform/core/Object.h"
#include "platform/core/Value.h"
#include "platform/runtime/Locks.h"

namespace quendle {

class SettingsTCPManager : public DefaultTCPManagerDelegate,
                           public std::enable_shared_from_this<SettingsTCPManager> {
public:
    // The reply JSON, or none.
    using Completion = std::function<void(const std::optional<platform::Value>& reply)>;

    // A table registered as a delegate of `channel` (none: registered nowhere, hears no reply).
    static std::shared_ptr<SettingsTCPManager> create(const std::shared_ptr<DefaultTCPManager>& channel);
    ~SettingsTCPManager() override;

    std::shared_ptr<platform::Object> target() const;
    void setTarget(const std::shared_ptr<platform::Object>& target);

    // Stores the completion (when given) under the type, marks the type continuous or not, and
    // sends the request through `channel` to the current box. Type -1 does nothing. A missing
    // channel or box host sends nothing (the completion stays stored, as nothing will answer).
    void writeMessageWithIdentifier(const std::shared_ptr<DefaultTCPManager>& channel,
                                    DefaultTCPSettingType type, const platform::Value& parameters,
                                    Completion completion, bool continuous);

    // DefaultTCPManagerDelegate: "SETTING" frames go to handleMessage; the channel's other frames
    // are passed over without building their messages.
    void defaultTCPManager(DefaultTCPManager& manager, const DefaultTCPMessage& message) override;
    void defaultTCPManagerDidReadFrame(DefaultTCPManager& manager,
                                       const DefaultTCPReceivedFrame& frame) override;
    void handleMessage(const DefaultTCPMessage& message);

    // Completions waiting under a type (diagnostics and tests).
    size_t completionCount(DefaultTCPSettingType type) const;

private:
    SettingsTCPManager() = default;

    mutable platform::RecursiveMutex lock_;
    std::weak_ptr<platform::Object> target_;
    std::weak_ptr<DefaultTCPManager> channel_;
    std::map<DefaultTCPSettingType, std::vector<Completion>> completions_;
    std::map<DefaultTCPSettingType, bool> continuous_;
};

// The error a user makes of an unsuccessful reply: its own class name as domain, the integer value
// of "ret" as code and "retInfo" as localized description.
platform::Error settingsReplyError(const std::string& domain, const platform::Value& reply);

}  // namespace quendle
