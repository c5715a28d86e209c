// VQWebViewLoadJs: leaves the signed-in user's encrypted token in the local storage of the social
// space's static site, where the SDK's local page and the web share pages read it. It loads the
// site's root page in an invisible (zero-sized) web view and, when that page has loaded and is still
// of the site's origin (a redirect elsewhere stores nothing), runs a short script in it that stores
// the token under "<open id>_<app id>". The site's address (scheme included, so a build can keep
// the token off plain HTTP) is the static-base setting.
//
// The storage key and the token enter the script as string literals escaped so that no character
// of them can end the literal or the script. A value that is not valid UTF-8 cannot be a page's
// text: such an injection is refused with a console line that names the value, never its text.
// The page shows to no one, so no user asked for a link into another application that it opens:
// such links are refused (one console line per injection).
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/web/WebView.h"

namespace lumo {

class VQWebViewLoadJs : public platform::ui::WebViewDelegate, public std::enable_shared_from_this<VQWebViewLoadJs> {
public:
    using Text = std::optional<std::string>;
    static std::shared_ptr<VQWebViewLoadJs> getInstance();
    static void clear();
    ~VQWebViewLoadJs() override;

    // Starts a new injection (abandoning a running one); nothing when any of the three is absent,
    // nothing but a console line when one is not valid UTF-8.
    void loadJS(const Text& appId, const Text& openId, const Text& token);

    // The script that stores `value` (URI-component encoded by the page) under `storageKey`.
    static std::string storageScript(const std::string& pageHost, const std::string& storageKey,
                                     const std::string& value);
    // `text` as a double-quoted script string literal that nothing inside can end: quotes,
    // backslashes, control characters, the line separators U+2028/U+2029 and "<" are escaped.
    static std::string scriptLiteral(const std::string& text);
    // The host of the static site (the page host the script names).
    static std::string pageHost();

    bool shouldStartLoad(platform::ui::WebView&, const std::string& url, platform::ui::WebViewNavigationType) override;
    void didFinishLoad(platform::ui::WebView&) override;
    void didFailLoad(platform::ui::WebView&, const std::string&) override;

    const Text& key() const { return key_; }
    const Text& openId() const { return openId_; }
    const Text& appId() const { return appId_; }
    const std::shared_ptr<platform::ui::WebView>& webView() const { return webView_; }

private:
    VQWebViewLoadJs() = default;
    void dropWebView(platform::ui::WebView* reporter);
    Text key_, openId_, appId_;
    std::shared_ptr<platform::ui::WebView> webView_;
    bool linkRefusalTold_ = false;
};

}  // namespace lumo
