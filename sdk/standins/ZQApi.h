// ZQApiManager: the application's delegate for the Chirra messenger's requests and responses. Its
// glue (what the application does with a share's answer, a launch from the messenger) is built
// elsewhere; here it records the kind of what reaches it.
#pragma once

#include <memory>

#include "sdk/chirra/Api/ZQApiObject.h"

namespace standins {

class ZQApiManager : public chirra::ZQApiDelegate {
public:
    static std::shared_ptr<ZQApiManager> sharedManager();
    void onReq(const std::shared_ptr<chirra::BaseReq>& req) override;
    void onResp(const std::shared_ptr<chirra::BaseResp>& resp) override;
};

}  // namespace standins
