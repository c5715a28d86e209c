#include "sdk/standins/ZQApi.h"

#include <mutex>

#include "sdk/standins/CallRecord.h"

namespace standins {

namespace {
std::mutex answererMutex;
ZQApi::Answerer& answerer() {
    static auto* a = new ZQApi::Answerer();
    return *a;
}
}  // namespace

bool ZQApi::registerApp(const std::string& appId, const std::string& description) {
    recordCall("ZQApi.registerApp", {appId, description});
    return !appId.empty();
}

bool ZQApi::handleOpenURL(const std::string& url, const std::string& sourceApplication,
                          const std::shared_ptr<ZQApiDelegate>& delegate) {
    recordCall("ZQApi.handleOpenURL", {url, sourceApplication});
    if (!delegate) return false;
    Answerer a;
    {
        std::lock_guard lock(answererMutex);
        a = answerer();
    }
    return a ? a(url, sourceApplication) : false;
}

void ZQApi::setOpenURLAnswerer(Answerer a) {
    std::lock_guard lock(answererMutex);
    answerer() = std::move(a);
}

std::shared_ptr<ZQApiManager> ZQApiManager::sharedManager() {
    static auto* instance = new std::shared_ptr<ZQApiManager>(std::make_shared<ZQApiManager>());
    return *instance;
}

void ZQApiManager::onReq(const std::string& request) { recordCall("ZQApiManager.onReq", {request}); }
void ZQApiManager::onResp(const std::string& response) { recordCall("ZQApiManager.onResp", {response}); }

}  // namespace standins
