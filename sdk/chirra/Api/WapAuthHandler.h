// The in-app authorisation of the Chirra open platform, for a phone without the messenger: a modal
// page (title "Chirra登录", a "取消" button) that loads the platform's mobile-check page, then, when
// that page opens "<id>://wapoauth?...", its SMS authorisation page; that one ends by opening the
// application's "<id>://oauth" reply, which closes the page. Cancelling through the alert gives the
// delegate -2. The pages' host is a setting; everything runs on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/AlertView.h"
#include "platform/ui/web/WebView.h"
#include "sdk/chirra/Api/ZQApiObject.h"

namespace chirra {

class ZQUIWebViewControllDelegate {
public:
    virtual ~ZQUIWebViewControllDelegate() = default;
    virtual void onHiddenLeftBar() {}
    virtual void onShowLeftBar() {}
};

class ZQUIWebViewControll : public platform::ui::ViewController, public platform::ui::WebViewDelegate {
public:
    static std::shared_ptr<ZQUIWebViewControll> initWithDelegate(const std::shared_ptr<ZQUIWebViewControllDelegate>& d);

    void viewDidLoad() override;
    void refresh(const std::string& url);
    const std::shared_ptr<platform::ui::WebView>& webView() const { return webView_; }

    bool shouldStartLoad(platform::ui::WebView&, const std::string&, platform::ui::WebViewNavigationType) override {
        return true;
    }

private:
    std::weak_ptr<ZQUIWebViewControllDelegate> delegate_;
    std::shared_ptr<platform::ui::WebView> webView_;
};

class WapAuthHandler : public ZQUIWebViewControllDelegate,
                       public platform::ui::AlertViewDelegate,
                       public std::enable_shared_from_this<WapAuthHandler> {
public:
    static std::shared_ptr<WapAuthHandler> shareWapAuthHandlerInstance();

    bool beginWapAuth(const std::shared_ptr<SendAuthReq>& req,
                      const std::shared_ptr<platform::ui::ViewController>& currentVC, const Text& appId,
                      const std::shared_ptr<ZQApiDelegate>& delegate);
    bool handleWapOAuthOpenUrl(const std::string& url);
    bool endWapAuth();
    void cancelWapOAuth();
    void onCancelOAuthWebView();
    void onHiddenLeftBar() override;
    void onShowLeftBar() override;
    void clickedButtonAtIndex(platform::ui::AlertView& alert, int64_t index) override;

    std::string getMobileCheckUrl() const;
    std::shared_ptr<ZQUIWebViewControll> getWebViewController();

    bool running() const { return running_; }
    uint64_t timeStamp() const { return timeStamp_; }

private:
    void forgetPage(bool animated);

    std::shared_ptr<ZQUIWebViewControll> webViewController_;
    Text appId_;
    uint64_t timeStamp_ = 0;
    std::shared_ptr<SendAuthReq> sendAuthReq_;
    std::weak_ptr<ZQApiDelegate> delegate_;
    bool running_ = false;
};

}  // namespace chirra
