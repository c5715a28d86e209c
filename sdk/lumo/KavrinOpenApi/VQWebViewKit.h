// VQWebViewKit: the SDK's own web window. It slides in from the left over the application (0.3 s),
// holds a navigation controller (VQWebNavigationController) whose root VQWebViewController shows
// the page in a web view, and slides out again when closed. The page drives the kit by navigating
// to addresses of the command scheme "VQWebViewKit" ("VQWebViewKit://setNavigationTitle-/Title"):
// the host names one of the seven page commands ("-" standing for ":"), the path components are
// its text arguments; such a navigation is always refused. Bar buttons the page installs run their
// bound script in the page.
//
// What a page sends the window is bounded, and the close button always shows: a command address
// longer than kMaxPageCommandBytes, or past kPageCommandBurst at once and kPageCommandsPerSecond
// after, is refused (told on the console a line now and then); a bar title keeps at most
// kMaxBarTitleUnits and a page's button title kMaxBarButtonTitleUnits (UTF-16 units, "…" where
// cut); a page's left button goes beside 关闭, not in its place; only the SDK's own page may hide
// the bar. The controller opens a page's link into another application (a scheme no page has)
// itself, through the application's page link gate (one per user action, else one each few
// seconds), and a closed controller's page goes nowhere more. A page that failed, or that the page
// view ended, leaves a notice in the window saying so.
//
// The owner hears what became of the page through VQWebViewKitDelegate: one
// `webViewKitDidFinishedWithError` per page however it ended (close button, page command, owner's
// doClose, a new open), load failures sorted into cancelled loads and network errors, and every
// load that is not a command, to allow or refuse.
//
// The window does not hold the kit: whoever creates a kit keeps it while its window shows. Main
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Error.h"
#include "platform/core/RateGate.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/web/WebView.h"

namespace platform::ui {
class Window;
class ActivityIndicatorView;
class BarButtonItem;
class Label;
}  // namespace platform::ui

namespace lumo {

using platform::ui::WebViewNavigationType;

// Every orientation: portrait, upside down, landscape left and right.
inline constexpr uint32_t kVQAllOrientations = 30;

// Load errors as the kit reports them: the platform's URL domain for failed loads (-999 for a load
// that was cancelled) and the page engine's domain for interrupted frame loads (102).
inline constexpr const char* kVQURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* kVQWebKitErrorDomain = "WebKitErrorDomain";
// The page view's failure text for a page it ended (one that kept it busy past its share).
inline constexpr const char* kVQPageEndedFailure = "the page stopped";
// The error for a page view's failure text.
platform::Error VQWebLoadError(const std::string& failure);
// The notice a window shows for a failed load: "网页已停止运行" for a page the page view ended,
// "网页加载失败" for any other failure; nothing for a cancelled or interrupted load (another load
// took its place).
std::optional<std::string> VQLoadFailureNotice(const platform::Error& error);
// `text` as a bar shows it: at most `units` UTF-16 units, the last of them "…" where it was cut
// (a character of two units is never split); bytes that are not UTF-8 become U+FFFD.
std::string VQBarText(const std::string& text, size_t units);

class VQWebViewController;
class VQWebViewKit;

class VQWebViewControllerDelegate {
public:
    virtual ~VQWebViewControllerDelegate() = default;
    virtual void webViewControllerDidCloseWithLastError(VQWebViewController&, const std::optional<platform::Error>&) {}
    virtual void webViewControllerDidFailLoadWithError(VQWebViewController&, const platform::Error&) {}
    virtual bool webViewControllerShouldStartLoad(VQWebViewController&, const std::string& /*url*/,
                                                  WebViewNavigationType) {
        return true;
    }
    virtual bool webViewControllerShouldAutorotateToInterfaceOrientation(VQWebViewController&, int) { return true; }
    virtual uint32_t supportedInterfaceOrientationsWithWebVC(VQWebViewController&) { return kVQAllOrientations; }
    virtual bool shouldAutorotateWithWebVC(VQWebViewController&) { return true; }
};

// Members a delegate leaves alone answer as a delegate without them would: YES, and every
// orientation.
class VQWebViewKitDelegate {
public:
    virtual ~VQWebViewKitDelegate() = default;
    virtual void webViewKitDidFinishedWithError(VQWebViewKit&, const std::optional<platform::Error>&) {}
    virtual void webViewKitDidLoadWithContentError(VQWebViewKit&, const platform::Error&) {}
    virtual void webViewKitDidLoadWithNetworkError(VQWebViewKit&, const platform::Error&) {}
    virtual bool webViewKitShouldStartLoad(VQWebViewKit&, const std::string& /*url*/, WebViewNavigationType) {
        return true;
    }
    virtual bool webViewKitShouldAutorotateToInterfaceOrientation(VQWebViewKit&, int) { return true; }
    virtual uint32_t supportedInterfaceOrientationsWithWebkit(VQWebViewKit&) { return kVQAllOrientations; }
    virtual bool shouldAutorotateWithWebkit(VQWebViewKit&) { return true; }
};

class VQWebViewController : public platform::ui::ViewController, public platform::ui::WebViewDelegate {
public:
    static std::shared_ptr<VQWebViewController> make(std::string url, std::optional<std::string> title,
                                                     std::weak_ptr<VQWebViewControllerDelegate> delegate);

    void viewDidLoad() override;
    void viewDidDisappear(bool animated) override;
    // Loads `requestURLStr` (nothing before the view is loaded).
    void loadReqURL();
    void stopLoad();
    // Marks the controller finished and reports its close once (the delegate is dropped after).
    void doClose();

    bool shouldAutorotate() const override;
    unsigned supportedInterfaceOrientations() const override;
    bool shouldAutorotateToInterfaceOrientation(int orientation);

    // The page view's callbacks.
    bool shouldStartLoad(platform::ui::WebView&, const std::string& url, WebViewNavigationType type) override;
    void didStartLoad(platform::ui::WebView&) override;
    void didFinishLoad(platform::ui::WebView&) override;
    void didFailLoad(platform::ui::WebView&, const std::string& failure) override;
    // A load failure as an error (what didFailLoad reports, reachable for errors of any domain).
    void webViewDidFailLoadWithError(const platform::Error& error);

    bool finished() const { return finished_; }
    const std::shared_ptr<platform::ui::WebView>& webview() const { return webview_; }
    // The notice over the page after a failed load (hidden while none failed).
    const std::shared_ptr<platform::ui::Label>& failureNotice() const { return notice_; }
    // Whether the page in place is the SDK's own page, as loadReqURL put it there (no load started
    // since).
    bool showsLocalPage() const { return localShown_; }
    const std::shared_ptr<platform::ui::ActivityIndicatorView>& activityIndicatorView() const { return indicator_; }
    const std::optional<std::string>& webTitle() const { return webTitle_; }
    void setWebTitle(std::optional<std::string> title) { webTitle_ = std::move(title); }
    const std::string& requestURLStr() const { return requestURLStr_; }
    void setRequestURLStr(std::string url) { requestURLStr_ = std::move(url); }
    const std::optional<platform::Error>& error() const { return error_; }
    std::shared_ptr<VQWebViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VQWebViewControllerDelegate> d) { delegate_ = std::move(d); }

private:
    bool finished_ = false;
    std::shared_ptr<platform::ui::WebView> webview_;
    std::shared_ptr<platform::ui::ActivityIndicatorView> indicator_;
    std::shared_ptr<platform::ui::Label> notice_;
    std::optional<std::string> webTitle_;
    std::string requestURLStr_;
    std::optional<platform::Error> error_;
    std::weak_ptr<VQWebViewControllerDelegate> delegate_;
    bool localPending_ = false, localShown_ = false;
    void reportClose();
};

class VQWebNavigationController : public platform::ui::NavigationController {
public:
    static std::shared_ptr<VQWebNavigationController> make(const std::shared_ptr<platform::ui::ViewController>& root);
    void viewDidLoad() override;
    bool shouldAutorotate() const override;
    unsigned supportedInterfaceOrientations() const override;
    // The bar picture's file chosen from the application's "kavrinSDKResource" entry (empty: none).
    static std::string navigationBarImagePath();
};

class VQWebViewKit : public VQWebViewControllerDelegate, public std::enable_shared_from_this<VQWebViewKit> {
public:
    static constexpr const char* kCommandScheme = "VQWebViewKit";
    static constexpr const char* kCloseTitle = "关闭";
    static constexpr double kSlideSeconds = 0.3;
    static constexpr size_t kMaxPageCommandBytes = 8192;
    static constexpr unsigned kPageCommandBurst = 20;
    static constexpr double kPageCommandsPerSecond = 10;
    static constexpr size_t kMaxBarTitleUnits = 64;
    static constexpr size_t kMaxBarButtonTitleUnits = 10;

    static std::shared_ptr<VQWebViewKit> initWithUrl(std::string url, std::optional<std::string> title,
                                                     std::weak_ptr<VQWebViewKitDelegate> delegate);
    static std::shared_ptr<VQWebViewKit> init();
    virtual ~VQWebViewKit();

    bool open();
    void openWithUrl(std::string url, std::optional<std::string> title, std::weak_ptr<VQWebViewKitDelegate> delegate);
    void loadReqURL(std::string url, std::optional<std::string> title, std::weak_ptr<VQWebViewKitDelegate> delegate);
    std::shared_ptr<VQWebViewController> getViewControllerWithUrl(std::string url, std::optional<std::string> title,
                                                                  std::weak_ptr<VQWebViewKitDelegate> delegate);

    // ---- the page's commands (and the owner's)
    void doClose();
    void doCloseWithNotAnimation();
    void onClickClose();
    void setLeftNavigationBarButton(const std::optional<std::string>& title, const std::optional<std::string>& js);
    void setRightNavigationBarButton(const std::optional<std::string>& title, const std::optional<std::string>& js);
    void setNavigationTitle(const std::optional<std::string>& title);
    void setNavigationBarHidden(const std::optional<std::string>& hidden, const std::optional<std::string>& animated);

    std::shared_ptr<platform::ui::BarButtonItem> createNavigationBarButton(const std::optional<std::string>& title,
                                                                           const std::optional<std::string>& js);
    void onClickBarButton(platform::ui::BarButtonItem& button);
    // The script bound to a button made by createNavigationBarButton.
    static std::optional<std::string> bindingJS(const platform::ui::BarButtonItem& button);
    // The bar's left buttons as they show: 关闭, then the page's own when it set one.
    std::vector<std::shared_ptr<platform::ui::BarButtonItem>> leftBarButtons() const;

    // Mode 0: the screen one width to the left; otherwise the kit window's frame one width further left.
    platform::graphics::Rect calcFrameByOrientation(int mode) const;
    platform::graphics::Rect screenRectOrientationIndependent() const;
    void MoveWindowIntoFrame();
    void MoveWindowOutOfFrame(bool animated);
    void animationFinished(const std::string& name, bool finished);
    void closeWindow();
    void MoveOtherWindowOutOfFrame();
    void MoveOhterWindowIntoFrame(bool animated);

    // A page command: the host (with "-" for ":") names the operation, the path components are its
    // arguments. Returns whether `url` was a command address (its load is then refused).
    bool runCommandURL(const std::string& url);
    // Whether a command the page sent may run: the kit's page commands, and an owner's own commands
    // (a bridge) that the page sends by navigating. Refused when its address is longer than
    // kMaxPageCommandBytes or when the page sends them faster than the kit's rate; a refusal is
    // told on the console a line now and then (`what` names the kind).
    bool admitPageCommand(const std::string& url, const char* what = "page command");
    // Whether `url` leaves the pages for another application (its scheme is not a page's: http,
    // https, file, data, about, javascript).
    static bool isApplicationLink(const std::string& url);
    // Whether the page showing may have `url` loaded on its word: a page the kit loads because
    // the page asked for it passes the page view's rule for the page's own navigations (a web
    // page reaches no local file).
    bool pageMayOpen(const std::string& url) const;

    // ---- VQWebViewControllerDelegate
    void webViewControllerDidCloseWithLastError(VQWebViewController&, const std::optional<platform::Error>&) override;
    void webViewControllerDidFailLoadWithError(VQWebViewController&, const platform::Error&) override;
    bool webViewControllerShouldStartLoad(VQWebViewController&, const std::string& url, WebViewNavigationType) override;
    bool webViewControllerShouldAutorotateToInterfaceOrientation(VQWebViewController&, int) override;
    uint32_t supportedInterfaceOrientationsWithWebVC(VQWebViewController&) override;
    bool shouldAutorotateWithWebVC(VQWebViewController&) override;

    // ---- fields
    const std::shared_ptr<VQWebViewController>& webViewController() const { return webViewController_; }
    bool closing() const { return closing_; }
    const std::string& requestUrl() const { return requestUrl_; }
    const std::optional<std::string>& webTitle() const { return webTitle_; }
    std::shared_ptr<VQWebViewKitDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VQWebViewKitDelegate> d) { delegate_ = std::move(d); }
    const std::shared_ptr<platform::ui::Window>& window() const { return window_; }
    const std::vector<std::shared_ptr<platform::ui::Window>>& windowsArray() const { return windowsArray_; }
    std::shared_ptr<platform::ui::Window> keywindow() const { return keywindow_.lock(); }
    std::shared_ptr<VQWebNavigationController> navigationController() const;

protected:
    VQWebViewKit() = default;
    // A page command the kit runs: its name as the host spells it (":" for "-") and how many text
    // arguments it takes. Kits derived from this one add theirs.
    struct PageCommand {
        std::string name;
        size_t parameters;
        std::function<void(VQWebViewKit&, const std::vector<std::optional<std::string>>&)> run;
    };
    virtual std::vector<PageCommand> pageCommands() const;

private:
    void store(std::string url, std::optional<std::string> title, std::weak_ptr<VQWebViewKitDelegate> delegate);
    bool isLocalPage() const;
    void showLeftButtons();

    std::shared_ptr<VQWebViewController> webViewController_;
    bool closing_ = false;
    std::string requestUrl_;
    std::optional<std::string> webTitle_;
    std::weak_ptr<VQWebViewKitDelegate> delegate_;
    std::shared_ptr<platform::ui::Window> window_;
    std::vector<std::shared_ptr<platform::ui::Window>> windowsArray_;
    // Weak: the application's window may go while the kit's shows; it is then not made key again.
    std::weak_ptr<platform::ui::Window> keywindow_;
    std::shared_ptr<platform::ui::BarButtonItem> closeItem_, pageLeftItem_;
    bool barHideRefusalTold_ = false;  // once a window
    platform::RateGate commands_{1.0 / kPageCommandsPerSecond, kPageCommandBurst, 2.0};
};

// The SDK's own page: "local.html" in the SDK's resource bundle inside the application's main
// bundle (empty without a main bundle).
std::string VQLocalPagePath();
// True when `url` is the SDK's own page, "file://localhost" followed by exactly VQLocalPagePath()
// (a query may follow): shown from its file with the static host as base (where the stored token
// lives) and without a navigation bar. A file of that name anywhere else is an ordinary file page.
bool VQIsLocalPageURL(const std::string& url);

}  // namespace lumo
