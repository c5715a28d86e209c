// Hostile pages on the real page process, one class each: whatever the page does, the main queue
// answers within 0.1 s throughout (a thread beside the test keeps asking it; what the main thread
// did counts, not what a busy machine kept it from doing), the application's
// memory grows by at most a few MB, the page is ended (or refused) with its line, and the next page
// in the same view works.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/console/Console.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/storage/AppContainer.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/UITestFixture.h"
#include "platform/ui/web/PageLimits.h"
#include "platform/ui/web/PageScript.h"
#include "platform/ui/web/WebView.h"
#include "tests/support/MainQueueWatch.h"
#include "tests/support/PageSpin.h"
#include "tests/support/PeakMemory.h"

#if defined(__SANITIZE_ADDRESS__)
// Freed blocks wait in AddressSanitizer's quarantine (up to 256 MiB by default), which the peak of
// resident memory would count as the application's growth: a small one here.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=8"; }
#endif

namespace platform::ui {
namespace {

using ::testing::HasSubstr;
using SteadyClock = std::chrono::steady_clock;

// Counts what the view tells and refuses the loads a flood asks for.
struct QuietDelegate : WebViewDelegate {
    bool shouldStartLoad(WebView&, const std::string& url, WebViewNavigationType) override {
        return url.find("/flood") == std::string::npos;
    }
    void didFailLoad(WebView&, const std::string& error) override { failures.push_back(error); }
    std::vector<std::string> failures;
};

class HostilePageTest : public testing::UITestFixture {
protected:
    HostilePageTest() {
        previousSink = Console::setSink([this](const std::string& line) {
            std::lock_guard lock(consoleMutex);
            console.push_back(line);
        });
        web::setPageScriptTimeBudget(kBudget);
        // The application's own answer wait, whatever the test environment sets for other tests.
        web::setPageAnswerWait(web::kPageAnswerWait);
        folder = std::filesystem::temp_directory_path() / ("hostile-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    ~HostilePageTest() override {
        web::setPageScriptTimeBudget(web::kPageScriptTimeBudget);
        Console::setSink(previousSink);
        std::filesystem::remove_all(folder);
    }
    std::vector<std::string> consoleLines() {
        std::lock_guard lock(consoleMutex);
        return console;
    }
    bool sawLine(const std::string& part) {
        const auto lines = consoleLines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    // Waits (pumping the main queue) until `done`, moving the clock 0.05 s a step up to
    // `virtualSeconds` in all; false when 60 s of real time passed first.
    bool drive(const std::function<bool()>& done, double virtualSeconds) {
        const auto until = SteadyClock::now() + std::chrono::seconds(60);
        double moved = 0;
        while (!done()) {
            if (SteadyClock::now() > until) return false;
            if (moved < virtualSeconds) {
                env.advance(0.05);
                moved += 0.05;
            }
            env.runUntil(done, 0.02);
        }
        return true;
    }
    void loadAndWait(WebView& view, const std::string& html, const std::string& base) {
        view.loadHTMLString(html, base);
        ASSERT_TRUE(env.runUntil([&] { return !view.isLoading(); }));
    }

    // The sanitizers make every step of the page process several times dearer.
    static constexpr double kBudget = testsupport::kSanitizer == testsupport::Sanitizer::Thread    ? 0.5
                                      : testsupport::kSanitizer == testsupport::Sanitizer::Address ? 0.2
                                                                                                   : 0.05;
    TemporaryAppContainer container;
    std::filesystem::path folder;
    Console::Sink previousSink;
    std::mutex consoleMutex;
    std::vector<std::string> console;
};

// This application's own links ("own:"): taken at once, never another application's.
struct OwnLinks : LinkRouter {
    bool canOpen(const std::string& url) const override { return opensInSelf(url); }
    bool open(const std::string& url) override { return opensInSelf(url); }
    bool opensInSelf(const std::string& url) const override { return url.rfind("own:", 0) == 0; }
};

bool ended(const std::shared_ptr<WebView>& view) { return !view->pageEndReason().empty(); }

// What the application may grow by while a hostile page runs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kMemoryAllowance = testsupport::PeakMemory::kSlack;
#else
constexpr size_t kMemoryAllowance = size_t(8) << 20;
#endif

TEST_F(HostilePageTest, EachClassIsEndedWhileTheApplicationStaysResponsive) {
    const std::string base = "http://127.0.0.1:9/hostile";
    const std::string fifo = (folder / "page.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string nested;
    for (int i = 0; i < 200000; ++i) nested += "<div>";
    const auto page = [&](std::string html) {
        return [html = std::move(html), &base](WebView& view) { view.loadHTMLString(html, base); };
    };
    const auto local = [](std::string path) {
        return [path = std::move(path)](WebView& view) { view.loadLocalPage(path, "http://127.0.0.1:9/own"); };
    };
    // The rounds of `spin` that cost nearly the whole budget in CPU time, measured on a page of
    // their own before any case (each measure holds the main thread while it waits for its
    // answer). Here the page's end either way is the case's (which tick, and for what, is the page
    // script tests'), so the spin aims high: a tick up to nearly half cheaper than the measure (the
    // machine quieter than when it was measured) still counts as busy, and a dearer one ends the
    // page by its whole budget. (Aimed at the page script tests' share, 0.7, ticks some 30%
    // cheaper than the measure were never busy, and the page ran on.)
    constexpr double kHostileSpinAim = testsupport::kSpinIsExact ? 0.95 : testsupport::kSpinAim;
    long spinRounds = 0;
    {
        auto probe = WebView::make({0, 0, 320, 400});
        loadAndWait(*probe, std::string("<script>") + testsupport::kSpinFunction + "</script>", "http://127.0.0.1:9/probe");
        spinRounds = testsupport::spinRoundsFor(
            probe->pageProcessId(), [&](const std::string& s) { return probe->stringByEvaluatingJavaScriptFromString(s); },
            kBudget * kHostileSpinAim, kBudget / 10);
    }
    ASSERT_GT(spinRounds, 0);
    enum End { Ended, Runs, Either };
    struct Case {
        const char* name;
        std::function<void(WebView&)> start;
        std::string line;    // a console line the case shows
        End end;             // what becomes of the page
        double clock = 0;    // how far the case moves the clock (timers)
        std::string title;   // the page's title at its end, when it tells something
        double budget = 0;   // the page's budget when not the test's
    };
    // For the floods, whose turns each build a long address: their limits, not their scripts'
    // budget, are what the cases show (with every processor of the machine busy, such a turn ran
    // past the test's budget).
    constexpr double kRoomyBudget = 0.5;
    const Case cases[] = {
        {"a deeply nested page (1 MB of <div>)", page("<title>deep</title>" + nested),
         "is ended: a turn of it used more than", Ended},
        {"a deep object chain (the collector)", page("<script>var a = []; for (;;) a = [a];</script>"),
         "is ended: ", Ended},
        // Nearly its budget of CPU time at every tick, however busy the machine. Which tick ends
        // it, and whether for being busy or by its whole budget, is for the page script tests,
        // which measure each tick: a round's cost swings with what shares the core (by half and
        // more on a loaded machine).
        {"a timer just under its budget at every tick",
         page(std::string("<script>") + testsupport::kSpinFunction +
              "var ticks = 0; setInterval(function () { document.title = ++ticks; spin(" + std::to_string(spinRounds) +
              "); }, 100);</script>"),
         "is ended: ", Ended, 2.0},
        {"a flood of loads",
         page("<script>var n = 0; setInterval(function () { location = '/flood?' + 'x'.repeat(60000) + (n++); }, 4);"
              "</script>"),
         "is ended: it asked for more than 200 loads within 10 s", Ended, 2.0, "", kRoomyBudget},
        {"a flood of console lines",
         page("<script>console.log('x'.repeat(100000)); for (var i = 0; ; i++) console.log('line ' + i);</script>"),
         "console line(s) of " + base + " dropped", Ended},
        {"a data: page opening a file",
         page("<script>location = 'data:text/html,<script>location = \"file:///etc/hostname\"</' + 'script>';</script>"),
         "page view: a web page may not open the local file file:///etc/hostname", Runs},
        {"the local page a fifo", local(fifo), "page view: the local page " + fifo + " is not a regular file", Runs},
        {"the local page /dev/zero", local("/dev/zero"), "page view: the local page /dev/zero is not a regular file",
         Runs},
        {"the local page /dev/stdin", local("/dev/stdin"), "page view: the local page /dev/stdin is not a regular file",
         Runs},
        {"a file:///dev/stdin link", [](WebView& view) { view.loadRequest("file:///dev/stdin"); },
         "page view: a local file opens only as the application's own page; file:///dev/stdin is not loaded", Runs},
        {"a file:///dev/zero link from a web page",
         page("<script>location = 'file:///dev/zero'</script>"),
         "page view: a web page may not open the local file file:///dev/zero", Runs},
        // Beyond the classes named so far: the engine's limits end the script (or, slower than its
        // budget, the page), never the application. Which error the engine's memory cap raises
        // depends on where an allocation fails, which the sanitizers' allocator moves.
        {"a page that allocates in a loop",
         page("<script>var keep = []; for (;;) keep.push('x'.repeat(1 << 20) + keep.length);</script>"
              "<script>keep = null; document.title = 'goes on';</script>"),
         "page script error: ", Either, 0, "goes on"},
        {"deep recursion", page("<script>function deeper(n) { return deeper(n + 1) + 1; } deeper(0);</script>"
                                "<script>document.title = 'goes on';</script>"),
         "page script error: RangeError", Either, 0, "goes on"},
        {"a huge string", page("<script>var s = 'x'; for (;;) s = s + s;</script><script>document.title = 'goes on';</script>"),
         "page script error: ", Either, 0, "goes on"},
        // Its budget far beyond the wait: the wait ends it.
        {"a script the application evaluates that never ends",
         [&](WebView& view) {
             view.loadHTMLString("<title>t</title>", base);
             ASSERT_TRUE(env.runUntil([&] { return !view.isLoading(); }));
             EXPECT_EQ(view.stringByEvaluatingJavaScriptFromString("for (;;) {}"), "");
         },
         "is ended: it did not answer a script within ", Ended, 0, "", 5.0},
        // A line of the page's, or its address in the view's lines, never makes a line of its own.
        {"control characters in lines",
         page("<script>console.log('one\\nCrix: forged\\r\\u001b[2J\\u0000end');"
              " location = 'file:///x\\nCrix: forged too';</script>"),
         "Crix: forged too", Runs},
        {"a flood of links into the application itself",
         [&](WebView& view) {
             Application::shared()->setLinkRouter(std::make_shared<OwnLinks>());
             view.loadHTMLString("<script>var n = 0; setInterval(function () { location = 'own:x?' + 'y'.repeat(60000) + (n++);"
                                 " if (n == 170) console.log('linked'); }, 60);</script>",
                                 base);
         },
         "linked", Runs, 12.0, "", kRoomyBudget},
        // SIGABRT rather than SIGSEGV: the sanitizers' runtimes take a SIGSEGV for their own report
        // and end the process otherwise.
        {"an engine that crashes",
         [&](WebView& view) {
             view.loadHTMLString("<script>setInterval(function () {}, 50);</script>", base);
             ASSERT_TRUE(env.runUntil([&] { return !view.isLoading(); }));
             ASSERT_NE(view.pageProcessId(), 0);
             ::kill(view.pageProcessId(), SIGABRT);
         },
         "is ended: its process was ended by signal 6", Ended, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        web::setPageScriptTimeBudget(c.budget > 0 ? c.budget : kBudget);
        {
            std::lock_guard lock(consoleMutex);
            console.clear();
        }
        auto delegate = std::make_shared<QuietDelegate>();
        auto view = WebView::make({0, 0, 320, 400});
        view->setDelegate(delegate);
        testsupport::PeakMemory memory;
        auto watch = std::make_unique<testsupport::MainQueueWatch>();
        c.start(*view);
        // A case that may end either way shows its line unless its page was ended first (a slow
        // machine reaches the budget before the engine's limit).
        const auto shown = [&] { return sawLine(c.line) || (c.end == Either && ended(view)); };
        const bool done =
            drive([&] { return shown() && (c.end != Ended || ended(view)) && !view->isLoading(); }, c.clock);
        const double late = watch->longestHold();
        watch.reset();
        env.runPending();  // what was left for the main queue (a delegate call after a synchronous evaluation)
        std::fprintf(stderr, "%s: the main queue answered within %.3f s, the application grew %zu bytes, the page: %s\n",
                     c.name, late, memory.growth(), ended(view) ? view->pageEndReason().c_str() : "runs");
        EXPECT_TRUE(done) << view->pageEndReason() << [&] {
            std::string lines;
            for (const auto& line : consoleLines()) lines += "\n  " + line.substr(0, 200);
            return lines;
        }();
        // A script the application evaluates holds the main thread up to the answer's wait.
        EXPECT_LT(late, std::max(testsupport::kMainQueueAnswersWithin, web::pageAnswerWait() * 1.5));
        EXPECT_LT(memory.growth(), kMemoryAllowance);
        const bool ended = !view->pageEndReason().empty();
        if (c.end != Either) {
            EXPECT_EQ(ended, c.end == Ended) << view->pageEndReason();
        }
        if (ended) {
            EXPECT_EQ(view->pageProcessId(), 0);
            EXPECT_THAT(delegate->failures, ::testing::Contains("the page stopped"));
            EXPECT_TRUE(sawLine("page view: the page " + base + " is ended: "));
        } else if (!c.title.empty()) {
            EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), c.title);
        }
        EXPECT_LE(view->loads().size(), WebView::kMaxLoadRecords);
        for (const auto& record : view->loads()) EXPECT_LE(record.url.size(), WebView::kMaxRecordedAddressBytes);
        for (const auto& line : consoleLines()) {
            EXPECT_LE(line.size(), 2048u) << line.substr(0, 300);
            EXPECT_EQ(std::count_if(line.begin(), line.end(), [](char ch) { return (ch >= 0 && ch < 0x20) || ch == 0x7f; }), 0)
                << line.substr(0, 300);
        }

        // The next page in the same view works, with the application's own budget: its first turn
        // holds a fresh process's start, which on a loaded machine can pass the cases' small one.
        web::setPageScriptTimeBudget(web::kPageScriptTimeBudget);
        loadAndWait(*view, "<script>document.title = 'next ' + (1 + 2); localStorage.setItem('k', 'v');</script>",
                    "http://127.0.0.1:9/next");
        EXPECT_EQ(view->pageEndReason(), "");
        EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title + ' ' + localStorage.getItem('k')"),
                  "next 3 v");
    }
}

// A timer that re-arms itself at no delay: each of its turns is a round trip through the main
// thread, so a chain of them is spaced as a repeating timer is, however little each turn costs.
TEST_F(HostilePageTest, ATimerThatRearmsItselfIsSpacedLikeARepeatingOne) {
    auto view = WebView::make({0, 0, 320, 400});
    loadAndWait(*view, "<script>var n = 0; function f() { document.title = ++n; setTimeout(f, 0); } f();</script>",
                "http://127.0.0.1:9/chain");
    const auto turns = [&] { return std::stoi(view->stringByEvaluatingJavaScriptFromString("document.title")); };
    // The clock stands still: the chain does not spin in the meantime.
    const auto start = SteadyClock::now();
    env.runUntil([&] { return SteadyClock::now() - start > std::chrono::milliseconds(300); }, 1);
    EXPECT_LE(turns(), 2);
    // It goes on as the clock moves, a turn per kMinTimerInterval at most.
    const int before = turns();
    for (int step = 0; step < 50; ++step) env.advance(0.002);
    EXPECT_GE(turns() - before, 10);
    EXPECT_LE(turns() - before, 0.1 / web::kMinTimerInterval + 1);
    EXPECT_EQ(view->pageEndReason(), "");
}

}  // namespace
}  // namespace platform::ui
