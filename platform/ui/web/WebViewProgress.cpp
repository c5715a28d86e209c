/*
 * Turns a web view's load callbacks into a progress value and a bar drawn as wide as that
 * fraction. Callbacks are forwarded to another delegate while starts are counted against ends. The
 * value derived from those counts goes to the bar view, if it still exists, and to a block.
 */
#include "platform/ui/web/WebViewProgress.h"

#include <algorithm>
#include <cstdio>

namespace platform::ui {

std::shared_ptr<WebViewProgressView> WebViewProgressView::make(const Rect& frame) {
    auto v = View::create<WebViewProgressView>(frame);
    v->bar_ = View::make({0, 0, 0, frame.size.height});
    v->bar_->setBackgroundColor(v->tintColor());
    v->setUserInteractionEnabled(false);
    v->addSubview(v->bar_);
    return v;
}

void WebViewProgressView::setProgress(double progress, bool animated) {
    progress_ = std::clamp(progress, 0.0, 1.0);
    if (animated) View::animate(0.1, [this] { layoutSubviews(); });
    else layoutSubviews();
}

void WebViewProgressView::layoutSubviews() {
    // The width derives from progress_ at each layout, so a resize keeps the fraction.
    if (bar_) bar_->setFrame({0, 0, bounds().size.width * progress_, bounds().size.height});
    View::layoutSubviews();
}

std::vector<std::string> WebViewProgressView::dumpAttributes() const {
    auto out = View::dumpAttributes();
    char buf[32];
    std::snprintf(buf, sizeof buf, "progress=%g", progress_);
    out.push_back(buf);
    return out;
}

bool WebViewProgress::shouldStartLoad(WebView& view, const std::string& url, WebViewNavigationType type) {
    auto d = forwardDelegate();
    return d ? d->shouldStartLoad(view, url, type) : true;
}

void WebViewProgress::didStartLoad(WebView& view) {
    if (started_ == finished_) {
        // A new page load: start from the beginning.
        started_ = finished_ = 0;
        // Cleared directly because setProgress drops lower values: after a finished 1.0, the 0.1
        // below would be ignored.
        progress_ = 0;
        setProgress(0.1);
    }
    ++started_;
    if (auto d = forwardDelegate()) d->didStartLoad(view);
}

void WebViewProgress::didFinishLoad(WebView& view) {
    // Forwarded before counting, so a load begun inside this callback raises started_ first and
    // delays completion.
    if (auto d = forwardDelegate()) d->didFinishLoad(view);
    loadEnded();
}

void WebViewProgress::didFailLoad(WebView& view, const std::string& error) {
    if (auto d = forwardDelegate()) d->didFailLoad(view, error);
    loadEnded();
}

void WebViewProgress::loadEnded() {
    // A page that stops after loading reports a failure without a new start; that end is not
    // counted.
    if (finished_ >= started_) return;
    ++finished_;
    if (finished_ == started_) {
        setProgress(1.0);
        if (completion_) completion_();
    } else {
        // One of two loads ended gives 0.1 + 0.8 * 1 / 2 = 0.5.
        setProgress(0.1 + 0.8 * finished_ / started_);
    }
}

void WebViewProgress::setProgress(double p) {
    if (p < progress_) return;
    progress_ = p;
    if (auto v = progressView_.lock()) v->setProgress(p, true);
    if (progressBlock_) progressBlock_(p);
}

}  // namespace platform::ui
