/*
 * Hands out one process-wide delegate whose callbacks only record what reached them, with numbers
 * as decimal texts.
 */
#include "sdk/standins/ZQApi.h"

#include <string>

#include "sdk/standins/CallRecord.h"

namespace standins {

std::shared_ptr<ZQApiManager> ZQApiManager::sharedManager() {
    static auto* instance = new std::shared_ptr<ZQApiManager>(std::make_shared<ZQApiManager>());
    return *instance;
}

void ZQApiManager::onReq(const std::shared_ptr<chirra::BaseReq>& req) {
    recordCall("ZQApiManager.onReq", {req ? std::to_string(static_cast<int>(req->kind())) : "nil"});
}

void ZQApiManager::onResp(const std::shared_ptr<chirra::BaseResp>& resp) {
    // A null response still records two arguments, "nil" and an empty text, so the argument count
    // stays the same.
    recordCall("ZQApiManager.onResp", {resp ? std::to_string(static_cast<int>(resp->kind())) : "nil",
                                       resp ? std::to_string(resp->errCode) : ""});
}

}  // namespace standins
