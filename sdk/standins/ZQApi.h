// ZQApi: the Chirra SDK's registration and reply handling as the application uses them, recording
// their calls; ZQApiManager: the application's delegate for the messenger's requests and responses
// (its glue is built elsewhere; here it records what reaches it).
//
// `handleOpenURL` answers false without a delegate; otherwise with the test's answerer (false when
// none is set). The opening application comes with the URL so that the SDK can check who sent it.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace standins {

class ZQApiDelegate {
public:
    virtual ~ZQApiDelegate() = default;
    virtual void onReq(const std::string& /*request*/) {}
    virtual void onResp(const std::string& /*response*/) {}
};

class ZQApi {
public:
    static bool registerApp(const std::string& appId, const std::string& description);
    static bool handleOpenURL(const std::string& url, const std::string& sourceApplication,
                              const std::shared_ptr<ZQApiDelegate>& delegate);

    using Answerer = std::function<bool(const std::string& url, const std::string& sourceApplication)>;
    static void setOpenURLAnswerer(Answerer answerer);
};

class ZQApiManager : public ZQApiDelegate {
public:
    static std::shared_ptr<ZQApiManager> sharedManager();
    void onReq(const std::string& request) override;
    void onResp(const std::string& response) override;
};

}  // namespace standins
