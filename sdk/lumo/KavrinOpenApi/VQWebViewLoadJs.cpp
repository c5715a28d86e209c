/*
 * Writes a token into the local storage of the site at `staticBase`, by loading that site's root
 * page in a zero-sized web view and running a script there. loadJS checks and keeps the values and
 * starts the load; didFinishLoad runs the script if the page has the site's origin. Finish and
 * failure both drop the view. One shared instance is the view's delegate, and a later accepted
 * loadJS replaces a view still loading.
 */
#include "sdk/lumo/KavrinOpenApi/VQWebViewLoadJs.h"

#include <cstdio>
#include <utility>

#include "platform/console/Console.h"
#include "platform/net/Url.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/text/Unicode.h"
#include "platform/ui/Application.h"
#include "platform/ui/ViewControllerBase.h"
#include "platform/ui/Window.h"
#include "platform/ui/web/PageStorage.h"
#include "sdk/lumo/KavrinOpenApi/LumoSettings.h"
#include "sdk/lumo/KavrinOpenApi/VQWebViewKit.h"

namespace lumo {

namespace {
std::shared_ptr<VQWebViewLoadJs> gInstance;
}

// Created on first use, and anew after clear(). The check takes no lock, so calls must not race.
std::shared_ptr<VQWebViewLoadJs> VQWebViewLoadJs::getInstance() {
    if (!gInstance) gInstance = std::shared_ptr<VQWebViewLoadJs>(new VQWebViewLoadJs());
    return gInstance;
}

// Drops only this reference: a caller still holding the instance keeps it and its running load
// alive.
void VQWebViewLoadJs::clear() { gInstance.reset(); }

VQWebViewLoadJs::~VQWebViewLoadJs() {
    if (webView_) {
        webView_->setDelegate(nullptr);
        webView_->removeFromSuperview();
    }
}

// Empty when `staticBase` does not parse.
std::string VQWebViewLoadJs::pageHost() {
    auto url = platform::Url::parse(LumoSettings::current().staticBase);
    return url ? url->host() : std::string();
}

// Returns `text` as a double-quoted script literal, quotes included: the two characters "< become
// \"\x3c between the outer quotes. Other bytes from 0x80 up pass unchanged.
std::string VQWebViewLoadJs::scriptLiteral(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative without the cast and be taken
        // for control characters below.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // U+2028 and U+2029 (E2 80 A8/A9) end a line inside older script literals.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // Skips two bytes; the loop's own step passes the third.
            i += 2;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\'': out += "\\'"; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '<': out += "\\x3c"; break;  // no "</script>" or "<!--" can form
            case '>': out += "\\x3e"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
                    out += buffer;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// The value is stored percent-encoded, so a reader must decode it; the key is not. If setting the
// domain throws, setItem is skipped and the catch hides it.
std::string VQWebViewLoadJs::storageScript(const std::string& host, const std::string& storageKey,
                                           const std::string& value) {
    return "if (window.localStorage) { try { document.domain = " + scriptLiteral(host) +
           "; window.localStorage.setItem(" + scriptLiteral(storageKey) + ", encodeURIComponent(" +
           scriptLiteral(value) + ")); } catch (e) {} }";
}

void VQWebViewLoadJs::loadJS(const Text& appId, const Text& openId, const Text& token) {
    // A missing value, or invalid UTF-8 below, returns before any field changes, so an earlier
    // load goes on with its own values.
    if (!appId || !openId || !token) return;
    for (const auto& [value, name] : {std::pair{&*appId, "app id"}, {&*openId, "open id"}, {&*token, "token"}}) {
        if (platform::isValidUTF8(*value)) continue;
        platform::Console::log(std::string("VQWebViewLoadJs: the ") + name +
                               " is not valid UTF-8; the token is not stored");
        return;
    }
    key_ = token;
    openId_ = openId;
    appId_ = appId;
    linkRefusalTold_ = false;
    // Must come before the new view is made, or it would drop that one.
    dropWebView(nullptr);
    webView_ = platform::ui::WebView::make(platform::graphics::Rect{0, 0, 0, 0});
    webView_->setDelegate(shared_from_this());
    webView_->loadRequest(LumoSettings::current().staticBase + "/");
    // Without a key window or root view the load still starts, only unattached.
    if (auto window = platform::ui::Application::shared()->keyWindow())
        if (auto root = window->rootViewController())
            if (auto view = root->rootView()) view->addSubview(webView_);
}

bool VQWebViewLoadJs::shouldStartLoad(platform::ui::WebView&, const std::string& url,
                                      platform::ui::WebViewNavigationType) {
    if (!VQWebViewKit::isApplicationLink(url)) return true;
    // Told once per accepted loadJS, which resets the flag.
    if (!std::exchange(linkRefusalTold_, true))
        platform::Console::log("VQWebViewLoadJs: the storage page's link into another application is refused");
    return false;
}

void VQWebViewLoadJs::didFinishLoad(platform::ui::WebView& view) {
    // Only the site's own page holds the site's storage: the blank document a load starts from has
    // none, and a page the root redirected to belongs to another origin.
    const auto origin = platform::ui::web::originOf(view.currentURL());
    // Open id "42" and app id "7" give the storage key "42_7".
    if (origin && origin == platform::ui::web::originOf(LumoSettings::current().staticBase) && key_ && openId_ && appId_)
        view.stringByEvaluatingJavaScriptFromString(storageScript(pageHost(), *openId_ + "_" + *appId_, *key_));
    dropWebView(&view);
}

void VQWebViewLoadJs::didFailLoad(platform::ui::WebView& view, const std::string&) { dropWebView(&view); }

// `reporter` may be the very view moved into the block, so using it at the end relies on the
// release being deferred.
void VQWebViewLoadJs::dropWebView(platform::ui::WebView* reporter) {
    if (webView_) {
        webView_->removeFromSuperview();
        webView_->setDelegate(nullptr);
        // Released on the next turn: the view may be the one reporting right now.
        platform::DispatchQueue::main()->async([view = std::move(webView_)] {});
        webView_.reset();
    }
    if (reporter) reporter->setDelegate(nullptr);
}

}  // namespace lumo
