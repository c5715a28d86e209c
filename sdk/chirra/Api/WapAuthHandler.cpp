/*
 * Runs a login through a web page shown inside the application. Beginning a flow presents the page
 * and shortly afterwards loads the check address; a later "<id>://wapoauth?" URL makes the same
 * page load the authorisation address with the same uid. The flow ends when the page is dismissed,
 * and only the cancel alert reports a response to the delegate from here. A single shared handler
 * keeps the state, so one flow exists at a time and a new one ends the last.
 */
#include "sdk/chirra/Api/WapAuthHandler.h"

#include <cstdlib>

#include "platform/runtime/DispatchQueue.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/BarItems.h"
#include "platform/ui/controllers/NavigationController.h"
#include "sdk/chirra/Api/ChirraApiUtil.h"
#include "sdk/chirra/Api/ChirraSettings.h"
#include "sdk/chirra/Api/ZQApi.h"

namespace chirra {

namespace ui = platform::ui;

// ------------------------------------------------------------------------------------ the page

std::shared_ptr<ZQUIWebViewControll> ZQUIWebViewControll::initWithDelegate(
    const std::shared_ptr<ZQUIWebViewControllDelegate>& d) {
    auto page = std::make_shared<ZQUIWebViewControll>();
    page->delegate_ = d;
    return page;
}

void ZQUIWebViewControll::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    const auto screen = ui::Screen::mainScreen();
    webView_ = ui::WebView::make(screen ? screen->bounds() : platform::graphics::Rect{});
    webView_->setAutoresizingMask(ui::AutoresizingMask::FlexibleWidth | ui::AutoresizingMask::FlexibleHeight);
    webView_->setUserInteractionEnabled(true);
    // The page must already be owned by a shared_ptr here, as initWithDelegate arranges.
    webView_->setDelegate(std::static_pointer_cast<ZQUIWebViewControll>(shared_from_this()));
    view()->addSubview(webView_);
}

// Asking for the view is done for its effect: it loads the view, and viewDidLoad creates webView_,
// which does not exist before that.
void ZQUIWebViewControll::refresh(const std::string& url) {
    (void)view();
    webView_->loadRequest(url);
}

// ------------------------------------------------------------------------------------ the flow

std::shared_ptr<WapAuthHandler> WapAuthHandler::shareWapAuthHandlerInstance() {
    // Ownership by shared_ptr is required, since the flow calls shared_from_this and
    // weak_from_this.
    static const auto instance = std::make_shared<WapAuthHandler>();
    return instance;
}

std::string WapAuthHandler::getMobileCheckUrl() const {
    return "https://" + ChirraSettings::current().openPlatformHost + "/connect/mobilecheck?appid=" +
           appId_.value_or("(null)") + "&uid=" + std::to_string(timeStamp_);
}

std::shared_ptr<ZQUIWebViewControll> WapAuthHandler::getWebViewController() {
    if (webViewController_) return webViewController_;
    // Must be assigned before onShowLeftBar, which does nothing while there is no page.
    webViewController_ = ZQUIWebViewControll::initWithDelegate(shared_from_this());
    onShowLeftBar();
    webViewController_->setTitle("Chirra登录");
    return webViewController_;
}

bool WapAuthHandler::beginWapAuth(const std::shared_ptr<SendAuthReq>& req,
                                  const std::shared_ptr<ui::ViewController>& currentVC, const Text& appId,
                                  const std::shared_ptr<ZQApiDelegate>& delegate) {
    // Dismisses the page of a flow still running and clears it, so that getWebViewController
    // builds a new one.
    endWapAuth();
    delegate_ = delegate;
    running_ = true;
    // Despite its name this is a random number from 0 to 2147483647. It goes out as the uid in
    // both addresses of the flow, so it is drawn only once here.
    timeStamp_ = static_cast<uint64_t>(::random()) & 0x7FFFFFFFu;
    sendAuthReq_ = req;
    appId_ = appId;
    auto page = getWebViewController();
    // Without a controller nothing is presented, yet the address is still loaded and the answer is
    // true.
    if (currentVC) currentVC->presentViewController(ui::NavigationController::make(page), true);
    // The delayed load keeps the page and the handler alive until it has run.
    auto self = shared_from_this();
    // Built now, not in the delayed call, so it carries the id and uid of this flow.
    const std::string url = getMobileCheckUrl();
    platform::DispatchQueue::main()->after(0.1, [self, page, url] { page->refresh(url); });
    return true;
}

bool WapAuthHandler::handleWapOAuthOpenUrl(const std::string& url) {
    if (!running_ || !appId_) return false;
    const std::string prefix = *appId_ + "://wapoauth?";
    if (url.size() <= prefix.size() || !url.starts_with(prefix) || !webViewController_) return false;
    const std::string rest = url.substr(prefix.size());
    // Scope and state are escaped for the page address, and a missing state goes as empty text.
    const Text& scope = sendAuthReq_ ? sendAuthReq_->scope : Text{};
    const Text& state = sendAuthReq_ ? sendAuthReq_->state : Text{};
    const std::string address = "https://" + ChirraSettings::current().openPlatformHost +
                                "/connect/smsauthorize?appid=" + *appId_ + "&redirect_uri=" + *appId_ +
                                "%3A%2F%2Foauth&response_type=code&scope=" +
                                zqApi_stringByEscapingForURLArgument(scope.value_or("")) + "&state=" + zqApi_stringByEscapingForURLArgument(state.value_or("")) +
                                "&uid=" + std::to_string(timeStamp_) + "&" + rest;
    webViewController_->refresh(address);
    return true;
}

// The member is cleared before the dismissal, so a call arriving meanwhile finds no page, while
// the local pointer keeps the page alive. The delegate is told nothing.
void WapAuthHandler::forgetPage(bool animated) {
    running_ = false;
    if (webViewController_) {
        auto page = webViewController_;
        webViewController_.reset();
        page->dismissViewController(animated);
    }
}

bool WapAuthHandler::endWapAuth() {
    if (!running_) return false;
    forgetPage(true);
    return true;
}

void WapAuthHandler::cancelWapOAuth() {
    auto alert = ui::AlertView::make("", "取消后将退出本次登录", weak_from_this(), std::string("继续登录"), {"退出登录"});
    alert->show();
}

void WapAuthHandler::clickedButtonAtIndex(ui::AlertView& alert, int64_t index) {
    // The alert's cancel button is the one labelled to continue the login, so pressing it leaves
    // the flow running.
    if (index == alert.cancelButtonIndex()) return;
    // The delegate is held weakly; if it is gone no response is sent, but the flow still ends.
    if (auto delegate = delegate_.lock()) {
        auto resp = std::make_shared<SendAuthResp>();
        resp->errCode = kZQErrCodeUserCancel;
        delegate->onResp(resp);
    }
    endWapAuth();
}

// Closes the page without asking and without a response to the delegate.
void WapAuthHandler::onCancelOAuthWebView() { forgetPage(true); }

void WapAuthHandler::onHiddenLeftBar() {
    if (webViewController_) webViewController_->navigationItem()->setLeftBarButtonItem(nullptr);
}

void WapAuthHandler::onShowLeftBar() {
    if (!webViewController_) return;
    // The handler owns the page, which holds the bar button and its callback; a strong pointer in
    // the callback would close an ownership cycle.
    std::weak_ptr<WapAuthHandler> weak = weak_from_this();
    webViewController_->navigationItem()->setLeftBarButtonItem(ui::BarButtonItem::make(
        "取消",
        [weak](ui::BarButtonItem&) {
            if (auto self = weak.lock()) self->cancelWapOAuth();
        },
        ui::BarButtonItemStyle::Bordered));
}

}  // namespace chirra
