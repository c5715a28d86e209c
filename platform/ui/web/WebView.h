// WebView: the page view. It loads pages, shows each in a page process of its own (the page's HTML
// read, its scripts, timers and engine run there, docs/web-pages.md) and records what became of
// the loads.
//
// One rule decides every load, in one place (`startLoad`), whoever asks for it: the application,
// the page (its scripts, its scripted navigations, its timers, its server's redirects) or an owner
// on the page's word (a load started while the delegate is being asked about the page's own
// navigation). A view that has been on the web (a fetched page, or any http: or https: page put in
// place) opens no local file any more, whatever page (data:, about:, a loadHTMLString page) is in
// place now; a "file:" link never opens at all: the only local page is the one the application
// names with `loadLocalPage` in a view that has not been on the web, read off the main thread, a
// regular file only, at most web::kMaxPageBytes. An address longer than protocol::kMaxAddressBytes
// is refused; a "javascript:" link is refused. Then the delegate is asked (`shouldStartLoad`); a
// refused load is recorded and goes no further. Then by scheme:
//   - a page the test scripted for the link (`WebView::scriptPage`): its body, its title and the
//     navigations it makes once loaded;
//   - "data:" (the decoded data); "about:" (empty);
//   - "http:" and "https:": fetched through platform/net (UrlConnection, on the main run loop) with
//     the user agent header. Only loopback hosts are reached; others fail as "could not connect to
//     the server". A redirect passes the same rule (as the page's), then the delegate (navigation
//     type Other); a refused one ends the load with "frame load interrupted", one to another scheme
//     ends it so too and is then handed on. Any status loads its body (as a browser shows an error
//     page); the status is in the load's record. A new page load cancels a fetch still running
//     ("cancelled"); pages are read up to web::kMaxPageBytes, a longer one is cut there with a
//     console line (a fetch takes no byte beyond: its transfer stops at the bound);
//   - any other scheme (tel:, mailto:, another application's) goes to the application's link
//     registry (Application::openURL) and the page stays as it was. A page's own link into another
//     application passes the application's gate for pages' links first (Application::pageLinkGate:
//     one per user action, else one now and then); one it refuses is recorded Refused. A link into
//     this application itself is not gated.
// A page asks for at most 200 loads in 10 s (the application's clock, all its pages together):
// the load past that is refused and the page asking is ended.
// A page load tells the delegate didStartLoad at once and didFinishLoad (or didFailLoad) when the
// page's process has read the page and run its inline scripts.
//
// Scripts: the page's inline <script> elements run in document order, before didFinishLoad
// (scripts with a source are not fetched; that is logged once per page). Then the delegate hears
// didFinishLoad, then the page's scripted navigations, then the navigation its scripts asked for,
// each asked like a link click. Later a script's navigation (a timer, an evaluated script) is taken
// on the next main-queue turn, if the page is still the same. The page's timers run on the
// application's clock: the view arms them on the main run loop and tells the page when they are
// due.
//
// A page is ended, with a console line ("page view: the page ... is ended: <why>"), when its
// scripts run past their budget, its engine stops, one of its turns uses more than its CPU
// allowance or takes too long, it keeps its process busy (5 of its last 10 turns took more than
// half the budget of real time), its process has used its CPU time in all or dies, it sends what
// the view cannot read, or it does not answer a synchronous evaluation in time. Its process is
// gone at once; the page stays shown (its address and title) without scripts, and the delegate
// hears didFailLoad("the page stopped"); a page ended before its load finished fails that load.
// The next page gets a process of its own.
//
// What a page sends is bounded: its title (protocol::kMaxTitleBytes), its console lines (cut to
// protocol::kMaxConsoleLineBytes; 100 at once, then 10 a second, with one line naming what was
// dropped), its navigations (above); the view keeps the last kMaxLoadRecords load records, their
// addresses cut to kMaxRecordedAddressBytes, and the last kMaxEvaluatedScripts evaluated scripts.
//
// `stringByEvaluatingJavaScriptFromString`: "document.title" answers the page's title (as its
// scripts left it); "navigator.userAgent" answers the user agent, the "UserAgent" user default when
// set, else kDefaultUserAgent; neither waits for the page. Any other script is recorded, answered
// from the view's answer table when the test set an answer for it, else run in the page and
// answered as String(result): "" for undefined, null and errors; "" at once while there is no page
// yet or the page is still being read. The main thread waits for that answer at most
// web::pageAnswerWait(); past it the answer is "" and the page is ended.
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

namespace web::protocol {
struct TurnDoneMessage;
}  // namespace web::protocol

class WebView : public View {
public:
    static std::shared_ptr<WebView> make(const Rect& frame = {});

    void setDelegate(const std::shared_ptr<WebViewDelegate>& d) { delegate_ = d; }
    std::shared_ptr<WebViewDelegate> delegate() const { return delegate_.lock(); }

    void loadRequest(const std::string& url);
    // Shows `html` as the page of `baseURL` (asked of the delegate like a load of that link, or of
    // "about:blank" without one).
    void loadHTMLString(const std::string& html, const std::string& baseURL = {});
    // Shows the local file at `path` as the page of `baseURL`, like loadHTMLString: the one way a
    // file becomes a page, refused in a view that has been on the web. The file is read off the
    // main thread: a regular file only, at most web::kMaxPageBytes.
    void loadLocalPage(const std::string& path, const std::string& baseURL);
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
    static constexpr size_t kMaxLoadRecords = 32;
    static constexpr size_t kMaxRecordedAddressBytes = 2048;
    static constexpr size_t kMaxEvaluatedScripts = 32;
    // The last kMaxLoadRecords loads, oldest first.
    const std::vector<LoadRecord>& loads() const { return loads_; }

    const std::string& currentURL() const { return url_; }
    // Whether the rule lets `url` load on the page's word (its navigations, and loads an owner
    // starts because the page asked): no "file:" link, no "javascript:" link, no address past the
    // bound (each refused with a console line).
    bool pageMayOpen(const std::string& url);
    const std::string& pageBody() const { return body_; }

    std::string stringByEvaluatingJavaScriptFromString(const std::string& script);
    const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
    void setScriptAnswer(const std::string& script, std::string answer) { answers_[script] = std::move(answer); }

    // The page in place: its process (0 when it has none, or it was ended), why it was ended ("" when
    // it was not), and its timers the view holds armed.
    int pageProcessId() const;
    const std::string& pageEndReason() const;
    size_t pageTimers() const;

    static std::string userAgent();

    // The test's pages, by exact link (main thread).
    static void scriptPage(const std::string& url, ScriptedPage page);
    static void resetScriptedPages();

    std::vector<std::string> dumpAttributes() const override;
    explicit WebView(const Rect& frame);
    ~WebView() override;

private:
    class PageFetch;
    struct Page;
    // Who asks for a load: the application, or the page (its scripts, its server, an owner on its word).
    enum class Asker { Application, Page };
    struct Source {
        std::optional<std::string> html;       // loadHTMLString
        std::optional<std::string> localPath;  // loadLocalPage
    };
    bool admits(const std::string& url, Asker asker, bool local);
    bool countPageLoad();
    void startLoad(const std::string& url, WebViewNavigationType type, Source source, Asker asker);
    void handOff(const std::string& url, WebViewNavigationType type, Asker asker);
    void startFetch(uint64_t record, const std::string& url, uint64_t generation);
    void readLocalPage(uint64_t record, const std::string& path, const std::string& url, uint64_t generation);
    void fetchEnded(PageFetch& fetch);
    bool redirectAllowed(PageFetch& fetch, const std::string& url);
    void cancelFetches();
    void finishLoad(uint64_t record, const std::string& url, std::optional<std::string> body, std::string error,
                    std::vector<std::string> navigations, uint64_t generation);
    void pageNavigated(const std::string& url, WebViewNavigationType type);
    uint64_t addRecord(const std::string& url, WebViewNavigationType type, Outcome outcome);
    LoadRecord* record(uint64_t id);

    // The page process.
    void showPage(uint64_t record, std::vector<std::string> navigations, uint64_t generation);
    void drainPage();
    void handleTurn(web::protocol::TurnDoneMessage& turn, double turnCost);
    void pageLoaded(std::optional<std::pair<std::string, WebViewNavigationType>> asked);
    void armPageTimers();
    void pageTimersDue();
    void nextTurn();
    void endPage(const std::string& reason);
    void retirePage();
    void callOut(std::function<void(WebView&)> call);

    std::weak_ptr<WebViewDelegate> delegate_;
    std::vector<LoadRecord> loads_;
    uint64_t firstRecord_ = 0;  // the id of loads_.front()
    std::string url_, body_, title_;
    std::vector<std::string> scripts_;
    std::map<std::string, std::string> answers_;
    int pending_ = 0;
    uint64_t generation_ = 0;
    uint64_t pages_ = 0;  // counts the pages put in place
    std::unique_ptr<Page> page_;
    bool onWeb_ = false;      // the view has been on the web: no local file opens in it any more
    int pageAsking_ = 0;      // the delegate is being asked about the page's own navigation
    int evaluating_ = 0;      // a synchronous evaluation waits: calls out wait for the next turn
    std::vector<double> pageLoads_;  // when the pages asked for loads (the last 10 s)
    std::map<uint64_t, std::shared_ptr<PageFetch>> fetches_;  // by load record
};

}  // namespace platform::ui
