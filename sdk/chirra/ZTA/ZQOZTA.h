// ZQOZTA: the Chirra SDK's usage analytics as the rest of the SDK calls it. The module itself
// (sessions, event store, reports) is not built yet: starting it keeps the app key and tracking an
// event hands it to an observer a test may set, nothing more - no event is stored or sent.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/core/Value.h"

namespace chirra {

class ZQOZTA {
public:
    static void startWithAppkey(const std::optional<std::string>& appkey);
    static void trackCustomKeyValueEvent(const std::string& eventId, const platform::Value::Dictionary& props,
                                         const std::optional<std::string>& appkey, bool isRealTime);
    // Whether the module's debug switch is on (it has no configuration yet: off).
    static bool debugEnable();

    struct TrackedEvent {
        std::string eventId;
        std::optional<std::string> appkey;
        bool isRealTime = false;
    };
    using Observer = std::function<void(const TrackedEvent&)>;
    static void setObserverForTesting(Observer observer);
    static std::optional<std::string> startedAppkey();
};

}  // namespace chirra
