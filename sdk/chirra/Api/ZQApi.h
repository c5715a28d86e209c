// ZQApi: the application's way to the Chirra messenger. It registers the application's Chirra id,
// tells whether the messenger is there, sends requests and responses - as a command URL alone, or
// as a message left on a pasteboard followed by a command URL - and turns the messenger's replies
// (URLs of the application's own scheme, with or without a message) into objects for the delegate.
//
// Class operations only, on the main thread. Every failed send answers false and opens nothing.
// Replies are taken only from the messenger (the bundle identifiers of the settings) or from this
// application itself (its own web pages); a link whose opener the platform does not name (a script,
// the user) is taken as well.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "sdk/chirra/Api/ZQApiObject.h"

namespace platform::ui {
class ViewController;
}

namespace chirra {

class ZQApi {
public:
    static bool registerApp(const Text& appId);
    static bool registerApp(const Text& appId, const Text& description);
    static bool isZQAppInstalled();
    static bool isZQAppSupportApi();
    static std::string getZQAppInstallUrl();
    static std::string getApiVersion();
    static bool openZQApp();
    static bool sendReq(const std::shared_ptr<BaseReq>& req);
    static bool sendResp(const std::shared_ptr<BaseResp>& resp);
    static bool sendAuthReq(const std::shared_ptr<SendAuthReq>& req,
                            const std::shared_ptr<platform::ui::ViewController>& viewController,
                            const std::shared_ptr<ZQApiDelegate>& delegate);

    // A URL opened into the application; `sourceApplication` is the opener's bundle identifier
    // when the platform names it. Only the messengers (and this application) are heard: a URL
    // from another application, or from one the platform does not name, is refused.
    static bool handleOpenURL(const std::string& url, const std::shared_ptr<ZQApiDelegate>& delegate,
                              const std::string& sourceApplication = {});
    static std::map<std::string, std::string> parseURLParams(const std::string& query);

    static bool handleAuthOpenUrl(const std::string& url, const std::shared_ptr<ZQApiDelegate>& delegate);
    static bool handlePayOpenUrl(const std::string& url, const std::shared_ptr<ZQApiDelegate>& delegate);
    static bool handleAddCardOpenUrl(const std::string& url, const std::shared_ptr<ZQApiDelegate>& delegate);
    static bool handleOpenTempSessionOpenUrl(const std::string& url, const std::shared_ptr<ZQApiDelegate>& delegate);
    static bool handleOpenWebviewOpenUrl(const std::string& url, const std::shared_ptr<ZQApiDelegate>& delegate);
    static bool handleOpenRankList(const std::string& url, const std::shared_ptr<ZQApiDelegate>& delegate);

    // Process-wide state (read by tests; `resetForTesting` forgets both).
    static Text registeredAppId();
    static Text conversationAccount();
    static void resetForTesting();

    // The pieces of a send (a message and its URL, or a command URL alone).
    static std::optional<std::string> packReq(const std::shared_ptr<BaseReq>& req);
    static std::optional<std::string> packResp(const std::shared_ptr<BaseResp>& resp);
    static bool auth(const std::shared_ptr<SendAuthReq>& req);
    static bool pay(const std::shared_ptr<PayReq>& req);
    static bool openTempSession(const std::shared_ptr<OpenTempSessionReq>& req);
    static bool openWebview(const std::shared_ptr<OpenWebviewReq>& req);
    static bool openRankList(const std::shared_ptr<OpenRankListReq>& req);
    static bool openProfile(const std::shared_ptr<JumpToBizProfileReq>& req);
    static bool jumpToBizWebview(const std::shared_ptr<JumpToBizWebviewReq>& req);
    static bool addCardToZQCardPackageReq(const std::shared_ptr<AddCardToZQCardPackageReq>& req);
};

}  // namespace chirra
