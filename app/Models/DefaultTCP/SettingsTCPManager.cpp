/*
 * Matches replies from the box's settings module to stored completions by request number.
 * writeMessageWithIdentifier files the completion and then sends the request; an incoming frame
 * reaches handleMessage through either delegate method, provided its module name matches, and the
 * completions under its number are handed to the main thread. lock_ guards target_, completions_
 * and continuous_ against use from several threads.
 */
#include "app/Models/DefaultTCP/SettingsTCPManager.h"

#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Wire/WireJSON.h"
#include "app/Models/Application/Quendle.h"

namespace quendle {

std::shared_ptr<SettingsTCPManager> SettingsTCPManager::create(
    const std::shared_ptr<DefaultTCPManager>& channel) {
    std::shared_ptr<SettingsTCPManager> manager(new SettingsTCPManager());
    if (channel) {
        manager->channel_ = channel;
        // Registration needs a shared_ptr to the table, so it happens here and not in the
        // constructor.
        channel->addDelegate(manager);
    }
    return manager;
}

SettingsTCPManager::~SettingsTCPManager() {
    // The channel is held weakly and may be gone already. The raw pointer is passed because
    // shared_from_this no longer works during destruction.
    if (auto channel = channel_.lock()) channel->removeDelegate(this);
}

std::shared_ptr<platform::Object> SettingsTCPManager::target() const {
    std::lock_guard lock(lock_);
    return target_.lock();
}

void SettingsTCPManager::setTarget(const std::shared_ptr<platform::Object>& target) {
    std::lock_guard lock(lock_);
    target_ = target;
}

size_t SettingsTCPManager::completionCount(DefaultTCPSettingType type) const {
    std::lock_guard lock(lock_);
    const auto it = completions_.find(type);
    return it == completions_.end() ? 0 : it->second.size();
}

void SettingsTCPManager::writeMessageWithIdentifier(const std::shared_ptr<DefaultTCPManager>& channel,
                                                    DefaultTCPSettingType type,
                                                    const platform::Value& parameters, Completion completion,
                                                    bool continuous) {
    if (type == DefaultTCPSettingTypeNone) return;
    {
        std::lock_guard lock(lock_);
        // Stored before sending, so a fast reply finds it. The flag belongs to the number, not to
        // one completion: the last call that brings a completion decides for all stored under it,
        // and a call without one leaves the flag alone.
        if (completion) {
            completions_[type].push_back(std::move(completion));
            continuous_[type] = continuous;
        }
    }
    const auto box = Quendle::currentQuendle();
    const std::string host = box ? box->host().value_or("") : std::string();
    auto message = Settings::messageWithSettingType(host, type, parameters);
    if (channel) channel->writeMessage(std::move(message));
}

void SettingsTCPManager::defaultTCPManager(DefaultTCPManager& /*manager*/, const DefaultTCPMessage& message) {
    // An absent module name compares unequal, so such a message is passed over.
    if (message.moduleName() == Settings::kModuleName) handleMessage(message);
}

void SettingsTCPManager::defaultTCPManagerDidReadFrame(DefaultTCPManager& /*manager*/,
                                                       const DefaultTCPReceivedFrame& frame) {
    if (frame.view().moduleName() == Settings::kModuleName) handleMessage(frame.message());
}

void SettingsTCPManager::handleMessage(const DefaultTCPMessage& message) {
    // The reply carries the request number in argument1 (a 32-bit word; -1 is never sent).
    const auto key = static_cast<DefaultTCPSettingType>(message.argument1());
    std::lock_guard lock(lock_);
    const auto found = completions_.find(key);
    if (found == completions_.end()) return;
    const std::vector<Completion> waiting = found->second;
    const bool continuous = continuous_[key];

    std::optional<platform::Value> reply;
    if (const auto* data = message.appendedData(kDefaultTCPDataKey)) reply = wire::parseJSON(data->data());
    for (const auto& completion : waiting) {
        // The block owns copies of the completion and the reply, so it can run after the table's
        // entries are erased.
        performBlockOnMainThread([completion, reply] { completion(reply); });
    }
    if (!continuous) {
        completions_.erase(key);
        continuous_.erase(key);
    }
}

platform::Error settingsReplyError(const std::string& domain, const platform::Value& reply) {
    const auto& info = reply["retInfo"];
    platform::Value::Dictionary userInfo;
    // Without retInfo the error carries no description entry, rather than a null one.
    if (!info.isNull()) userInfo[platform::Error::kLocalizedDescriptionKey] = info;
    return platform::Error(domain, theIntegerValue(reply["ret"]), std::move(userInfo));
}

}  // namespace quendle
