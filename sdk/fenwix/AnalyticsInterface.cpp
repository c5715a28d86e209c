#include "sdk/fenwix/AnalyticsInterface.h"

#include <utility>

namespace fenwix {

namespace {
std::mutex& recordMutex() {
    static std::mutex m;
    return m;
}
std::vector<UserActionEvent>& record() {
    static std::vector<UserActionEvent> events;
    return events;
}
struct SetUp {
    std::string appKey;
    std::string channelId;
    bool enabled = false;
};
SetUp& setUp() {
    static SetUp s;
    return s;
}
}  // namespace

void AnalyticsInterface::setAppKey(const std::string& appKey) {
    if (appKey.empty()) return;
    std::lock_guard lock(recordMutex());
    setUp().appKey = appKey.substr(0, 20);
}

bool AnalyticsInterface::enableAnalytics(const std::optional<std::string>& /*userNumber*/,
                                         const std::optional<std::string>& /*gatewayIP*/) {
    std::lock_guard lock(recordMutex());
    return !std::exchange(setUp().enabled, true);
}

void AnalyticsInterface::setChannelId(const std::string& channelId) {
    if (channelId.empty()) return;
    std::lock_guard lock(recordMutex());
    setUp().channelId = channelId.substr(0, 16);
}

std::string AnalyticsInterface::appKey() {
    std::lock_guard lock(recordMutex());
    return setUp().appKey;
}

std::string AnalyticsInterface::channelId() {
    std::lock_guard lock(recordMutex());
    return setUp().channelId;
}

bool AnalyticsInterface::isEnabled() {
    std::lock_guard lock(recordMutex());
    return setUp().enabled;
}

void AnalyticsInterface::resetSetUp() {
    std::lock_guard lock(recordMutex());
    setUp() = {};
}

bool AnalyticsInterface::onDirectUserAction(const std::string& name, bool isSucceed, int64_t elapse,
                                            int64_t size, std::optional<platform::Value> params) {
    std::lock_guard lock(recordMutex());
    record().push_back({name, isSucceed, elapse, size, std::move(params)});
    return true;
}

std::vector<UserActionEvent> AnalyticsInterface::recordedUserActions() {
    std::lock_guard lock(recordMutex());
    return record();
}

void AnalyticsInterface::clearRecordedUserActions() {
    std::lock_guard lock(recordMutex());
    record().clear();
}

}  // namespace fenwix
