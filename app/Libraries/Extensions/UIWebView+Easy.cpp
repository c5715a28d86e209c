/*
 * Puts a loading progress bar on a web view and offers short script queries for its title and user
 * agent. The bar and the estimator that drives it live in attachment slots on the web view. While
 * installed, the estimator is the web view's delegate, and the caller's own delegate is given to
 * it for forwarding.
 */
#include "app/Libraries/Extensions/UIWebView+Easy.h"

namespace quendle {

using namespace platform::ui;

namespace {
constexpr const char* kProgressView = "progressView";
constexpr const char* kEstimator = "webViewProgress";
constexpr const char* kShowsProgress = "showsProgress";
}  // namespace

std::shared_ptr<WebViewProgressView> progressView(const WebView& v) {
    auto p = v.attached<std::shared_ptr<WebViewProgressView>>(kProgressView);
    return p ? *p : nullptr;
}

std::shared_ptr<WebViewProgress> webViewProgress(const WebView& v) {
    auto p = v.attached<std::shared_ptr<WebViewProgress>>(kEstimator);
    return p ? *p : nullptr;
}

void addProgressUpdatingHandler(const std::shared_ptr<WebView>& webView, std::function<void(double)> progress,
                                std::function<void()> completion, const std::shared_ptr<WebViewDelegate>& delegate,
                                Point offset) {
    auto bar = progressView(*webView);
    // A second call keeps the existing bar, so its `offset` has no effect; the estimator, handlers
    // and delegate are replaced.
    if (!bar) {
        bar = WebViewProgressView::make({offset.x, offset.y, webView->bounds().size.width, 2.5});
        bar->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleBottomMargin);
        webView->setAttached(kProgressView, bar);
        webView->addSubview(bar);
    }
    auto estimator = WebViewProgress::make();
    estimator->setProgressBlock(std::move(progress));
    estimator->setCompletion(std::move(completion));
    estimator->setForwardDelegate(delegate);
    estimator->setProgressView(bar);
    estimator->setWebView(webView);
    // The slot holds a strong reference to the estimator, and webViewProgress finds it there for
    // removal.
    webView->setAttached(kEstimator, estimator);
    webView->setDelegate(estimator);
}

void removeProgressUpdatingObserver(WebView& webView) {
    if (auto bar = progressView(webView)) bar->removeFromSuperview();
    webView.removeAttached(kProgressView);
    webView.setDelegate(nullptr);
    // The estimator is looked up before its slot is cleared, and its link to the caller's delegate
    // is cut in case something else still holds it.
    if (auto estimator = webViewProgress(webView)) estimator->setForwardDelegate(nullptr);
    webView.removeAttached(kEstimator);
}

bool showsProgress(const WebView& v) {
    auto n = v.attachedValue(kShowsProgress).asDouble();
    return n && *n != 0;
}

void setShowsProgress(WebView& v, bool on) { v.setAttached(kShowsProgress, platform::Value(on)); }

std::string title(WebView& webView) { return webView.stringByEvaluatingJavaScriptFromString("document.title"); }

// Makes a temporary web view for the query, so no page or existing view is needed.
std::string userAgent() { return WebView::make({})->stringByEvaluatingJavaScriptFromString("navigator.userAgent"); }

}  // namespace quendle
