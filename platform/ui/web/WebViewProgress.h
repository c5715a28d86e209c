// A loading-progress estimator for a web view, and the thin bar that shows it.
//
// The estimator stands in as the web view's delegate and forwards every delegate call to the
// delegate it is given (held weakly). It estimates progress from what it sees: 0.1 when a load
// starts, then 0.1 + 0.8 * (finished / started) as loads finish while others still run, 1.0 when
// none is left; progress never goes back within one page load. Each new value moves the attached
// progress view (animated) and then goes to the progress callable; reaching 1.0 calls the
// completion callable, and a later load starts again from 0.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/View.h"
#include "platform/ui/web/WebView.h"

namespace platform::ui {

class WebViewProgressView : public View {
public:
    static std::shared_ptr<WebViewProgressView> make(const Rect& frame);
    double progress() const { return progress_; }
    // The bar's fill grows to `progress` of the width (0.1 s when animated).
    void setProgress(double progress, bool animated);
    std::shared_ptr<View> bar() const { return bar_; }
    std::vector<std::string> dumpAttributes() const override;
    void layoutSubviews() override;
    explicit WebViewProgressView(const Rect& frame) : View(frame) {}

private:
    double progress_ = 0;
    std::shared_ptr<View> bar_;
};

class WebViewProgress : public WebViewDelegate, public Object {
public:
    using ProgressBlock = std::function<void(double progress)>;
    static std::shared_ptr<WebViewProgress> make() { return std::make_shared<WebViewProgress>(); }

    void setForwardDelegate(const std::shared_ptr<WebViewDelegate>& d) { forward_ = d; }
    std::shared_ptr<WebViewDelegate> forwardDelegate() const { return forward_.lock(); }
    void setProgressBlock(ProgressBlock block) { progressBlock_ = std::move(block); }
    void setCompletion(std::function<void()> block) { completion_ = std::move(block); }
    void setProgressView(const std::shared_ptr<WebViewProgressView>& v) { progressView_ = v; }
    void setWebView(const std::shared_ptr<WebView>& v) { webView_ = v; }
    double progress() const { return progress_; }

    bool shouldStartLoad(WebView& view, const std::string& url, WebViewNavigationType type) override;
    void didStartLoad(WebView& view) override;
    void didFinishLoad(WebView& view) override;
    void didFailLoad(WebView& view, const std::string& error) override;

private:
    void loadEnded();
    void setProgress(double p);
    std::weak_ptr<WebViewDelegate> forward_;
    std::weak_ptr<WebViewProgressView> progressView_;
    std::weak_ptr<WebView> webView_;
    ProgressBlock progressBlock_;
    std::function<void()> completion_;
    double progress_ = 0;
    int started_ = 0, finished_ = 0;
};

}  // namespace platform::ui
