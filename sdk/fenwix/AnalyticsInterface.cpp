#include "sdk/fenwix/AnalyticsInterface.h"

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
}  // namespace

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
