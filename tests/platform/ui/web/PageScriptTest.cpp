// Pages fetched from a loopback server and their scripts: navigation by each location form, the
// title, local storage per origin, timers on the virtual clock, evaluated scripts' answers, the
// memory cap, the page's time budget and what cannot escape it, what a page cannot reach, error
// and status pages, redirects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/console/Console.h"
#include "platform/core/Clock.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"
#include "platform/ui/testing/UITestFixture.h"
#include "platform/ui/web/PageReader.h"
#include "platform/ui/web/PageScript.h"
#include "platform/ui/web/PageStorage.h"
#include "platform/ui/web/WebView.h"
#include "tests/support/HangBound.h"
#include "tests/support/HeldPort.h"
#include "tests/support/PageSpin.h"
#include "tests/support/Sanitizer.h"
#include "tests/support/ThreadCPUTime.h"
#include "tests/support/WaitFor.h"

namespace platform::ui {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using Outcome = WebView::Outcome;

struct Delegate : WebViewDelegate {
    bool shouldStartLoad(WebView&, const std::string& url, WebViewNavigationType type) override {
        events.push_back("ask " + url + (type == WebViewNavigationType::LinkClicked ? " (link)"
                                         : type == WebViewNavigationType::Reload    ? " (reload)"
                                                                                    : ""));
        return url.find("blocked") == std::string::npos;
    }
    void didStartLoad(WebView&) override { events.push_back("start"); }
    void didFinishLoad(WebView& v) override { events.push_back("finish " + v.currentURL()); }
    void didFailLoad(WebView&, const std::string& error) override { events.push_back("fail " + error); }
    std::vector<std::string> events;
};

// A page server on a free loopback port: pages by path, every request counted.
class PageServer {
public:
    PageServer() {
        http.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            requests.push_back(req.path);
            userAgent = req.get_header_value("User-Agent");
            if (req.path == "/redirect") return res.set_redirect("/landing", 302);
            if (req.path == "/redirect-refused") return res.set_redirect("/blocked", 302);
            if (req.path == "/redirect-out") return res.set_redirect("tel:123", 302);
            if (req.path == "/redirect-file") return res.set_redirect("file:///etc/hostname", 302);
            auto it = pages.find(req.path);
            if (it == pages.end()) {
                res.status = 404;
                res.set_content("<title>Not here</title><script>document.title = 'missing ' + location.pathname</script>",
                                "text/html");
                return;
            }
            res.set_content(it->second, "text/html");
        });
        port = http.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running()) std::this_thread::yield();
    }
    ~PageServer() {
        http.stop();
        thread.join();
    }
    void put(const std::string& path, std::string html) {
        std::lock_guard lock(mutex);
        pages[path] = std::move(html);
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return requests;
    }
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(port) + path;
    }

    httplib::Server http;
    int port = 0;
    std::thread thread;
    std::mutex mutex;
    std::map<std::string, std::string> pages;
    std::vector<std::string> requests;
    std::string userAgent;
};

// The host of an engine a test makes itself, in the test's process: its lines go to the console, its
// storage is a map, its timers are only counted.
struct ConsoleHost : web::PageScriptHost {
    void log(const std::string& line) override { Console::log(line); }
    std::optional<std::string> storageItem(const std::string& key) override {
        auto it = items.find(key);
        return it == items.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    bool setStorageItem(const std::string& key, const std::string& value) override {
        items[key] = value;
        return true;
    }
    void removeStorageItem(const std::string& key) override { items.erase(key); }
    void clearStorage() override { items.clear(); }
    std::optional<std::string> storageKey(size_t index) override {
        if (index >= items.size()) return std::nullopt;
        return std::next(items.begin(), static_cast<long>(index))->first;
    }
    size_t storageLength() override { return items.size(); }
    void armTimer(int, double, bool) override { ++timers; }
    void clearTimer(int) override { --timers; }
    std::map<std::string, std::string> items;
    int timers = 0;
};

class PageScriptTest : public testing::UITestFixture {
protected:
    PageScriptTest() {
        // An evaluation waits for its answer up to the hang bound: how soon a silent page is ended
        // is the hostile page tests' matter, and here a loaded machine must not end a page that is
        // only slow to answer (a sanitizer build's page process can spend a quarter of the default
        // wait in CPU time on one evaluation there).
        previousAnswerWait = web::pageAnswerWait();
        web::setPageAnswerWait(testsupport::kHangSeconds);
        web->setDelegate(delegate);
        previousSink = Console::setSink([this](const std::string& line) {
            std::lock_guard lock(consoleMutex);
            console.push_back(line);
        });
    }
    ~PageScriptTest() override {
        Console::setSink(previousSink);
        web::setPageAnswerWait(previousAnswerWait);
    }

    std::shared_ptr<WebView> newView() {
        auto view = WebView::make({0, 0, 320, 400});
        view->setDelegate(delegate);
        return view;
    }
    // Loads `url` into `view` and waits until the view is quiet.
    void load(const std::shared_ptr<WebView>& view, const std::string& url) {
        view->loadRequest(url);
        settle(view);
    }
    void settle(const std::shared_ptr<WebView>& view) {
        ASSERT_TRUE(testsupport::waitFor(env, [&] { return !view->isLoading(); }, "the page loaded"));
        user.flush();
        ASSERT_TRUE(testsupport::waitFor(env, [&] { return !view->isLoading(); }, "the page loaded"));
    }
    std::string eval(const std::string& script) { return web->stringByEvaluatingJavaScriptFromString(script); }
    std::vector<std::string> consoleLines() {
        std::lock_guard lock(consoleMutex);
        return console;
    }

    TemporaryAppContainer container;
    PageServer server;
    std::shared_ptr<WebView> web = WebView::make({0, 0, 320, 400});
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    Console::Sink previousSink;
    double previousAnswerWait = 0;
    std::mutex consoleMutex;
    std::vector<std::string> console;
};

TEST_F(PageScriptTest, APageIsFetchedWithTheUserAgentAndItsScriptsRunBeforeTheFinish) {
    server.put("/page", "<title>Start</title><script>document.title = document.title + ' ' + location.search;</script>");
    const std::string url = server.url("/page?a=1");
    load(web, url);
    EXPECT_THAT(delegate->events, ElementsAre("ask " + url, "start", "finish " + url));
    EXPECT_EQ(eval("document.title"), "Start ?a=1");
    EXPECT_EQ(web->loads().back().outcome, Outcome::Loaded);
    EXPECT_EQ(web->loads().back().statusCode, 200);
    EXPECT_EQ(server.userAgent, WebView::userAgent());
    EXPECT_EQ(web->pageBody().find("<title>Start</title>"), 0u);
}

TEST_F(PageScriptTest, EachLocationFormNavigatesThroughTheDelegateAfterThePageFinished) {
    server.put("/next", "<title>Next</title>");
    const struct {
        const char* script;
        const char* target;
    } rows[] = {
        {"location = '/next'", "/next"},
        {"location.href = 'next?x=1'", "/next?x=1"},
        {"window.location.assign('" /* absolute */ "/next#h')", "/next#h"},
        {"location.replace('./next')", "/next"},
        {"document.location = '/next'", "/next"},
        {"location = '/first'; location.href = '/next'", "/next"},  // the last one is taken
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.script);
        server.put("/go", std::string("<script>") + row.script + "</script>");
        delegate->events.clear();
        load(web, server.url("/go"));
        ASSERT_TRUE(env.runUntil([&] { return web->currentURL() == server.url(row.target); }));
        EXPECT_THAT(delegate->events, ElementsAre("ask " + server.url("/go"), "start", "finish " + server.url("/go"),
                                                  "ask " + server.url(row.target) + " (link)", "start",
                                                  "finish " + server.url(row.target)));
    }

    // A refused navigation leaves the page where it is; reload asks for the page itself.
    server.put("/go", "<title>Go</title><script>location = '/blocked'</script>");
    delegate->events.clear();
    load(web, server.url("/go"));
    EXPECT_EQ(web->currentURL(), server.url("/go"));
    EXPECT_EQ(web->loads().back().outcome, Outcome::Refused);
    EXPECT_EQ(eval("document.title"), "Go");
    delegate->events.clear();
    eval("location.reload()");
    EXPECT_TRUE(delegate->events.empty());  // taken on the next turn, once the script returned
    settle(web);
    EXPECT_EQ(delegate->events.front(), "ask " + server.url("/go") + " (reload)");
}

TEST_F(PageScriptTest, TheTitleAndDomainFollowTheScripts) {
    server.put("/t", "<title>Old</title>");
    load(web, server.url("/t"));
    EXPECT_EQ(eval("document.title"), "Old");
    EXPECT_EQ(eval("document.title = 'New'; document.title"), "New");
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.title"), "New");
    EXPECT_EQ(eval("document.domain"), "127.0.0.1");
    EXPECT_EQ(eval("try { document.domain = 'other.test'; 'set' } catch (e) { 'refused' }"), "refused");
    EXPECT_EQ(eval("[location.protocol, location.hostname, location.port, location.pathname, location.origin].join('|')"),
              "http:|127.0.0.1|" + std::to_string(server.port) + "|/t|http://127.0.0.1:" + std::to_string(server.port));
}

TEST_F(PageScriptTest, LocationShowsTheLinkAsABrowserDoes) {
    const struct {
        const char* url;
        const char* shown;  // host|hostname|port|origin|domain
    } rows[] = {
        {"http://User:pw@Example.TEST:80/a?b#c", "example.test|example.test||http://example.test|example.test"},
        {"https://h:443/", "h|h||https://h|h"},
        {"https://[::1]:8443/x", "[::1]:8443|[::1]|8443|https://[::1]:8443|[::1]"},
        {"http://[::1]/", "[::1]|[::1]||http://[::1]|[::1]"},
        {"http://127.0.0.1:8080/", "127.0.0.1:8080|127.0.0.1|8080|http://127.0.0.1:8080|127.0.0.1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        web->loadHTMLString("<p>x</p>", row.url);
        settle(web);
        EXPECT_EQ(eval("location.href"), row.url);
        EXPECT_EQ(eval("[location.host, location.hostname, location.port, location.origin, document.domain].join('|')"),
                  row.shown);
    }
    // An address has no parent domain to widen to.
    EXPECT_EQ(eval("try { document.domain = '0.0.1'; 'set' } catch (e) { 'refused' }"), "refused");
    // Two origins whose texts would read alike without the brackets keep two stores.
    EXPECT_NE(web::originOf("http://[::1:8080]/"), web::originOf("http://[::1]:8080/"));
}

TEST_F(PageScriptTest, CharactersPastTheBasicPlaneCrossTheEngineAsUTF8) {
    const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units in the language
    web->loadHTMLString("<title>" + smile + "</title>", "http://127.0.0.1/u");
    settle(web);
    const struct {
        std::string script, answer;
    } rows[] = {
        {"document.title.length + ' ' + (document.title === '\\uD83D\\uDE00')", "2 true"},
        {"'\\uD83D\\uDE00'", smile},
        {"'" + smile + "'.length", "2"},
        {"'a\\uD800b'", "a\xEF\xBF\xBD" "b"},  // a lone surrogate
        {"document.title = 'x\\uD83D\\uDE00'; localStorage.setItem('\\uD83D\\uDE00', document.title);"
         "localStorage.key(0) === '\\uD83D\\uDE00'",
         "true"},
        {"console.log('log \\uD83D\\uDE00')", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(eval(row.script), row.answer) << row.script;
    EXPECT_EQ(eval("document.title"), "x" + smile);
    EXPECT_THAT(consoleLines(), ::testing::Contains("log " + smile));
    eval("location = '/blocked\\uD83D\\uDE00'");
    settle(web);
    EXPECT_EQ(web->loads().back().url, "http://127.0.0.1/blocked" + smile);

    // The store's file holds UTF-8, and a new page reads the same characters back.
    auto file = readFile(stringByAppendingPathComponent(web::PageStorage::folder(),
                                                        web::storageFileName("http://127.0.0.1")));
    ASSERT_TRUE(file);
    EXPECT_THAT(std::string(file->begin(), file->end()), HasSubstr("\"" + smile + "\":\"x" + smile + "\""));
    web.reset();
    auto again = newView();
    again->loadHTMLString("<p>x</p>", "http://127.0.0.1/again");
    settle(again);
    EXPECT_EQ(again->stringByEvaluatingJavaScriptFromString("localStorage.getItem('\\uD83D\\uDE00') === 'x\\uD83D\\uDE00'"),
              "true");
}

TEST_F(PageScriptTest, EvaluatedScriptsAnswerAsText) {
    load(web, server.url("/missing"));
    const struct {
        const char* script;
        const char* answer;
    } rows[] = {
        {"1 + 1", "2"},
        {"'a' + 'b'", "ab"},
        {"({a: 1})", "[object Object]"},
        {"[1, 2]", "1,2"},
        {"JSON.stringify({a: [1]})", "{\"a\":[1]}"},
        {"encodeURIComponent('a b&')", "a%20b%26"},
        {"decodeURIComponent('%E4%B8%AD')", "\xE4\xB8\xAD"},
        {"undefined", ""},
        {"null", ""},
        {"var declared = 3", ""},
        {"declared", "3"},  // the page's globals stay between evaluations
        {"throw new Error('boom')", ""},
        {"this is not a script (", ""},
        {"window === this && self === window", "true"},
        // Nothing that reaches the network, and no way to the engine's own object.
        {"[typeof XMLHttpRequest, typeof fetch, typeof Image, typeof WebSocket, typeof require, typeof Duktape].join()",
         "undefined,undefined,undefined,undefined,undefined,undefined"},
    };
    for (const auto& row : rows) EXPECT_EQ(eval(row.script), row.answer) << row.script;
    EXPECT_EQ(web->evaluatedScripts().size(), std::size(rows));
    // A test's answer still overrides the engine.
    web->setScriptAnswer("1 + 1", "eleven");
    EXPECT_EQ(eval("1 + 1"), "eleven");
}

TEST_F(PageScriptTest, AScriptErrorEndsOnlyThatScript) {
    server.put("/two", "<script>this is not a script (</script>"
                       "<script>undefinedFunction()</script>"
                       "<script src='/external.js'></script>"
                       "<script type='text/template'>document.title = 'template'</script>"
                       "<script>document.title = 'third ran'</script>");
    load(web, server.url("/two"));
    EXPECT_EQ(eval("document.title"), "third ran");
    EXPECT_THAT(server.seen(), ElementsAre("/two"));  // the script source is never fetched
    auto lines = consoleLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("page script error: "); }), 2);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.find("not loaded") != std::string::npos; }), 1);
}

TEST_F(PageScriptTest, TimersRunOnTheVirtualClock) {
    server.put("/timers", "<script>"
                          "var ticks = 0;"
                          "setTimeout(function (word) { document.title = word; }, 1000, 'fired');"
                          "var cleared = setTimeout(function () { document.title = 'cleared one ran'; }, 500);"
                          "clearTimeout(cleared);"
                          "var every = setInterval(function () { if (++ticks == 3) clearInterval(every); }, 100);"
                          "</script>");
    load(web, server.url("/timers"));
    env.advance(0.999);
    EXPECT_EQ(eval("document.title"), "");
    EXPECT_EQ(eval("ticks"), "3");
    env.advance(0.002);
    EXPECT_EQ(eval("document.title"), "fired");
    env.advance(10);
    EXPECT_EQ(eval("document.title + ticks"), "fired3");

    // A timer's navigation is asked like a link; a timer of a page that is gone never runs.
    server.put("/later", "<script>setTimeout(function () { location = '/elsewhere'; }, 200);"
                         "setTimeout(function () { document.title = 'late'; }, 5000);</script>");
    server.put("/elsewhere", "<title>Elsewhere</title>");
    load(web, server.url("/later"));
    delegate->events.clear();
    env.advance(0.2);
    ASSERT_TRUE(env.runUntil([&] { return web->currentURL() == server.url("/elsewhere"); }));
    EXPECT_EQ(delegate->events.front(), "ask " + server.url("/elsewhere") + " (link)");
    env.advance(10);
    EXPECT_EQ(eval("document.title"), "Elsewhere");
}

TEST_F(PageScriptTest, LocalStorageIsKeptPerOriginAcrossViews) {
    server.put("/store", "<script>localStorage.setItem('k', 'v-' + location.host); localStorage.setItem('n', 1);</script>");
    load(web, server.url("/store"));
    EXPECT_EQ(eval("localStorage.length + ':' + localStorage.key(0) + ':' + localStorage.getItem('k')"),
              "2:k:v-127.0.0.1:" + std::to_string(server.port));

    // Another origin (host name differs) sees its own store.
    auto other = newView();
    load(other, server.url("/blank", "localhost"));
    EXPECT_EQ(other->stringByEvaluatingJavaScriptFromString("String(localStorage.getItem('k'))"), "null");
    other->stringByEvaluatingJavaScriptFromString("localStorage.setItem('k', 'mine')");

    // Every view gone: a fresh view of the first origin reads the store back from its file.
    web.reset();
    other.reset();
    auto again = newView();
    load(again, server.url("/blank"));
    EXPECT_EQ(again->stringByEvaluatingJavaScriptFromString("localStorage.getItem('k')"),
              "v-127.0.0.1:" + std::to_string(server.port));
    again->stringByEvaluatingJavaScriptFromString("localStorage.removeItem('n')");
    EXPECT_EQ(again->stringByEvaluatingJavaScriptFromString("localStorage.length"), "1");
    // Items as properties; the methods cannot be overwritten by an item.
    EXPECT_EQ(again->stringByEvaluatingJavaScriptFromString(
                  "localStorage.p = 7; localStorage.getItem = 'x'; delete localStorage.k;"
                  "[localStorage.getItem('p'), localStorage.p, 'k' in localStorage, localStorage.length].join()"),
              "7,7,false,1");
    auto files = contentsOfDirectoryAtPath(web::PageStorage::folder());
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 2u);

    // Pages without an origin have none.
    auto blank = newView();
    blank->loadHTMLString("<p>x</p>");
    settle(blank);
    EXPECT_EQ(blank->stringByEvaluatingJavaScriptFromString("String(window.localStorage)"), "null");
}

TEST(PageStorageNames, AnOriginCannotPickThePath) {
    const std::string origins[] = {
        "http://127.0.0.1:8080", "http://../../etc", "file://", "http://a/b\\c", "http://%2e%2e",
        std::string(1000, 'x'), std::string("http://nul\0byte", 15),
    };
    std::set<std::string> names;
    for (const auto& origin : origins) {
        const std::string name = web::storageFileName(origin);
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        EXPECT_EQ(name.find('\\'), std::string::npos) << name;
        EXPECT_EQ(name.find('\0'), std::string::npos) << name;
        EXPECT_LE(name.size(), 200u) << name;
        EXPECT_NE(name.substr(0, 1), ".") << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), std::size(origins));
    EXPECT_EQ(web::storageFileName("http://127.0.0.1:8080"), "http%3A%2F%2F127.0.0.1%3A8080.json");
    EXPECT_EQ(web::originOf("HTTP://Example.test:80/a?b"), "http://example.test");
    EXPECT_EQ(web::originOf("https://example.test:8443/"), "https://example.test:8443");
    EXPECT_EQ(web::originOf("about:blank"), std::nullopt);
    EXPECT_EQ(web::originOf("data:text/html,x"), std::nullopt);
}

TEST_F(PageScriptTest, AScriptPastTheMemoryCapFailsAndThePageGoesOn) {
    // Filling the engine takes longer than the view waits for an answer by default (this fixture
    // waits longer).
    load(web, server.url("/missing"));
    EXPECT_EQ(eval("var keep = 'kept'; var parts = []; while (true) parts.push('x'.repeat(65536) + parts.length);"),
              "");
    EXPECT_EQ(eval("parts = null; 1 + 2"), "3");
    EXPECT_EQ(eval("var s = 'x'; while (true) s = s + s;"), "");
    EXPECT_EQ(eval("keep"), "kept");
    EXPECT_EQ(web->pageEndReason(), "");
    EXPECT_NE(web->pageProcessId(), 0);
}

// Several times what setting up a page's engine costs (up to 0.04 s of CPU time under
// AddressSanitizer on a busy machine), which draws on the budget of the turn it happens in.
constexpr double kTestBudget = 0.2;
// What a page may hold the main thread: its budget, the tenth of one a thrown value's text may
// take, and the fixed work around the scripts: stopping them (the error, the engine's end, the
// console lines), a load, and what runs of an instruction that costs much (a character looked up
// far into a long string) once the time is up. On a machine whose processors were all busy that
// took up to 0.08 s in a plain build, 0.2 s under AddressSanitizer and 0.35 s under
// ThreadSanitizer (which holds the time-out signal back until its runtime is entered); the
// allowance is several times that. A script that escaped its budget holds the thread for seconds,
// or for good.
constexpr double kFixedWork = testsupport::kSanitizer == testsupport::Sanitizer::Thread    ? 1.5
                              : testsupport::kSanitizer == testsupport::Sanitizer::Address ? 0.5
                                                                                           : 0.25;
constexpr double kHeldAtMost = kTestBudget * 1.1 + kFixedWork;

struct SmallBudget {
    double saved = web::pageScriptTimeBudget();
    SmallBudget() { web::setPageScriptTimeBudget(kTestBudget); }
    ~SmallBudget() { web::setPageScriptTimeBudget(saved); }
};

// Scripts that do not end, each on a page of its own: bytecode loops, catastrophic expressions,
// recursion, a loop that catches its own time-out, built-ins that loop in the engine's native code
// over a long string or an array-like of any length, and a completion value or thrown value whose
// text does not come. Each is stopped within its budget with an error line; the page is stopped
// (a later evaluation is refused with a line of its own).
TEST_F(PageScriptTest, ScriptsThatDoNotEndAreStoppedWithinTheBudget) {
    {
        // The engine's first set-up in a process costs several times any later one (0.085 s of
        // CPU time under AddressSanitizer on a busy machine): it is paid here, under the ordinary
        // budget.
        web::PageScript::Options options;
        options.url = server.url("/page");
        EXPECT_TRUE(web::PageScript(options).evaluate("1 + 2").ok);
    }
    SmallBudget budget;
    ConsoleHost host;
    const std::string big = "var s = 'a'.repeat(1 << 21), t = 'a'.repeat(1 << 20) + 'b';";
    const struct {
        std::string script;
        const char* error;  // what the evaluation's error holds
    } cases[] = {
        {"while (true) {}", "RangeError: execution timeout"},
        {"for (;;) { try { while (true) {} } catch (e) { document.title = 'caught'; } finally { continue; } }",
         "RangeError: execution timeout"},
        {"/^(a+)+$/.test('a'.repeat(40) + 'b')", "RangeError: execution timeout"},
        {"'x'.repeat(30).replace(/(x+x+)+y/g, 'z')", "RangeError: execution timeout"},
        {"function deep(n) { return n > 0 ? deep(n - 1) + deep(n - 1) : 0; } deep(60)", "RangeError: execution timeout"},
        // Native loops over strings.
        {big + "s.indexOf(t)", "RangeError: execution timeout"},
        {big + "s.lastIndexOf(t)", "RangeError: execution timeout"},
        {big + "s.includes(t)", "RangeError: execution timeout"},
        {big + "s.split(t)", "RangeError: execution timeout"},
        {big + "s.replace(t, '')", "RangeError: execution timeout"},
        {"for (;;) { try { ('a'.repeat(1 << 20) + 'c').indexOf('a'.repeat(1 << 19) + 'b'); } catch (e) {} }",
         "RangeError: execution timeout"},
        // Instructions that each cost much: a character looked up far into a long string, a
        // comparison of long strings, a number read past a long run of spaces.
        {"var s = '\\u00e9'.repeat(1 << 21); for (var i = 0; ; i++) s.charCodeAt(((i % 9) * 233017) % (1 << 21))",
         "RangeError: execution timeout"},
        {"var s = 'a'.repeat(1 << 21), t = s + 'b', u = s + 'c', n = 0; for (;;) if (t < u) n++;",
         "RangeError: execution timeout"},
        {"var s = ' '.repeat(1 << 20) + '1', n = 0; for (;;) n += Number(s);", "RangeError: execution timeout"},
        // Native loops over arrays and array-likes of any length.
        {"Array(Math.pow(2, 32) - 1).forEach(function () {})", "RangeError: execution timeout"},
        {"Array(Math.pow(2, 32) - 1).map(function () {})", "RangeError: execution timeout"},
        {"Array(Math.pow(2, 32) - 1).some(function () {})", "RangeError: execution timeout"},
        {"Array(Math.pow(2, 32) - 1).reduce(function () {})", "RangeError: execution timeout"},
        {"Array(Math.pow(2, 32) - 1).join('')", "RangeError: execution timeout"},
        {"Array(Math.pow(2, 31) - 1).lastIndexOf(1)", "RangeError: execution timeout"},
        {"Array(Math.pow(2, 31) - 1).slice(0)", "RangeError: execution timeout"},
        {"Array(Math.pow(2, 31) - 1).splice(0, 1)", "RangeError: execution timeout"},
        {"[].concat(Array(Math.pow(2, 32) - 2))", "RangeError: execution timeout"},
        {"Array.prototype.reverse.call({length: Math.pow(2, 32) - 1})", "RangeError: execution timeout"},
        {"Array.prototype.shift.call({length: Math.pow(2, 32) - 1})", "RangeError: execution timeout"},
        {"Array.prototype.unshift.call({length: Math.pow(2, 32) - 2}, 1)", "RangeError: execution timeout"},
        {"Array.prototype.sort.call({length: 1e7, 0: 2, 5000000: 1})", "RangeError: execution timeout"},
        // Text that does not come: a completion value's toString, a thrown value's, an error's name.
        {"({toString: function () { for (;;) {} }})", "RangeError: execution timeout"},
        {"throw {toString: function () { for (;;) {} }}", "a thrown value whose text cannot be read"},
        {"var e = new Error('x'); Object.defineProperty(e, 'name', {get: function () { for (;;) {} }}); throw e",
         "a thrown value whose text cannot be read"},
        {"Error.prototype.toString = function () { for (;;) {} }; for (;;) {}",
         "a thrown value whose text cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script.substr(0, 120));
        web::PageScript::Options options;
        options.url = server.url("/page?token=secret");
        options.host = &host;
        web::PageScript page(options);
        env.runPending();  // the engine's set-up drew on this turn: the script gets a whole one
        const auto before = consoleLines().size();
        const double start = testsupport::threadCPUSeconds();
        const auto result = page.evaluate(c.script);
        EXPECT_LT(testsupport::threadCPUSeconds() - start, kHeldAtMost);
        EXPECT_FALSE(result.ok);
        EXPECT_THAT(result.error, HasSubstr(c.error));
        EXPECT_TRUE(page.ranPastBudget());
        EXPECT_EQ(page.pendingTimers(), 0u);
        EXPECT_FALSE(page.evaluate("1 + 2").ok);
        const auto lines = consoleLines();
        ASSERT_EQ(lines.size(), before + 3);
        EXPECT_EQ(lines[before], "page script error: " + result.error + " (the script ran past its budget of 0.2 s of CPU time)");
        EXPECT_EQ(lines[before + 1], "page script: " + server.url("/page") +
                                         " ran past its budget of 0.2 s of CPU time; its scripts are stopped and its timers cleared");
        EXPECT_EQ(lines[before + 2], "page script: the scripts of " + server.url("/page") +
                                         " are stopped (it ran past its budget); a script is not run");
    }
}

// A page's scripts share one budget, however they are cut up: at its load, in a timer's turn. A
// page past it is stopped (its remaining scripts not run, its timers cleared) within the budget,
// and the next page works. The next turn gives the budget back.
TEST_F(PageScriptTest, APagesScriptsShareOneBudgetAndThePageIsStoppedPastIt) {
    SmallBudget budget;
    std::string tags;
    for (int i = 0; i < 30; ++i) tags += "<script>document.title = 'ran " + std::to_string(i) + "'; while (true) {}</script>";
    // Scripts each well under the budget (some 20 ms of CPU time) that together are far over it;
    // ThreadSanitizer makes each step several times dearer.
    const std::string work = std::string("(function () { for (var n = 0; n < ") +
                             (testsupport::kSanitizer == testsupport::Sanitizer::Thread ? "500000" : "2000000") +
                             "; n++) {} })();";
    std::string shortTags;
    for (int i = 0; i < 30; ++i) shortTags += "<script>document.title = 'ran " + std::to_string(i) + "'; " + work + "</script>";
    const struct {
        const char* name;
        std::string page;
    } ways[] = {
        {"30 looping scripts", tags},
        {"30 short scripts", shortTags},
        {"a timer that sets itself again before it loops",
         "<script>function again() { setTimeout(again, 0); while (true) {} } setTimeout(again, 0);</script>"},
        {"a repeating timer", "<script>setInterval(function () { while (true) {} }, 10);</script>"},
        {"1000 looping timers", "<script>for (var i = 0; i < 1000; i++) setTimeout(function () { while (true) {} }, 0);</script>"},
        {"30 short timers in one turn",
         "<script>for (var i = 0; i < 30; i++) setTimeout(function () { " + work + " }, 5);</script>"},
        {"a loop that writes its storage", "<script>for (var i = 0; ; i++) localStorage.setItem('k', String(i));</script>"},
        {"a completion value whose text does not come", "<script>({toString: function () { for (;;) {} }})</script>"},
        {"a thrown value whose text does not come", "<script>throw {toString: function () { for (;;) {} }}</script>"},
    };
    server.put("/next", "<script>document.title = 'next ' + (1 + 2); setTimeout(function () { document.title += ' timer'; }, 10);</script>");
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        server.put("/hostile", way.page);
        const auto before = consoleLines().size();
        const double start = testsupport::threadCPUSeconds();
        load(web, server.url("/hostile"));
        env.advance(0.5);
        settle(web);
        EXPECT_LT(testsupport::threadCPUSeconds() - start, kHeldAtMost);
        EXPECT_THAT(web->pageEndReason(), HasSubstr("its scripts ran past their budget of 0.2 s of CPU time"));
        EXPECT_EQ(web->pageProcessId(), 0);
        EXPECT_EQ(web->pageTimers(), 0u);
        const auto title = eval("document.title");
        EXPECT_NE(title, "ran 29");
        EXPECT_EQ(eval("1 + 2"), "");
        auto lines = consoleLines();
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
        EXPECT_THAT(lines, Contains(HasSubstr("ran past its budget of 0.2 s of CPU time; its scripts are stopped")));
        EXPECT_THAT(lines, Contains(HasSubstr("are stopped (it ran past its budget); a script is not run")));
        EXPECT_THAT(lines, Contains(HasSubstr("page view: the page " + server.url("/hostile") + " is ended: ")));
        EXPECT_EQ(delegate->events.back(), "fail the page stopped");
        EXPECT_LE(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("page script error: "); }), 1);

        load(web, server.url("/next"));
        env.advance(0.01);
        EXPECT_EQ(eval("document.title"), "next 3 timer");
    }

    // The budget is per turn, but a page that works a good part of it (the spin's aim) at
    // every tick of a timer keeps its process busy: it is ended at its fifth such tick, however
    // fast or busy the machine.
    server.put("/busy", std::string("<script>") + testsupport::kSpinFunction +
                            "var ticks = 0, rounds = 0; var every = setInterval(function () { document.title = ++ticks; "
                            "spin(rounds); }, 100);</script>");
    load(web, server.url("/busy"));
    const pid_t page = web->pageProcessId();
    // Measures of an eighth of the budget, or of the answer wait where that is less: each is a
    // synchronous evaluation, and one that spends a quarter of the wait in CPU time and answers
    // past it (a loaded machine) ends the page. What a script costs around its rounds is a small
    // part of them either way.
    const long rounds = testsupport::spinRoundsFor(page, [&](const std::string& s) { return eval(s); },
                                                   kTestBudget * testsupport::kSpinAim,
                                                   std::min(kTestBudget, web::pageAnswerWait()) / 8);
    ASSERT_GT(rounds, 0) << "the page process " << page << ": " << web->pageEndReason();
    eval("rounds = " + std::to_string(rounds));
    // What each tick cost the page process, read around it (a tick's turn is waited for). A
    // round's CPU time swings with what shares the core, so a tick aimed at the spin's share can
    // fall under half the budget: which tick is the fifth busy one is what these measures say.
    std::vector<double> costs;
    for (int tick = 1; tick <= 10 && web->pageProcessId() == page; ++tick) {
        const double before = testsupport::processCPUSeconds(page);
        env.advance(0.1);
        const double after = testsupport::processCPUSeconds(page);
        if (web->pageProcessId() != page || before < 0 || after < 0) break;
        costs.push_back(after - before);
    }
    // A tick within a tenth of the busy line either way may have counted either way.
    const double busyLine = kTestBudget / 2;
    const auto busyTicks = [&](double line) {
        return std::count_if(costs.begin(), costs.end(), [&](double cost) { return cost > line; });
    };
    std::string why = web->pageEndReason() + " (" + std::to_string(rounds) + " rounds; ticks before the end cost";
    for (const double cost : costs) why += " " + std::to_string(cost);
    why += " s)";
    if (testsupport::kSpinIsExact) {
        EXPECT_THAT(web->pageEndReason(), HasSubstr("it kept its process busy: 5 of its last 10 turns")) << why;
        EXPECT_EQ(eval("document.title"), std::to_string(costs.size() + 1)) << why;
        EXPECT_LE(busyTicks(busyLine * 1.1), 4) << why;
        EXPECT_GE(busyTicks(busyLine * 0.9), 4) << why;
    } else {
        EXPECT_THAT(web->pageEndReason(), AnyOf(HasSubstr("it kept its process busy: 5 of its last 10 turns"),
                                                HasSubstr("its scripts ran past their budget")))
            << why;
    }
    EXPECT_EQ(web->pageTimers(), 0u);
}

// A page's light turns are never counted against it when the machine is busy: a turn its process
// spent waiting for a processor (here, stopped outright for longer than its budget) costs only
// the CPU time it used.
TEST_F(PageScriptTest, ATurnTheMachineHeldUpIsNotThePagesWork) {
    SmallBudget budget;
    server.put("/light", "<script>var ticks = 0; var every = setInterval(function () { document.title = ++ticks; }, 100);"
                         "</script>");
    load(web, server.url("/light"));
    const pid_t page = web->pageProcessId();
    ASSERT_NE(page, 0);
    for (int tick = 1; tick <= 8; ++tick) {
        ::kill(page, SIGSTOP);
        std::thread resume([page] {
            std::this_thread::sleep_for(std::chrono::duration<double>(kTestBudget));
            ::kill(page, SIGCONT);
        });
        env.advance(0.1);  // the tick's turn starts while the process cannot run, and is waited for
        resume.join();
        EXPECT_EQ(eval("ticks"), std::to_string(tick));
    }
    EXPECT_EQ(web->pageEndReason(), "");
    EXPECT_EQ(web->pageProcessId(), page);
    eval("clearInterval(every)");
}

// A web page reaches no local file: not by its script, not by its server's redirect. The view
// stays on the page and its script goes on; the application itself may load a file.
TEST_F(PageScriptTest, AWebPageCannotOpenALocalFile) {
    server.put("/to-file", "<title>Web</title><script>location = 'file:///etc/hostname';</script>");
    load(web, server.url("/to-file"));
    ASSERT_EQ(web->loads().size(), 2u);
    EXPECT_EQ(web->loads().back().url, "file:///etc/hostname");
    EXPECT_EQ(web->loads().back().outcome, Outcome::Refused);
    EXPECT_EQ(web->currentURL(), server.url("/to-file"));
    eval("setTimeout(function () { location.href = 'file:/etc/hostname'; }, 10)");
    env.advance(0.01);
    settle(web);
    EXPECT_EQ(web->loads().back().outcome, Outcome::Refused);
    EXPECT_EQ(eval("document.title + ' ' + location.protocol"), "Web http:");

    load(web, server.url("/redirect-file"));
    EXPECT_EQ(web->loads()[web->loads().size() - 2].outcome, Outcome::Failed);
    EXPECT_EQ(web->loads().back().url, "file:///etc/hostname");
    EXPECT_EQ(web->loads().back().outcome, Outcome::Refused);
    EXPECT_EQ(web->currentURL(), server.url("/to-file"));

    // Nor the application, in a view that has been on the web.
    load(web, "file:///etc/hostname");
    EXPECT_EQ(web->loads().back().outcome, Outcome::Refused);
    auto lines = consoleLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](auto& l) { return l.starts_with("page view: a web page may not open the local file "); }),
              4);
}

TEST_F(PageScriptTest, StatusPagesLoadAndRefusedAddressesFail) {
    load(web, server.url("/nowhere"));
    EXPECT_EQ(web->loads().back().outcome, Outcome::Loaded);
    EXPECT_EQ(web->loads().back().statusCode, 404);
    EXPECT_EQ(eval("document.title"), "missing /nowhere");

    // A page past the size kept is cut there and loads.
    server.put("/huge", "<title>Huge</title>" + std::string(web::kMaxPageBytes + 100000, 'x'));
    load(web, server.url("/huge"));
    EXPECT_EQ(web->loads().back().outcome, Outcome::Loaded);
    EXPECT_EQ(web->pageBody().size(), web::kMaxPageBytes);
    EXPECT_EQ(eval("document.title"), "Huge");
    auto cut = consoleLines();
    EXPECT_EQ(std::count(cut.begin(), cut.end(),
                         "page view: the page " + server.url("/huge") + " is longer than " +
                             std::to_string(web::kMaxPageBytes) + " bytes; the rest is not read"),
              1);

    delegate->events.clear();
    load(web, "http://192.0.2.1/page");  // outside loopback: never sent
    EXPECT_THAT(delegate->events, ElementsAre("ask http://192.0.2.1/page", "start", "fail could not connect to the server"));
    EXPECT_EQ(web->currentURL(), server.url("/huge"));

    // Nothing listens on the port.
    const testsupport::HeldPort closed;
    delegate->events.clear();
    load(web, "http://127.0.0.1:" + std::to_string(closed.port()) + "/");
    EXPECT_EQ(delegate->events.back(), "fail could not connect to the server");
}

TEST_F(PageScriptTest, RedirectsAreAskedLikeNavigations) {
    server.put("/landing", "<title>Landed</title>");
    load(web, server.url("/redirect"));
    EXPECT_THAT(delegate->events, ElementsAre("ask " + server.url("/redirect"), "start", "ask " + server.url("/landing"),
                                              "finish " + server.url("/landing")));
    EXPECT_EQ(eval("document.title"), "Landed");

    delegate->events.clear();
    load(web, server.url("/redirect-refused"));
    EXPECT_THAT(delegate->events, ElementsAre("ask " + server.url("/redirect-refused"), "start",
                                              "ask " + server.url("/blocked"), "fail frame load interrupted"));
    EXPECT_EQ(web->currentURL(), server.url("/landing"));

    delegate->events.clear();
    load(web, server.url("/redirect-out"));
    EXPECT_THAT(delegate->events, ElementsAre("ask " + server.url("/redirect-out"), "start", "ask tel:123",
                                              "fail frame load interrupted"));
    EXPECT_EQ(web->loads().back().url, "tel:123");
}

TEST_F(PageScriptTest, ANewLoadCancelsAFetchStillRunning) {
    server.http.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        res.set_content("<title>Slow</title>", "text/html");
    });
    web->loadRequest(server.url("/slow"));
    web->loadHTMLString("<title>Instead</title>", "http://127.0.0.1/instead");
    settle(web);
    EXPECT_THAT(delegate->events, ElementsAre("ask " + server.url("/slow"), "start", "ask http://127.0.0.1/instead",
                                              "fail cancelled", "start", "finish http://127.0.0.1/instead"));
    EXPECT_EQ(eval("document.title"), "Instead");
    // The cancelled connection lets go of its time-out once its worker has stopped.
    EXPECT_TRUE(env.runUntil([] { return Clock::pendingDeadlines() == 0; }));
}

TEST_F(PageScriptTest, AViewItsDelegateLetsGoOfWhileCancellingAFetchStartsTheNewLoad) {
    // A window that owns its view and closes it when a load fails.
    struct Owner : Delegate {
        void didFailLoad(WebView& v, const std::string& error) override {
            Delegate::didFailLoad(v, error);
            view.reset();
        }
        std::shared_ptr<WebView> view;
    };
    server.http.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        res.set_content("<title>Slow</title>", "text/html");
    });
    auto owner = std::make_shared<Owner>();
    owner->view = WebView::make({0, 0, 320, 400});
    owner->view->setDelegate(owner);
    std::weak_ptr<WebView> gone = owner->view;
    owner->view->loadRequest(server.url("/slow"));
    owner->view->loadHTMLString("<title>Instead</title><script>setTimeout(function () {}, 10)</script>",
                                "http://127.0.0.1/instead");
    EXPECT_THAT(owner->events, ElementsAre("ask " + server.url("/slow"), "start", "ask http://127.0.0.1/instead",
                                           "fail cancelled", "start"));
    EXPECT_TRUE(gone.expired());
    env.advance(1);
    EXPECT_TRUE(env.runUntil([] { return Clock::pendingDeadlines() == 0; }));
    EXPECT_EQ(owner->events.size(), 5u);
}

TEST_F(PageScriptTest, AViewThatGoesAwayEndsItsFetchAndItsPagesTimers) {
    server.http.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        res.set_content("<title>Slow</title>", "text/html");
    });
    server.put("/timer", "<script>setTimeout(function () { location = '/after'; }, 100)</script>");
    load(web, server.url("/timer"));
    web->loadRequest(server.url("/slow"));  // the page with its timer stays while the next one is fetched
    std::weak_ptr<WebView> gone = web;
    web.reset();
    EXPECT_TRUE(gone.expired());
    delegate->events.clear();
    env.advance(1);
    EXPECT_TRUE(env.runUntil([] { return Clock::pendingDeadlines() == 0; }));
    EXPECT_TRUE(delegate->events.empty());
    EXPECT_THAT(server.seen(), ::testing::Not(::testing::Contains("/after")));
}

TEST(PageLinks, RelativeLinksResolveAgainstThePage) {
    const struct {
        const char* base;
        const char* reference;
        const char* resolved;
    } rows[] = {
        {"http://h:1/a/b?q#f", "c", "http://h:1/a/c"},
        {"http://h:1/a/b?q#f", "/c", "http://h:1/c"},
        {"http://h:1/a/b?q#f", "../c?x", "http://h:1/c?x"},
        {"http://h:1/a/b?q#f", "?x", "http://h:1/a/b?x"},
        {"http://h:1/a/b?q#f", "#g", "http://h:1/a/b?q#g"},
        {"http://h:1/a/b?q#f", "//other/x", "http://other/x"},
        {"http://h:1/a/b?q#f", "tel:1", "tel:1"},
        {"http://h:1", "c", "http://h:1/c"},
        {"http://h/a/", "./././", "http://h/a/"},
        {"http://h/a/b", "../../../c", "http://h/c"},
    };
    for (const auto& row : rows) EXPECT_EQ(web::resolveURL(row.base, row.reference), row.resolved) << row.reference;
}

}  // namespace
}  // namespace platform::ui

namespace platform::ui {
namespace {

TEST(PageScriptMemory, AnEngineShortOfMemoryNeverTakesTheProcessDown) {
    // From too little to build the page to enough: the engine either answers or has stopped and
    // given its memory back. (Too little to make the heap at all once overflowed the stack.)
    auto sink = Console::setSink([](const std::string&) {});
    ConsoleHost host;
    int stopped = 0, running = 0;
    for (size_t cap = 1024; cap <= 192 * 1024; cap += 3 * 1024) {
        web::PageScript::Options options;
        options.url = "about:blank";
        options.memoryCap = cap;
        options.host = &host;
        web::PageScript script(options);
        auto result = script.evaluate("[1, 2].map(function (x) { return x * 2; }).join()");
        if (script.isStopped()) {
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(script.memoryInUse(), 0u);
            ++stopped;
        } else {
            EXPECT_LE(script.memoryInUse(), cap);
            if (result.ok) {
                EXPECT_EQ(result.text, "2,4");
            }
            running += result.ok;
        }
    }
    Console::setSink(sink);
    EXPECT_GT(running, 0);
    EXPECT_GT(stopped, 0);
}

}  // namespace
}  // namespace platform::ui
