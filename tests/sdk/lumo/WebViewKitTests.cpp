// The SDK's own web window with scripted pages on the virtual clock: it slides in and out, the
// page drives it through command addresses, the owner hears one close report per page however it
// ends, load failures are sorted, refused loads stay refused, and a reopened kit keeps its window.
#include <gmock/gmock.h>

#include "LumoFixture.h"
#include "platform/graphics/Codecs.h"
#include "platform/graphics/Context.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/BarItems.h"
#include "platform/ui/controls/SmallControls.h"
#include "sdk/lumo/KavrinOpenApi/LumoSettings.h"
#include "platform/text/UrlEscaping.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/testing/ScriptedUser.h"
#include "sdk/lumo/KavrinOpenApi/VQWebViewKit.h"

namespace lumotest {
namespace {

using lumo::VQWebViewController;
using lumo::VQWebViewKit;
using platform::Error;
using platform::graphics::Rect;
using platform::ui::WebView;

// The owner: records what it hears; refuses the loads named in `refuse`.
struct Owner : lumo::VQWebViewKitDelegate {
    std::vector<std::string> heard;
    std::vector<std::string> refuse;
    static std::string code(const std::optional<Error>& e) { return e ? std::to_string(e->code()) : "nil"; }
    void webViewKitDidFinishedWithError(VQWebViewKit&, const std::optional<Error>& e) override {
        heard.push_back("finished " + code(e));
    }
    void webViewKitDidLoadWithContentError(VQWebViewKit&, const Error& e) override { heard.push_back("content " + code(e)); }
    void webViewKitDidLoadWithNetworkError(VQWebViewKit&, const Error& e) override { heard.push_back("network " + code(e)); }
    bool webViewKitShouldStartLoad(VQWebViewKit&, const std::string& url, lumo::WebViewNavigationType) override {
        heard.push_back("load " + url);
        return std::find(refuse.begin(), refuse.end(), url) == refuse.end();
    }
};

class WebViewKitTest : public LumoTest {
protected:
    WebViewKitTest() {
        WebView::resetScriptedPages();
        app = platform::ui::Window::make();
        app->makeKeyAndVisible();
        owner = std::make_shared<Owner>();
    }
    ~WebViewKitTest() override { WebView::resetScriptedPages(); }

    // Runs the main queue and the clock for `seconds`.
    void run(double seconds = 0) {
        env.runPending();
        if (seconds > 0) env.advance(seconds);
        env.runPending();
    }
    std::shared_ptr<VQWebViewKit> openKit(const std::string& url, std::optional<std::string> title = "页") {
        auto kit = VQWebViewKit::initWithUrl(url, std::move(title), owner);
        EXPECT_TRUE(kit->open());
        run();
        return kit;
    }
    static std::shared_ptr<WebView> page(const VQWebViewKit& kit) { return kit.webViewController()->webview(); }
    std::vector<std::string> heardFinished() const {
        std::vector<std::string> out;
        for (auto& h : owner->heard)
            if (h.rfind("finished", 0) == 0) out.push_back(h);
        return out;
    }

    std::shared_ptr<platform::ui::Window> app;
    std::shared_ptr<Owner> owner;
};

TEST_F(WebViewKitTest, SlidesInFromTheLeftAndTheCloseButtonReportsOnceThenSlidesOut) {
    WebView::scriptPage("http://page.test/a", {"<title>Doc</title>hello", {}});
    const Rect screen = platform::ui::Screen::mainScreen()->bounds();
    auto kit = VQWebViewKit::initWithUrl("http://page.test/a", std::string("页"), owner);
    ASSERT_TRUE(kit->open());
    auto window = kit->window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(window->frame(), screen);  // where the slide ends
    env.advance(0.15);
    EXPECT_LT(window->presentationFrame().origin.x, 0);  // still coming in from the left
    EXPECT_GT(window->presentationFrame().origin.x, -screen.size.width);
    run(0.2);
    EXPECT_EQ(window->presentationFrame(), screen);
    EXPECT_EQ(kit->windowsArray(), std::vector<std::shared_ptr<platform::ui::Window>>{window});

    auto item = kit->webViewController()->navigationItem();
    EXPECT_EQ(item->title(), "页");
    ASSERT_TRUE(item->leftBarButtonItem());
    EXPECT_EQ(item->leftBarButtonItem()->title(), "关闭");
    EXPECT_EQ(page(*kit)->pageBody(), "<title>Doc</title>hello");
    EXPECT_EQ(kit->webViewController()->webTitle(), "页");  // a given title is kept

    item->leftBarButtonItem()->trigger();
    kit->doClose();  // a second close while sliding out does nothing
    EXPECT_EQ(heardFinished(), std::vector<std::string>{"finished nil"});
    EXPECT_TRUE(kit->closing());
    run(0.15);
    EXPECT_TRUE(kit->window());
    run(0.2);
    EXPECT_FALSE(kit->window());
    EXPECT_FALSE(kit->closing());
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(app->isKeyWindow());
    EXPECT_EQ(heardFinished().size(), 1u);
}

TEST_F(WebViewKitTest, PageCommandsRunOnlyTheSevenAndAreNeverLoads) {
    const std::vector<std::string> commands = {
        "VQWebViewKit://setNavigationTitle-/Hello%20%E4%B8%96%E7%95%8C",
        "vqwebviewkit://setRightNavigationBarButton-bindingJS-/%E5%AE%8C%E6%88%90/share(1)/surplus",
        "VQWebViewKit://setLeftNavigationBarButton-bindingJS-/%E5%8F%96%E6%B6%88",  // no script: null
        "VQWebViewKit://setNavigationBarHidden-animated-/YES/0",
        "VQWebViewKit://closeWindow",      // the kit has it, but pages may not run it
        "VQWebViewKit://MoveOtherWindowOutOfFrame",
        "VQWebViewKit://openURL-/http%3A%2F%2Fx.test",
    };
    WebView::scriptPage("http://page.test/cmd", {"<p>x</p>", commands});
    auto kit = openKit("http://page.test/cmd");
    run();
    auto view = page(*kit);
    for (const auto& record : view->loads())
        if (record.url != "http://page.test/cmd") { EXPECT_EQ(record.outcome, WebView::Outcome::Refused) << record.url; }
    // The owner is asked about the page, never about a command.
    EXPECT_EQ(owner->heard, std::vector<std::string>{"load http://page.test/cmd"});

    auto item = kit->webViewController()->navigationItem();
    EXPECT_EQ(item->title(), "Hello 世界");
    ASSERT_TRUE(item->rightBarButtonItem());
    EXPECT_EQ(item->rightBarButtonItem()->title(), "完成");
    EXPECT_EQ(item->rightBarButtonItem()->style(), platform::ui::BarButtonItemStyle::Done);
    EXPECT_EQ(VQWebViewKit::bindingJS(*item->rightBarButtonItem()), "share(1)");
    // The page's left button goes beside the close button; a web page may not hide the bar.
    const auto left = kit->leftBarButtons();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0]->title(), "关闭");
    EXPECT_EQ(left[1]->title(), "取消");
    EXPECT_EQ(VQWebViewKit::bindingJS(*left[1]), std::nullopt);
    EXPECT_FALSE(kit->navigationController()->isNavigationBarHidden());
    EXPECT_TRUE(kit->window());  // neither closeWindow nor the window shift ran
    EXPECT_EQ(app->frame(), platform::ui::Screen::mainScreen()->bounds());

    item->rightBarButtonItem()->trigger();
    left[1]->trigger();  // no script: nothing runs
    EXPECT_EQ(view->evaluatedScripts(), std::vector<std::string>{"share(1)"});

    // A page that closes the window itself: one report, and the window goes without a slide.
    WebView::scriptPage("http://page.test/bye", {"", {"VQWebViewKit://doCloseWithNotAnimation"}});
    view->loadRequest("http://page.test/bye");
    run();
    EXPECT_FALSE(kit->window());
    EXPECT_EQ(heardFinished(), std::vector<std::string>{"finished nil"});
    EXPECT_TRUE(app->isKeyWindow());
}

TEST_F(WebViewKitTest, LoadErrorsAreSortedAndTheCloseReportCarriesTheLast) {
    auto kit = openKit("http://unscripted.test/");  // nothing answers: the load fails
    run();
    auto controller = kit->webViewController();
    controller->webViewDidFailLoadWithError(Error::withDescription(lumo::kVQURLErrorDomain, -999, "cancelled"));
    controller->webViewDidFailLoadWithError(Error::withDescription(lumo::kVQWebKitErrorDomain, 102, "interrupted"));
    EXPECT_EQ(owner->heard, (std::vector<std::string>{"load http://unscripted.test/", "network -1004", "content -999"}));
    EXPECT_FALSE(controller->activityIndicatorView()->isAnimating());
    // The page stays until someone closes it; the owner's close reports the last error.
    kit->doClose();
    run(0.31);
    EXPECT_EQ(heardFinished(), std::vector<std::string>{"finished 102"});
}

TEST_F(WebViewKitTest, RefusedLoadsStayRefusedAndOtherSchemesGoToTheApplication) {
    platform::ui::Application::shared()->registerOpenableScheme("mailto");
    WebView::scriptPage("http://page.test/links", {"", {"http://page.test/blocked", "mailto:a@b.test"}});
    owner->refuse = {"http://page.test/blocked"};
    auto kit = openKit("http://page.test/links");
    run();
    auto loads = page(*kit)->loads();
    ASSERT_EQ(loads.size(), 3u);
    EXPECT_EQ(loads[1].outcome, WebView::Outcome::Refused);
    EXPECT_NE(loads[2].outcome, WebView::Outcome::Loaded);
    EXPECT_EQ(page(*kit)->currentURL(), "http://page.test/links");
    // The owner let it load; the kit opened it in the application (the page view takes it no further).
    EXPECT_EQ(platform::ui::Application::shared()->openedURLs(), std::vector<std::string>{"mailto:a@b.test"});
}

TEST_F(WebViewKitTest, ReopeningReplacesTheWindowAndAnOldSlideOutLeavesTheNewOneAlone) {
    WebView::scriptPage("http://page.test/1", {"<title>One</title>", {}});
    WebView::scriptPage("http://page.test/2", {"<title>Two</title>", {}});
    auto kit = openKit("http://page.test/1", std::nullopt);
    auto first = kit->window();
    kit->openWithUrl("http://page.test/2", std::nullopt, owner);
    run();
    EXPECT_FALSE(first->isVisible());  // gone at once
    EXPECT_NE(kit->window(), first);
    EXPECT_EQ(heardFinished(), std::vector<std::string>{"finished nil"});  // the first page's report
    EXPECT_EQ(kit->webViewController()->webTitle(), "Two");                // filled from the page

    // Closing starts a slide-out; reopening before it ends: the new window stays.
    kit->doClose();
    kit->openWithUrl("http://page.test/1", std::nullopt, owner);
    auto third = kit->window();
    run(0.5);
    EXPECT_EQ(kit->window(), third);
    EXPECT_TRUE(third->isVisible());
    EXPECT_TRUE(third->isKeyWindow());
    kit->doClose();
    run(0.31);
    EXPECT_FALSE(kit->window());
    EXPECT_TRUE(app->isKeyWindow());  // the application's window, never an earlier kit window
    EXPECT_EQ(heardFinished().size(), 3u);
}

TEST_F(WebViewKitTest, TitleComesFromTheFirstLoadOnlyAndLocalPagesHideTheBar) {
    WebView::scriptPage("http://page.test/t1", {"<title>First</title>", {"http://page.test/t2"}});
    WebView::scriptPage("http://page.test/t2", {"<title>Second</title>", {}});
    auto kit = openKit("http://page.test/t1", std::nullopt);
    run();
    EXPECT_EQ(page(*kit)->currentURL(), "http://page.test/t2");
    EXPECT_EQ(kit->webViewController()->webTitle(), "First");
    EXPECT_FALSE(kit->navigationController()->isNavigationBarHidden());

    // The SDK's own page: read from its file in the bundle, shown on the static host (where the
    // stored token lives) with its query.
    const std::string dir = bundlePath() + "/KavrinOpenApi_IOS_Bundle.bundle";
    platform::createDirectoryAtPath(dir, true);
    const std::string html = "<title>Local</title><script>go()</script>";
    ASSERT_TRUE(platform::writeFileAtomically(dir + "/local.html", std::string_view(html)));
    auto settings = lumo::LumoSettings::current();
    settings.staticBase = "http://static.test";
    lumo::LumoSettings::set(settings);
    WebView::scriptPage("http://static.test/?iface=story&x=1", {"unused", {}});
    auto local = openKit("file://localhost" + dir + "/local.html?iface=story&x=1");
    run();
    EXPECT_TRUE(local->navigationController()->isNavigationBarHidden());
    EXPECT_EQ(page(*local)->currentURL(), "http://static.test/?iface=story&x=1");
    EXPECT_EQ(page(*local)->pageBody(), html);

    // A file of the same name anywhere else, or the bundle's page by another way or host, is an
    // ordinary page: never on the static host, the bar shown.
    const std::string other = container.container().root() + "/pages";
    platform::createDirectoryAtPath(other, true);
    ASSERT_TRUE(platform::writeFileAtomically(other + "/local.html", std::string_view(html)));
    for (const std::string& url :
         {"file://localhost" + other + "/local.html?iface=story&x=1",
          "file://localhost" + dir + "/../KavrinOpenApi_IOS_Bundle.bundle/local.html?iface=story&x=1",
          "http://localhost" + dir + "/local.html?iface=story&x=1", "file://" + dir + "/local.html?iface=story&x=1"}) {
        EXPECT_FALSE(lumo::VQIsLocalPageURL(url)) << url;
        auto foreign = openKit(url);
        run();
        EXPECT_FALSE(foreign->navigationController()->isNavigationBarHidden()) << url;
        EXPECT_NE(page(*foreign)->currentURL(), "http://static.test/?iface=story&x=1") << url;
    }
}

TEST_F(WebViewKitTest, RotationQuestionsDefaultToEverything) {
    auto kit = openKit("about:blank");
    auto controller = kit->webViewController();
    EXPECT_EQ(controller->supportedInterfaceOrientations(), 30u);
    EXPECT_TRUE(controller->shouldAutorotate());
    EXPECT_TRUE(controller->shouldAutorotateToInterfaceOrientation(3));
    EXPECT_EQ(kit->navigationController()->supportedInterfaceOrientations(), 30u);
    struct Portrait : Owner {
        uint32_t supportedInterfaceOrientationsWithWebkit(VQWebViewKit&) override { return 2; }
    };
    auto portrait = std::make_shared<Portrait>();
    kit->setDelegate(portrait);
    EXPECT_EQ(kit->navigationController()->supportedInterfaceOrientations(), 2u);
}

TEST_F(WebViewKitTest, ControllerHandedOutReportsItsCloseOnceWhenItGoes) {
    WebView::scriptPage("http://page.test/vc", {"<title>VC</title>", {}});
    auto kit = VQWebViewKit::init();
    auto controller = kit->getViewControllerWithUrl("http://page.test/vc", std::nullopt, owner);
    EXPECT_FALSE(kit->window());  // the caller presents it
    auto holder = platform::ui::Window::make();
    holder->setRootViewController(controller);
    holder->makeKeyAndVisible();
    run();
    EXPECT_EQ(controller->webview()->currentURL(), "http://page.test/vc");
    auto again = kit->getViewControllerWithUrl("http://page.test/vc", std::nullopt, owner);  // replaces it
    EXPECT_NE(again, controller);
    holder->setRootViewController(nullptr);  // the old one no longer reports to the kit
    EXPECT_TRUE(heardFinished().empty());
    holder->setRootViewController(again);
    run();
    holder->setRootViewController(nullptr);
    holder->setRootViewController(nullptr);
    EXPECT_EQ(heardFinished(), std::vector<std::string>{"finished nil"});
}

TEST_F(WebViewKitTest, NavigationBarPictureFromTheApplicationsResourceEntry) {
    const std::string bundle = bundlePath();
    auto info = platform::Bundle::mainBundle()->infoDictionary();
    auto setEntry = [&](platform::Value entry) {
        platform::Value changed = info;
        if (!entry.isNull()) changed.set("kavrinSDKResource", platform::Value::Dictionary{{"NavigationBar", entry}});
        platform::PropertyList::writePropertyList(changed, bundle + "/Info.plist", platform::PropertyListFormat::XML);
        platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(bundle));
    };
    const std::string resources = platform::Bundle::mainBundle()->resourcePath();
    struct Row {
        platform::Value entry;
        std::string path;
    } rows[] = {
        {platform::Value(), resources + "/KavrinOpenApi_IOS_Bundle.bundle/kavrinSDKNavigationBar.png"},
        {platform::Value("Skin.bundle/bar.png"), resources + "/Skin.bundle/bar.png"},
        {platform::Value(7), ""},
    };
    for (const auto& row : rows) {
        setEntry(row.entry);
        EXPECT_EQ(lumo::VQWebNavigationController::navigationBarImagePath(), row.path);
    }
    // With the file there, the bar shows it under its contents.
    auto context = platform::graphics::Context::make(platform::graphics::Size{4, 2}, 1.0);
    context->setFillColor(platform::graphics::Color::rgba(0, 0, 1, 1));
    context->fillRect(platform::graphics::Rect(0, 0, 4, 2));
    platform::createDirectoryAtPath(resources + "/Skin.bundle", true);
    ASSERT_TRUE(platform::writeFileAtomically(resources + "/Skin.bundle/bar.png",
                                              platform::graphics::encodePng(*context->finish().bitmap())));
    setEntry(platform::Value("Skin.bundle/bar.png"));
    auto kit = openKit("about:blank");
    auto bar = kit->navigationController()->navigationBar();
    ASSERT_FALSE(bar->subviews().empty());
    EXPECT_TRUE(std::dynamic_pointer_cast<platform::ui::ImageView>(bar->subviews().front()));
    setEntry(platform::Value());
}

TEST_F(WebViewKitTest, BarTextKeepsAFewUnitsAndCutsWithAnEllipsis) {
    const std::string face = "\xF0\x9F\x98\x80";  // one character of two UTF-16 units
    struct Row {
        std::string text;
        size_t units;
        std::string shown;
    } rows[] = {
        {"分享", 10, "分享"},
        {"0123456789", 10, "0123456789"},             // exactly the limit: whole
        {"0123456789A", 10, "012345678…"},            // one past: cut, the ellipsis counts
        {std::string(200 * 1024, 'x'), 4, "xxx…"},     // a 200 KB title
        {"ab" + face + "cd", 4, "ab…"},                // the cut would split the pair: it goes whole
        {"a\xFF" "b", 10, "a\xEF\xBF\xBD" "b"},        // not UTF-8: U+FFFD
    };
    for (const auto& row : rows) EXPECT_EQ(lumo::VQBarText(row.text, row.units), row.shown) << row.text.substr(0, 40);
}

// A page of hostile commands on the smallest phone: titles cut, the long and the oversized
// command refused, the bar kept, and 关闭 still takes the user's tap.
TEST_F(WebViewKitTest, APageCannotCoverOrTakeAwayTheCloseButton) {
    ASSERT_TRUE(platform::ui::Screen::mainScreen()->configure({320, 480}, 2));
    const std::string longTitle = platform::text::percentEscape(std::string(2000, 'W'), "");
    const std::string hugeTitle = std::string(200 * 1024, 'W');  // past what the page view loads
    const std::string bigTitle = std::string(20 * 1024, 'W');    // past what the window takes
    const std::string kit_ = "VQWebViewKit://";
    WebView::scriptPage("http://page.test/hostile",
                        {"",
                         {kit_ + "setNavigationTitle-/" + hugeTitle, kit_ + "setNavigationTitle-/" + longTitle,
                          kit_ + "setRightNavigationBarButton-bindingJS-/" + longTitle + "/x()",
                          kit_ + "setLeftNavigationBarButton-bindingJS-/" + longTitle + "/y()",
                          kit_ + "setRightNavigationBarButton-bindingJS-/" + bigTitle + "/x()",
                          kit_ + "setLeftNavigationBarButton-bindingJS-/" + bigTitle + "/y()",
                          kit_ + "setNavigationBarHidden-animated-/YES/NO"}});
    auto kit = openKit("http://page.test/hostile");
    run(0.5);
    auto item = kit->webViewController()->navigationItem();
    EXPECT_EQ(item->title(), std::string(63, 'W') + "…");
    ASSERT_TRUE(item->rightBarButtonItem());
    EXPECT_EQ(item->rightBarButtonItem()->title(), std::string(9, 'W') + "…");
    ASSERT_EQ(kit->leftBarButtons().size(), 2u);
    EXPECT_EQ(kit->leftBarButtons()[1]->title(), std::string(9, 'W') + "…");
    EXPECT_FALSE(kit->navigationController()->isNavigationBarHidden());
    // The huge one never reaches the window: the page view does not load it. Two refused by the
    // window for their length: one line (the next told will count the other).
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) {
                                return l.rfind("page view: an address of ", 0) == 0 && l.ends_with(" bytes is not loaded (at most 65536)");
                            }),
              1);
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "VQWebViewKit: page command refused: its address is longer than 8192 bytes"),
              1);
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "VQWebViewKit: a web page may not hide the window's bar (its close button); refused"),
              1);

    platform::ui::testing::ScriptedUser user(env);
    EXPECT_TRUE(user.tap(platform::ui::testing::byText("关闭")));  // fails when another view would take it
    run(0.5);
    EXPECT_FALSE(kit->window());
    EXPECT_EQ(heardFinished(), std::vector<std::string>{"finished nil"});
    platform::ui::Screen::mainScreen()->reset();
}

// A flood of commands runs a burst of them, then a few a second; the refusals cost a line now and then.
// (Three floods of 60 keep below what the page view loads in ten seconds.)
TEST_F(WebViewKitTest, AFloodOfPageCommandsRunsAtABoundedRate) {
    constexpr int kFlood = 60;
    auto flood = [](const std::string& prefix) {
        std::vector<std::string> commands;
        for (int i = 0; i < kFlood; ++i) commands.push_back("VQWebViewKit://setNavigationTitle-/" + prefix + std::to_string(i));
        return commands;
    };
    WebView::scriptPage("http://page.test/flood1", {"", flood("a")});
    WebView::scriptPage("http://page.test/flood2", {"", flood("b")});
    auto kit = openKit("http://page.test/flood1");
    run();
    auto item = kit->webViewController()->navigationItem();
    EXPECT_EQ(item->title(), "a" + std::to_string(VQWebViewKit::kPageCommandBurst - 1));  // the burst ran
    auto refusals = [&] {
        std::vector<std::string> out;
        for (const auto& line : log)
            if (line.rfind("VQWebViewKit: page command refused", 0) == 0) out.push_back(line);
        return out;
    };
    EXPECT_EQ(refusals(), std::vector<std::string>{"VQWebViewKit: page command refused: the page sends them faster "
                                                   "than 10 a second"});

    // A second later ten more may run; once two seconds have passed since the last line, the next
    // one tells how many went untold.
    run(1.0);
    page(*kit)->loadRequest("http://page.test/flood2");
    run();
    EXPECT_EQ(item->title(), "b9");
    run(2.0);
    page(*kit)->loadRequest("http://page.test/flood1");
    run();
    EXPECT_EQ(item->title(), "a19");
    ASSERT_EQ(refusals().size(), 2u);
    // Untold: the first flood's past its burst but the one told, and the second's past its ten.
    const int untold = (kFlood - int(VQWebViewKit::kPageCommandBurst) - 1) + (kFlood - 10);
    EXPECT_EQ(refusals()[1], "VQWebViewKit: page command refused: the page sends them faster than 10 a second; " +
                                 std::to_string(untold) + " more refused since the last line");
}

// Links into other applications from a page go through the application's gate: the first, then one
// per user action or one each two seconds.
TEST_F(WebViewKitTest, APagesLinksIntoOtherApplicationsGoOnePerUserAction) {
    auto application = platform::ui::Application::shared();
    application->registerOpenableScheme("mlumo");
    std::vector<std::string> links;
    // 50 a page: the pages here together keep below what the page view loads in ten seconds.
    for (int i = 0; i < 50; ++i) links.push_back("mlumo://hostile/" + std::to_string(i));
    WebView::scriptPage("http://page.test/links1", {"", links});
    WebView::scriptPage("http://page.test/links2", {"", links});
    auto kit = openKit("http://page.test/links1");
    run();
    EXPECT_EQ(application->openedURLs(), std::vector<std::string>{"mlumo://hostile/0"});
    const std::string refused =
        "page link: refused a page's link into another application (mlumo:): pages open one per user action, or "
        "one each 2 s";
    EXPECT_EQ(std::count(log.begin(), log.end(), refused), 1);

    // A finger coming down lets the next one go at once (a tap on the page, here on its title).
    platform::ui::testing::ScriptedUser user(env);
    user.tapAt({200, 300});
    page(*kit)->loadRequest("http://page.test/links2");
    run();
    EXPECT_EQ(application->openedURLs(), (std::vector<std::string>{"mlumo://hostile/0", "mlumo://hostile/0"}));
    run(platform::ui::kPageLinkInterval);
    page(*kit)->loadRequest("http://page.test/links1");
    run();
    EXPECT_EQ(application->openedURLs().size(), 3u);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("page link:", 0) == 0; }), 2);

    // A page the user closed goes nowhere more while its window slides out: the finger on 关闭
    // let one link go while it was down, none after.
    WebView::scriptPage("http://page.test/late",
                        {"<script>setInterval(function () { location.href = 'mlumo://late'; }, 10);</script>", {}});
    page(*kit)->loadRequest("http://page.test/late");
    run();
    EXPECT_TRUE(user.tap(platform::ui::testing::byText("关闭")));
    run(0.35);
    EXPECT_FALSE(kit->window());
    EXPECT_EQ(application->openedURLs().size(), 4u);
}

// A page that failed, or that the page view ended, leaves a notice; the next load takes it away.
TEST_F(WebViewKitTest, AFailedOrEndedPageLeavesANotice) {
    WebView::scriptPage("http://page.test/ok", {"<p>fine</p>", {}});
    auto kit = openKit("http://page.test/ok");
    run();
    auto controller = kit->webViewController();
    auto notice = controller->failureNotice();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->isHidden());
    struct Row {
        std::string failure;
        std::optional<std::string> shown;
    } rows[] = {
        {lumo::kVQPageEndedFailure, "网页已停止运行"},
        {"could not connect to the server", "网页加载失败"},
        {"cancelled", std::nullopt},               // another load took its place
        {"frame load interrupted", std::nullopt},
    };
    for (const auto& row : rows) {
        page(*kit)->loadRequest("http://page.test/ok");
        run();
        EXPECT_TRUE(notice->isHidden()) << row.failure;
        controller->didFailLoad(*page(*kit), row.failure);
        EXPECT_EQ(notice->isHidden() ? std::nullopt : std::optional<std::string>(notice->text()), row.shown) << row.failure;
    }
    // The window still closes, reporting the page's end.
    controller->didFailLoad(*page(*kit), lumo::kVQPageEndedFailure);
    kit->onClickClose();
    EXPECT_EQ(heardFinished(), std::vector<std::string>{"finished -1"});
}

}  // namespace
}  // namespace lumotest
