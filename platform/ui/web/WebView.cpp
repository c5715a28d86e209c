#include "platform/ui/web/WebView.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <utility>

#include "platform/console/Console.h"
#include "platform/core/Clock.h"
#include "platform/core/LogText.h"
#include "platform/net/UrlConnection.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Timer.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/DumpText.h"
#include "platform/ui/web/PageLimits.h"
#include "platform/ui/web/PageLinks.h"
#include "platform/ui/web/PageProcess.h"
#include "platform/ui/web/PageProtocol.h"
#include "platform/ui/web/PageScript.h"
#include "platform/ui/web/PageStorage.h"

namespace platform::ui {

namespace proto = web::protocol;

namespace {

std::map<std::string, ScriptedPage>& scripted() {
    static std::map<std::string, ScriptedPage> pages;
    return pages;
}

constexpr double kPageLoadTimeout = 60.0;

constexpr const char* kCouldNotConnect = "could not connect to the server";
constexpr const char* kInterrupted = "frame load interrupted";
constexpr const char* kNoSuchFile = "no such file";
constexpr const char* kPageStopped = "the page stopped";

// A page's share: its loads (all the view's pages together), its links into other applications,
// and the time its turns keep its process busy.
constexpr size_t kMaxPageLoads = 200;
constexpr double kPageLoadWindow = 10.0;
constexpr size_t kBusyTurns = 5;
constexpr size_t kTurnWindow = 10;
// The page process's limits beyond the turn budget.
constexpr double kPageCPUSeconds = 30.0;  // at least; six budgets when that is more
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers reserve terabytes of address space for their shadow: no such limit under them
// (the engine's own cap and the page bound still hold).
constexpr size_t kPageAddressSpace = 0;
#else
constexpr size_t kPageAddressSpace = size_t(1) << 30;
#endif

// How many answer waits a synchronous evaluation gives a page the machine does not let run.
constexpr double kStarvedAnswerWaits = 20;

constexpr size_t kAddressInLines = 256;
constexpr size_t kMaxRecordedScriptBytes = 64 * 1024;

bool isWebScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// A page's address as lines name it: without its query and fragment (they may carry a token), cut.
std::string pageAddress(const std::string& url) {
    return escapedForLog(std::string_view(url).substr(0, url.find_first_of("?#")), kAddressInLines);
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string pageCutLine(const std::string& url) {
    return "page view: the page " + pageAddress(url) + " is longer than " + std::to_string(web::kMaxPageBytes) +
           " bytes; the rest is not read";
}

// The local page's bytes: a regular file only, up to the page bound. Off the main thread: a file
// may be slow to read; one that is not a regular file (a fifo, a device, a terminal) is not read.
void readPageFile(const std::string& path, std::string& body, std::string& error, std::string& line) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = kNoSuchFile;
        return;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        error = kNoSuchFile;
        line = "page view: the local page " + escapedForLog(path, kAddressInLines) + " is not a regular file; it is not read";
        return;
    }
    body.resize(web::kMaxPageBytes + 1);
    size_t got = 0;
    while (got < body.size()) {
        const ssize_t n = ::read(fd, body.data() + got, body.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    body.resize(std::min(got, web::kMaxPageBytes));
    if (got > web::kMaxPageBytes) line = pageCutLine("file://" + path);
}

// Counts a scope (the delegate being asked about the page's navigation; a synchronous evaluation).
struct Depth {
    explicit Depth(int& depth) : depth(depth) { ++depth; }
    ~Depth() { --depth; }
    int& depth;
};

}  // namespace

// One page fetch; its calls arrive on the main run loop.
class WebView::PageFetch : public UrlConnectionDelegate {
public:
    PageFetch(std::weak_ptr<WebView> view, uint64_t record, uint64_t generation, std::string url)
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
    uint64_t record;
    uint64_t generation;
    std::string url;  // where the page now comes from
    std::shared_ptr<UrlConnection> connection;
    std::string body;
    std::string error;
    long status = 0;
    bool interrupted = false;  // a redirect was refused or leads out of the web
    std::string handOff;       // a redirect to another scheme, handed on once this load ends
};

// The page in place and its process.
struct WebView::Page {
    struct PageTimer {
        double due = 0;
        double interval = 0;
        bool repeats = false;
    };
    enum class Turn { None, Load, Evaluate, Timers };

    uint64_t id = 0;
    uint64_t record = 0;      // its load's record
    uint64_t generation = 0;  // the view's load generation when it took its place
    std::string url;
    std::vector<std::string> navigations;  // a scripted page's, taken after didFinishLoad
    double budget = 0;
    std::unique_ptr<web::PageProcess> process;
    bool loaded = false;     // its load turn is over (answered, or the page ended)
    std::string endReason;   // why it was ended; "" while it runs
    std::string stopNote;    // the same, short, for the lines of later evaluations
    Turn turn = Turn::None;
    std::optional<std::string> evaluation;  // a synchronous evaluation waiting for its turn
    bool answered = false;
    bool answerOk = false;
    std::string answer;
    std::map<uint32_t, PageTimer> timers;
    std::vector<uint32_t> due;  // timers due and not yet sent
    std::shared_ptr<Timer> clock;  // fires at the earliest timer's due time
    std::deque<bool> busy;      // its last turns: whether each took half its budget or more
};

std::shared_ptr<WebView> WebView::make(const Rect& frame) { return View::create<WebView>(frame); }

WebView::WebView(const Rect& frame) : View(frame) {}

WebView::~WebView() {
    // A page fetch of a view that is gone stops at once rather than at its end or time-out, and its
    // page's process is ended.
    for (auto& [record, fetch] : fetches_) fetch->cancel();
    retirePage();
}

void WebView::scriptPage(const std::string& url, ScriptedPage page) { scripted()[url] = std::move(page); }

void WebView::resetScriptedPages() { scripted().clear(); }

std::string WebView::userAgent() {
    if (auto ua = UserDefaults::standardUserDefaults()->stringForKey(kUserAgentDefaultsKey); ua && !ua->empty())
        return *ua;
    return kDefaultUserAgent;
}

void WebView::loadRequest(const std::string& url) {
    startLoad(url, WebViewNavigationType::Other, {}, pageAsking_ > 0 ? Asker::Page : Asker::Application);
}

void WebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
    startLoad(baseURL.empty() ? "about:blank" : baseURL, WebViewNavigationType::Other, {html, std::nullopt},
              pageAsking_ > 0 ? Asker::Page : Asker::Application);
}

void WebView::loadLocalPage(const std::string& path, const std::string& baseURL) {
    startLoad(baseURL.empty() ? "about:blank" : baseURL, WebViewNavigationType::Other, {std::nullopt, path},
              pageAsking_ > 0 ? Asker::Page : Asker::Application);
}

void WebView::reload() {
    if (!url_.empty())
        startLoad(url_, WebViewNavigationType::Reload, {}, pageAsking_ > 0 ? Asker::Page : Asker::Application);
}

void WebView::stopLoading() {
    if (pending_ == 0) return;
    ++generation_;
    for (auto& [record, fetch] : fetches_) fetch->cancel();
    fetches_.clear();
    pending_ = 0;
    for (auto& r : loads_)
        if (r.outcome == Outcome::Loading) r.outcome = Outcome::Stopped;
    if (page_ && !page_->loaded && page_->endReason.empty()) {
        // The page being read stays in place without its scripts.
        page_->loaded = true;
        page_->endReason = page_->stopNote = "its load was stopped";
        if (page_->process) page_->process->end();
        if (page_->clock) page_->clock->invalidate();
        page_->timers.clear();
    }
}

uint64_t WebView::addRecord(const std::string& url, WebViewNavigationType type, Outcome outcome) {
    loads_.push_back({proto::cutText(url, kMaxRecordedAddressBytes), type, outcome, {}, 0});
    if (loads_.size() > kMaxLoadRecords) {
        loads_.erase(loads_.begin());
        ++firstRecord_;
    }
    return firstRecord_ + loads_.size() - 1;
}

WebView::LoadRecord* WebView::record(uint64_t id) {
    if (id < firstRecord_ || id - firstRecord_ >= loads_.size()) return nullptr;
    return &loads_[id - firstRecord_];
}

// The rule every load passes, in this one place.
bool WebView::admits(const std::string& url, Asker asker, bool local) {
    std::string refusal;
    const bool fromWeb = onWeb_ || asker == Asker::Page;
    const std::string scheme = web::schemeOf(url);
    if (url.size() > proto::kMaxAddressBytes) {
        refusal = "an address of " + std::to_string(url.size()) + " bytes is not loaded (at most " +
                  std::to_string(proto::kMaxAddressBytes) + ")";
    } else if (local || scheme == "file") {
        // The one local page: the application's, by its own word, in a view not yet on the web.
        if (fromWeb) refusal = "a web page may not open the local file " + escapedForLog(url, kAddressInLines);
        else if (!local)
            refusal = "a local file opens only as the application's own page; " + escapedForLog(url, kAddressInLines) +
                      " is not loaded";
    } else if (scheme == "javascript") {
        refusal = "a javascript: link is not run";
    }
    if (refusal.empty()) return true;
    Console::log("page view: " + refusal);
    return false;
}

bool WebView::pageMayOpen(const std::string& url) { return admits(url, Asker::Page, false); }

// A page asks for one more load: within its share, or its page is ended.
bool WebView::countPageLoad() {
    const double now = Clock::uptime();
    pageLoads_.erase(std::remove_if(pageLoads_.begin(), pageLoads_.end(),
                                    [&](double at) { return at <= now - kPageLoadWindow; }),
                     pageLoads_.end());
    if (pageLoads_.size() >= kMaxPageLoads) {
        endPage("it asked for more than " + std::to_string(kMaxPageLoads) + " loads within " + seconds(kPageLoadWindow) +
                " s");
        return false;
    }
    pageLoads_.push_back(now);
    return true;
}

void WebView::startLoad(const std::string& url, WebViewNavigationType type, Source source, Asker asker) {
    // The delegate may let go of the view when it hears of the load it asked for or of a fetch this
    // load cancels; the view lives until the load is started.
    auto self = std::static_pointer_cast<WebView>(shared_from_this());
    const bool local = source.localPath.has_value();
    if ((asker == Asker::Page && !countPageLoad()) || !admits(url, asker, false) ||
        (local && !admits("file://" + *source.localPath, asker, true))) {
        addRecord(url, type, Outcome::Refused);
        return;
    }
    auto d = delegate();
    if (d) {
        // What the delegate loads while it is asked about the page's own navigation is the page's word.
        std::optional<Depth> asking;
        if (asker == Asker::Page) asking.emplace(pageAsking_);
        if (!d->shouldStartLoad(*this, url, type)) {
            addRecord(url, type, Outcome::Refused);
            return;
        }
    }
    const std::string scheme = web::schemeOf(url);
    std::optional<std::string> body;
    std::string error;
    std::vector<std::string> navigations;
    if (source.html) {
        body = std::move(source.html);
    } else if (local) {
        // Read below, off the main thread.
    } else if (auto it = scripted().find(url); it != scripted().end()) {
        body = it->second.body;
        navigations = it->second.navigations;
    } else if (scheme == "about") {
        body = std::string();
    } else if (scheme == "data") {
        if (auto data = web::decodeDataURL(url)) body = std::move(data->data);
        else error = "malformed data link";
    } else if (isWebScheme(scheme)) {
        if (!UrlConnection::urlAllowed(url)) error = kCouldNotConnect;
    } else {
        handOff(url, type, asker);
        return;
    }
    if (body && body->size() > web::kMaxPageBytes) {
        Console::log(pageCutLine(url));
        body->resize(web::kMaxPageBytes);
    }
    cancelFetches();
    const uint64_t id = addRecord(url, type, Outcome::Loading);
    ++pending_;
    if (d) d->didStartLoad(*this);
    const uint64_t generation = generation_;
    if (local) {
        readLocalPage(id, *source.localPath, url, generation);
        return;
    }
    if (!body && error.empty() && isWebScheme(scheme)) {
        onWeb_ = true;
        startFetch(id, url, generation);
        return;
    }
    std::weak_ptr<WebView> weak = self;
    DispatchQueue::main()->async([weak, id, url, body = std::move(body), error = std::move(error),
                                  navigations = std::move(navigations), generation]() mutable {
        if (auto view = weak.lock())
            view->finishLoad(id, url, std::move(body), std::move(error), std::move(navigations), generation);
    });
}

// Not a page: the application's link registry decides who opens it. A page's own link into another
// application goes through the application's gate for pages' links (one per user action, else one
// now and then; the gate tells what it refuses); one into this application itself does not.
void WebView::handOff(const std::string& url, WebViewNavigationType type, Asker asker) {
    auto app = Application::shared();
    if (asker == Asker::Page && !app->opensInSelf(url) && !app->pageLinkGate().mayOpen(url)) {
        addRecord(url, type, Outcome::Refused);
        return;
    }
    const bool opened = app->openURL(url);
    addRecord(url, type, opened ? Outcome::HandedToApplication : Outcome::NotOpenable);
}

void WebView::startFetch(uint64_t record, const std::string& url, uint64_t generation) {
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

void WebView::readLocalPage(uint64_t record, const std::string& path, const std::string& url, uint64_t generation) {
    // The read has the page load's time; a read that never ends fails the load then.
    struct Read {
        bool done = false;
        std::shared_ptr<Timer> timeout;
    };
    auto read = std::make_shared<Read>();
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    read->timeout = Timer::create(kPageLoadTimeout, false, [weak, read, record, url, generation](Timer&) {
        if (std::exchange(read->done, true)) return;
        if (auto view = weak.lock()) view->finishLoad(record, url, std::nullopt, "timed out", {}, generation);
    });
    RunLoop::main()->addTimer(read->timeout, RunLoop::kDefaultMode);
    DispatchQueue::global()->async([weak, read, record, path, url, generation] {
        // Counted as work like any queued block: the virtual clock waits for the read.
        std::string body, error, line;
        readPageFile(path, body, error, line);
        DispatchQueue::main()->async([weak, read, record, url, generation, body = std::move(body),
                                      error = std::move(error), line = std::move(line)]() mutable {
            if (std::exchange(read->done, true)) return;
            read->timeout->invalidate();
            if (!line.empty()) Console::log(line);
            std::optional<std::string> page;
            if (error.empty()) page = std::move(body);
            if (auto view = weak.lock()) view->finishLoad(record, url, std::move(page), std::move(error), {}, generation);
        });
    });
}

bool WebView::redirectAllowed(PageFetch& fetch, const std::string& url) {
    auto it = fetches_.find(fetch.record);
    if (it == fetches_.end() || it->second.get() != &fetch) return false;
    // The server's word is the page's: the same rule as the page's own navigations.
    if (!countPageLoad() || !admits(url, Asker::Page, false)) {
        addRecord(url, WebViewNavigationType::Other, Outcome::Refused);
        fetch.interrupted = true;
        return false;
    }
    if (auto d = delegate()) {
        Depth asking(pageAsking_);
        if (!d->shouldStartLoad(*this, url, WebViewNavigationType::Other)) {
            addRecord(url, WebViewNavigationType::Other, Outcome::Refused);
            fetch.interrupted = true;
            return false;
        }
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
    if (auto* r = record(fetch.record)) r->statusCode = fetch.status;
    std::optional<std::string> body;
    if (fetch.error.empty()) body = std::move(fetch.body);
    const uint64_t generation = generation_;
    finishLoad(fetch.record, fetch.url, std::move(body), fetch.error, {}, fetch.generation);
    // Asked already as the redirect: handed on without asking again.
    if (!fetch.handOff.empty() && generation == generation_) handOff(fetch.handOff, WebViewNavigationType::Other, Asker::Page);
}

void WebView::cancelFetches() {
    auto running = std::move(fetches_);
    fetches_.clear();
    for (auto& [id, fetch] : running) {
        fetch->cancel();
        if (fetch->generation != generation_) continue;
        --pending_;
        if (auto* r = record(id)) {
            r->outcome = Outcome::Failed;
            r->error = "cancelled";
        }
        if (auto d = delegate()) d->didFailLoad(*this, "cancelled");
    }
}

void WebView::finishLoad(uint64_t id, const std::string& url, std::optional<std::string> body, std::string error,
                         std::vector<std::string> navigations, uint64_t generation) {
    if (generation != generation_) return;  // stopped meanwhile
    if (!body) {
        --pending_;
        if (auto* r = record(id)) {
            r->outcome = Outcome::Failed;
            r->error = error;
        }
        if (auto d = delegate()) d->didFailLoad(*this, error);
        return;
    }
    // The page takes its place; the one before goes with its process.
    retirePage();
    url_ = url;
    body_ = std::move(*body);
    title_.clear();
    if (isWebScheme(web::schemeOf(url))) onWeb_ = true;
    showPage(id, std::move(navigations), generation);
}

// ---------------------------------------------------------------- the page process

void WebView::showPage(uint64_t record, std::vector<std::string> navigations, uint64_t generation) {
    page_ = std::make_unique<Page>();
    Page& page = *page_;
    page.id = ++pages_;
    page.record = record;
    page.generation = generation;
    page.url = url_;
    page.navigations = std::move(navigations);
    page.budget = web::pageScriptTimeBudget();

    web::PageProcess::Options options;
    options.program = web::pageProgramPath();
    options.address = pageAddress(url_);
    options.cpuSeconds = static_cast<long>(std::ceil(std::max(kPageCPUSeconds, 6 * page.budget)));
    options.addressSpace = kPageAddressSpace;
    options.turnCPUAllowance = page.budget * 1.5 + 0.5;
    options.turnRealAllowance = page.budget * 4 + 10;
    if (auto origin = web::originOf(url_); origin && isWebScheme(web::schemeOf(url_)))
        options.storage = web::PageStorage::forOrigin(*origin);
    const bool hasStorage = options.storage != nullptr;
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    options.wake = [weak, id = page.id] {
        DispatchQueue::main()->async([weak, id] {
            auto view = weak.lock();
            if (view && view->page_ && view->page_->id == id) view->drainPage();
        });
    };
    std::string error;
    page.process = web::PageProcess::start(std::move(options), error);
    if (!page.process) {
        Console::log("page view: " + error);
        endPage("its process could not be started");
        return;
    }
    proto::LoadMessage load;
    load.url = url_;
    load.userAgent = proto::cutText(userAgent(), proto::kMaxUserAgentBytes);
    load.budget = page.budget;
    load.memoryCap = web::kPageScriptMemoryCap;
    load.hasStorage = hasStorage;
    page.turn = Page::Turn::Load;
    page.process->startTurn(proto::encodeLoad(load, body_));
}

void WebView::drainPage() {
    if (!page_ || !page_->process) return;
    auto self = std::static_pointer_cast<WebView>(shared_from_this());  // a delegate may let go of the view
    const uint64_t id = page_->id;
    while (page_ && page_->id == id && page_->process && page_->endReason.empty()) {
        auto message = page_->process->take();
        if (!message) break;
        switch (message->kind) {
            case web::PageProcess::Incoming::Kind::Console: Console::log(message->line); break;
            case web::PageProcess::Incoming::Kind::TurnDone: handleTurn(message->turn, message->turnCost); break;
            case web::PageProcess::Incoming::Kind::Ended: endPage(message->reason); break;
        }
    }
}

void WebView::handleTurn(proto::TurnDoneMessage& turn, double turnCost) {
    Page& page = *page_;
    const uint64_t id = page.id;
    const auto kind = std::exchange(page.turn, Page::Turn::None);
    title_ = turn.title;
    // The page's timers, armed on the application's clock.
    const double now = Clock::uptime();
    for (uint32_t cleared : turn.cleared) {
        page.timers.erase(cleared);
        page.due.erase(std::remove(page.due.begin(), page.due.end(), cleared), page.due.end());
    }
    for (const auto& arm : turn.armed) {
        if (page.timers.size() >= web::kMaxPageTimers || page.timers.count(arm.id))
            return endPage("it armed timers it may not have");
        double delay = std::isfinite(arm.seconds) ? std::clamp(arm.seconds, 0.0, 2147483.647) : 0.0;
        // A timer armed by a timer (one that re-arms itself) is spaced like a repeating one: each
        // turn is a round trip through the main thread, and a chain at no delay would never rest.
        if (arm.repeats || kind == Page::Turn::Timers) delay = std::max(delay, web::kMinTimerInterval);
        page.timers[arm.id] = {Clock::onWholeNanosecond(now + delay), delay, arm.repeats};
    }
    // Its share of its process: a page whose turns keep costing half its budget is ended. (Its load
    // turn, which holds the process's start, does not count.)
    if (kind != Page::Turn::Load) page.busy.push_back(turnCost >= page.budget / 2);
    if (page.busy.size() > kTurnWindow) page.busy.pop_front();
    if (static_cast<size_t>(std::count(page.busy.begin(), page.busy.end(), true)) >= kBusyTurns)
        return endPage("it kept its process busy: " + std::to_string(kBusyTurns) + " of its last " +
                       std::to_string(kTurnWindow) + " turns took more than half its budget of " + seconds(page.budget) + " s");
    if (turn.state == proto::PageState::PastBudget) {
        page.stopNote = "it ran past its budget";
        return endPage("its scripts ran past their budget of " + seconds(page.budget) + " s of CPU time");
    }
    if (turn.state == proto::PageState::EngineStopped) {
        page.stopNote = "its engine stopped";
        return endPage("its script engine stopped");
    }
    armPageTimers();
    std::optional<std::pair<std::string, WebViewNavigationType>> asked;
    if (turn.navigation != proto::NavigationKind::None)
        asked.emplace(std::move(turn.navigationURL), turn.navigation == proto::NavigationKind::Reload
                                                         ? WebViewNavigationType::Reload
                                                         : WebViewNavigationType::LinkClicked);
    if (kind == Page::Turn::Load) {
        pageLoaded(std::move(asked));
    } else {
        if (kind == Page::Turn::Evaluate) {
            page.answered = true;
            page.answerOk = turn.ok;
            page.answer = std::move(turn.answer);
        }
        if (asked) {
            // A later script's navigation: the next main-queue turn, if the page is still the one.
            std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
            DispatchQueue::main()->async([weak, id, asked = std::move(*asked)] {
                auto view = weak.lock();
                if (view && view->page_ && view->page_->id == id && view->page_->endReason.empty())
                    view->pageNavigated(asked.first, asked.second);
            });
        }
    }
    if (page_ && page_->id == id) nextTurn();
}

void WebView::pageLoaded(std::optional<std::pair<std::string, WebViewNavigationType>> asked) {
    Page& page = *page_;
    page.loaded = true;
    if (page.generation != generation_) return;  // stopped meanwhile: no finish
    --pending_;
    if (auto* r = record(page.record)) r->outcome = Outcome::Loaded;
    callOut([navigations = std::move(page.navigations), asked = std::move(asked)](WebView& view) {
        if (auto d = view.delegate()) d->didFinishLoad(view);
        for (const auto& next : navigations) view.pageNavigated(next, WebViewNavigationType::LinkClicked);
        if (asked) view.pageNavigated(asked->first, asked->second);
    });
}

void WebView::pageNavigated(const std::string& url, WebViewNavigationType type) {
    startLoad(url, type, {}, Asker::Page);
}

void WebView::armPageTimers() {
    Page& page = *page_;
    if (page.clock) page.clock->invalidate();
    page.clock.reset();
    if (page.timers.empty() || !page.endReason.empty()) return;
    double earliest = page.timers.begin()->second.due;
    for (const auto& [id, timer] : page.timers) earliest = std::min(earliest, timer.due);
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    page.clock = Timer::create(std::max(0.0, earliest - Clock::uptime()), false, [weak, id = page.id](Timer&) {
        auto view = weak.lock();
        if (view && view->page_ && view->page_->id == id) view->pageTimersDue();
    });
    RunLoop::main()->addTimer(page.clock, RunLoop::kDefaultMode);
}

void WebView::pageTimersDue() {
    Page& page = *page_;
    const double now = Clock::uptime();
    std::vector<std::pair<double, uint32_t>> due;
    for (const auto& [id, timer] : page.timers)
        if (timer.due <= now) due.emplace_back(timer.due, id);
    std::sort(due.begin(), due.end());
    for (const auto& [at, id] : due) {
        auto it = page.timers.find(id);
        if (it->second.repeats) {
            // A repeating timer keeps its grid; ticks missed meanwhile fire once.
            auto& timer = it->second;
            timer.due = Clock::onWholeNanosecond(
                timer.due + timer.interval * std::max(1.0, std::floor((now - timer.due) / timer.interval) + 1));
        } else {
            page.timers.erase(it);  // its firing clears it, in the page too
        }
        if (std::find(page.due.begin(), page.due.end(), id) == page.due.end()) page.due.push_back(id);
    }
    armPageTimers();
    nextTurn();
}

// The page's next turn, when none is running: a synchronous evaluation first, then its due timers.
void WebView::nextTurn() {
    Page& page = *page_;
    if (!page.process || !page.endReason.empty() || page.turn != Page::Turn::None) return;
    if (page.evaluation) {
        page.turn = Page::Turn::Evaluate;
        page.process->startTurn(proto::encode(proto::EvaluateMessage{std::move(*page.evaluation)}));
        page.evaluation.reset();
        return;
    }
    if (page.due.empty()) return;
    proto::FireTimersMessage fire;
    fire.ids = std::move(page.due);
    page.due.clear();
    page.turn = Page::Turn::Timers;
    page.process->startTurn(proto::encode(fire));
}

void WebView::endPage(const std::string& reason) {
    if (!page_ || !page_->endReason.empty()) return;
    Page& page = *page_;
    page.endReason = reason;
    if (page.stopNote.empty()) page.stopNote = "it was ended";
    std::string dropped;
    if (page.process) dropped = page.process->end();
    if (page.clock) page.clock->invalidate();
    page.clock.reset();
    page.timers.clear();
    page.due.clear();
    page.evaluation.reset();
    page.turn = Page::Turn::None;
    if (!dropped.empty()) Console::log(dropped);
    Console::log("page view: the page " + pageAddress(page.url) + " is ended: " + reason);
    const bool loading = !page.loaded;
    page.loaded = true;
    if (page.generation != generation_) {
        if (loading) return;  // its load was stopped: nothing is told
    } else if (loading) {
        --pending_;
        if (auto* r = record(page.record)) {
            r->outcome = Outcome::Failed;
            r->error = kPageStopped;
        }
    }
    callOut([](WebView& view) {
        if (auto d = view.delegate()) d->didFailLoad(view, kPageStopped);
    });
}

void WebView::retirePage() {
    if (!page_) return;
    std::string dropped;
    if (page_->process) dropped = page_->process->end();
    if (page_->clock) page_->clock->invalidate();
    if (!dropped.empty()) Console::log(dropped);
    page_.reset();
}

// A delegate call now, or on the next main-queue turn while a synchronous evaluation waits (its
// caller is in the middle of something).
void WebView::callOut(std::function<void(WebView&)> call) {
    if (evaluating_ == 0) {
        call(*this);
        return;
    }
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    DispatchQueue::main()->async([weak, call = std::move(call)] {
        if (auto view = weak.lock()) call(*view);
    });
}

std::string WebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
    if (script == "document.title") return title_;
    if (script == "navigator.userAgent") return userAgent();
    scripts_.push_back(proto::cutText(script, kMaxRecordedScriptBytes));
    if (scripts_.size() > kMaxEvaluatedScripts) scripts_.erase(scripts_.begin());
    if (auto it = answers_.find(script); it != answers_.end()) return it->second;
    // The blank document before the first page, and a page its process is still reading: nothing
    // runs there yet (the answer does not wait for the page's load).
    if (!page_ || (!page_->loaded && page_->endReason.empty())) return {};
    if (!page_->endReason.empty() || !page_->process) {
        Console::log("page script: the scripts of " + pageAddress(page_->url) + " are stopped (" + page_->stopNote +
                     "); a script is not run");
        return {};
    }
    if (script.size() > proto::kMaxScriptBytes) {
        Console::log("page view: a script of " + std::to_string(script.size()) + " bytes is not run (at most " +
                     std::to_string(proto::kMaxScriptBytes) + ")");
        return {};
    }
    auto self = std::static_pointer_cast<WebView>(shared_from_this());
    const uint64_t id = page_->id;
    page_->evaluation = script;
    page_->answered = false;
    Depth waiting(evaluating_);
    nextTurn();
    // The page has the wait to answer. Past it, a page that was busy meanwhile (a quarter of the
    // wait of its process's CPU time) is ended; one that the machine did not let run waits on, up to
    // kStarvedAnswerWaits waits in all.
    using SteadyClock = std::chrono::steady_clock;
    const double wait = web::pageAnswerWait();
    const auto after = [](SteadyClock::time_point from, double seconds) {
        return from + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
    };
    const auto start = SteadyClock::now();
    const auto due = after(start, wait), last = after(start, wait * kStarvedAnswerWaits);
    const double cpuStart = page_->process->cpuSeconds();
    for (;;) {
        drainPage();  // what came before the answer, in order
        if (!page_ || page_->id != id || !page_->endReason.empty()) return {};
        if (page_->answered) {
            page_->answered = false;
            return page_->answerOk ? std::move(page_->answer) : std::string();
        }
        const auto now = SteadyClock::now();
        if (now >= due && (page_->process->cpuSeconds() - cpuStart >= wait / 4 || now >= last)) break;
        page_->process->waitForMessage(now < due ? due : std::min(last, after(now, 0.005)));
    }
    endPage("it did not answer a script within " + seconds(wait) + " s");
    return {};
}

int WebView::pageProcessId() const {
    return page_ && page_->process && page_->endReason.empty() ? static_cast<int>(page_->process->pid()) : 0;
}

const std::string& WebView::pageEndReason() const {
    static const std::string none;
    return page_ ? page_->endReason : none;
}

size_t WebView::pageTimers() const { return page_ ? page_->timers.size() : 0; }

std::vector<std::string> WebView::dumpAttributes() const {
    auto out = View::dumpAttributes();
    if (!url_.empty()) out.push_back(detail::quotedAttribute("url", url_));
    if (isLoading()) out.push_back("loading");
    return out;
}

}  // namespace platform::ui
