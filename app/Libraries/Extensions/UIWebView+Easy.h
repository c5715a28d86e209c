// UIWebView(Easy): a loading-progress bar for a web view, the page title, and the user agent.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/web/WebView.h"
#include "platform/ui/web/WebViewProgress.h"

namespace quendle {

// Attaches a 2.5-point progress bar at `offset` (once; flexible width and bottom margin) and a new
// estimator (replacing an earlier one) that forwards to `delegate` and becomes the web view's
// delegate.
void addProgressUpdatingHandler(const std::shared_ptr<platform::ui::WebView>& webView,
                                std::function<void(double)> progress, std::function<void()> completion = nullptr,
                                const std::shared_ptr<platform::ui::WebViewDelegate>& delegate = nullptr,
                                platform::ui::Point offset = {});
// Removes the bar, clears the web view's delegate and the estimator's forward delegate, forgets
// the estimator.
void removeProgressUpdatingObserver(platform::ui::WebView& webView);
std::shared_ptr<platform::ui::WebViewProgressView> progressView(const platform::ui::WebView& webView);
std::shared_ptr<platform::ui::WebViewProgress> webViewProgress(const platform::ui::WebView& webView);
bool showsProgress(const platform::ui::WebView& webView);
void setShowsProgress(platform::ui::WebView& webView, bool on);
// The result of "document.title" in the page.
std::string title(platform::ui::WebView& webView);

// The web engine's user agent, read by evaluating "navigator.userAgent" in an off-screen web view.
std::string userAgent();

}  // namespace quendle
