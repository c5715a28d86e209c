#include "sdk/chirra/ZTA/ZQOZTA.h"

#include <mutex>

namespace chirra {

namespace {
std::mutex gMutex;
ZQOZTA::Observer gObserver;
std::optional<std::string> gAppkey;
}  // namespace

void ZQOZTA::startWithAppkey(const std::optional<std::string>& appkey) {
    std::lock_guard lock(gMutex);
    gAppkey = appkey;
}

void ZQOZTA::trackCustomKeyValueEvent(const std::string& eventId, const platform::Value::Dictionary& /*props*/,
                                      const std::optional<std::string>& appkey, bool isRealTime) {
    Observer observer;
    {
        std::lock_guard lock(gMutex);
        observer = gObserver;
    }
    if (observer) observer({eventId, appkey, isRealTime});
}

bool ZQOZTA::debugEnable() { return false; }

void ZQOZTA::setObserverForTesting(Observer observer) {
    std::lock_guard lock(gMutex);
    gObserver = std::move(observer);
}

std::optional<std::string> ZQOZTA::startedAppkey() {
    std::lock_guard lock(gMutex);
    return gAppkey;
}

}  // namespace chirra
