#include "platform/ui/web/WebView.h"

#include <fstream>
#include <utility>

#include "platform/console/Console.h"
#include "platform/net/UrlConnection.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RunLoop.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/web/PageReader.h"
#include "platform/ui/web/PageScript.h"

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

constexpr double kPageLoadTimeout = 60.0;

constexpr const char* kCouldNotConnect = "could not connect to the server";
constexpr const char* kInterrupted = "frame load interrupted";

bool isWebScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

std::string pageCutLine(const std::string& url) {
    return "page view: the page " + url.substr(0, url.find_first_of("?#")) + " is longer than " +
           std::to_string(web::kMaxPageBytes) + " bytes; the rest is not read";
}

}  // namespace

// One page fetch; its calls arrive on the main run loop.
class WebView::PageFetch : public UrlConnectionDelegate {
public:
    PageFetch(std::weak_ptr<WebView> view, size_t record, uint64_t generation, std::string url)
        : view(std::move(view)), record(record), generation(generation), url(std::move(url)) {}

    std::optional<UrlRequest> willSendRequest(UrlConnection&, UrlRequest redirected, const UrlResponse&) override {
        auto v = view.lock();
        if (!v || !v->redirectAllowed(*this, redirected.url)) return std::nullopt;
        url = redirected.url;
        return redirected;
    }
    void didReceiveResponse(UrlConnection&, const UrlResponse& response) override {
        status = response.statusCode;
        if (!response.url.empty() && !interrupted) url = response.url;
    }
    void didReceiveData(UrlConnection&, std::span<const uint8_t> data) override {
        // The connection stops the transfer at the page's bound: no more than that arrives.
        body.append(reinterpret_cast<const char*>(data.data()), data.size());
    }
    void didFinishLoading(UrlConnection&) override {
        if (interrupted) error = kInterrupted;
        if (auto v = view.lock()) v->fetchEnded(*this);
    }
    void didFailWithError(UrlConnection&, const Error& e) override {
        if (!interrupted && e.code() == UrlConnection::kErrorDataLengthExceedsMaximum) {
            // The page is read as far as it is kept; the rest was not taken.
            Console::log(pageCutLine(url));
        } else {
            error = interrupted                                 ? kInterrupted
                    : e.code() == UrlConnection::kErrorTimedOut ? "timed out"
                                                                : kCouldNotConnect;
        }
        if (auto v = view.lock()) v->fetchEnded(*this);
    }

    // Once cancelled the connection is of no further use to the fetch (it lets go of its delegate
    // when its transfer stops).
    void cancel() {
        if (connection) connection->cancel();
        connection.reset();
    }

    std::weak_ptr<WebView> view;
    size_t record;
    uint64_t generation;
    std::string url;  // where the page now comes from
    std::shared_ptr<UrlConnection> connection;
    std::string body;
    std::string error;
    long status = 0;
    bool interrupted = false;  // a redirect was refused or leads out of the web
    std::string handOff;       // a redirect to another scheme, handed on once this load ends
};

std::shared_ptr<WebView> WebView::make(const Rect& frame) { return View::create<WebView>(frame); }

WebView::~WebView() {
    // A page fetch of a view that is gone stops at once rather than at its end or time-out.
    for (auto& [record, fetch] : fetches_) fetch->cancel();
}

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
    for (auto& [record, fetch] : fetches_) fetch->cancel();
    fetches_.clear();
    pending_ = 0;
    for (auto& r : loads_)
        if (r.outcome == Outcome::Loading) r.outcome = Outcome::Stopped;
}

void WebView::startLoad(const std::string& url, WebViewNavigationType type, std::optional<std::string> html) {
    // The delegate may let go of the view when it hears of the load it asked for or of a fetch this
    // load cancels; the view lives until the load is started.
    auto self = std::static_pointer_cast<WebView>(shared_from_this());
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
            std::string page(web::kMaxPageBytes + 1, '\0');
            in.read(page.data(), static_cast<std::streamsize>(page.size()));
            page.resize(static_cast<size_t>(in.gcount()));
            if (page.size() > web::kMaxPageBytes) {
                Console::log(pageCutLine(url));
                page.resize(web::kMaxPageBytes);
            }
            body = std::move(page);
        } else {
            error = "no such file";
        }
    } else if (isWebScheme(scheme)) {
        if (!UrlConnection::urlAllowed(url)) error = kCouldNotConnect;
    } else {
        // Not a page: the application's link registry decides who opens it.
        bool opened = Application::shared()->openURL(url);
        loads_.push_back({url, type, opened ? Outcome::HandedToApplication : Outcome::NotOpenable, {}});
        return;
    }
    cancelFetches();
    size_t record = loads_.size();
    loads_.push_back({url, type, Outcome::Loading, {}});
    ++pending_;
    if (d) d->didStartLoad(*this);
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    uint64_t generation = generation_;
    if (!body && error.empty() && isWebScheme(scheme)) {
        startFetch(record, url, generation);
        return;
    }
    DispatchQueue::main()->async([weak, record, url, body = std::move(body), error = std::move(error),
                                  navigations = std::move(navigations), generation]() mutable {
        if (auto self = weak.lock())
            self->finishLoad(record, url, std::move(body), std::move(error), std::move(navigations), generation);
    });
}

void WebView::startFetch(size_t record, const std::string& url, uint64_t generation) {
    auto fetch = std::make_shared<PageFetch>(std::static_pointer_cast<WebView>(shared_from_this()), record, generation, url);
    UrlRequest request;
    request.url = url;
    request.method = "GET";
    request.headers["User-Agent"] = userAgent();
    request.headers["Accept"] = "text/html,application/xhtml+xml,*/*;q=0.8";
    request.timeoutSeconds = kPageLoadTimeout;
    request.maxBodyBytes = web::kMaxPageBytes;
    fetch->connection = UrlConnection::create(std::move(request), fetch, RunLoop::main());
    fetches_[record] = fetch;
    fetch->connection->start();
}

bool WebView::redirectAllowed(PageFetch& fetch, const std::string& url) {
    auto it = fetches_.find(fetch.record);
    if (it == fetches_.end() || it->second.get() != &fetch) return false;
    if (!webPageMayOpen(url)) {
        loads_.push_back({url, WebViewNavigationType::Other, Outcome::Refused, {}});
        fetch.interrupted = true;
        return false;
    }
    auto d = delegate();
    if (d && !d->shouldStartLoad(*this, url, WebViewNavigationType::Other)) {
        loads_.push_back({url, WebViewNavigationType::Other, Outcome::Refused, {}});
        fetch.interrupted = true;
        return false;
    }
    if (!isWebScheme(web::schemeOf(url))) {
        fetch.interrupted = true;
        fetch.handOff = url;
        return false;
    }
    return true;
}

void WebView::fetchEnded(PageFetch& fetch) {
    auto it = fetches_.find(fetch.record);
    if (it == fetches_.end() || it->second.get() != &fetch) return;  // cancelled meanwhile
    auto keep = it->second;
    keep->connection.reset();
    fetches_.erase(it);
    auto self = std::static_pointer_cast<WebView>(shared_from_this());
    loads_[fetch.record].statusCode = fetch.status;
    std::optional<std::string> body;
    if (fetch.error.empty()) body = std::move(fetch.body);
    const uint64_t generation = generation_;
    finishLoad(fetch.record, fetch.url, std::move(body), fetch.error, {}, fetch.generation);
    if (!fetch.handOff.empty() && generation == generation_) {
        // Asked already as the redirect: handed on without asking again.
        const bool opened = Application::shared()->openURL(fetch.handOff);
        loads_.push_back({fetch.handOff, WebViewNavigationType::Other,
                          opened ? Outcome::HandedToApplication : Outcome::NotOpenable, {}});
    }
}

void WebView::cancelFetches() {
    auto running = std::move(fetches_);
    fetches_.clear();
    for (auto& [record, fetch] : running) {
        fetch->cancel();
        if (fetch->generation != generation_) continue;
        --pending_;
        loads_[record].outcome = Outcome::Failed;
        loads_[record].error = "cancelled";
        if (auto d = delegate()) d->didFailLoad(*this, "cancelled");
    }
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
    auto self = std::static_pointer_cast<WebView>(shared_from_this());  // a script's delegate may let go of the view
    url_ = url;
    body_ = std::move(*body);
    script_.reset();
    const uint64_t page = ++page_;
    loads_[record].outcome = Outcome::Loaded;
    const auto scripts = web::pageScripts(body_);
    if (scripts.external > 0)
        Console::log("page view: " + std::to_string(scripts.external) + " script source(s) of the page not loaded");
    deferNavigations_ = true;
    for (size_t i = 0; i < scripts.inlineScripts.size(); ++i) {
        // A page whose scripts ran past their budget runs no more of them.
        auto engine = pageScript();
        if (engine->isStopped()) {
            Console::log("page view: " + std::to_string(scripts.inlineScripts.size() - i) +
                         " script(s) of the page not run: its scripts are stopped");
            break;
        }
        engine->evaluate(scripts.inlineScripts[i]);
    }
    deferNavigations_ = false;
    auto asked = std::exchange(deferredNavigation_, std::nullopt);
    if (page != page_) return;
    if (d) d->didFinishLoad(*this);
    for (auto& next : navigations) pageNavigated(next, WebViewNavigationType::LinkClicked);
    if (asked) pageNavigated(asked->first, asked->second);
}

std::shared_ptr<web::PageScript> WebView::pageScript() {
    if (script_) return script_;
    web::PageScript::Options options;
    options.url = url_.empty() ? "about:blank" : url_;
    options.title = web::documentTitle(body_);
    options.userAgent = userAgent();
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    options.navigate = [weak, page = page_](web::PageNavigation navigation) {
        if (auto self = weak.lock()) self->scriptNavigated(std::move(navigation), page);
    };
    script_ = std::make_shared<web::PageScript>(std::move(options));
    return script_;
}

bool WebView::webPageMayOpen(const std::string& url) {
    if (web::schemeOf(url) != "file") return true;
    Console::log("page view: a web page may not open the local file " + url);
    return false;
}

bool WebView::pageMayOpen(const std::string& url) {
    // A page from the web never reaches the phone's own files, whatever its script or its server
    // asks; the application itself may still load them.
    return !isWebScheme(web::schemeOf(url_)) || webPageMayOpen(url);
}

void WebView::pageNavigated(const std::string& url, WebViewNavigationType type) {
    if (!pageMayOpen(url)) {
        loads_.push_back({url, type, Outcome::Refused, {}});
        return;
    }
    startLoad(url, type, std::nullopt);
}

void WebView::scriptNavigated(web::PageNavigation navigation, uint64_t page) {
    if (page != page_) return;
    const auto type = navigation.kind == web::PageNavigation::Kind::Reload ? WebViewNavigationType::Reload
                                                                            : WebViewNavigationType::LinkClicked;
    if (deferNavigations_) {
        deferredNavigation_.emplace(std::move(navigation.url), type);
        return;
    }
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    DispatchQueue::main()->async([weak, page, type, url = std::move(navigation.url)] {
        if (auto self = weak.lock(); self && self->page_ == page) self->pageNavigated(url, type);
    });
}

std::string WebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
    if (script == "document.title") return script_ ? script_->title() : web::documentTitle(body_);
    if (script == "navigator.userAgent") return userAgent();
    scripts_.push_back(script);
    if (auto it = answers_.find(script); it != answers_.end()) return it->second;
    auto result = pageScript()->evaluate(script);
    return result.ok ? result.text : std::string();
}

std::vector<std::string> WebView::dumpAttributes() const {
    auto out = View::dumpAttributes();
    if (!url_.empty()) out.push_back("url=\"" + url_ + "\"");
    if (isLoading()) out.push_back("loading");
    return out;
}

}  // namespace platform::ui
