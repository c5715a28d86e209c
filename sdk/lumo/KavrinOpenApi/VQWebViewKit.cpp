/*
 * Shows a web page in a window that slides in from the left, or in a controller the application
 * presents, and lets the page work its bar through command addresses. A load request travels from
 * the page view to VQWebViewController, then to VQWebViewKit, which runs command addresses itself,
 * and then to the application's delegate; a refusal on the way stops it. Close reports take the
 * same path upwards. window_ and closing_ keep the several ways of closing from sliding one window
 * out twice. The references back up this chain are weak, so each step copes with an owner that has
 * gone.
 */
#include "sdk/lumo/KavrinOpenApi/VQWebViewKit.h"

#include <cctype>
#include <exception>
#include <utility>

#include "platform/console/Console.h"
#include "platform/graphics/ImageSource.h"
#include "platform/net/Url.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/FileManager.h"
#include "platform/text/Unicode.h"
#include "platform/text/UrlEscaping.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/BarItems.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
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

// The key under which a bar button carries the script its press runs; createNavigationBarButton
// writes it and bindingJS reads it.
constexpr const char* kBindingKey = "KBindingJS";
// These two names tell animationFinished which slide has ended; only the outward one closes the
// window.
constexpr const char* kMoveIntoFrame = "moveIntoFrame";
constexpr const char* kMoveOutOfFrame = "moveOutOfFrame";

const AutoresizingMask kAllMargins = AutoresizingMask::FlexibleLeftMargin | AutoresizingMask::FlexibleWidth |
                                     AutoresizingMask::FlexibleRightMargin | AutoresizingMask::FlexibleTopMargin |
                                     AutoresizingMask::FlexibleHeight | AutoresizingMask::FlexibleBottomMargin;

Rect screenBounds() { return platform::ui::Screen::mainScreen()->bounds(); }

// The schemes a page view shows itself; any other leaves for another application.
bool isPageScheme(const std::string& scheme) {
    // The comparison is exact, so the scheme has to arrive in lower case, as schemeText returns
    // it.
    for (const char* page : {"http", "https", "file", "data", "about", "javascript"})
        if (scheme == page) return true;
    return false;
}

std::string lowered(std::string text) {
    // The cast to unsigned char matters: tolower is undefined for negative values, which the bytes
    // of non-ASCII text can be where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The scheme of `url` as written before its first ":" (empty when it has none).
std::string schemeText(const std::string& url) {
    const size_t colon = url.find(':');
    return colon == std::string::npos ? std::string() : lowered(url.substr(0, colon));
}

// The bar's left side when the page has a button there too: 关闭 first, then the page's, each as
// wide as its title needs.
std::shared_ptr<platform::ui::View> barButtonRow(const std::vector<std::shared_ptr<BarButtonItem>>& items) {
    auto row = platform::ui::View::make(Rect{});
    // x is both the next button's left edge and the width so far. Titles needing 50 and 64 points
    // put the buttons at 0 and 50 and make the row 114 wide, which is why the row's own frame is
    // set last.
    double x = 0;
    for (const auto& item : items) {
        auto button = platform::ui::BarButton::make(item, item->title());
        const double width = button->fittingWidth();
        button->setFrame({x, 0, width, platform::ui::kNavigationBarHeight});
        row->addSubview(button);
        x += width;
    }
    row->setFrame({0, 0, x, platform::ui::kNavigationBarHeight});
    return row;
}

// The platform text's boolean reading: 1, YES and true (any case) are true, as are numbers other
// than zero.
bool textBool(const std::optional<std::string>& text) {
    // A missing text, and one of nothing but spaces and tabs, both read as false.
    if (!text) return false;
    std::string t;
    for (char c : *text)
        if (c != ' ' && c != '\t') t.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (t.empty()) return false;
    // Only the first letter counts, so "Y", "yes" and "true" all pass.
    if (t[0] == 'y' || t[0] == 't') return true;
    // A sign and leading zeros are stepped over, and the next character must then be 1 to 9: "-07"
    // is true, while "00" runs off the end and is false.
    size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    while (i < t.size() && t[i] == '0') ++i;
    return i < t.size() && t[i] >= '1' && t[i] <= '9';
}

}  // namespace

// Turns the page view's words into an error with a domain and code. VQLoadFailureNotice and the
// kit's failure report both branch on the -999 and 102 pairs given here, so a changed row has to
// be changed there too.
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
    // The words must match a row in full. Anything else becomes -1 in the URL domain, and in both
    // cases the words stay as the description, which VQLoadFailureNotice compares later.
    for (const auto& row : rows)
        if (failure == row.text) return Error::withDescription(row.domain, row.code, failure);
    return Error::withDescription(kVQURLErrorDomain, -1, failure);
}

std::optional<std::string> VQLoadFailureNotice(const Error& error) {
    // A cancelled load and an interrupted one are no failure to tell the user about, so they get
    // no text. The domain is compared along with the code because a code means something only
    // within its domain.
    if ((error.domain() == kVQURLErrorDomain && error.code() == -999) ||
        (error.domain() == kVQWebKitErrorDomain && error.code() == 102))
        return std::nullopt;
    return error.localizedDescription() == kVQPageEndedFailure ? "网页已停止运行" : "网页加载失败";
}

// Shortens a text to at most `units` UTF-16 units for a limit of one or more, with the ellipsis
// counted in. With a limit of 5, "abcdefg" has 7 units, so 4 are kept and the result is "abcd…";
// "abcde" fits and comes back without an ellipsis.
std::string VQBarText(const std::string& text, size_t units) {
    // A unit takes at most three bytes: the head holds more than `units` of them when there are.
    const std::string_view head = platform::utf8Prefix(text, (units + 1) * 3);
    // Only the head is converted, so a very long text from a page costs no more than the limit
    // calls for: with 5 units that is at most 18 bytes.
    std::u16string shown = platform::utf8ToUTF16(head);
    // Both tests are needed: the first shows that the head is the whole text, the second that the
    // whole text fits.
    if (head.size() == text.size() && shown.size() <= units) return platform::sanitizedUTF8(text);
    // One unit is set aside for the ellipsis; the test for zero keeps the unsigned subtraction
    // from wrapping round.
    size_t keep = units > 0 ? units - 1 : 0;
    // A high surrogate at the end would be parted from its other half, so it is dropped too and
    // the result is one unit shorter.
    if (keep > 0 && shown[keep - 1] >= 0xD800 && shown[keep - 1] <= 0xDBFF) --keep;
    shown.resize(keep);
    return platform::utf16ToUTF8(shown) + "…";
}

// Empty when there is no main bundle; VQIsLocalPageURL then matches nothing.
std::string VQLocalPagePath() {
    auto bundle = platform::Bundle::mainBundle();
    return bundle ? bundle->resourcePath() + "/KavrinOpenApi_IOS_Bundle.bundle/local.html" : std::string();
}

// True only for a file address on localhost whose path is exactly the shipped page's, with no user
// and no port. The query is not compared, so the page can be opened with parameters, which
// loadReqURL passes on.
bool VQIsLocalPageURL(const std::string& url) {
    auto parsed = platform::Url::parse(url);
    const std::string page = VQLocalPagePath();
    return parsed && !page.empty() && parsed->scheme() == "file" && parsed->host() == "localhost" &&
           parsed->user().empty() && !parsed->port() && parsed->path() == page;
}

// ============================================================================ controller

std::shared_ptr<VQWebViewController> VQWebViewController::make(std::string url, std::optional<std::string> title,
                                                                std::weak_ptr<VQWebViewControllerDelegate> delegate) {
    // Nothing loads yet: the address waits in requestURLStr_ until viewDidLoad has made the page
    // view.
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
    // This pointer shares ownership with the controller but points at its WebViewDelegate part,
    // which is the type the page view takes.
    webview_->setDelegate(std::shared_ptr<platform::ui::WebViewDelegate>(
        std::static_pointer_cast<VQWebViewController>(shared_from_this()), static_cast<platform::ui::WebViewDelegate*>(this)));
    v->addSubview(webview_);
    indicator_ = platform::ui::ActivityIndicatorView::make(platform::ui::ActivityIndicatorViewStyle::Gray);
    indicator_->setAutoresizingMask(kAllMargins);
    const Rect b = webview_->frame();
    indicator_->setCenter({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2});
    // Keeps the spinner out of sight except between didStartLoad and the end or failure of the
    // load.
    indicator_->setHidesWhenStopped(true);
    v->addSubview(indicator_);
    // What became of a page that failed or was ended: a line across the middle of the window, over
    // whatever the page left.
    notice_ = platform::ui::Label::make(Rect{16, b.origin.y + b.size.height / 2 - 40, std::max(0.0, b.size.width - 32), 80});
    notice_->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleTopMargin |
                                 AutoresizingMask::FlexibleBottomMargin);
    notice_->setTextAlignment(platform::graphics::TextAlignment::Center);
    notice_->setNumberOfLines(0);
    notice_->setTextColor(platform::graphics::Color::rgba(0.45, 0.45, 0.45, 1));
    // Shown only when webViewDidFailLoadWithError has a text for it, and hidden again by the next
    // didStartLoad.
    notice_->setHidden(true);
    v->addSubview(notice_);
    // Comes last so that the first load's callbacks find the spinner and the notice already in
    // place.
    loadReqURL();
}

void VQWebViewController::loadReqURL() {
    // Before the view is loaded there is nothing to load into; the stored address is picked up
    // when viewDidLoad calls this method.
    if (!webview_) return;
    auto parsed = platform::Url::parse(requestURLStr_);
    if (parsed && VQIsLocalPageURL(requestURLStr_)) {
        // A page shipped with the application: shown from its file (read off the main thread, in a
        // view not yet on the web), with the static host as its base so that its scripts see the
        // local address's query as their own.
        std::string base = LumoSettings::current().staticBase + "/";
        // The path of the base is just "/": a local address ending in "?a=1" gives the static host
        // followed by "/?a=1".
        if (parsed->query()) base += "?" + *parsed->query();
        // Raised only around this one call, so that a load started inside it is marked as the
        // local page and no later load can inherit the mark.
        localPending_ = true;
        webview_->loadLocalPage(parsed->path(), base);
        localPending_ = false;  // didStartLoad took it, if the load started
        return;
    }
    webview_->loadRequest(requestURLStr_);
}

void VQWebViewController::stopLoad() {
    if (webview_) webview_->stopLoading();
}

// Tells the delegate once that the page is closed, with the last load error if there was one.
void VQWebViewController::reportClose() {
    auto d = delegate_.lock();
    // Dropped before the call, because the delegate's answer is to close the window, which can
    // bring viewDidDisappear back here; the second visit then finds nobody to tell.
    delegate_.reset();
    if (d) d->webViewControllerDidCloseWithLastError(*this, error_);
}

void VQWebViewController::doClose() {
    // Set before the report, so that shouldStartLoad already refuses new loads while the delegate
    // is handling the close.
    finished_ = true;
    reportClose();
}

void VQWebViewController::viewDidDisappear(bool animated) {
    // Covers a page that leaves the screen without doClose, for example when the application
    // dismisses a controller it presented. After doClose the delegate is already gone and nothing
    // is reported twice.
    if (!delegate_.expired()) reportClose();
    ViewController::viewDidDisappear(animated);
}

bool VQWebViewController::shouldAutorotate() const {
    auto d = delegate_.lock();
    // The delegate's methods take a mutable controller while this override is const, hence the
    // cast. Without a delegate, rotation is allowed.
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

// Decides in a fixed order: a closed page is refused, then the delegate is asked, then links to
// other applications are taken out. The delegate comes before the link test because the kit
// handles its command addresses there, and their scheme would otherwise count as another
// application's.
bool VQWebViewController::shouldStartLoad(platform::ui::WebView&, const std::string& url, WebViewNavigationType type) {
    // A closed page goes nowhere more: its window is on its way out.
    if (finished_) return false;
    // `d` below likewise holds the delegate until the method returns, even if a page command makes
    // its owner let go of it.
    auto self = shared_from_this();  // the delegate may let the controller go while it hears of the load
    auto d = delegate_.lock();
    if (d && !d->webViewControllerShouldStartLoad(*this, url, type)) return false;
    if (!VQWebViewKit::isApplicationLink(url)) return true;
    // The page's link into another application: opened here, through the application's gate for
    // pages, never by the page view as fast as the page asks.
    platform::ui::Application::shared()->openPageLink(url);
    return false;
}

void VQWebViewController::didStartLoad(platform::ui::WebView&) {
    // Takes the mark left by loadReqURL and clears it in one step, so any later load, such as a
    // followed link, counts as not local.
    localShown_ = std::exchange(localPending_, false);
    if (notice_) notice_->setHidden(true);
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
    // Kept for reportClose, which hands it over when the page closes.
    error_ = error;
    // The delegate below hears of the failure even when the user is shown no text.
    if (auto text = VQLoadFailureNotice(error); text && notice_) {
        notice_->setText(*text);
        notice_->setHidden(false);
    }
    if (auto d = delegate_.lock()) d->webViewControllerDidFailLoadWithError(*this, error);
}

// ============================================================================ navigation controller

std::shared_ptr<VQWebNavigationController> VQWebNavigationController::make(
    const std::shared_ptr<platform::ui::ViewController>& root) {
    auto n = std::make_shared<VQWebNavigationController>();
    // Without a root the controller is still made, with an empty stack; the rotation methods below
    // allow for that.
    if (root) n->setViewControllers({root}, false);
    return n;
}

// Finds the bar's picture from the application's "NavigationBar" entry. No entry gives the SDK's
// own picture, an entry that is not text gives none, a text containing ".bundle" is a path below
// the resources, and any other text is looked up as a resource name. An empty result means no
// picture.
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
    // The picture is only decoration: a missing, unreadable or undecodable file leaves the bar
    // plain and does not stop the page from showing.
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
    // The question goes to the controller on top, so for a web page it ends with the application's
    // delegate.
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
    // Cleared first so that nothing done while closing can call the application's delegate with a
    // kit that is being destroyed.
    delegate_.reset();
    closeWindow();
    // closeWindow lets go of the controller only when there was a window. A controller handed to
    // the application can outlive the kit, so it is detached here.
    if (webViewController_) webViewController_->setDelegate({});
}

// Only records the request; the caller then decides whether to open a window, reuse the controller
// or make a new one.
void VQWebViewKit::store(std::string url, std::optional<std::string> title, std::weak_ptr<VQWebViewKitDelegate> delegate) {
    requestUrl_ = std::move(url);
    webTitle_ = std::move(title);
    delegate_ = std::move(delegate);
}

bool VQWebViewKit::isLocalPage() const { return VQIsLocalPageURL(requestUrl_); }

std::shared_ptr<VQWebNavigationController> VQWebViewKit::navigationController() const {
    // Null without a window, so bar hiding has no effect on a controller the application presents
    // itself.
    return window_ ? std::dynamic_pointer_cast<VQWebNavigationController>(window_->rootViewController()) : nullptr;
}

bool VQWebViewKit::open() {
    // Takes down any window still up, even one in the middle of its slide, and with it clears
    // closing_ so that the new window can be closed in its turn.
    closeWindow();
    keywindow_.reset();
    // Has to be read before makeKeyAndVisible below, or the kit's own window would be remembered
    // as the one to give key status back to.
    keywindow_ = platform::ui::Application::shared()->keyWindow();

    // The window starts one screen width to the left: on a 320-wide screen its x is -320, and
    // MoveWindowIntoFrame slides it to 0.
    window_ = Window::make(calcFrameByOrientation(0));
    window_->setWindowLevel(platform::ui::kWindowLevelNormal);
    window_->setBackgroundColor(platform::graphics::Color::whiteColor());  // nothing behind shows through the bar
    window_->makeKeyAndVisible();
    MoveWindowIntoFrame();

    webViewController_ = VQWebViewController::make(requestUrl_, webTitle_, weak_from_this());
    auto navigation = VQWebNavigationController::make(webViewController_);
    auto item = webViewController_->navigationItem();
    item->setTitle(webTitle_.value_or(std::string()));
    // The button is held by the kit through closeItem_, so a strong capture would form a cycle and
    // the kit would never be freed.
    std::weak_ptr<VQWebViewKit> weak = weak_from_this();
    closeItem_ = BarButtonItem::make(
        kCloseTitle,
        [weak](BarButtonItem&) {
            if (auto kit = weak.lock()) kit->onClickClose();
        },
        platform::ui::BarButtonItemStyle::Bordered);
    // What the last page did to the bar does not carry over: its button goes, and a refused hiding
    // may be logged once more.
    pageLeftItem_.reset();
    barHideRefusalTold_ = false;
    showLeftButtons();
    // Set after the title and the buttons are in place, so the bar is complete by the time the
    // page is brought up.
    window_->setRootViewController(navigation);
    // The local page is shown without the bar and closes itself through a page command.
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
    // Without a controller this is the same as opening; with one, the page on show is replaced in
    // place and no window moves.
    if (!webViewController_) {
        open();
        return;
    }
    webViewController_->setWebTitle(webTitle_);
    // Set again because the controller drops its delegate after reporting a close.
    webViewController_->setDelegate(weak_from_this());
    webViewController_->setRequestURLStr(requestUrl_);
    webViewController_->loadReqURL();
}

std::shared_ptr<VQWebViewController> VQWebViewKit::getViewControllerWithUrl(std::string url,
                                                                            std::optional<std::string> title,
                                                                            std::weak_ptr<VQWebViewKitDelegate> delegate) {
    store(std::move(url), std::move(title), std::move(delegate));
    // The earlier controller may still be on the application's screen; detached, its closing is no
    // longer reported as that of the new page.
    if (webViewController_) webViewController_->setDelegate({});
    webViewController_ = VQWebViewController::make(requestUrl_, webTitle_, weak_from_this());
    return webViewController_;
}

// ---------------------------------------------------------------- closing

void VQWebViewKit::doClose() {
    // closing_ lets only the first of several close requests start a slide; closeWindow clears it
    // again.
    if (!window_ || closing_) return;
    closing_ = true;
    MoveWindowOutOfFrame(true);
}

// The same guards as in doClose, but the window is already gone when this returns.
void VQWebViewKit::doCloseWithNotAnimation() {
    if (!window_ || closing_) return;
    closing_ = true;
    MoveWindowOutOfFrame(false);
}

void VQWebViewKit::onClickClose() {
    // The controller's own close reports back to the kit, which normally starts the slide already;
    // the call below then stops at closing_. It is still needed when the controller has no
    // delegate left to report to. The copy `c` keeps the controller alive through the call.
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
    // One width to the left of where the window stands now: x 0 and width 320 give -320.
    const Rect target = calcFrameByOrientation(1);
    if (!animated) {
        window_->setFrame(target);
        closeWindow();
        return;
    }
    // The slide's end closes only the window it moved: a kit reopened meanwhile keeps its new one.
    auto window = window_;
    std::weak_ptr<VQWebViewKit> weak = weak_from_this();
    // Held weakly so that the waiting callback does not prolong the life of a window closed by
    // other means.
    std::weak_ptr<Window> moved = window;
    platform::ui::View::animate(kSlideSeconds, [&] { window->setFrame(target); }, [weak, moved](bool finished) {
        auto kit = weak.lock();
        if (!kit || kit->window_ != moved.lock()) return;
        kit->animationFinished(kMoveOutOfFrame, finished);
    });
}

void VQWebViewKit::animationFinished(const std::string& name, bool finished) {
    // Only a completed outward slide closes the window; the end of the inward one needs no action.
    if (name == kMoveOutOfFrame && finished) closeWindow();
}

// Every way of closing the window ends here, and a repeated call does nothing. It moves the window
// and controller into locals, gives back key status, detaches the page and hides the window, in
// that order.
void VQWebViewKit::closeWindow() {
    if (!window_) return;
    // The fields are cleared before the window goes, so that the close report it causes (the page
    // disappearing) finds the kit idle and starts no second slide-out.
    auto window = std::move(window_);
    window_.reset();
    auto controller = std::move(webViewController_);
    webViewController_.reset();
    windowsArray_.clear();
    // The earlier key window is not owned by the kit and may be gone by now, in which case nobody
    // is made key.
    auto key = keywindow_.lock();
    keywindow_.reset();
    if (key && key != window) key->makeKeyWindow();
    window->setRootViewController(nullptr);
    window->setHidden(true);
    // Cleared last, when the detaching above has already run its reports, so the next open starts
    // with a closable window.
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
    // The list is used up by the return; the next outward shift fills it anew.
    windowsArray_.clear();
}

// Gives a frame moved one width to the left. Mode 0, or having no window yet, starts from the
// screen and serves the slide in; any other mode starts from the window's present frame and serves
// the slide out.
Rect VQWebViewKit::calcFrameByOrientation(int mode) const {
    Rect frame = (mode == 0 || !window_) ? screenBounds() : window_->frame();
    frame.origin.x -= frame.size.width;
    return frame;
}

Rect VQWebViewKit::screenRectOrientationIndependent() const {
    Rect r = screenBounds();
    // The shorter side always becomes the width: 480 by 320 turns into 320 by 480, and an upright
    // screen is left as it is.
    if (r.size.width > r.size.height) std::swap(r.size.width, r.size.height);
    return r;
}

// ---------------------------------------------------------------- bar buttons and page commands

std::shared_ptr<BarButtonItem> VQWebViewKit::createNavigationBarButton(const std::optional<std::string>& title,
                                                                       const std::optional<std::string>& js) {
    // The title comes from the page, so its length is limited; a missing one becomes empty. The
    // style is then chosen from the shortened text.
    const std::string t = VQBarText(title.value_or(std::string()), kMaxBarButtonTitleUnits);
    auto style = platform::ui::BarButtonItemStyle::Bordered;
    // "完成" gets the Done style and "取消" the Plain one below; other titles stay Bordered.
    if (t == "完成") style = platform::ui::BarButtonItemStyle::Done;
    std::weak_ptr<VQWebViewKit> weak = weak_from_this();
    auto button = BarButtonItem::make(
        t,
        [weak](BarButtonItem& pressed) {
            if (auto kit = weak.lock()) kit->onClickBarButton(pressed);
        },
        t == "取消" ? platform::ui::BarButtonItemStyle::Plain : style);
    // Without a script nothing is attached, and onClickBarButton then ignores the press.
    if (js) button->setAttached(kBindingKey, *js);
    return button;
}

std::optional<std::string> VQWebViewKit::bindingJS(const BarButtonItem& button) {
    return button.attached<std::string>(kBindingKey);
}

void VQWebViewKit::onClickBarButton(BarButtonItem& button) {
    auto js = bindingJS(button);
    // A press can come after the controller was let go or before its view was loaded; there is
    // then no page to run the script in.
    if (!js || !webViewController_ || !webViewController_->webview()) return;
    webViewController_->webview()->stringByEvaluatingJavaScriptFromString(*js);
}

void VQWebViewKit::setLeftNavigationBarButton(const std::optional<std::string>& title,
                                              const std::optional<std::string>& js) {
    if (!webViewController_) return;
    // Beside the close button, never in its place: a page cannot keep the user in its window.
    pageLeftItem_ = createNavigationBarButton(title, js);
    // The row is built anew from both items, because its widths depend on the new title.
    showLeftButtons();
}

void VQWebViewKit::showLeftButtons() {
    if (!webViewController_) return;
    auto item = webViewController_->navigationItem();
    // With only the close button there is no need for a row, so the plain item is used. Both items
    // together need a custom view, since the bar's left side is set as one item.
    if (!pageLeftItem_ || !closeItem_) {
        item->setLeftBarButtonItem(closeItem_);
        return;
    }
    item->setLeftBarButtonItem(BarButtonItem::makeWithCustomView(barButtonRow(leftBarButtons())));
}

std::vector<std::shared_ptr<BarButtonItem>> VQWebViewKit::leftBarButtons() const {
    std::vector<std::shared_ptr<BarButtonItem>> out;
    // This order puts the close button leftmost in the row.
    for (const auto& item : {closeItem_, pageLeftItem_})
        if (item) out.push_back(item);
    return out;
}

void VQWebViewKit::setRightNavigationBarButton(const std::optional<std::string>& title,
                                               const std::optional<std::string>& js) {
    if (webViewController_)
        webViewController_->navigationItem()->setRightBarButtonItem(createNavigationBarButton(title, js));
}

void VQWebViewKit::setNavigationTitle(const std::optional<std::string>& title) {
    // Uses the same shortening as the buttons, with the title's own limit; a missing title clears
    // the bar's.
    if (webViewController_)
        webViewController_->navigationItem()->setTitle(VQBarText(title.value_or(std::string()), kMaxBarTitleUnits));
}

void VQWebViewKit::setNavigationBarHidden(const std::optional<std::string>& hidden,
                                          const std::optional<std::string>& animated) {
    // Both arguments are text because they come from a page command, and textBool reads them; a
    // missing one counts as false.
    auto navigation = navigationController();
    if (!navigation) return;
    const bool hide = textBool(hidden);
    // The bar holds the close button: only the SDK's own page, which closes itself, may take it away.
    if (hide && !(webViewController_ && webViewController_->showsLocalPage())) {
        // Logged once for each opened window, so a page that keeps asking cannot fill the log;
        // open() resets the mark.
        if (!std::exchange(barHideRefusalTold_, true))
            platform::Console::log("VQWebViewKit: a web page may not hide the window's bar (its close button); refused");
        return;
    }
    navigation->setNavigationBarHidden(hide, textBool(animated));
}

std::vector<VQWebViewKit::PageCommand> VQWebViewKit::pageCommands() const {
    using Args = std::vector<std::optional<std::string>>;
    // The names are the complete list a page can call, and the number beside each is its parameter
    // count. runCommandURL sizes the argument list from that number, so a function here must not
    // read an index at or beyond it.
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

// Decides whether a command may run, by its length and by how fast commands arrive. The limiter
// also says whether this refusal should be logged, so the log is limited along with the commands.
bool VQWebViewKit::admitPageCommand(const std::string& url, const char* what) {
    const bool tooLong = url.size() > kMaxPageCommandBytes;
    // An address that is too long is refused whatever the present rate.
    const auto verdict = tooLong ? commands_.refuse() : commands_.pass();
    if (verdict.allowed) return true;
    if (!verdict.tell) return false;
    std::string why = tooLong ? "its address is longer than " + std::to_string(kMaxPageCommandBytes) + " bytes"
                              : "the page sends them faster than " +
                                    std::to_string(static_cast<int>(kPageCommandsPerSecond)) + " a second";
    // Accounts for the refusals that were passed over without a line of their own.
    if (verdict.untold > 0) why += "; " + std::to_string(verdict.untold) + " more refused since the last line";
    platform::Console::log(std::string("VQWebViewKit: ") + what + " refused: " + why);
    return false;
}

bool VQWebViewKit::isApplicationLink(const std::string& url) {
    const std::string scheme = schemeText(url);
    // An address without a scheme is left to the page view, as is one with a scheme from
    // isPageScheme.
    return !scheme.empty() && !isPageScheme(scheme);
}

bool VQWebViewKit::runCommandURL(const std::string& url) {
    // The scheme is read from the text itself: a command address need not be a well-formed URL.
    const size_t colon = url.find(':');
    if (colon == std::string::npos) return false;
    // Compared in lower case, so the page may write the scheme in any case; other schemes go back
    // to the caller untouched.
    if (lowered(url.substr(0, colon)) != "vqwebviewkit") return false;
    // Checked before any parsing or copying, so a refused command costs little; it still counts as
    // handled.
    if (!admitPageCommand(url)) return true;

    std::string rest = url.substr(colon + 1);
    if (rest.rfind("//", 0) == 0) rest = rest.substr(2);
    // Everything from the first "?" or "#" is cut off before the split, so arguments containing
    // these characters must be percent-escaped.
    if (const size_t cut = rest.find_first_of("?#"); cut != std::string::npos) rest.resize(cut);
    const size_t slash = rest.find('/');
    std::string name = rest.substr(0, slash);
    // In the address "-" stands for the ":" of the names in pageCommands.
    for (char& c : name)
        if (c == '-') c = ':';
    std::vector<std::string> components;
    if (slash != std::string::npos) {
        size_t start = slash + 1;
        while (start <= rest.size()) {
            const size_t next = rest.find('/', start);
            const std::string piece = rest.substr(start, next == std::string::npos ? std::string::npos : next - start);
            // Empty pieces are skipped, so "a//b" gives two components, and an argument left empty
            // moves the later ones forward.
            if (!piece.empty()) components.push_back(piece);
            if (next == std::string::npos) break;
            start = next + 1;
        }
    }
    // Only the page commands run; any other name a page sends does nothing.
    for (const auto& command : pageCommands()) {
        if (command.name != name) continue;
        // Starts with every argument absent: missing components stay so, and surplus ones are
        // ignored by the loop below.
        std::vector<std::optional<std::string>> args(command.parameters);
        // Unescaped only after the split, so an escaped slash, "%2F", stays inside its argument
        // and does not divide it.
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
    // Without a page view there is no page to set a limit, and the answer is true.
    return !page || page->pageMayOpen(url);
}

// ---------------------------------------------------------------- the controller's reports

void VQWebViewKit::webViewControllerDidCloseWithLastError(VQWebViewController&, const std::optional<Error>& error) {
    auto self = shared_from_this();  // the owner may drop the kit while it hears the report
    // The delegate hears of the close before the window starts to move, so the kit still has its
    // window and controller during the call when the close came from the button.
    if (auto d = delegate_.lock()) d->webViewKitDidFinishedWithError(*this, error);
    // Does nothing when the report was caused by closeWindow itself, because window_ is already
    // empty then.
    doClose();
}

void VQWebViewKit::webViewControllerDidFailLoadWithError(VQWebViewController&, const Error& error) {
    auto d = delegate_.lock();
    if (!d) return;
    // A cancelled load is reported as a content error, an interrupted one is not reported at all,
    // and everything else counts as a network error.
    if (error.domain() == kVQURLErrorDomain && error.code() == -999)
        d->webViewKitDidLoadWithContentError(*this, error);
    else if (error.domain() == kVQWebKitErrorDomain && error.code() == 102)
        return;
    else
        d->webViewKitDidLoadWithNetworkError(*this, error);
}

bool VQWebViewKit::webViewControllerShouldStartLoad(VQWebViewController&, const std::string& url,
                                                    WebViewNavigationType type) {
    // Command addresses end here and are never shown to the application's delegate; returning
    // false keeps the page where it is.
    if (runCommandURL(url)) return false;
    auto d = delegate_.lock();
    // Without a delegate the load is allowed, and the controller still applies its own test for
    // application links.
    return d ? d->webViewKitShouldStartLoad(*this, url, type) : true;
}

bool VQWebViewKit::webViewControllerShouldAutorotateToInterfaceOrientation(VQWebViewController&, int orientation) {
    auto d = delegate_.lock();
    return d ? d->webViewKitShouldAutorotateToInterfaceOrientation(*this, orientation) : true;
}

uint32_t VQWebViewKit::supportedInterfaceOrientationsWithWebVC(VQWebViewController&) {
    auto d = delegate_.lock();
    // Passed on in the kit's name; without a delegate every orientation is supported, which
    // matches the controller's own default.
    return d ? d->supportedInterfaceOrientationsWithWebkit(*this) : kVQAllOrientations;
}

bool VQWebViewKit::shouldAutorotateWithWebVC(VQWebViewController&) {
    auto d = delegate_.lock();
    return d ? d->shouldAutorotateWithWebkit(*this) : true;
}

}  // namespace lumo
