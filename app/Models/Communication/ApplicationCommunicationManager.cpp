#include "app/Models/Communication/ApplicationCommunicationManager.h"

namespace quendle {

namespace {
std::mutex& callsMutex() {
    static std::mutex m;
    return m;
}
std::vector<std::string>& calls() {
    static std::vector<std::string> c;
    return c;
}
}  // namespace

void ApplicationCommunicationManager::record(std::string call) {
    std::lock_guard lock(callsMutex());
    calls().push_back(std::move(call));
}

void ApplicationCommunicationManager::openChirraAppScanning() { record("openChirraAppScanning"); }
void ApplicationCommunicationManager::openChirraApp() { record("openChirraApp"); }
void ApplicationCommunicationManager::openLumoApp() { record("openLumoApp"); }
void ApplicationCommunicationManager::shareWithMessage(const ShareMessage& message) {
    record("shareWithMessage:" + std::to_string(message.bytes().size()));
}

std::vector<std::string> ApplicationCommunicationManager::recordedCalls() {
    std::lock_guard lock(callsMutex());
    return calls();
}

void ApplicationCommunicationManager::clearRecordedCalls() {
    std::lock_guard lock(callsMutex());
    calls().clear();
}

}  // namespace quendle
