// ConfigManager: the Lumo SDK's remote configuration. A small dictionary of switches persisted as
// "VQSdkConfig.plist" in the Documents folder and refreshed by two GET requests (the policy and
// the share-limit request) at every launch and, afterwards, whenever it is older than its period.
//
// A configuration file that cannot be read as a dictionary is read as missing (defaults); the
// next save replaces it. All of it runs on the main thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/lumo/KavrinOpenApi/APIBase.h"

namespace lumo {

class ConfigManager : public APIBaseTarget, public std::enable_shared_from_this<ConfigManager> {
public:
    static constexpr const char* kFileName = "VQSdkConfig.plist";
    static constexpr const char* kPolicyPath = "/lumoconnectopen/openapi/policy_conf";
    static constexpr const char* kShareLimitPath = "/cgi-bin/zelnet_share/check_app_limit.cgi";

    static std::shared_ptr<ConfigManager> GetInstance();
    // Forgets the shared object (test fixture); the next GetInstance reads the file afresh.
    static void resetForTesting();

    static Value::Dictionary defaults();
    void loadLocalConfig();
    void saveLocalConfig();
    void updateConfig();
    bool requestConfig();
    bool requestSDKWebViewConfig();
    void requestConfigResponse(const std::shared_ptr<APIResponse>& response);
    void requestSDKWebViewConfigResponse(const std::shared_ptr<APIResponse>& response);
    void deleteAPIRequestBySeq(const std::string& seq) override;

    bool isDataReportEnable() const;
    int64_t getServerSDKWebLumoShare() const;
    void updateServerSDKWebLumoShare(int64_t value);
    int32_t getThirdAppSDKWebLumoShare() const { return sdkWebViewConfigEnable_; }
    void setSdkWebViewConfigEnable(int32_t value) { sdkWebViewConfigEnable_ = value; }

    const Value::Dictionary& config() const { return config_; }
    void setConfig(Value::Dictionary config) { config_ = std::move(config); }
    const std::string& appid() const { return appid_; }
    void setAppid(std::string appid) { appid_ = std::move(appid); }
    const std::string& path() const { return path_; }
    size_t pendingRequestCount() const { return apiRequests_.size(); }

private:
    ConfigManager();
    // Steps 1 to 4 of both replies: true when the reply may change the configuration.
    bool acceptReply(const std::shared_ptr<APIResponse>& response);

    Value::Dictionary config_;
    std::string appid_;
    std::string iosver_;
    std::string path_;
    std::map<std::string, std::shared_ptr<APIBase>> apiRequests_;
    int32_t sdkWebViewConfigEnable_ = 2;
};

}  // namespace lumo
