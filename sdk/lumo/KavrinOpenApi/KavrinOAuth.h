// KavrinOAuth: the Lumo SDK's session. The application makes one at launch with its app id and
// no delegate: the id is checked and converted, the hand-overs to the messaging half are made,
// the configuration is fetched (two GET requests) and usage reporting started. Every URL the
// Chirra SDK did not take reaches `HandleOpenURL`, which serves the older protocol and, for a
// session with a delegate, the messenger's log-in and command replies.
//
// For a caller with a delegate it is also the SDK's log-in interface (`authorize`, incremental and
// repeated authorisation, log-out, the token digest) and the open platform's web API: fourteen fixed
// operations, free-form requests and request objects, each call kept in `apiRequests` until its
// reply or cancellation. The log-in goes to the messenger application, else to the web log-in page
// in the SDK's window (VQLoginViewKit), watched by a network watch that shows one "网络错误" alert
// at a time. Main thread only. No log line holds a token, a digest or a session key.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "platform/graphics/Image.h"
#include "sdk/lumo/KavrinOpenApi/OpenApi.h"
#include "sdk/lumo/KavrinOpenApi/SetHeadImageViewController.h"
#include "sdk/lumo/KavrinOpenApi/VQLoginViewKit.h"

namespace platform {
class NotificationObserver;
class Timer;
namespace ui {
class AlertView;
}
}  // namespace platform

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

class KavrinOAuth;
class VQOSDKReachability;
class VQUiKit;

// Turns a log-in outcome into an update outcome of its session (incremental and repeated
// authorisation).
class KavrinIncrAuthLogic : public KavrinLoginDelegate {
public:
    explicit KavrinIncrAuthLogic(const std::shared_ptr<KavrinOAuth>& session) : kavrinOAuth_(session) {}
    std::shared_ptr<KavrinOAuth> kavrinOAuth() const { return kavrinOAuth_.lock(); }
    const std::optional<std::string>& reportAction() const { return reportAction_; }
    bool setReportAction(const std::optional<std::string>& action) override {
        reportAction_ = action;
        return true;
    }
    void kavrinDidLogin() override;
    void kavrinDidNotLogin(bool cancelled) override;
    void kavrinDidNotNetWork() override;
    bool handlesNoNetwork() const override { return true; }

private:
    std::weak_ptr<KavrinOAuth> kavrinOAuth_;
    std::optional<std::string> reportAction_;
};

// The head picture handed to the upload: the picture and its file name.
struct HeadPicture {
    std::optional<platform::graphics::Image> pic;
    std::optional<std::string> filename;
};

class KavrinOAuth : public APIBaseTarget,
                    public APIBaseDelegate,
                    public KavrinLoginDelegate,
                    public VQAPIRequestSender,
                    public VQLoginViewDelegate,
                    public VQWebViewKitDelegate,
                    public setHeadImageDelegate,
                    public std::enable_shared_from_this<KavrinOAuth> {
public:
    using Text = std::optional<std::string>;
    using Reply = std::shared_ptr<APIResponse>;
    static constexpr const char* kHeadPictureTooLarge = "设置头像图片过大, 需要小于(3264 * 2448)";
    static constexpr int32_t kHeadPictureTooLargeCode = 65536;
    static constexpr double kMaxHeadPicturePoints = 3264.0 * 2448.0;
    static constexpr size_t kMaxHeadPicturePng = 102400;

    // The session; with a refused id it exists with no app id and nothing registered or sent.
    static std::shared_ptr<KavrinOAuth> initWithAppId(const Text& appId,
                                                      const std::shared_ptr<KavrinSessionDelegate>& delegate);
    ~KavrinOAuth() override;

    // URL entry (main thread).
    static bool HandleOpenURL(const std::string& url, const std::string& sourceApplication = {});
    static bool CanHandleOpenURL(const std::string& url);
    bool handleOpenURL(const std::string& url);
    bool oldCanhandleOpenURL(const std::string&) const { return false; }

    // Log-in. Each answers YES once the request went somewhere or was refused with an alert; the
    // outcome reaches the log-in delegate.
    bool authorize(const std::vector<std::string>& permissions, bool inSafari = false);
    bool authorize(const std::vector<std::string>& permissions, const Text& localAppId, bool inSafari);
    bool authorizeWithPermissions(const std::vector<std::string>& permissions, const Value::Dictionary& extra,
                                  const std::shared_ptr<KavrinLoginDelegate>& delegate, bool inSafari);
    // The web log-in in the SDK's window; false when the window did not open.
    bool authorizeWithKavrinAppAuthInSafari(bool inSafari, const std::vector<std::string>& permissions,
                                            const Value::Dictionary& extra,
                                            const std::shared_ptr<KavrinLoginDelegate>& delegate);
    bool incrAuthWithPermissions(const std::vector<std::string>& permissions);
    bool reauthorizeWithPermissions(const std::vector<std::string>& permissions);
    void logout(const std::shared_ptr<KavrinSessionDelegate>& delegate);
    const Text& getServerSideCode() const { return accessToken_; }
    // The token digest the SDK pages carry; nothing without a token.
    Text localEncrytedToken() const;
    // A token obtained elsewhere: kept, and its open id fetched ("m_me").
    void kavrinDialogLogin(const Text& token, std::optional<platform::Date> expirationDate);
    // The open id of the token (after a log-in that gave none); false when nothing is sent.
    bool getOpenId(const std::string& serial);
    void getOpenIdResponse(const Reply& reply);
    // The open id reply's body: the "callback( ... );" wrapper dropped when there is one.
    static Value parseOpenIdBody(const std::string& text);

    // The web log-in window's outcomes.
    void loginViewKitDidSucceedLogin(VQLoginViewKit& kit, const std::optional<std::string>& serial) override;
    void loginViewKitDidFailuredWithError(VQLoginViewKit& kit, const std::optional<platform::Error>& error,
                                          const std::optional<std::string>& serial) override;
    const std::shared_ptr<VQLoginViewKit>& loginViewKit() const { return loginViewKit_; }
    // Leaves the encrypted token in the social space's page storage (nothing without one).
    void injectEncryToken();
    // The network watch of a web log-in: false when the portal is not reachable now.
    bool startNetworkWatch();
    void stopNetworkWatch();
    bool networkWatchRunning() const { return networkTimer_ != nullptr; }

    // The SDK pages (the page "local.html" of the SDK's resource bundle in a web window) and the
    // social-space commands: each answers NO when refused, YES otherwise.
    bool sendStory(const Value::Dictionary& params, const Value::Array& friendList);
    bool sendAppInvitationWithDescription(const Text& desc, const Text& imageURL, const Text& source);
    bool sendChallenge(const Text& receiver, const Text& type, const Text& imageURL, const Text& message,
                       const Text& source);
    bool sendGiftRequest(const Text& receiver, const Text& exclude, const Text& specified, bool only, const Text& type,
                         const Text& title, const Text& message, const Text& imageURL, const Text& source);
    // The page file; nothing when the bundle or the file is missing.
    static std::optional<std::string> localPagePath();
    // The web kit the pages show in (the window kit's).
    std::shared_ptr<VQWebViewKit> pageKit() const;
    // The page window's navigations: the session's own scheme is a reply (the window closes).
    bool webViewKitShouldStartLoad(VQWebViewKit& kit, const std::string& url, WebViewNavigationType) override;

    // Update outcomes (from KavrinIncrAuthLogic).
    void kavrinDidUpdate();
    void kavrinFailedUpdate(int32_t reason);
    std::optional<bool> kavrinNeedPerformReAuth();

    // KavrinLoginDelegate: the session is the log-in delegate of `authorize`.
    void kavrinDidLogin() override;
    void kavrinDidNotLogin(bool cancelled) override;
    void kavrinDidNotNetWork() override;
    bool handlesNoNetwork() const override { return true; }

    // Open API operations: false (nothing sent) unless the session and the open id are valid.
    bool getUserInfo();
    bool getListAlbum();
    bool getListPhotoWithParams(const Value::Dictionary& params);
    bool addShareWithParams(const Value::Dictionary& params);
    bool uploadPicWithParams(const Value::Dictionary& params);
    bool addAlbumWithParams(const Value::Dictionary& params);
    bool addOneBlogWithParams(const Value::Dictionary& params);
    bool checkPageFansWithParams(const Value::Dictionary& params);
    bool addTopicWithParams(const Value::Dictionary& params);
    bool getVipInfo();
    bool getVipRichInfo();
    bool matchNickTips(const Value::Dictionary& params);
    bool getIntimateFriends(const Value::Dictionary& params);
    // The head-picture editor for the picture: in the SDK's own window, or (second form) as a
    // controller for the caller to present, stored in `controller`. False (nothing shown) unless
    // the session and the open id are valid; a missing or too large picture gives the delegate the
    // too-large response and answers true.
    bool setUserHeadpic(const HeadPicture& picture);
    bool setUserHeadpic(const HeadPicture& picture, std::shared_ptr<platform::ui::ViewController>& controller);
    // The bytes a head picture is uploaded as: PNG up to 102400 bytes, else JPEG at quality 0.5;
    // nothing when it does not encode.
    static std::vector<uint8_t> headPictureBytes(const platform::graphics::Image& picture);
    // The upload of an edited head picture: the call's sequence number, or -1 when nothing was sent.
    int32_t didFinishedSetUserLocalPic(const HeadPicture& picture);
    // The editor's delegate: the cut is uploaded; a finished editor is closed 0.1 s later.
    std::optional<int32_t> didFinishedSetUserLocalPic(SetHeadImageViewController& editor,
                                                      const platform::graphics::Image& image,
                                                      const std::string& fileName) override;
    std::optional<bool> didCancelled(int32_t seq) override;
    // The window kit, made on first use.
    const std::shared_ptr<VQUiKit>& uiKit() const { return uiKit_; }
    // The head-picture request's size check: true when the picture may be edited; otherwise the
    // delegate has had the too-large response.
    bool checkHeadPicture(const HeadPicture& picture);

    // Free-form requests (not kept in `apiRequests`).
    std::shared_ptr<KavrinRequest> requestWithParams(const Value::Dictionary& params,
                                                     std::weak_ptr<KavrinRequestDelegate> delegate);
    std::shared_ptr<KavrinRequest> requestWithMethodName(const std::string& name, const Value::Dictionary& params,
                                                         const std::string& httpMethod,
                                                         std::weak_ptr<KavrinRequestDelegate> delegate);
    std::shared_ptr<KavrinRequest> requestWithGraphPath(const std::string& path,
                                                        std::weak_ptr<KavrinRequestDelegate> delegate);
    std::shared_ptr<KavrinRequest> requestWithGraphPath(const std::string& path, const Value::Dictionary& params,
                                                        std::weak_ptr<KavrinRequestDelegate> delegate);
    std::shared_ptr<KavrinRequest> requestWithGraphPath(const std::string& path, const Value::Dictionary& params,
                                                        const std::string& httpMethod,
                                                        std::weak_ptr<KavrinRequestDelegate> delegate);
    std::shared_ptr<KavrinRequest> openUrl(const std::string& url, const Value::Dictionary& params,
                                           const std::string& httpMethod,
                                           std::weak_ptr<KavrinRequestDelegate> delegate);
    const std::shared_ptr<KavrinRequest>& request() const { return request_; }
    // Request objects.
    std::shared_ptr<VQAPIRequest> cgiRequestWithURL(const std::string& url, const std::string& method,
                                                    const Value::Dictionary& params,
                                                    std::weak_ptr<VQAPIRequestDelegate> callback);
    bool sendAPIRequest(const std::shared_ptr<VQAPIRequest>& request, std::weak_ptr<VQAPIRequestDelegate> callback);

    // Bookkeeping. User data that is an object matches by identity, any other value by equality.
    bool cancel(const Value& userData);
    void cancelAllAPIRequest();
    void cancelWithRequestKey(const std::string& key) override;
    const std::map<std::string, std::shared_ptr<APIBase>>& apiRequests() const { return apiRequests_; }

    const Text& userNick() const { return userNick_; }
    void setUserNick(Text nick) { userNick_ = std::move(nick); }
    bool userGetUserInfo() const { return userGetUserInfo_; }
    void setUserGetUserInfo(bool value) { userGetUserInfo_ = value; }
    const Text& localAppId() const { return localAppId_; }
    // Also told of the nickname fetched for the head-picture editor ({"nick": name}) and of the
    // upload's reply, after the window kit; empty: nobody else is told.
    std::function<void(const Value::Dictionary&)> viewControllerData;
    std::function<void(const Reply&)> viewControllerResponse;
    // The nickname's HTML escapes replaced ("\\n", "&#92;", "&#39;", "&quot;", "&lt;", "&gt;").
    static std::string unescapeNick(std::string nick);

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
    // The open id of an "m_me" reply: kept without handing it to the messaging half.
    void setOpenIdQuietly(const Text& openId) { openId_ = openId; }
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
    bool kavrinNeedPerformIncrAuth(const std::vector<std::string>& permissions) override;
    void deleteAPIRequestBySeq(const std::string& seq) override;
    // APIBaseDelegate
    void apiBaseDidSendBodyData(APIBase& call, int64_t written, int64_t total, int64_t expected) override;

    // One fixed operation of the web API (its path, method, reply route; a table in the source).
    struct Operation;

private:
    KavrinOAuth() = default;
    void appBecomeActive();
    std::shared_ptr<APIBase> sendOperation(const Operation& operation, Value::Dictionary params);
    void operationReply(const Operation& operation, const Reply& reply);
    void onCGIRequestDidResponse(const Reply& reply);

    std::map<std::string, std::shared_ptr<APIBase>> apiRequests_;
    Text accessToken_;
    std::optional<platform::Date> expirationDate_;
    std::weak_ptr<KavrinSessionDelegate> sessionDelegate_;
    const KavrinSessionDelegate* registeredDelegate_ = nullptr;
    Text localAppId_, openId_, redirectURI_, userNick_;
    std::shared_ptr<KavrinRequest> request_;
    std::map<std::string, std::weak_ptr<KavrinLoginDelegate>> loginDict_;
    // The update logic of the last incremental or repeated authorisation: alive until replaced.
    std::shared_ptr<KavrinIncrAuthLogic> incrLogic_;
    std::shared_ptr<APIBase> openIdCall_;
    std::shared_ptr<KavrinRequestDelegate> dialogReader_;
    std::vector<std::string> permissions_;
    bool userGetUserInfo_ = false;
    int32_t authMode_ = 0;
    Text appId_;
    Text encryToken_, uin_, skey_;
    platform::Value::Dictionary passData_;
    std::shared_ptr<platform::NotificationObserver> activeObserver_;
    std::shared_ptr<VQLoginViewKit> loginViewKit_;
    std::shared_ptr<VQUiKit> uiKit_;
    std::shared_ptr<platform::Timer> timer_;  // the editor's pending close
    VQUiKit& windowKit();
    void showPage(const Value::Dictionary& params, const std::string& title);
    std::shared_ptr<VQOSDKReachability> reachHost_;
    std::shared_ptr<platform::Timer> networkTimer_;
    std::shared_ptr<platform::NotificationObserver> reachObserver_;
    // The "网络错误" alert on screen: no second one while it shows.
    std::weak_ptr<platform::ui::AlertView> networkAlert_;
    void showNetworkAlert();
    void networkCheck(bool changed);
};

}  // namespace lumo
