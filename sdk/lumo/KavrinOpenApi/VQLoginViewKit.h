// VQLoginViewKit: the open platform's log-in without the messenger application. It shows the
// platform's mobile authorisation page in the SDK's web window and watches the page's navigations
// for the redirect "auth://<redirect>#access_token=..." that carries the tokens, or for the cancel
// address. When the page asks for a browser ("auth://browser?..."), the log-in is handed to one of
// the maker's browsers (or the system browser), whose answer comes back to the application's
// "kavrin<app id>://" scheme with the token hex-XOR-coded under a random key kept in `loginDict`.
// A page's request for the browser sends the user to another application: it is taken as often as
// the application's page link gate lets pages open one (Application::pageLinkGate), the others
// refused.
//
// The kit is its own window delegate; its log-in delegate (the session) hears success or failure
// with the log-in's serial. A browser answer's "cb" value runs as a call in the page only when it
// is a plain dotted script name and one of the configured browser callbacks; an answer named as
// coming from an application that is not one of the configured browsers is refused. Tokens are never logged. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "sdk/lumo/KavrinOpenApi/VQWebViewKit.h"

namespace lumo {

class VQLoginViewKit;
class KavrinLoginDelegate;

// Members a delegate leaves alone do nothing, or answer YES and every orientation.
class VQLoginViewDelegate {
public:
    virtual ~VQLoginViewDelegate() = default;
    virtual void loginViewKitDidSucceedLogin(VQLoginViewKit&, const std::optional<std::string>& /*serial*/) {}
    // No error: the user cancelled or refused.
    virtual void loginViewKitDidFailuredWithError(VQLoginViewKit&, const std::optional<platform::Error>&,
                                                  const std::optional<std::string>& /*serial*/) {}
    virtual bool loginViewKitShouldAutorotateToInterfaceOrientation(VQLoginViewKit&, int) { return true; }
    virtual uint32_t supportedInterfaceOrientationsWithLoginWebkit(VQLoginViewKit&) { return kVQAllOrientations; }
    virtual bool shouldAutorotateWithLoginWebkit(VQLoginViewKit&) { return true; }
};

class VQLoginViewKit : public VQWebViewKit, public VQWebViewKitDelegate {
public:
    using Text = std::optional<std::string>;
    static constexpr const char* kErrorTitle = "错误";

    static std::shared_ptr<VQLoginViewKit> initWithAppId(Text appId, Text redirectURI,
                                                         std::optional<std::vector<std::string>> permissions,
                                                         std::weak_ptr<VQLoginViewDelegate> loginDelegate);
    static std::shared_ptr<VQLoginViewKit> init();
    ~VQLoginViewKit() override;

    void setAuthorData(Text appId, Text redirectURI, std::optional<std::vector<std::string>> permissions);
    bool openWithAppId(Text appId, Text redirectURI, std::optional<std::vector<std::string>> permissions,
                       std::weak_ptr<VQLoginViewDelegate> loginDelegate);
    // The web log-in on the authorisation page.
    bool openLogin() { return openWithExtraParams(std::nullopt); }
    bool openWithExtraParams(const std::optional<platform::Value::Dictionary>& extra);
    // The authorisation page's address for a web log-in with `extra` (the redirect's scheme is
    // removed first).
    std::string webLoginURL(const std::optional<platform::Value::Dictionary>& extra);
    // The browser log-in.
    bool openWithSafari() { return openWithSafariAndExtraParams(std::nullopt); }
    bool openWithSafariAndExtraParams(const std::optional<platform::Value::Dictionary>& extra);
    // A browser's answer; true when the URL was this kit's. `sender`: the answering application's
    // bundle id when the platform names it.
    bool handleOpenURL(const std::string& url, const std::string& sender = {});
    bool canHandleOpenURL(const std::string& url) const;
    std::string getOwnBaseUrl() const;
    static std::string generateUrlString(const std::string& base, const std::optional<platform::Value::Dictionary>& params);
    static std::optional<std::map<std::string, std::string>> parseURLParams(const std::optional<std::string>& query);
    // Evaluates `script` in the page, then closes the window.
    void doJsFun(const std::string& script);
    static bool isNewLumoBrowserInstall();
    static bool isOldLumoBrowserInstall();
    // True for a plain dotted script name ("cb", "window.app.done"): what an answer's "cb" may be.
    static bool isScriptIdentifier(const std::string& text);
    void clearData();
    void cleanUp();
    void loadLoginURL(std::string url, std::optional<std::string> title);
    void openWithUrl(std::string url, std::optional<std::string> title);

    // The authorisation page's address ("m_authorize" under the platform's authorisation base).
    static std::string authorizePageURL();
    // The prefix of the answers a page or browser sends back: "kavrin<app id>://<callback host>".
    std::string callbackPrefix() const;

    // ---- VQWebViewKitDelegate (the kit's own window)
    void webViewKitDidFinishedWithError(VQWebViewKit&, const std::optional<platform::Error>&) override;
    void webViewKitDidLoadWithContentError(VQWebViewKit&, const platform::Error&) override {}
    void webViewKitDidLoadWithNetworkError(VQWebViewKit&, const platform::Error&) override;
    bool webViewKitShouldStartLoad(VQWebViewKit&, const std::string& url, WebViewNavigationType) override;
    bool webViewKitShouldAutorotateToInterfaceOrientation(VQWebViewKit&, int orientation) override;
    uint32_t supportedInterfaceOrientationsWithWebkit(VQWebViewKit&) override;
    bool shouldAutorotateWithWebkit(VQWebViewKit&) override;

    // ---- fields
    bool isUseSafari = false;
    bool isBrowserError = false;
    bool isUserCancel = false;
    int32_t authMode = 0;
    Text appId, redirectURI;
    std::optional<std::vector<std::string>> permissions;
    std::weak_ptr<VQLoginViewDelegate> loginDelegate;
    std::optional<platform::Value::Dictionary> extraParams;
    std::weak_ptr<KavrinLoginDelegate> newloginDelegate;
    Text serial;
    Text errorUrl;
    const Text& accessToken() const { return accessToken_; }
    const Text& openId() const { return openId_; }
    const std::optional<platform::Date>& expirationDate() const { return expirationDate_; }
    const Text& encryToken() const { return encryToken_; }
    const Text& payToken() const { return payToken_; }
    const platform::Value::Dictionary& passData() const { return passData_; }
    // A browser hand-off waiting for its answer: the token's key and the application's delegate.
    struct LoginRecord {
        std::string tokenKey;
        std::weak_ptr<KavrinLoginDelegate> newLoginDel;
    };
    const std::optional<std::map<std::string, LoginRecord>>& loginDict() const { return loginDict_; }

private:
    VQLoginViewKit() = default;
    std::weak_ptr<VQWebViewKitDelegate> self();
    // The redirect's scheme removed (the default redirect when none): what "auth://" carries.
    void prepareRedirect();
    void readRedirect(const std::string& url);
    void reportSuccess(const Text& serial);
    void reportFailure(const std::optional<platform::Error>& error, const Text& serial);
    platform::Value::Dictionary commonParams(const char* responseType) const;

    Text accessToken_, openId_, encryToken_, payToken_;
    std::optional<platform::Date> expirationDate_;
    platform::Value::Dictionary passData_;
    std::optional<std::map<std::string, LoginRecord>> loginDict_;
};

}  // namespace lumo
