// KavrinOAuth: the Lumo SDK's session. The application makes one at launch with its app id and
// no delegate: the id is checked and converted, the hand-overs to the messaging half are made,
// the configuration is fetched (two GET requests) and usage reporting started. Every URL the
// Chirra SDK did not take reaches `HandleOpenURL`, which serves the older protocol and, for a
// session with a delegate, the messenger's log-in and command replies.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "sdk/lumo/KavrinOpenApi/OpenApi.h"

namespace platform {
class NotificationObserver;
}

namespace lumo {

// The messaging half's registrations, installed by it; an empty slot is skipped.
struct LumoApiHandover {
    std::function<void(const std::string&)> registerLumoConnectAppId;
    std::function<void(const std::string&)> registerPluginWithId;
    std::function<void(const std::optional<std::string>&)> registerLumoConnectOpenId;
    std::function<void(const std::optional<std::string>&)> registerAccessToken;
    std::function<void(const std::string&)> registerLumoUin;

    static LumoApiHandover current();
    static void install(LumoApiHandover handover);
};

class KavrinOAuth : public APIBaseTarget, public std::enable_shared_from_this<KavrinOAuth> {
public:
    using Text = std::optional<std::string>;

    // The session; with a refused id it exists with no app id and nothing registered or sent.
    static std::shared_ptr<KavrinOAuth> initWithAppId(const Text& appId,
                                                      const std::shared_ptr<KavrinSessionDelegate>& delegate);
    ~KavrinOAuth() override;

    // URL entry (main thread).
    static bool HandleOpenURL(const std::string& url, const std::string& sourceApplication = {});
    static bool CanHandleOpenURL(const std::string& url);
    bool handleOpenURL(const std::string& url);
    bool oldCanhandleOpenURL(const std::string&) const { return false; }

    // The log-in through the messenger application (the web log-in is not offered here).
    bool authorize(const std::vector<std::string>& permissions);

    bool isSessionValid() const;
    bool isOpenIdValid() const;

    const Text& accessToken() const { return accessToken_; }
    void setAccessToken(const Text& token);
    const std::optional<platform::Date>& expirationDate() const { return expirationDate_; }
    void setExpirationDate(std::optional<platform::Date> date) { expirationDate_ = date; }
    std::shared_ptr<KavrinSessionDelegate> sessionDelegate() const { return sessionDelegate_.lock(); }
    void setSessionDelegate(const std::shared_ptr<KavrinSessionDelegate>& delegate);
    const Text& openId() const { return openId_; }
    void setOpenId(const Text& openId);
    const Text& redirectURI() const { return redirectURI_; }
    const Text& appId() const { return appId_; }
    const Text& uin() const { return uin_; }
    void setUin(const Text& uin);
    const Text& skey() const { return skey_; }
    void setSkey(Text skey) { skey_ = std::move(skey); }
    const Text& encryToken() const { return encryToken_; }
    void setEncryToken(Text token) { encryToken_ = std::move(token); }
    const platform::Value::Dictionary& passData() const { return passData_; }
    void setPassData(platform::Value::Dictionary data) { passData_ = std::move(data); }
    int32_t authMode() const { return authMode_; }
    void setAuthMode(int32_t mode) { authMode_ = mode; }
    const std::vector<std::string>& permissions() const { return permissions_; }

    static std::string sdkVersion() { return "2.9"; }
    static std::string sdkSubVersion() { return "0"; }
    static bool isLiteSDK() { return false; }
    static int32_t authorizeState() { return OpenApi::kavrinAuhorizeState(); }
    static int32_t iphoneLumoVersion() { return OpenApi::lumoVersion(); }
    static bool iphoneLumoInstalled() { return OpenApi::lumoVersion() != 0; }
    static bool iphoneLumoSupportSSOLogin();
    static bool iphoneBrisaInstalled() { return OpenApi::brisaVersion() != 0; }
    static bool iphoneBrisaSupportSSOLogin();
    static std::optional<std::string> getLastErrorMsg() { return VQOError::getLastOAuthError(); }
    static int32_t sendRespMessageToKavrinApp(const std::shared_ptr<KavrinApiResp>& resp) {
        return KavrinApiInterface::sendRespMessageToKavrinApp(resp);
    }
    std::string getOwnBaseUrl() const;
    void openSDKWebViewLumoShareEnable();

    // APIBaseTarget
    bool isKavrinOAuth() const override { return true; }
    bool kavrinNeedPerformIncrAuth(const std::vector<std::string>&) override { return true; }
    void deleteAPIRequestBySeq(const std::string& seq) override { apiRequests_.erase(seq); }

private:
    KavrinOAuth() = default;
    void appBecomeActive();

    std::map<std::string, std::shared_ptr<APIBase>> apiRequests_;
    Text accessToken_;
    std::optional<platform::Date> expirationDate_;
    std::weak_ptr<KavrinSessionDelegate> sessionDelegate_;
    const KavrinSessionDelegate* registeredDelegate_ = nullptr;
    Text localAppId_, openId_, redirectURI_;
    std::vector<std::string> permissions_;
    bool userGetUserInfo_ = false;
    int32_t authMode_ = 0;
    Text appId_;
    Text encryToken_, uin_, skey_;
    platform::Value::Dictionary passData_;
    std::shared_ptr<platform::NotificationObserver> activeObserver_;
};

}  // namespace lumo
