// LumoWebViewKit: sharing through the messenger maker's web pages instead of the messenger.
//
// `openSDKWebLumoShare` shows the SDK web share page in the SDK's own web window. The page talks
// back through "openjsbridge://<command>?<query>" navigations (upload the preview picture, change
// the server's web-share switch, report the share result) and ends with a callback navigation
// "kavrin<app id>://<callback host>/?#action=shareToLumo&result=...", which closes the window and
// is opened into the application, where the URL converter reads it as the share's answer
// (`messageWithSafariUrl`). Closing the window by hand opens the same callback, complete with the
// reported result or cancelled.
//
// `openWebLumoShare` hands the older share page to a browser application or the system browser.
//
// Only a navigation whose scheme is exactly the application's callback scheme (or its plug-in
// scheme) and whose host is the callback host is taken as the callback and opened; other pages'
// addresses that merely mention them load as pages. The page query and upload form carry the web
// token: nothing here logs them. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Value.h"
#include "sdk/lumo/KavrinOpenApi/VQWebViewKit.h"
#include "sdk/lumo/LumoApi/LumoOpenUpload.h"

namespace lumo {

class LumoApiMessage;

class LumoWebViewKit : public VQWebViewKitDelegate,
                       public LumoOpenUploadDelegate,
                       public std::enable_shared_from_this<LumoWebViewKit> {
public:
    static constexpr const char* kWindowTitle = "分享";
    static constexpr const char* kFriendPagePath = "/open/connect/widget/mobile/lumoshare/index.html";
    static constexpr const char* kBrisaPagePath = "/open/connect/widget/mobile/sdk_bzshare/index.htm";
    static constexpr const char* kFriendCheckPath = "/api/check";
    static constexpr const char* kBrisaCheckPath = "/api/check2";
    // A picture the page's upload names by address is read up to the share picture's own limit; a
    // longer one is dropped while it is read and the upload goes without it.
    static constexpr size_t kMaxPictureBytes = 0xA00000;

    static std::shared_ptr<LumoWebViewKit> instance();
    static void resetForTesting();
    ~LumoWebViewKit() override;

    int32_t openSDKWebLumoShare(const std::shared_ptr<LumoApiMessage>& message);
    int32_t openWebLumoShare(const std::shared_ptr<LumoApiMessage>& message);

    int32_t setSDKWebShareParam(const std::shared_ptr<LumoApiMessage>& message, platform::Value::Dictionary& param);
    int32_t setShareParam(const std::shared_ptr<LumoApiMessage>& message, platform::Value::Dictionary& param);
    std::string webShareToFriend(const std::shared_ptr<LumoApiMessage>& message, platform::Value::Dictionary param);
    std::string webShareToBrisa(const std::shared_ptr<LumoApiMessage>& message, platform::Value::Dictionary param);
    std::string shareToFriend(const std::shared_ptr<LumoApiMessage>& message, platform::Value::Dictionary param);
    std::string shareToBrisa(const std::shared_ptr<LumoApiMessage>& message, platform::Value::Dictionary param);
    void setUploadImageData(const std::shared_ptr<LumoApiMessage>& message);
    void reset();
    static bool isNewLumoBrowserInstall();
    static bool isOldLumoBrowserInstall();

    // ---- the page's bridge
    void handleOpenJSBridge(const std::string& url);
    static std::map<std::string, std::string> parseJSURLParamter(const std::string& url);
    void doUploadImage(const std::string& url);
    void doUpdateSDKsWebShareEnableConfig(const std::string& url);
    void doUpdateShareResult(const std::string& url);
    void returnResultToJs(const platform::Value& result);
    void executeJsScript(const std::string& script);
    void onLumoOpenUploadResult(const platform::Value& result) override;

    // ---- the window
    void webViewKitDidFinishedWithError(VQWebViewKit&, const std::optional<platform::Error>&) override;
    bool webViewKitShouldStartLoad(VQWebViewKit&, const std::string& url, WebViewNavigationType) override;

    // ---- the callback coming back into the application
    static bool canHanleOpenUrlFromSafari(const std::optional<std::string>& url);
    static std::shared_ptr<LumoApiMessage> messageWithSafariUrl(const std::optional<std::string>& url);
    static std::optional<platform::Value> JSONValue(const std::string& text);
    // "kavrin<app id>://<callback host>/?#action=shareToLumo&result=..." for a result.
    static std::string callbackURL(bool complete, int32_t ret);

    bool isComplete() const { return isComplete_; }
    int32_t ret() const { return ret_; }
    bool isClosed() const { return isClosed_ != 0; }
    const std::shared_ptr<VQWebViewKit>& webViewKit() const { return webViewKit_; }

private:
    LumoWebViewKit();
    void closeAndOpen(const std::string& url);
    // Whether `url` is this application's callback: its scheme exactly "kavrin" + app id or the
    // plug-in scheme, its host the callback host.
    static bool isCallbackURL(const std::string& url, bool pluginSchemeToo);
    std::string pageURL(const std::string& base, const char* path, platform::Value::Dictionary param);

    bool isComplete_ = false;
    int32_t ret_ = 0;
    int32_t isClosed_ = 0;
    std::shared_ptr<VQWebViewKit> webViewKit_;
    // Picture fetches of "uploadImage" still running (one per request; the newest counts).
    uint64_t fetchGeneration_ = 0;
};

}  // namespace lumo
