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

    // The events recorded so far (this build's record).
    static std::vector<UserActionEvent> recordedUserActions();
    static void clearRecordedUserActions();
};

}  // namespace fenwix
