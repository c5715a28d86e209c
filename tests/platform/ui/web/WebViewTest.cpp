// The web view stand-in: every load asked first, links by scheme, scripts, page reading, progress.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

#include "platform/console/Console.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/UITestFixture.h"
#include "platform/ui/web/PageProcess.h"
#include "platform/ui/web/PageProtocol.h"
#include "platform/ui/web/PageReader.h"
#include "platform/ui/web/WebView.h"
#include "platform/ui/web/WebViewProgress.h"
#include "tests/support/EndlessHttpServer.h"
#include "tests/support/PeakMemory.h"

namespace platform::ui {
namespace {

using ::testing::ElementsAre;
using Outcome = WebView::Outcome;

// Records each callback as a string in arrival order, so a test can compare a whole sequence at
// once. It refuses a URL with "blocked" anywhere in it and allows the rest, so a test picks the
// verdict through the address it loads.
struct Delegate : WebViewDelegate {
    bool shouldStartLoad(WebView&, const std::string& url, WebViewNavigationType type) override {
        // Logged before the verdict is returned, so a refused load still leaves its "ask" entry.
        // Only link clicks get a suffix; other navigation types look alike in the log.
        events.push_back("ask " + url + (type == WebViewNavigationType::LinkClicked ? " (link)" : ""));
        return url.find("blocked") == std::string::npos;
    }
    void didStartLoad(WebView&) override { events.push_back("start"); }
    void didFinishLoad(WebView& v) override { events.push_back("finish " + v.currentURL()); }
    void didFailLoad(WebView&, const std::string& error) override { events.push_back("fail " + error); }
    std::vector<std::string> events;
};

class WebViewTest : public testing::UITestFixture {
protected:
    // Scripted pages are registered on the WebView class, not on one view, so they would outlive
    // this test's view and answer loads in later tests.
    ~WebViewTest() override { WebView::resetScriptedPages(); }
    std::shared_ptr<WebView> web = WebView::make({0, 0, 320, 400});
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    // Both members are initialised before this body runs, so the recorder is attached before a
    // test can start a load.
    WebViewTest() { web->setDelegate(delegate); }
};

TEST_F(WebViewTest, TheFirstLoadIsAskedAndTheTitleIsReadFromThePage) {
    // Decoded, the title is " Hello", a newline, " page " with spaces around it. The expected
    // "Hello page" shows that runs of whitespace become one space and the ends are trimmed.
    web->loadRequest("data:text/html,%3Ctitle%3E%20Hello%0A%20page%20%3C/title%3E");
    // The question and the start are delivered inside loadRequest; the finish must wait for the
    // flush below.
    EXPECT_THAT(delegate->events, ElementsAre("ask data:text/html,%3Ctitle%3E%20Hello%0A%20page%20%3C/title%3E", "start"));
    EXPECT_TRUE(web->isLoading());
    user.flush();
    EXPECT_FALSE(web->isLoading());
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(delegate->events.back().rfind("finish data:", 0), 0u);
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.title"), "Hello page");
    EXPECT_EQ(web->loads().back().outcome, Outcome::Loaded);
}

TEST_F(WebViewTest, ARefusedLoadNeverLoads) {
    // A page is loaded first so that the refusal has an address and a title to leave untouched.
    web->loadHTMLString("<title>Before</title>", "https://example.test/page");
    user.flush();
    delegate->events.clear();
    web->loadRequest("https://example.test/blocked");
    user.flush();
    // A refusal adds neither "start" nor "fail": the delegate made the decision itself and hears
    // nothing more about it.
    EXPECT_THAT(delegate->events, ElementsAre("ask https://example.test/blocked"));
    EXPECT_EQ(web->loads().back().outcome, Outcome::Refused);
    EXPECT_EQ(web->currentURL(), "https://example.test/page");
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.title"), "Before");
}

TEST_F(WebViewTest, OtherSchemesGoToTheApplicationsLinkRegistry) {
    auto app = Application::shared();
    // Only "tel" is registered, so the two loads below are both asked but part afterwards: one is
    // handed over, the other is recorded as not openable.
    app->registerOpenableScheme("tel");
    web->loadRequest("tel:10086");
    web->loadRequest("weird-app:open");
    EXPECT_THAT(delegate->events, ElementsAre("ask tel:10086", "ask weird-app:open"));
    // The load history also keeps requests that never became pages, in request order.
    EXPECT_EQ(web->loads()[0].outcome, Outcome::HandedToApplication);
    EXPECT_EQ(web->loads()[1].outcome, Outcome::NotOpenable);
    EXPECT_EQ(app->openedURLs().front(), "tel:10086");
    EXPECT_FALSE(web->isLoading());
}

TEST_F(WebViewTest, ScriptedPagesNavigateAndEachNavigationIsAsked) {
    // The list holds the addresses the page navigates to once it has finished. The first is
    // refused and the second allowed, which shows that a refusal does not stop the navigations
    // after it.
    WebView::scriptPage("https://example.test/a",
                        {"<html><head><title>A</title></head></html>",
                         {"https://example.test/blocked", "https://example.test/b"}});
    WebView::scriptPage("https://example.test/b", {"<title>B &amp; more</title>", {}});
    web->loadRequest("https://example.test/a");
    user.flush();
    EXPECT_THAT(delegate->events,
                ElementsAre("ask https://example.test/a", "start", "finish https://example.test/a",
                            "ask https://example.test/blocked (link)", "ask https://example.test/b (link)", "start",
                            "finish https://example.test/b"));
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.title"), "B & more");
    // No page is registered for this address, so the load fails, and the view keeps the address of
    // the last page that did load.
    web->loadRequest("https://example.test/unscripted");
    user.flush();
    EXPECT_EQ(delegate->events.back(), "fail could not connect to the server");
    EXPECT_EQ(web->currentURL(), "https://example.test/b");
}

// A file becomes a page only as the application's own page, named with loadLocalPage in a view
// not yet on the web; a "file:" link never opens, whoever asks.
TEST_F(WebViewTest, TheOnlyLocalPageIsTheOneTheApplicationNamesInAViewNotYetOnTheWeb) {
    // Swaps the console sink for a recorder and puts the old one back in the destructor. A failing
    // ASSERT returns from the test early, and the restore must still happen then, because the
    // recorder points into this object.
    struct Capture {
        // Must stay declared before the sink member: members are initialised in order, and the
        // sink writes into this vector as soon as it is installed.
        std::vector<std::string> lines;
        Console::Sink previous = Console::setSink([this](const std::string& line) { lines.push_back(line); });
        ~Capture() { Console::setSink(previous); }
    } console;
    // The process id keeps test processes running side by side from overwriting or removing each
    // other's file.
    auto path = std::filesystem::temp_directory_path() / ("web-" + std::to_string(::getpid()) + ".html");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the view reads it.
    std::ofstream(path) << "<title>From a file</title>";
    // The second argument is the address the page goes by: currentURL reports it, query included,
    // and not the file's path.
    web->loadLocalPage(path.string(), "http://127.0.0.1/own?x=1");
    ASSERT_TRUE(env.runUntil([&] { return !web->isLoading(); }));
    EXPECT_EQ(web->loads().back().outcome, Outcome::Loaded);
    EXPECT_EQ(web->currentURL(), "http://127.0.0.1/own?x=1");
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.title"), "From a file");

    // The view is on the web now: not even the application's own page opens in it again.
    web->loadLocalPage(path.string(), "http://127.0.0.1/own");
    // No wait is needed here, as the refusal is already recorded when loadLocalPage returns.
    EXPECT_EQ(web->loads().back().outcome, Outcome::Refused);
    EXPECT_EQ(console.lines.back(), "page view: a web page may not open the local file file://" + path.string());

    // A new view has shown no web page, so the refusals below come from the scheme of the link and
    // not from the state of the view.
    auto fresh = WebView::make({0, 0, 320, 400});
    // Three spellings of the same file: with slashes, without them, and with an upper-case scheme
    // and a host. None may slip past the scheme check.
    for (const std::string& url : {"file://" + path.string(), "file:" + path.string(), "FILE://localhost" + path.string()}) {
        fresh->loadRequest(url);
        EXPECT_EQ(fresh->loads().back().outcome, Outcome::Refused) << url;
        EXPECT_EQ(console.lines.back(), "page view: a local file opens only as the application's own page; " + url +
                                            " is not loaded");
    }
    // The refused links did not put this view on the web, so the local load is really attempted
    // and ends with the missing file's error.
    fresh->loadLocalPage("/no/such/page.html", "http://127.0.0.1/own");
    ASSERT_TRUE(env.runUntil([&] { return !fresh->isLoading(); }));
    EXPECT_EQ(fresh->loads().back().error, "no such file");
    std::filesystem::remove(path);
}

// An endless page is read up to the page bound while it arrives and shown cut there: the
// process holds no more of it than the bound (a few copies at most), and the next page loads.
TEST_F(WebViewTest, AnEndlessPageIsCutAtTheBoundWhileItArrives) {
    struct Capture {
        // Guards the lines on both sides, in the sink and in the check further down, so a line may
        // arrive from another thread.
        std::mutex mutex;
        std::vector<std::string> lines;
        Console::Sink previous = Console::setSink([this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
        ~Capture() { Console::setSink(previous); }
    } console;
    // An endless body has no last byte, so the load can finish only if the reading side stops by
    // itself at the bound.
    testsupport::EndlessHttpServer endless(testsupport::EndlessHttpServer::Mode::Chunked, "text/html");
    testsupport::PeakMemory memory;
    web->loadRequest(endless.url("/endless"));
    ASSERT_TRUE(env.runUntil([&] { return !web->isLoading(); }, 60));
    // A cut page counts as loaded, not failed, and its body is exactly as long as the bound.
    EXPECT_EQ(web->loads().back().outcome, Outcome::Loaded);
    EXPECT_EQ(web->pageBody().size(), web::kMaxPageBytes);
    EXPECT_LT(memory.growth(), 3 * web::kMaxPageBytes + testsupport::PeakMemory::kSlack);
    // The limit is 64 MiB, 67,108,864 bytes. The server may send more than the view keeps, since
    // bytes in transit count too, but the total must stay finite.
    EXPECT_LT(endless.bytesSent(), size_t(64) << 20);
    {
        // The braces release the lock before the next load. The sink takes the same mutex, so a
        // line logged while this thread held it would block.
        std::lock_guard lock(console.mutex);
        // Exactly one line: the cut is reported once, not again for each piece that arrives.
        EXPECT_EQ(std::count(console.lines.begin(), console.lines.end(),
                             "page view: the page " + endless.url("/endless") + " is longer than " +
                                 std::to_string(web::kMaxPageBytes) + " bytes; the rest is not read"),
                  1);
    }
    web->loadHTMLString("<title>Next</title>", "http://127.0.0.1/next");
    ASSERT_TRUE(env.runUntil([&] { return !web->isLoading(); }));
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.title"), "Next");
}

TEST_F(WebViewTest, UserAgentComesFromTheSettingAndOtherScriptsFromTheTable) {
    auto defaults = UserDefaults::standardUserDefaults();
    // A stored value would hide the built-in default, so the key is cleared first, and cleared
    // again after use because the defaults are shared.
    defaults->removeObjectForKey(kUserAgentDefaultsKey);
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("navigator.userAgent"), kDefaultUserAgent);
    // The same view answers differently straight after the change, so the setting is read at
    // evaluation time and not fixed when the view is made.
    defaults->setObject(Value("TestAgent/2"), kUserAgentDefaultsKey);
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("navigator.userAgent"), "TestAgent/2");
    defaults->removeObjectForKey(kUserAgentDefaultsKey);
    web->setScriptAnswer("window.scrollY", "12");
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("window.scrollY"), "12");
    // A script without a prepared answer yields an empty string rather than an error, yet it is
    // still recorded.
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("alert(1)"), "");
    // The two navigator.userAgent evaluations above are missing from this list: scripts the view
    // answers itself are not recorded.
    EXPECT_THAT(web->evaluatedScripts(), ElementsAre("window.scrollY", "alert(1)"));
}

TEST(PageReaderTest, TitlesAndDataLinks) {
    // The rows fix the edge cases: no title gives an empty string, the first title wins, a title
    // inside svg is skipped, an unclosed one runs to the end of the input, and invalid bytes ahead
    // of the tag do no harm.
    struct TitleCase {
        const char* html;
        const char* title;
    } titles[] = {
        {"<title>Plain</title>", "Plain"},
        {"<p>no title</p>", ""},
        {"<body><title>\n  In\tthe   body </title>", "In the body"},
        {"<title>First</title><title>Second</title>", "First"},
        {"<svg><title>Not HTML</title></svg><title>Yes</title>", "Yes"},
        {"<title>Unclosed", "Unclosed"},
        {"\xff\xfe<title>\xe4\xb8\xad</title>", "\xe4\xb8\xad"},
    };
    for (auto& c : titles) EXPECT_EQ(web::documentTitle(c.html), c.title) << c.html;

    auto plain = web::decodeDataURL("data:,a%20b");
    ASSERT_TRUE(plain);
    // The media type a data URL has by default when it names none.
    EXPECT_EQ(plain->mimeType, "text/plain;charset=US-ASCII");
    EXPECT_EQ(plain->data, "a b");
    // The scheme and the base64 marker are matched without regard to case.
    auto b64 = web::decodeDataURL("DATA:text/html;BASE64,PHRpdGxlPng8L3RpdGxlPg==");
    ASSERT_TRUE(b64);
    EXPECT_EQ(b64->mimeType, "text/html");
    EXPECT_EQ(b64->data, "<title>x</title>");
    // In order: no comma, an escape that is not hex, an escape cut short, characters outside the
    // base64 alphabet, data after the padding, and another scheme.
    for (const char* bad : {"data:text/html", "data:,%zz", "data:,%4", "data:;base64,@@", "data:;base64,QQ==QQ",
                            "http:,x"})
        EXPECT_FALSE(web::decodeDataURL(bad)) << bad;
}

// A page program that cannot be started fails the load with a line; the next page, with the
// program found again, works.
TEST_F(WebViewTest, APageProgramThatCannotStartFailsTheLoad) {
    std::vector<std::string> lines;
    // The sink refers to a local vector and is restored by hand near the end. The checks in
    // between are EXPECTs, which carry on after a failure, so the restore is still reached.
    auto previous = Console::setSink([&](const std::string& line) { lines.push_back(line); });
    web::setPageProgramPath("/no/such/quendle-page");
    web->loadHTMLString("<title>x</title>", "http://127.0.0.1/p");
    user.flush();
    // The path is set for the page code as a whole, not for one view, so it must be undone before
    // the second load.
    web::setPageProgramPath("");
    EXPECT_EQ(web->loads().back().outcome, Outcome::Failed);
    // The delegate gets only a general message; the program's path and the page's address go to
    // the console.
    EXPECT_EQ(delegate->events.back(), "fail the page stopped");
    EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr("the page program /no/such/quendle-page could not be started")));
    EXPECT_THAT(lines, ::testing::Contains("page view: the page http://127.0.0.1/p is ended: its process could not be started"));
    web->loadHTMLString("<title>y</title>", "http://127.0.0.1/q");
    user.flush();
    Console::setSink(previous);
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.title"), "y");
}

// What the page and the view send each other is bounded frame by frame: a frame past its
// direction's or its type's bound is refused from its first bytes, before the rest arrives; a
// frame of the other direction or of no type is refused; fields must read exactly.
TEST(PageProtocolTest, FramesAreBoundedFromTheirFirstBytes) {
    namespace p = web::protocol;
    // Builds the start of a frame by hand: the length in four bytes, lowest first, then the type.
    // A length of 65,536 becomes 00 00 01 00. A negative type is left out, so the reader has to
    // judge by the length alone.
    const auto header = [](uint32_t length, int type) {
        std::string h(4, '\0');
        for (int i = 0; i < 4; ++i) h[static_cast<size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
        if (type >= 0) h.push_back(static_cast<char>(type));
        return h;
    };
    // The rows built with header() carry no field bytes, so Invalid there means the reader decided
    // without waiting for them. Type 22 may announce 5 MiB and only needs more input, while type
    // 21 is refused at 64 KiB: the bound depends on the type, not just on the direction.
    const struct {
        const char* name;
        bool fromPage;
        std::string bytes;
        p::FrameReader::Result result;
    } rows[] = {
        {"past the bound from the page", true, header(p::kMaxFromPageBytes + 1, -1), p::FrameReader::Result::Invalid},
        {"empty", true, header(0, -1), p::FrameReader::Result::Invalid},
        {"a console line past its bound", true, header(64 * 1024, 21), p::FrameReader::Result::Invalid},
        {"a load from the page", true, header(10, 1), p::FrameReader::Result::Invalid},
        {"a turn's end sent to the page", false, header(10, 20), p::FrameReader::Result::Invalid},
        {"no such type", true, header(10, 99), p::FrameReader::Result::Invalid},
        {"a storage request still coming", true, header(5 << 20, 22), p::FrameReader::Result::NeedMore},
        {"a whole console line", true, p::encode(p::ConsoleMessage{"hi"}), p::FrameReader::Result::Frame},
    };
    for (const auto& row : rows) {
        // A new reader for each row, so bytes left from one cannot affect the next.
        p::FrameReader reader(row.fromPage);
        reader.append(row.bytes);
        p::Type type;
        std::string fields;
        EXPECT_EQ(reader.next(type, fields), row.result) << row.name;
    }

    p::TurnDoneMessage done;
    done.ok = true;
    done.answer = "3";
    done.title = "T";
    done.navigation = p::NavigationKind::Replace;
    done.navigationURL = "http://127.0.0.1/next";
    done.armed = {{4, 0.25, true}};
    done.cleared = {2, 3};
    const std::string frame = p::encode(done);
    // The decoder takes the fields alone, so the header and the type byte after it are cut off.
    const std::string fields = frame.substr(p::kFrameHeaderBytes + 1);
    auto back = p::decodeTurnDone(fields);
    ASSERT_TRUE(back);
    // Comparing the encoded bytes checks all the encoded fields together, without naming them one
    // by one.
    EXPECT_EQ(p::encode(*back), frame);
    // One byte too few and one too many must both fail: the fields have to use up the input
    // exactly.
    EXPECT_FALSE(p::decodeTurnDone(fields.substr(0, fields.size() - 1)));
    EXPECT_FALSE(p::decodeTurnDone(fields + "x"));
    // The character after "a" takes three bytes, so a limit of 3 would fall inside it, and the cut
    // moves back to one byte.
    EXPECT_EQ(p::cutText("a\xE4\xB8\xAD", 3), "a");  // never inside a character
}

TEST_F(WebViewTest, ProgressRisesToOneForwardsTheDelegateAndCompletes) {
    auto bar = WebViewProgressView::make({0, 0, 320, 2.5});
    auto progress = WebViewProgress::make();
    std::vector<double> seen;
    int completions = 0;
    progress->setForwardDelegate(delegate);
    progress->setProgressView(bar);
    progress->setProgressBlock([&](double p) { seen.push_back(p); });
    progress->setCompletion([&] { ++completions; });
    // Replaces the recorder attached by the fixture. The recorder now hears the view only through
    // the progress object, and the events below must read as if it were attached directly.
    web->setDelegate(progress);
    WebView::scriptPage("https://example.test/a", {"<title>A</title>", {}});
    web->loadRequest("https://example.test/a");
    user.flush();
    // One step when the load starts and one when it finishes, with nothing in between for this
    // page.
    EXPECT_THAT(seen, ElementsAre(0.1, 1.0));
    EXPECT_EQ(completions, 1);
    EXPECT_THAT(delegate->events, ElementsAre("ask https://example.test/a", "start", "finish https://example.test/a"));
    // The bar moves over time, so the clock is advanced before its width is read: full progress on
    // a 320-point view is 320.
    user.step(0.2);
    EXPECT_DOUBLE_EQ(bar->bar()->frame().size.width, 320);
    web->loadRequest("https://example.test/a");
    user.flush();
    // The second load starts again from 0.1 and does not stay at the 1.0 reached before.
    EXPECT_THAT(seen, ElementsAre(0.1, 1.0, 0.1, 1.0));
    user.step(0.2);
}

}  // namespace
}  // namespace platform::ui
