// ZQOZTA: the ZTA usage-analytics module of the Chirra SDK. It starts at registration
// (`startWithAppkey`), keeps the session (30 s away or local midnight opens a new one, each with
// its session-environment event), turns each tracking call into an event and, by the report
// strategy, sends it at once (ZQOZTADispatcher) or keeps it in the store (ZQOZTAStore) for a later
// batch. Its own queue is "KavrinAnalysis"; the class operations may be called from any thread
// and every refusal drops the call silently.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "sdk/chirra/ZTA/ZQOZTAConfig.h"
#include "sdk/chirra/ZTA/ZQOZTAEvent.h"

namespace platform {
class DispatchQueue;
}

namespace chirra::zta {

class ZQOZTA {
public:
    using Args = platform::Value::Array;
    using Props = platform::Value::Dictionary;

    static void startWithAppkey(const Text& appkey);
    static bool startWithAppkey(const Text& appkey, const std::string& checkedSdkVersion);

    static void trackPageViewBegin(const Text& page, const Text& appkey = std::nullopt);
    static void trackPageViewEnd(const Text& page, const Text& appkey = std::nullopt, bool isRealTime = false);
    static void trackDirectPageViewBegin(const Text& page, const Text& appkey = std::nullopt);
    static void trackDirectPageViewEnd(const Text& page, const Text& appkey = std::nullopt, bool isRealTime = false);
    // The exception's description and its call-stack symbols.
    static void trackException(const std::string& description, const std::vector<std::string>& callStackSymbols,
                               const Text& appkey = std::nullopt, bool isRealTime = false);
    static void trackError(const Text& error, const Text& appkey = std::nullopt, bool isRealTime = false);
    static void trackCustomEvent(const Text& eventId, const Args& args, const Text& appkey = std::nullopt,
                                 bool isRealTime = false);
    static void trackCustomEventBegin(const Text& eventId, const Args& args, const Text& appkey = std::nullopt);
    static void trackCustomEventEnd(const Text& eventId, const Args& args, const Text& appkey = std::nullopt,
                                    bool isRealTime = false);
    static void trackCustomKeyValueEvent(const Text& eventId, const Props& props, const Text& appkey = std::nullopt,
                                         bool isRealTime = false);
    static void trackCustomKeyValueEventBegin(const Text& eventId, const Props& props, const Text& appkey = std::nullopt);
    static void trackCustomKeyValueEventEnd(const Text& eventId, const Props& props, const Text& appkey = std::nullopt,
                                            bool isRealTime = false);
    static void trackCustomKeyValueEventDuration(uint32_t duration, const Text& eventId, const Props& props,
                                                 const Text& appkey = std::nullopt, bool isRealTime = false);
    static void reportLumo(const Text& number, const Text& appkey = std::nullopt, bool isRealTime = false);
    static void reportAccount(const Text& account, uint32_t type, const Text& ext, const Text& appkey = std::nullopt,
                              bool isRealTime = false);
    static void reportAppMonitorStat(std::shared_ptr<ZQOZTAAppMonitorStat> stat, const Text& appkey = std::nullopt,
                                     bool isRealTime = false);
    static void trackGameUser(const Text& uid, const Text& world, const Text& level, const Text& appkey = std::nullopt,
                              bool isRealTime = false);

    static void commitCachedStats(int32_t count);
    static void startNewSession(bool isRealTime = false);
    static void stopSession();
    static std::string getZtaUDID();
    static std::shared_ptr<platform::DispatchQueue> getTaskQueue();

    // The module's debug switch (the bridge logs under it).
    static bool debugEnable();
    // Whether the module has started (its singleton exists).
    static bool started();
    // The current session id (0: none).
    static uint32_t currentSessionId();

    // Tests: every event that reaches the strategy step, and each key-value event as tracked.
    struct TrackedEvent {
        std::string eventId;
        Text appkey;
        bool isRealTime = false;
    };
    using Observer = std::function<void(const TrackedEvent&)>;
    static void setObserverForTesting(Observer observer);
    static Text startedAppkey();
    // Waits until the module's queues are idle (tests).
    static void drainForTesting();
    // Stops the module and drops every singleton of it (store closed, settings back to defaults).
    static void resetForTesting();

    // Submits an event (pending before the start, else queued by the strategy).
    static void submit(std::shared_ptr<ZQOZTAEvent> event);
};

}  // namespace chirra::zta

namespace chirra {
using zta::ZQOZTA;
}
