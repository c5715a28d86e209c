#include "sdk/lumo/KavrinOpenApi/VQWebViewKit.h"

#include <exception>

#include "platform/console/Console.h"
#include "platform/graphics/ImageSource.h"
#include "platform/net/Url.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/FileManager.h"
#include "platform/text/UrlEscaping.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/BarItems.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/SmallControls.h"
#include "sdk/lumo/KavrinOpenApi/LumoSettings.h"
#include "sdk/lumo/KavrinOpenApi/VqApiTool.h"

namespace lumo {

namespace {

using platform::Error;
using platform::graphics::Rect;
using platform::ui::AutoresizingMask;
using platform::ui::BarButtonItem;
using platform::ui::Window;

constexpr const char* kBindingKey = "KBindingJS";
constexpr const char* kMoveIntoFrame = "moveIntoFrame";
constexpr const char* kMoveOutOfFrame = "moveOutOfFrame";

const AutoresizingMask kAllMargins = AutoresizingMask::FlexibleLeftMargin | AutoresizingMask::FlexibleWidth |
                                     AutoresizingMask::FlexibleRightMargin | AutoresizingMask::FlexibleTopMargin |
                                     AutoresizingMask::FlexibleHeight | AutoresizingMask::FlexibleBottomMargin;

Rect screenBounds() { return platform::ui::Screen::mainScreen()->bounds(); }

// The platform text's boolean reading: 1, YES and true (any case) are true, as are numbers other
// than zero.
bool textBool(const std::optional<std::string>& text) {
    if (!text) return false;
    std::string t;
    for (char c : *text)
        if (c != ' ' && c != '\t') t.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (t.empty()) return false;
    if (t[0] == 'y' || t[0] == 't') return true;
    size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    while (i < t.size() && t[i] == '0') ++i;
    return i < t.size() && t[i] >= '1' && t[i] <= '9';
}

}  // namespace

Error VQWebLoadError(const std::string& failure) {
    // The page view names its failures in words; each maps to the URL error a load would have.
    struct Row {
        const char* text;
        const char* domain;
        long long code;
    } static const rows[] = {
        {"cancelled", kVQURLErrorDomain, -999},
        {"frame load interrupted", kVQWebKitErrorDomain, 102},
        {"could not connect to the server", kVQURLErrorDomain, -1004},
        {"no such file", kVQURLErrorDomain, -1100},
        {"malformed data link", kVQURLErrorDomain, -1000},
    };
    for (const auto& row : rows)
        if (failure == row.text) return Error::withDescription(row.domain, row.code, failure);
    return Error::withDescription(kVQURLErrorDomain, -1, failure);
}

std::string VQLocalPagePath() {
    auto bundle = platform::Bundle::mainBundle();
    return bundle ? bundle->resourcePath() + "/KavrinOpenApi_IOS_Bundle.bundle/local.html" : std::string();
}

bool VQIsLocalPageURL(const std::string& url) {
    auto parsed = platform::Url::parse(url);
    const std::string page = VQLocalPagePath();
    return parsed && !page.empty() && parsed->scheme() == "file" && parsed->host() == "localhost" &&
           parsed->user().empty() && !parsed->port() && parsed->path() == page;
}

// ============================================================================ controller

std::shared_ptr<VQWebViewController> VQWebViewController::make(std::string url, std::optional<std::string> title,
                                                                std::weak_ptr<VQWebViewControllerDelegate> delegate) {
    auto c = std::make_shared<VQWebViewController>();
    c->requestURLStr_ = std::move(url);
    c->webTitle_ = std::move(title);
    c->delegate_ = std::move(delegate);
    return c;
}

void VQWebViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto v = view();
    // A page shows on white, as the phone's page view does, not on what lies behind the window.
    v->setBackgroundColor(platform::graphics::Color::whiteColor());
    webview_ = platform::ui::WebView::make(v->bounds());
    webview_->setAutoresizingMask(kAllMargins);
    webview_->setDelegate(std::shared_ptr<platform::ui::WebViewDelegate>(
        std::static_pointer_cast<VQWebViewController>(shared_from_this()), static_cast<platform::ui::WebViewDelegate*>(this)));
    v->addSubview(webview_);
    indicator_ = platform::ui::ActivityIndicatorView::make(platform::ui::ActivityIndicatorViewStyle::Gray);
    indicator_->setAutoresizingMask(kAllMargins);
    const Rect b = webview_->frame();
    indicator_->setCenter({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2});
    indicator_->setHidesWhenStopped(true);
    v->addSubview(indicator_);
    loadReqURL();
}

void VQWebViewController::loadReqURL() {
    if (!webview_) return;
    auto parsed = platform::Url::parse(requestURLStr_);
    if (parsed && VQIsLocalPageURL(requestURLStr_)) {
        // A page shipped with the application: shown from its file (read off the main thread, in a
        // view not yet on the web), with the static host as its base so that its scripts see the
        // local address's query as their own.
        std::string base = LumoSettings::current().staticBase + "/";
        if (parsed->query()) base += "?" + *parsed->query();
        webview_->loadLocalPage(parsed->path(), base);
        return;
    }
    webview_->loadRequest(requestURLStr_);
}

void VQWebViewController::stopLoad() {
    if (webview_) webview_->stopLoading();
}

void VQWebViewController::reportClose() {
    auto d = delegate_.lock();
    delegate_.reset();
    if (d) d->webViewControllerDidCloseWithLastError(*this, error_);
}

void VQWebViewController::doClose() {
    finished_ = true;
    reportClose();
}

void VQWebViewController::viewDidDisappear(bool animated) {
    if (!delegate_.expired()) reportClose();
    ViewController::viewDidDisappear(animated);
}

bool VQWebViewController::shouldAutorotate() const {
    auto d = delegate_.lock();
    return d ? d->shouldAutorotateWithWebVC(const_cast<VQWebViewController&>(*this)) : true;
}

unsigned VQWebViewController::supportedInterfaceOrientations() const {
    auto d = delegate_.lock();
    return d ? d->supportedInterfaceOrientationsWithWebVC(const_cast<VQWebViewController&>(*this)) : kVQAllOrientations;
}

bool VQWebViewController::shouldAutorotateToInterfaceOrientation(int orientation) {
    auto d = delegate_.lock();
    return d ? d->webViewControllerShouldAutorotateToInterfaceOrientation(*this, orientation) : true;
}

bool VQWebViewController::shouldStartLoad(platform::ui::WebView&, const std::string& url, WebViewNavigationType type) {
    auto d = delegate_.lock();
    return d ? d->webViewControllerShouldStartLoad(*this, url, type) : true;
}

void VQWebViewController::didStartLoad(platform::ui::WebView&) {
    if (indicator_) indicator_->startAnimating();
}

void VQWebViewController::didFinishLoad(platform::ui::WebView& view) {
    if (indicator_) indicator_->stopAnimating();
    // Only the controller's title follows the page; the bar keeps what it shows.
    if (!webTitle_) webTitle_ = view.stringByEvaluatingJavaScriptFromString("document.title");
}

void VQWebViewController::didFailLoad(platform::ui::WebView&, const std::string& failure) {
    webViewDidFailLoadWithError(VQWebLoadError(failure));
}

void VQWebViewController::webViewDidFailLoadWithError(const Error& error) {
    if (indicator_) indicator_->stopAnimating();
    error_ = error;
    if (auto d = delegate_.lock()) d->webViewControllerDidFailLoadWithError(*this, error);
}

// ============================================================================ navigation controller

std::shared_ptr<VQWebNavigationController> VQWebNavigationController::make(
    const std::shared_ptr<platform::ui::ViewController>& root) {
    auto n = std::make_shared<VQWebNavigationController>();
    if (root) n->setViewControllers({root}, false);
    return n;
}

std::string VQWebNavigationController::navigationBarImagePath() {
    auto bundle = platform::Bundle::mainBundle();
    if (!bundle) return {};
    const std::string resources = bundle->resourcePath();
    const platform::Value entry = VqApiTool::getAppDefinePath()["NavigationBar"];
    if (entry.isNull()) return resources + "/KavrinOpenApi_IOS_Bundle.bundle/kavrinSDKNavigationBar.png";
    const auto* text = entry.stringIf();
    if (!text) return {};
    if (text->find(".bundle") != std::string::npos) return resources + "/" + *text;
    return bundle->pathForResource(*text, "").value_or(std::string());
}

void VQWebNavigationController::viewDidLoad() {
    NavigationController::viewDidLoad();
    const std::string path = navigationBarImagePath();
    if (path.empty() || !platform::fileExistsAtPath(path)) return;
    auto bytes = platform::readFile(path);
    if (!bytes) return;
    auto image = platform::graphics::decodeImage(*bytes);
    if (image.size().width <= 0) return;
    // The platform's bar has no background picture of its own: a picture view under its contents.
    auto bar = navigationBar();
    auto picture = platform::ui::ImageView::make(image);
    picture->setFrame(bar->bounds());
    picture->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    bar->insertSubview(picture, 0);
}

bool VQWebNavigationController::shouldAutorotate() const {
    auto top = topViewController();
    return top ? top->shouldAutorotate() : true;
}

unsigned VQWebNavigationController::supportedInterfaceOrientations() const {
    auto top = topViewController();
    return top ? top->supportedInterfaceOrientations() : kVQAllOrientations;
}

// ============================================================================ kit

std::shared_ptr<VQWebViewKit> VQWebViewKit::initWithUrl(std::string url, std::optional<std::string> title,
                                                        std::weak_ptr<VQWebViewKitDelegate> delegate) {
    auto kit = std::shared_ptr<VQWebViewKit>(new VQWebViewKit());
    kit->store(std::move(url), std::move(title), std::move(delegate));
    return kit;
}

std::shared_ptr<VQWebViewKit> VQWebViewKit::init() { return std::shared_ptr<VQWebViewKit>(new VQWebViewKit()); }

VQWebViewKit::~VQWebViewKit() {
    delegate_.reset();
    closeWindow();
    if (webViewController_) webViewController_->setDelegate({});
}

void VQWebViewKit::store(std::string url, std::optional<std::string> title, std::weak_ptr<VQWebViewKitDelegate> delegate) {
    requestUrl_ = std::move(url);
    webTitle_ = std::move(title);
    delegate_ = std::move(delegate);
}

bool VQWebViewKit::isLocalPage() const { return VQIsLocalPageURL(requestUrl_); }

std::shared_ptr<VQWebNavigationController> VQWebViewKit::navigationController() const {
    return window_ ? std::dynamic_pointer_cast<VQWebNavigationController>(window_->rootViewController()) : nullptr;
}

bool VQWebViewKit::open() {
    closeWindow();
    keywindow_.reset();
    keywindow_ = platform::ui::Application::shared()->keyWindow();

    window_ = Window::make(calcFrameByOrientation(0));
    window_->setWindowLevel(platform::ui::kWindowLevelNormal);
    window_->setBackgroundColor(platform::graphics::Color::whiteColor());  // nothing behind shows through the bar
    window_->makeKeyAndVisible();
    MoveWindowIntoFrame();

    webViewController_ = VQWebViewController::make(requestUrl_, webTitle_, weak_from_this());
    auto navigation = VQWebNavigationController::make(webViewController_);
    auto item = webViewController_->navigationItem();
    item->setTitle(webTitle_.value_or(std::string()));
    std::weak_ptr<VQWebViewKit> weak = weak_from_this();
    item->setLeftBarButtonItem(BarButtonItem::make(
        kCloseTitle,
        [weak](BarButtonItem&) {
            if (auto kit = weak.lock()) kit->onClickClose();
        },
        platform::ui::BarButtonItemStyle::Bordered));
    window_->setRootViewController(navigation);
    if (isLocalPage()) navigation->setNavigationBarHidden(true, false);
    windowsArray_.push_back(window_);
    return true;
}

void VQWebViewKit::openWithUrl(std::string url, std::optional<std::string> title,
                               std::weak_ptr<VQWebViewKitDelegate> delegate) {
    store(std::move(url), std::move(title), std::move(delegate));
    open();
}

void VQWebViewKit::loadReqURL(std::string url, std::optional<std::string> title,
                              std::weak_ptr<VQWebViewKitDelegate> delegate) {
    store(std::move(url), std::move(title), std::move(delegate));
    if (!webViewController_) {
        open();
        return;
    }
    webViewController_->setWebTitle(webTitle_);
    webViewController_->setDelegate(weak_from_this());
    webViewController_->setRequestURLStr(requestUrl_);
    webViewController_->loadReqURL();
}

std::shared_ptr<VQWebViewController> VQWebViewKit::getViewControllerWithUrl(std::string url,
                                                                            std::optional<std::string> title,
                                                                            std::weak_ptr<VQWebViewKitDelegate> delegate) {
    store(std::move(url), std::move(title), std::move(delegate));
    if (webViewController_) webViewController_->setDelegate({});
    webViewController_ = VQWebViewController::make(requestUrl_, webTitle_, weak_from_this());
    return webViewController_;
}

// ---------------------------------------------------------------- closing

void VQWebViewKit::doClose() {
    if (!window_ || closing_) return;
    closing_ = true;
    MoveWindowOutOfFrame(true);
}

void VQWebViewKit::doCloseWithNotAnimation() {
    if (!window_ || closing_) return;
    closing_ = true;
    MoveWindowOutOfFrame(false);
}

void VQWebViewKit::onClickClose() {
    if (auto c = webViewController_) c->doClose();
    doClose();
}

void VQWebViewKit::MoveWindowIntoFrame() {
    if (!window_) return;
    const Rect target = screenBounds();
    auto window = window_;
    std::weak_ptr<VQWebViewKit> weak = weak_from_this();
    platform::ui::View::animate(kSlideSeconds, [&] { window->setFrame(target); }, [weak](bool finished) {
        if (auto kit = weak.lock()) kit->animationFinished(kMoveIntoFrame, finished);
    });
}

void VQWebViewKit::MoveWindowOutOfFrame(bool animated) {
    if (!window_) return;
    const Rect target = calcFrameByOrientation(1);
    if (!animated) {
        window_->setFrame(target);
        closeWindow();
        return;
    }
    // The slide's end closes only the window it moved: a kit reopened meanwhile keeps its new one.
    auto window = window_;
    std::weak_ptr<VQWebViewKit> weak = weak_from_this();
    std::weak_ptr<Window> moved = window;
    platform::ui::View::animate(kSlideSeconds, [&] { window->setFrame(target); }, [weak, moved](bool finished) {
        auto kit = weak.lock();
        if (!kit || kit->window_ != moved.lock()) return;
        kit->animationFinished(kMoveOutOfFrame, finished);
    });
}

void VQWebViewKit::animationFinished(const std::string& name, bool finished) {
    if (name == kMoveOutOfFrame && finished) closeWindow();
}

void VQWebViewKit::closeWindow() {
    if (!window_) return;
    // The fields are cleared before the window goes, so that the close report it causes (the page
    // disappearing) finds the kit idle and starts no second slide-out.
    auto window = std::move(window_);
    window_.reset();
    auto controller = std::move(webViewController_);
    webViewController_.reset();
    windowsArray_.clear();
    auto key = keywindow_.lock();
    keywindow_.reset();
    if (key && key != window) key->makeKeyWindow();
    window->setRootViewController(nullptr);
    window->setHidden(true);
    closing_ = false;
    // A page command may close the window from inside its own page view's call: the views go on
    // the next turn, not under the caller's feet.
    platform::DispatchQueue::main()->async([window, controller] {});
}

void VQWebViewKit::MoveOtherWindowOutOfFrame() {
    for (const auto& w : VqApiTool::windowsOffScreen()) windowsArray_.push_back(w);
    VqApiTool::MoveAllWindowOutOfScreen(windowsArray_, true);
}

void VQWebViewKit::MoveOhterWindowIntoFrame(bool animated) {
    VqApiTool::MoveAllWindowIntoScreen(windowsArray_, animated);
    windowsArray_.clear();
}

Rect VQWebViewKit::calcFrameByOrientation(int mode) const {
    Rect frame = (mode == 0 || !window_) ? screenBounds() : window_->frame();
    frame.origin.x -= frame.size.width;
    return frame;
}

Rect VQWebViewKit::screenRectOrientationIndependent() const {
    Rect r = screenBounds();
    if (r.size.width > r.size.height) std::swap(r.size.width, r.size.height);
    return r;
}

// ---------------------------------------------------------------- bar buttons and page commands

std::shared_ptr<BarButtonItem> VQWebViewKit::createNavigationBarButton(const std::optional<std::string>& title,
                                                                       const std::optional<std::string>& js) {
    const std::string t = title.value_or(std::string());
    auto style = platform::ui::BarButtonItemStyle::Bordered;
    if (t == "完成") style = platform::ui::BarButtonItemStyle::Done;
    std::weak_ptr<VQWebViewKit> weak = weak_from_this();
    auto button = BarButtonItem::make(
        t,
        [weak](BarButtonItem& pressed) {
            if (auto kit = weak.lock()) kit->onClickBarButton(pressed);
        },
        t == "取消" ? platform::ui::BarButtonItemStyle::Plain : style);
    if (js) button->setAttached(kBindingKey, *js);
    return button;
}

std::optional<std::string> VQWebViewKit::bindingJS(const BarButtonItem& button) {
    return button.attached<std::string>(kBindingKey);
}

void VQWebViewKit::onClickBarButton(BarButtonItem& button) {
    auto js = bindingJS(button);
    if (!js || !webViewController_ || !webViewController_->webview()) return;
    webViewController_->webview()->stringByEvaluatingJavaScriptFromString(*js);
}

void VQWebViewKit::setLeftNavigationBarButton(const std::optional<std::string>& title,
                                              const std::optional<std::string>& js) {
    if (webViewController_) webViewController_->navigationItem()->setLeftBarButtonItem(createNavigationBarButton(title, js));
}

void VQWebViewKit::setRightNavigationBarButton(const std::optional<std::string>& title,
                                               const std::optional<std::string>& js) {
    if (webViewController_)
        webViewController_->navigationItem()->setRightBarButtonItem(createNavigationBarButton(title, js));
}

void VQWebViewKit::setNavigationTitle(const std::optional<std::string>& title) {
    if (webViewController_) webViewController_->navigationItem()->setTitle(title.value_or(std::string()));
}

void VQWebViewKit::setNavigationBarHidden(const std::optional<std::string>& hidden,
                                          const std::optional<std::string>& animated) {
    if (auto navigation = navigationController()) navigation->setNavigationBarHidden(textBool(hidden), textBool(animated));
}

std::vector<VQWebViewKit::PageCommand> VQWebViewKit::pageCommands() const {
    using Args = std::vector<std::optional<std::string>>;
    return {
        {"setLeftNavigationBarButton:bindingJS:", 2,
         [](VQWebViewKit& k, const Args& a) { k.setLeftNavigationBarButton(a[0], a[1]); }},
        {"setRightNavigationBarButton:bindingJS:", 2,
         [](VQWebViewKit& k, const Args& a) { k.setRightNavigationBarButton(a[0], a[1]); }},
        {"setNavigationTitle:", 1, [](VQWebViewKit& k, const Args& a) { k.setNavigationTitle(a[0]); }},
        {"setNavigationBarHidden:animated:", 2,
         [](VQWebViewKit& k, const Args& a) { k.setNavigationBarHidden(a[0], a[1]); }},
        {"doClose", 0, [](VQWebViewKit& k, const Args&) { k.doClose(); }},
        {"doCloseWithNotAnimation", 0, [](VQWebViewKit& k, const Args&) { k.doCloseWithNotAnimation(); }},
        {"onClickClose", 0, [](VQWebViewKit& k, const Args&) { k.onClickClose(); }},
    };
}

bool VQWebViewKit::runCommandURL(const std::string& url) {
    // The scheme is read from the text itself: a command address need not be a well-formed URL.
    const size_t colon = url.find(':');
    if (colon == std::string::npos) return false;
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "vqwebviewkit") return false;

    std::string rest = url.substr(colon + 1);
    if (rest.rfind("//", 0) == 0) rest = rest.substr(2);
    if (const size_t cut = rest.find_first_of("?#"); cut != std::string::npos) rest.resize(cut);
    const size_t slash = rest.find('/');
    std::string name = rest.substr(0, slash);
    for (char& c : name)
        if (c == '-') c = ':';
    std::vector<std::string> components;
    if (slash != std::string::npos) {
        size_t start = slash + 1;
        while (start <= rest.size()) {
            const size_t next = rest.find('/', start);
            const std::string piece = rest.substr(start, next == std::string::npos ? std::string::npos : next - start);
            if (!piece.empty()) components.push_back(piece);
            if (next == std::string::npos) break;
            start = next + 1;
        }
    }
    // Only the page commands run; any other name a page sends does nothing.
    for (const auto& command : pageCommands()) {
        if (command.name != name) continue;
        std::vector<std::optional<std::string>> args(command.parameters);
        for (size_t i = 0; i < command.parameters && i < components.size(); ++i)
            args[i] = platform::text::percentUnescape(components[i]);
        try {
            command.run(*this, args);
        } catch (const std::exception& e) {
            platform::Console::log(e.what());
        }
        break;
    }
    return true;
}

bool VQWebViewKit::pageMayOpen(const std::string& url) const {
    auto page = webViewController_ ? webViewController_->webview() : nullptr;
    return !page || page->pageMayOpen(url);
}

// ---------------------------------------------------------------- the controller's reports

void VQWebViewKit::webViewControllerDidCloseWithLastError(VQWebViewController&, const std::optional<Error>& error) {
    auto self = shared_from_this();  // the owner may drop the kit while it hears the report
    if (auto d = delegate_.lock()) d->webViewKitDidFinishedWithError(*this, error);
    doClose();
}

void VQWebViewKit::webViewControllerDidFailLoadWithError(VQWebViewController&, const Error& error) {
    auto d = delegate_.lock();
    if (!d) return;
    if (error.domain() == kVQURLErrorDomain && error.code() == -999)
        d->webViewKitDidLoadWithContentError(*this, error);
    else if (error.domain() == kVQWebKitErrorDomain && error.code() == 102)
        return;
    else
        d->webViewKitDidLoadWithNetworkError(*this, error);
}

bool VQWebViewKit::webViewControllerShouldStartLoad(VQWebViewController&, const std::string& url,
                                                    WebViewNavigationType type) {
    if (runCommandURL(url)) return false;
    auto d = delegate_.lock();
    return d ? d->webViewKitShouldStartLoad(*this, url, type) : true;
}

bool VQWebViewKit::webViewControllerShouldAutorotateToInterfaceOrientation(VQWebViewController&, int orientation) {
    auto d = delegate_.lock();
    return d ? d->webViewKitShouldAutorotateToInterfaceOrientation(*this, orientation) : true;
}

uint32_t VQWebViewKit::supportedInterfaceOrientationsWithWebVC(VQWebViewController&) {
    auto d = delegate_.lock();
    return d ? d->supportedInterfaceOrientationsWithWebkit(*this) : kVQAllOrientations;
}

bool VQWebViewKit::shouldAutorotateWithWebVC(VQWebViewController&) {
    auto d = delegate_.lock();
    return d ? d->shouldAutorotateWithWebkit(*this) : true;
}

}  // namespace lumo
