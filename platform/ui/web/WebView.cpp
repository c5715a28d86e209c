#include "platform/ui/web/WebView.h"

#include <fstream>
#include <sstream>

#include "platform/runtime/DispatchQueue.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/web/PageReader.h"

namespace platform::ui {

namespace {

std::map<std::string, ScriptedPage>& scripted() {
    static std::map<std::string, ScriptedPage> pages;
    return pages;
}

// The path of a "file:" link ("file:///a/b" and "file:/a/b"); percent escapes are kept as they are.
std::string filePath(const std::string& url) {
    std::string rest = url.substr(5);
    if (rest.rfind("//", 0) == 0) {
        auto slash = rest.find('/', 2);
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    return rest;
}

}  // namespace

std::shared_ptr<WebView> WebView::make(const Rect& frame) { return View::create<WebView>(frame); }

void WebView::scriptPage(const std::string& url, ScriptedPage page) { scripted()[url] = std::move(page); }

void WebView::resetScriptedPages() { scripted().clear(); }

std::string WebView::userAgent() {
    if (auto ua = UserDefaults::standardUserDefaults()->stringForKey(kUserAgentDefaultsKey); ua && !ua->empty())
        return *ua;
    return kDefaultUserAgent;
}

void WebView::loadRequest(const std::string& url) { startLoad(url, WebViewNavigationType::Other, std::nullopt); }

void WebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
    startLoad(baseURL.empty() ? "about:blank" : baseURL, WebViewNavigationType::Other, html);
}

void WebView::reload() {
    if (!url_.empty()) startLoad(url_, WebViewNavigationType::Reload, std::nullopt);
}

void WebView::stopLoading() {
    if (pending_ == 0) return;
    ++generation_;
    pending_ = 0;
    for (auto& r : loads_)
        if (r.outcome == Outcome::Loading) r.outcome = Outcome::Stopped;
}

void WebView::startLoad(const std::string& url, WebViewNavigationType type, std::optional<std::string> html) {
    auto d = delegate();
    if (d && !d->shouldStartLoad(*this, url, type)) {
        loads_.push_back({url, type, Outcome::Refused, {}});
        return;
    }
    std::string scheme = web::schemeOf(url);
    std::optional<std::string> body;
    std::string error;
    std::vector<std::string> navigations;
    if (html) {
        body = std::move(html);
    } else if (auto it = scripted().find(url); it != scripted().end()) {
        body = it->second.body;
        navigations = it->second.navigations;
    } else if (scheme == "about") {
        body = std::string();
    } else if (scheme == "data") {
        if (auto data = web::decodeDataURL(url)) body = std::move(data->data);
        else error = "malformed data link";
    } else if (scheme == "file") {
        std::ifstream in(filePath(url), std::ios::binary);
        if (in) {
            std::ostringstream s;
            s << in.rdbuf();
            body = s.str().substr(0, web::kMaxPageBytes);
        } else {
            error = "no such file";
        }
    } else if (scheme == "http" || scheme == "https") {
        error = "could not connect to the server";
    } else {
        // Not a page: the application's link registry decides who opens it.
        bool opened = Application::shared()->openURL(url);
        loads_.push_back({url, type, opened ? Outcome::HandedToApplication : Outcome::NotOpenable, {}});
        return;
    }
    size_t record = loads_.size();
    loads_.push_back({url, type, Outcome::Loading, {}});
    ++pending_;
    if (d) d->didStartLoad(*this);
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    uint64_t generation = generation_;
    DispatchQueue::main()->async([weak, record, url, body = std::move(body), error = std::move(error),
                                  navigations = std::move(navigations), generation]() mutable {
        if (auto self = weak.lock())
            self->finishLoad(record, url, std::move(body), std::move(error), std::move(navigations), generation);
    });
}

void WebView::finishLoad(size_t record, const std::string& url, std::optional<std::string> body, std::string error,
                         std::vector<std::string> navigations, uint64_t generation) {
    if (generation != generation_) return;  // stopped meanwhile
    --pending_;
    auto d = delegate();
    if (!body) {
        loads_[record].outcome = Outcome::Failed;
        loads_[record].error = error;
        if (d) d->didFailLoad(*this, error);
        return;
    }
    url_ = url;
    body_ = std::move(*body);
    loads_[record].outcome = Outcome::Loaded;
    if (d) d->didFinishLoad(*this);
    for (auto& next : navigations) startLoad(next, WebViewNavigationType::LinkClicked, std::nullopt);
}

std::string WebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
    if (script == "document.title") return web::documentTitle(body_);
    if (script == "navigator.userAgent") return userAgent();
    scripts_.push_back(script);
    auto it = answers_.find(script);
    return it == answers_.end() ? std::string() : it->second;
}

std::vector<std::string> WebView::dumpAttributes() const {
    auto out = View::dumpAttributes();
    if (!url_.empty()) out.push_back("url=\"" + url_ + "\"");
    if (isLoading()) out.push_back("loading");
    return out;
}

}  // namespace platform::ui
