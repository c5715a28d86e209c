// AnalyticsInterface: the analytics library's entry for user-action events.
//
// This build records the events in memory (in order, with their fields) instead
// of storing and uploading them; screens call it as they would the full
// library, and tests read the record.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace fenwix {

struct UserActionEvent {
    std::string name;
    bool isSucceed = false;
    int64_t elapse = 0;
    int64_t size = 0;
    std::optional<platform::Value> params;
};

class AnalyticsInterface {
public:
    // Records one user-action event; the answer says whether it was taken.
    static bool onDirectUserAction(const std::string& name, bool isSucceed, int64_t elapse, int64_t size,
                                   std::optional<platform::Value> params = std::nullopt);

    // The set-up the launch makes. The key is kept cut to 20 characters and the channel to 16; an
    // empty one is ignored. Enabling starts the event and speed modules once: a second call answers
    // false. (This build only keeps the values.)
    static void setAppKey(const std::string& appKey);
    static bool enableAnalytics(const std::optional<std::string>& userNumber,
                                const std::optional<std::string>& gatewayIP);
    static void setChannelId(const std::string& channelId);
    static std::string appKey();
    static std::string channelId();
    static bool isEnabled();
    // Forgets the set-up (tests).
    static void resetSetUp();

    // The events recorded so far (this build's record).
    static std::vector<UserActionEvent> recordedUserActions();
    static void clearRecordedUserActions();
};

}  // namespace fenwix
