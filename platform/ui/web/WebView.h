// WebView: the page view. It loads pages, runs their inline scripts in a small engine
// (web::PageScript) and records every load and what became of it.
//
// Every load — the first one too, each navigation a page makes and each redirect — is first
// offered to the delegate (`shouldStartLoad`); a refused load is recorded and goes no further. Then
// by scheme:
//   - a page the test scripted for the link (`WebView::scriptPage`): its body, its title and the
//     navigations it makes once loaded;
//   - "file:" (the file's bytes) and "data:" (the decoded data); "about:blank" (empty);
//   - "http:" and "https:": fetched through platform/net (UrlConnection, on the main run loop) with
//     the user agent header. Only loopback hosts are reached; others fail as "could not connect to
//     the server". A redirect is asked of the delegate (navigation type Other); a refused one ends
//     the load with "frame load interrupted", one to another scheme ends it so too and is then
//     loaded as a link of its own. Any status loads its body (as a browser shows an error page);
//     the status is in the load's record. A new page load cancels a fetch still running
//     ("cancelled"); pages (files too) are read up to web::kMaxPageBytes, a longer one is cut
//     there with a console line (a fetch takes no byte beyond: its transfer stops at the bound);
//   - any other scheme (tel:, mailto:, another application's) goes to the application's link
//     registry (Application::openURL) and the page stays as it was.
// A page from the web (http:, https:) is never let to open a "file:" link: its scripts' and its
// scripted navigations and its server's redirects to one are refused (recorded, a console line),
// before the delegate is asked.
// A page load tells the delegate didStartLoad at once and didFinishLoad (or didFailLoad) when the
// page is in place (a main-queue turn later, or when the fetch ends).
//
// Scripts: when a page is in place its inline <script> elements run in document order, before
// didFinishLoad (scripts with a source are not fetched; that is logged once per page). Then the
// delegate hears didFinishLoad, then the page's scripted navigations, then the navigation its
// scripts asked for, each asked like a link click. Later a script's navigation (a timer, an
// evaluated script) is taken on the next main-queue turn, if the page is still the same.
// The engine is made per page, only when the page has scripts or is asked to evaluate one. Once a
// page's scripts have run past their budget (web::PageScript) its remaining scripts are not run
// (a console line); the next page gets an engine of its own.
//
// `stringByEvaluatingJavaScriptFromString`: "document.title" answers the page's title (as its
// scripts left it); "navigator.userAgent" answers the user agent, the "UserAgent" user default when
// set, else kDefaultUserAgent; any other script is recorded, answered from the view's answer table
// when the test set an answer for it, else run in the page's engine and answered as
// String(result): "" for undefined, null and errors.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

class WebView;

enum class WebViewNavigationType { LinkClicked = 0, FormSubmitted = 1, BackForward = 2, Reload = 3, FormResubmitted = 4, Other = 5 };

inline constexpr const char* kDefaultUserAgent = "Mozilla/5.0 (Phone; Quendle Mobile) PageView/1.0 Mobile";
inline constexpr const char* kUserAgentDefaultsKey = "UserAgent";

class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    virtual bool shouldStartLoad(WebView& /*view*/, const std::string& /*url*/, WebViewNavigationType /*type*/) {
        return true;
    }
    virtual void didStartLoad(WebView& /*view*/) {}
    virtual void didFinishLoad(WebView& /*view*/) {}
    virtual void didFailLoad(WebView& /*view*/, const std::string& /*error*/) {}
};

// A page the test puts behind a link.
struct ScriptedPage {
    std::string body;
    std::vector<std::string> navigations;  // links the page goes to once loaded
};

namespace web {
class PageScript;
struct PageNavigation;
}  // namespace web

class WebView : public View {
public:
    static std::shared_ptr<WebView> make(const Rect& frame = {});

    void setDelegate(const std::shared_ptr<WebViewDelegate>& d) { delegate_ = d; }
    std::shared_ptr<WebViewDelegate> delegate() const { return delegate_.lock(); }

    void loadRequest(const std::string& url);
    // Shows `html` as the page of `baseURL` (asked of the delegate like a load of that link, or of
    // "about:blank" without one).
    void loadHTMLString(const std::string& html, const std::string& baseURL = {});
    void reload();
    void stopLoading();
    bool isLoading() const { return pending_ > 0; }

    enum class Outcome { Refused, Loading, Loaded, Failed, HandedToApplication, NotOpenable, Stopped };
    struct LoadRecord {
        std::string url;
        WebViewNavigationType type = WebViewNavigationType::Other;
        Outcome outcome = Outcome::Loading;
        std::string error;
        long statusCode = 0;  // the HTTP status of a fetched page
    };
    const std::vector<LoadRecord>& loads() const { return loads_; }

    const std::string& currentURL() const { return url_; }
    // Whether the page in place may have `url` loaded on its word (its navigations, and loads an
    // owner starts because the page asked): a page from the web never reaches a "file:" link
    // (refused with a console line).
    bool pageMayOpen(const std::string& url);
    const std::string& pageBody() const { return body_; }

    std::string stringByEvaluatingJavaScriptFromString(const std::string& script);
    const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
    void setScriptAnswer(const std::string& script, std::string answer) { answers_[script] = std::move(answer); }

    static std::string userAgent();

    // The test's pages, by exact link (main thread).
    static void scriptPage(const std::string& url, ScriptedPage page);
    static void resetScriptedPages();

    std::vector<std::string> dumpAttributes() const override;
    explicit WebView(const Rect& frame) : View(frame) {}
    ~WebView() override;

    // The engine of the page in place, made now if it has none (main thread).
    std::shared_ptr<web::PageScript> pageScript();

private:
    class PageFetch;
    void startFetch(size_t record, const std::string& url, uint64_t generation);
    void fetchEnded(PageFetch& fetch);
    bool redirectAllowed(PageFetch& fetch, const std::string& url);
    void cancelFetches();
    void scriptNavigated(web::PageNavigation navigation, uint64_t page);
    void pageNavigated(const std::string& url, WebViewNavigationType type);
    bool webPageMayOpen(const std::string& url);
    void startLoad(const std::string& url, WebViewNavigationType type, std::optional<std::string> html);
    void finishLoad(size_t record, const std::string& url, std::optional<std::string> body, std::string error,
                    std::vector<std::string> navigations, uint64_t generation);

    std::weak_ptr<WebViewDelegate> delegate_;
    std::vector<LoadRecord> loads_;
    std::string url_, body_;
    std::vector<std::string> scripts_;
    std::map<std::string, std::string> answers_;
    int pending_ = 0;
    uint64_t generation_ = 0;
    uint64_t page_ = 0;  // counts the pages put in place
    std::shared_ptr<web::PageScript> script_;
    bool deferNavigations_ = false;
    // The navigation the page's inline scripts asked for last (a browser takes only that one).
    std::optional<std::pair<std::string, WebViewNavigationType>> deferredNavigation_;
    std::map<size_t, std::shared_ptr<PageFetch>> fetches_;  // by load record
};

}  // namespace platform::ui
