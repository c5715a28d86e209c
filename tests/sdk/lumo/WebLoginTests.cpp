// The web and browser log-in: the authorisation page in the SDK's window (scripted pages stand in
// for the server's page and its navigations), the session's web path and network watch, the
// browser hand-off with its coded token, and the answers that must be refused.
#include <gmock/gmock.h>

#include <algorithm>

#include "LumoFixture.h"
#include "platform/device/WiFi.h"
#include "platform/net/Reachability.h"
#include "platform/storage/FileManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/AlertView.h"
#include "sdk/lumo/KavrinOpenApi/KavrinOAuth.h"
#include "sdk/lumo/KavrinOpenApi/LumoSettings.h"
#include "sdk/lumo/KavrinOpenApi/VQLoginViewKit.h"
#include "sdk/lumo/KavrinOpenApi/VQWebViewLoadJs.h"
#include "sim/lumoserver/OpenApiRoutes.h"

namespace lumotest {
namespace {

using lumo::KavrinOAuth;
using lumo::VQLoginViewKit;
using lumo::VQWebViewKit;
using platform::Value;
using platform::ui::WebView;

// Writes each report of a kit as one line, such as "ok 7", "fail -1004 7", or "fail nil 7" when no
// error object came. A "-" stands for a missing serial. Tests compare the whole list, so a
// repeated or extra report fails them too.
struct LoginListener : lumo::VQLoginViewDelegate {
    std::vector<std::string> heard;
    void loginViewKitDidSucceedLogin(VQLoginViewKit&, const std::optional<std::string>& serial) override {
        heard.push_back("ok " + serial.value_or("-"));
    }
    void loginViewKitDidFailuredWithError(VQLoginViewKit&, const std::optional<platform::Error>& e,
                                          const std::optional<std::string>& serial) override {
        heard.push_back(std::string("fail ") + (e ? std::to_string(e->code()) : "nil") + " " + serial.value_or("-"));
    }
};

// Keeps the session's callbacks in order. It also takes the no-network call, which the plain
// delegate of a later test does not implement.
struct SessionDelegate : lumo::KavrinSessionDelegate {
    std::vector<std::string> events;
    void kavrinDidLogin() override { events.push_back("login"); }
    void kavrinDidNotLogin(bool cancelled) override { events.push_back(cancelled ? "cancelled" : "not login"); }
    void kavrinDidNotNetWork() override { events.push_back("no network"); }
};

// Starts each test on a connected device with a visible key window. Scripted pages, alerts, the
// Wi-Fi provider and the cellular flag are static state that outlives a test, so the fixture sets
// up what it needs and the destructor puts it back.
class WebLoginTest : public LumoTest {
protected:
    WebLoginTest() {
        WebView::resetScriptedPages();
        platform::ui::AlertView::resetRecords();
        wifi = std::make_shared<platform::StaticWiFiProvider>("en0", std::string("Home"));
        platform::WiFi::setProvider(wifi);
        app = platform::ui::Window::make();
        app->makeKeyAndVisible();
        listener = std::make_shared<LoginListener>();
    }
    ~WebLoginTest() override {
        WebView::resetScriptedPages();
        platform::ui::AlertView::resetRecords();
        platform::WiFi::setProvider(nullptr);
        // A test that went offline leaves cellular switched off, and the next test would start
        // without it.
        platform::Reachability::setCellularAvailable(true);
        lumo::VQWebViewLoadJs::clear();
    }
    // Queued work runs before the clock moves, so delays it starts are covered by the step. The
    // second pass runs what the step released. With 0 seconds the clock stays where it is.
    void run(double seconds = 0) {
        env.runPending();
        if (seconds > 0) env.advance(seconds);
        env.runPending();
    }
    // Both have to go: with either Wi-Fi or cellular left, the device would still have a network.
    void goOffline() {
        wifi->setSSID(std::nullopt);
        platform::Reachability::setCellularAvailable(false);
    }
    // The authorisation page a kit with these data opens, served with `navigations`.
    static std::string servePage(const std::optional<std::string>& redirect, std::vector<std::string> navigations,
                                 const std::optional<Value::Dictionary>& extra = std::nullopt) {
        // Pages are scripted by exact address, so a throwaway kit with the same app id, redirect
        // and permission computes the address that the tested kit will ask for. Call this before
        // openKit, with the same redirect, or the page will not be found.
        auto probe = VQLoginViewKit::init();
        probe->setAuthorData(std::string(kAppId), redirect, std::vector<std::string>{"get_user_info"});
        const std::string url = probe->webLoginURL(extra);
        WebView::scriptPage(url, {"<title>登录</title>", std::move(navigations)});
        return url;
    }
    // Opens the web form with serial "7", the number expected at the end of each report. The
    // serial is set before opening, and the second that passes lets the window appear and the page
    // load.
    std::shared_ptr<VQLoginViewKit> openKit(const std::optional<std::string>& redirect) {
        auto kit = VQLoginViewKit::initWithAppId(std::string(kAppId), redirect,
                                                 std::vector<std::string>{"get_user_info"}, listener);
        kit->serial = "7";
        EXPECT_TRUE(kit->openLogin());
        run(1);
        return kit;
    }
    // Parses all that follows the first "?". Without one, npos + 1 wraps to 0 and the whole string
    // is parsed.
    static std::map<std::string, std::string> queryOf(const std::string& url) {
        return lumoserver::LumoServer::parseQuery(url.substr(url.find('?') + 1));
    }
    std::vector<std::string> openedBrowsers() {
        std::vector<std::string> out;
        for (auto& [id, url] : opened) out.push_back(url.substr(0, url.find("://")));
        return out;
    }

    std::shared_ptr<platform::StaticWiFiProvider> wifi;
    std::shared_ptr<platform::ui::Window> app;
    std::shared_ptr<LoginListener> listener;
};

TEST_F(WebLoginTest, TokensInTheFragmentOrTheQueryAreReadAndTheWindowCloses) {
    struct Case {
        const char* redirect;
        const char* answer;
    } cases[] = {
        {"https://portal.test/home", "auth://portal.test/home#access_token=TK1&openid=OID&expires_in=7776000"
                                     "&pay_token=PAY&encrytoken=ENC&state=test&page_type=1&extra=x"},
        {"portal.test/home", "auth://portal.test/home?access_token=TK1&openid=OID&expires_in=7776000"
                             "&pay_token=PAY&encrytoken=ENC&auth_time=5&extra=x"},
    };
    for (const auto& c : cases) {
        listener->heard.clear();
        const std::string page = servePage(std::string(c.redirect), {c.answer});
        auto kit = openKit(std::string(c.redirect));
        // Shows that the helper's address and the kit's are the same; otherwise the scripted
        // answer would never have been served.
        EXPECT_EQ(kit->requestUrl(), page);
        auto q = queryOf(page);
        EXPECT_EQ(q["redirect_uri"], "auth://portal.test/home");
        EXPECT_EQ(q["response_type"], "token");
        EXPECT_EQ(q["scope"], "get_user_info");
        EXPECT_EQ(q.count("browser_error"), 0u);
        run(1);
        EXPECT_EQ(kit->accessToken(), "TK1") << c.redirect;
        EXPECT_EQ(kit->openId(), "OID");
        EXPECT_EQ(kit->encryToken(), "ENC");
        EXPECT_EQ(kit->payToken(), "PAY");
        // Only the pay token and the pair the SDK does not know are passed on. The dictionary is
        // compared whole, so state, page_type and auth_time must not appear in it, nor the token,
        // open id and expiry.
        EXPECT_EQ(kit->passData(), (Value::Dictionary{{"extra", "x"}, {"pay_token", "PAY"}}));
        EXPECT_THAT(listener->heard, testing::ElementsAre("ok 7"));
        EXPECT_FALSE(kit->window());
    }
}

// A navigation that only looks like the redirect (the redirect's text inside another address, a
// longer host, another port, user or path, another scheme) signs nobody in: the page's token and
// open id are not taken.
TEST_F(WebLoginTest, ALookalikeOfTheRedirectSignsNobodyIn) {
    // The tail holds everything a log-in needs, so only the comparison of the address can keep
    // these tokens out.
    const std::string tail = "#access_token=EVIL&openid=EVILOID&expires_in=7776000";
    const std::string lookalikes[] = {
        "xauth://portal.test/home" + tail,
        "AUTH://portal.test/home" + tail,
        "tel:auth://portal.test/home" + tail,
        "auth://portal.test.evil.test/home" + tail,
        "auth://portal.test:8443/home" + tail,
        "auth://someone@portal.test/home" + tail,
        "auth://portal.test/homepage" + tail,
        "auth://portal.test/home/more" + tail,
        "auth://evil.test/?r=auth://portal.test/home&access_token=EVIL&openid=EVILOID&expires_in=9",
    };
    for (const auto& lookalike : lookalikes) {
        listener->heard.clear();
        servePage(std::string("https://portal.test/home"), {lookalike});
        auto kit = openKit(std::string("https://portal.test/home"));
        run(1);
        EXPECT_FALSE(kit->accessToken()) << lookalike;
        EXPECT_FALSE(kit->openId()) << lookalike;
        // Some of these navigations may be reported as failures and others not at all; the rule
        // tested is only that none counts as a success.
        EXPECT_THAT(listener->heard, testing::Not(testing::Contains("ok 7"))) << lookalike;
        // Nothing here is sure to have closed the window, so it is closed by hand and given time
        // to go before the next address is tried.
        kit->doClose();
        run(1);
    }
    // The redirect itself, its host in another case and with the path's "/" left out when the
    // redirect has none, is taken.
    for (const auto& [redirect, answer] : {std::pair{"https://portal.test/home", "auth://Portal.Test/home"},
                                           std::pair{"portal.test", "auth://portal.test/"}}) {
        listener->heard.clear();
        servePage(std::string(redirect), {std::string(answer) + "#access_token=TK&openid=O&expires_in=60"});
        auto kit = openKit(std::string(redirect));
        run(1);
        EXPECT_EQ(kit->accessToken(), "TK") << answer;
        EXPECT_THAT(listener->heard, testing::ElementsAre("ok 7"));
    }
}

// The simulated platform's authorisation page for the page address `url`, and the target of its
// link `id` (what the user's choice navigates to).
std::pair<std::string, std::string> serverPage(const std::string& url, const std::string& id) {
    // The request is handed straight to the simulated platform's route, with no connection in
    // between. Its query is the one the kit put in its address, so the page answers the kit's real
    // parameters.
    lumoserver::Request request;
    request.method = "GET";
    request.path = "/oauth2.0/m_authorize";
    request.query = lumoserver::LumoServer::parseQuery(url.substr(url.find('?') + 1));
    auto reply = lumoserver::openApiReply(request);
    // A refused request gives two empty strings. A page without the wanted link gives its body and
    // an empty target, so the caller can print what was served.
    if (!reply || reply->status != 200) return {};
    // The search relies on the page writing id directly before href, with one space between them.
    const std::string marker = "id=\"" + id + "\" href=\"";
    const size_t at = reply->body.find(marker);
    if (at == std::string::npos) return {reply->body, ""};
    std::string href = reply->body.substr(at + marker.size());
    href = href.substr(0, href.find('"'));
    // The target is cut from HTML, where "&" is written "&amp;": "a=1&amp;b=2" becomes "a=1&b=2".
    // Each replacement shortens the text, so the loop ends.
    for (size_t amp; (amp = href.find("&amp;")) != std::string::npos;) href.replace(amp, 5, "&");
    return {reply->body, href};
}

TEST_F(WebLoginTest, TheServersPageLogsInAndCancels) {
    for (const std::string choice : {"allow", "cancel"}) {
        listener->heard.clear();
        auto probe = VQLoginViewKit::init();
        probe->setAuthorData(std::string(kAppId), std::string("https://portal.test/"),
                             std::vector<std::string>{"get_user_info"});
        const std::string url = probe->webLoginURL(std::nullopt);
        auto [body, next] = serverPage(url, choice);
        ASSERT_FALSE(next.empty()) << body;
        // The server's own page is served, and the chosen link's target follows as the navigation,
        // standing in for the user's tap.
        WebView::scriptPage(url, {body, {next}});
        auto kit = openKit(std::string("https://portal.test/"));
        run(1);
        if (choice == "allow") {
            // The simulated platform builds the token from the client id, so this also shows that
            // the kit's app id reached the page.
            EXPECT_EQ(kit->accessToken(), std::string("WEBTOKEN-") + kAppId);
            EXPECT_THAT(listener->heard, testing::ElementsAre("ok 7"));
        } else {
            // Cancelling is a failure without an error object, which is how a delegate can tell it
            // from a load that failed.
            EXPECT_THAT(listener->heard, testing::ElementsAre("fail nil 7"));
        }
    }
    // A redirect that is not the log-in's own form is refused by the page.
    lumoserver::Request bad;
    bad.path = "/oauth2.0/m_authorize";
    bad.query = {{"client_id", kAppId}, {"redirect_uri", "javascript:alert(1)"}};
    EXPECT_EQ(lumoserver::openApiReply(bad)->status, 400);
}

// The platform's page fetched from the server, finished by the user with the window's bar buttons
// the page binds: the right one logs in, the left one cancels.
TEST_F(WebLoginTest, AUserChoosesOnTheServersPageFromTheWindowsBar) {
    // With the base address pointing at the fixture's server and no page scripted, the window has
    // to fetch the page over a connection.
    auto settings = lumo::LumoSettings::current();
    settings.oauthBase = server.url() + "/oauth2.0/";
    lumo::LumoSettings::set(settings);
    for (const std::string choice : {"allow", "cancel"}) {
        listener->heard.clear();
        auto kit = openKit(std::string("https://portal.test/"));
        auto item = kit->webViewController()->navigationItem();
        // The page's left button shows beside the close button.
        const auto pageLeft = [&] {
            // The first button is the window's own close button. Until the page has added its own,
            // the list is shorter and the result is null.
            const auto left = kit->leftBarButtons();
            return left.size() == 2 ? left[1] : nullptr;
        };
        // A button may show before it can do anything; it is ready once it carries the script that
        // the page bound to it.
        const auto barReady = [&] { return pageLeft() && VQWebViewKit::bindingJS(*pageLeft()).has_value(); };
        // The server's reply and the virtual clock both have to move on, so each round waits a
        // little for the first and then steps the second. After 200 rounds the assertion below
        // reports the failure instead of hanging.
        for (int i = 0; i < 200 && !barReady(); ++i) {
            env.runUntil(barReady, 0.05);
            run(0.02);
        }
        ASSERT_TRUE(barReady()) << choice;
        EXPECT_EQ(item->rightBarButtonItem()->title(), "授权并登录");
        (choice == "allow" ? item->rightBarButtonItem() : pageLeft())->trigger();
        run(1);
        if (choice == "allow") {
            EXPECT_EQ(kit->accessToken(), std::string("WEBTOKEN-") + kAppId);
            EXPECT_THAT(listener->heard, testing::ElementsAre("ok 7"));
        } else {
            EXPECT_FALSE(kit->accessToken());
            EXPECT_THAT(listener->heard, testing::ElementsAre("fail nil 7"));
        }
        EXPECT_FALSE(kit->window()) << choice;
    }
}

TEST_F(WebLoginTest, CancelRedirectWithoutTokenAndLoadFailuresReachTheDelegateAsFailures) {
    // The cancel address uses the application's own scheme, "kavrin" and the app id, and not the
    // "auth" scheme of the redirect.
    const std::string cancel = std::string("kavrin") + kAppId + "://cancel";
    servePage(std::string("portal.test"), {cancel});
    auto kit = openKit(std::string("portal.test"));
    run(1);
    EXPECT_THAT(listener->heard, testing::ElementsAre("fail nil 7"));

    listener->heard.clear();
    // Here the redirect itself is reached, but without a token. The page's error text is not
    // turned into an error object.
    servePage(std::string("portal.test"), {"auth://portal.test#error=denied"});
    kit = openKit(std::string("portal.test"));
    run(1);
    EXPECT_THAT(listener->heard, testing::ElementsAre("fail nil 7"));

    // No page behind the address: the load's error while the page shows, then the close.
    listener->heard.clear();
    // Without a script for the address the view goes out to the network, where the connection is
    // refused.
    WebView::resetScriptedPages();
    kit = openKit(std::string("portal.test"));
    EXPECT_TRUE(env.runUntil([&] { return !listener->heard.empty(); }));  // the refused connection
    // Unlike the two cases above, the load's own error code reaches the delegate.
    EXPECT_THAT(listener->heard, testing::ElementsAre("fail -1004 7"));
    // A failed load is reported while the window stays open, so a test must not take the report as
    // a sign that it closed.
    EXPECT_TRUE(kit->window());
}

TEST_F(WebLoginTest, BrowserFallBackAsksTheNextPageForTheWebFormOnce) {
    // No browser can take the log-in: the page's fall-back reopens the web form with browser_error.
    for (const char* scheme : {"http", "https"}) platform::ui::Application::shared()->unregisterOpenableScheme(scheme);
    // The page asks for a hand-off to the browser and allows the web form as the fall-back.
    servePage(std::string("portal.test"), {"auth://browser?fall_to_wv=1"});
    auto kit = openKit(std::string("portal.test"));
    run(1);
    // The kit has already replaced its address with the next page's, which tells the server that
    // the browser could not be used.
    auto q = queryOf(kit->requestUrl());
    EXPECT_EQ(q["browser_error"], "1");
    // Building that address used the flag up. The plain openLogin below therefore asks for the
    // normal form again.
    EXPECT_FALSE(kit->isBrowserError);
    // Both a missing record and an empty one are accepted here.
    EXPECT_FALSE(kit->loginDict() && !kit->loginDict()->empty()) << "a hand-off that never left keeps no record";
    kit->openLogin();
    EXPECT_EQ(queryOf(kit->requestUrl()).count("browser_error"), 0u);
}

// A page that asks for the browser over and over hands the log-in over once: another hand-off
// waits for the user's next action, or for the application's interval for pages' links.
TEST_F(WebLoginTest, APageAskingForTheBrowserOverAndOverHandsTheLogInOverOnce) {
    installPeer("com.lumo.browser", {"radiridureva"});
    // Fifty equal requests in a row stand in for a page that loops.
    servePage(std::string("portal.test"), std::vector<std::string>(50, "auth://browser?fall_to_wv=1"));
    auto kit = openKit(std::string("portal.test"));
    run(1);
    EXPECT_THAT(openedBrowsers(), testing::ElementsAre("radiridureva"));
    ASSERT_TRUE(kit->loginDict());
    // The one hand-off that left is still waiting for its answer.
    EXPECT_EQ(kit->loginDict()->size(), 1u);
    // The refusal is logged once, not once for each of the remaining requests.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("page link: refused", 0) == 0; }),
              1);
}

// The error address of a browser request is the page's word: the window goes there as the page
// could go itself, so a web page's error address never opens a local file.
TEST_F(WebLoginTest, ThePagesErrorAddressReachesNoLocalFile) {
    // With no browser able to take the log-in, the request ends at the page's error address, which
    // is the step under test.
    for (const char* scheme : {"http", "https"}) platform::ui::Application::shared()->unregisterOpenableScheme(scheme);
    // The file really exists in the application's container, so a refusal cannot be put down to a
    // missing file.
    const std::string secret = container.container().root() + "/secret.html";
    ASSERT_TRUE(platform::writeFileAtomically(secret, std::string_view("<title>secret</title>")));
    WebView::scriptPage("http://error.test/sorry", {"<title>Sorry</title>", {}});
    // The local file is written both with and without the "//" after the scheme, since both
    // spellings name it. The web address shows that an allowed target still opens.
    for (const std::string& redir : {"file://" + secret, "file:" + secret, std::string("http://error.test/sorry")}) {
        const std::string page = servePage(std::string("portal.test"), {"auth://browser?redir=" + redir});
        auto kit = openKit(std::string("portal.test"));
        run(1);
        auto view = kit->webViewController()->webview();
        const bool web = redir.starts_with("http");
        // After a refusal the view stays on the log-in page.
        EXPECT_EQ(view->currentURL(), web ? redir : page) << redir;
        // An opened error page appears under the window's own title, not the page's "Sorry". The
        // "?" keeps a missing title apart from an empty one.
        EXPECT_EQ(kit->webViewController()->webTitle().value_or("?"), web ? "错误" : "") << redir;
        EXPECT_EQ(std::count(log.begin(), log.end(), "page view: a web page may not open the local file " + redir),
                  web ? 0 : 1)
            << redir;
    }
}

TEST_F(WebLoginTest, BrowserHandOffDecodesTheTokenOnceAndRefusesStrangersAndReplays) {
    // One peer takes both schemes, so a single installed browser is enough to see the order in
    // which they are tried.
    installPeer("com.lumo.browser", {"radiridureva", "qvtbrowser"});
    auto kit = VQLoginViewKit::initWithAppId(std::string(kAppId), std::string("https://portal.test/home"),
                                             std::nullopt, listener);
    kit->serial = "42";
    ASSERT_TRUE(kit->openWithSafari());
    ASSERT_TRUE(kit->isUseSafari);
    run();
    // Both browsers on a system of 6.0 or later, newer first.
    EXPECT_THAT(openedBrowsers(), testing::ElementsAre("radiridureva", "qvtbrowser"));
    // The log-in address follows "url=" as it stands, so it is cut off by length and not parsed as
    // a parameter.
    const std::string address = opened[0].second.substr(std::string("radiridureva://url=").size());
    auto q = queryOf(address);
    // The answer has to come back to the application, so the redirect's https is replaced by the
    // application's scheme. Host and path stay the same.
    EXPECT_EQ(q["redirect_uri"], std::string("kavrin") + kAppId + "://portal.test/home");
    EXPECT_EQ(q["serial"], "42");
    EXPECT_EQ(q["browser"], "1");
    // The kit was made without permissions, so the parameter is left out instead of being sent
    // empty.
    EXPECT_EQ(q.count("scope"), 0u);
    // The key travels with the request, and the browser codes the token with it. The kit needs the
    // same key to read the answer.
    const std::string key = q["token_key"];
    ASSERT_GE(key.size(), 2u);

    // Coded by the simulated browser's own coder, so the SDK's decoding is checked against the peer.
    const std::string coded = sim::LumoMessenger::codeToken("SECRET-TOKEN", key);
    // The address must match the kit's own base and the serial must name the waiting record, or
    // the answer finds nothing to belong to.
    const std::string answer = kit->getOwnBaseUrl() + "#access_token=" + coded + "&openid=OID&expires_in=3600&serial=42";
    // This comes first on purpose: the refusal must leave the record in place, as the same answer
    // is accepted from the browser right after.
    EXPECT_FALSE(kit->handleOpenURL(answer, "com.evil.app")) << "a named stranger is refused";
    EXPECT_TRUE(kit->handleOpenURL(answer, "com.lumo.browser"));
    EXPECT_EQ(kit->accessToken(), "SECRET-TOKEN");
    EXPECT_EQ(kit->openId(), "OID");
    EXPECT_THAT(listener->heard, testing::ElementsAre("ok 42"));
    EXPECT_FALSE(kit->handleOpenURL(answer, "com.lumo.browser")) << "the record was consumed";
    EXPECT_FALSE(kit->handleOpenURL("kavrin1://portal.test/home#serial=42"));
}

TEST_F(WebLoginTest, BrowserAnswersWithoutATokenAndTheirCallbackScript) {
    installPeer("com.lumo.browser", {"radiridureva"});
    struct Case {
        std::string pairs;
        std::string heard;  // empty: nothing reported
    } cases[] = {
        {"error=access_denied", "fail nil 9"},
        {"error=other", "fail 0 9"},
        {"error_code=100", "fail 0 9"},
        {"error=service_disabled_use_browser", ""},
        {"access_token=abc", ""},  // no expiry: no report
    };
    // Each case gets a new kit and a new hand-off, because an answer uses up the record it belongs
    // to.
    for (const auto& c : cases) {
        listener->heard.clear();
        auto kit = VQLoginViewKit::initWithAppId(std::string(kAppId), std::nullopt, std::nullopt, listener);
        kit->serial = "9";
        ASSERT_TRUE(kit->openWithSafari());
        // True means that the answer was recognised by its serial. It says nothing about success:
        // the cases with errors return true as well.
        EXPECT_TRUE(kit->handleOpenURL(kit->callbackPrefix() + "/?" + c.pairs + "&serial=9")) << c.pairs;
        // A denied access comes as a failure without an error object, the other errors as one with
        // code 0. The 100 of error_code is not passed on as the code.
        EXPECT_EQ(listener->heard, c.heard.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.heard})
            << c.pairs;
        if (c.pairs.find("service_disabled") != std::string::npos) {
            // The answered record is gone, and the one counted here belongs to the new attempt.
            EXPECT_EQ(kit->loginDict()->size(), 1u) << "a new hand-off waits";
        }
    }

    // "cb": a browser callback's name gets every pair as JSON; anything else (another name of the
    // page, script text) runs nothing.
    servePage(std::nullopt, {});
    // Only the first name is one the kit may call. The others are script text or functions that
    // every page has and that would clear its storage or move it elsewhere.
    for (std::string cb : {"window.app.done", "alert(1);x", "localStorage.clear", "location.assign"}) {
        auto kit = VQLoginViewKit::initWithAppId(std::string(kAppId), std::nullopt,
                                                 std::vector<std::string>{"get_user_info"}, listener);
        kit->serial = "5";
        // The callback's script needs a page to run in, so the web form is opened before the
        // hand-off.
        kit->openLogin();
        run(1);
        ASSERT_TRUE(kit->openWithSafari());
        // The view is kept here because the answer closes the window, and the kit could no longer
        // be asked for it.
        auto page = kit->webViewController()->webview();
        EXPECT_TRUE(kit->handleOpenURL(kit->callbackPrefix() + "/#error=access_denied&serial=5&cb=" + cb));
        run(1);
        if (cb == "window.app.done") {
            ASSERT_EQ(page->evaluatedScripts().size(), 1u);
            const std::string& script = page->evaluatedScripts()[0];
            // The test for position 0 means "starts with": the script is a direct call of the
            // named function with a JSON object as its argument.
            EXPECT_EQ(script.rfind("window.app.done({", 0), 0u) << script;
            EXPECT_THAT(script, testing::HasSubstr("\"serial\": \"5\""));
            EXPECT_THAT(script, testing::HasSubstr("\"error\": \"access_denied\""));
        } else {
            EXPECT_TRUE(page->evaluatedScripts().empty());
        }
        // The window closes whether or not the callback's name was accepted.
        EXPECT_FALSE(kit->window()) << cb;
    }
}

TEST_F(WebLoginTest, HandOffWithoutTheSchemeOrMultitaskingKeepsNoRecord) {
    installPeer("com.lumo.browser", {"radiridureva"});
    auto settings = lumo::LumoSettings::current();
    // Without multitasking the application could not wait in the background for the browser's
    // answer, so the hand-off must not start.
    settings.multitasking = false;
    lumo::LumoSettings::set(settings);
    auto kit = VQLoginViewKit::initWithAppId(std::string(kAppId), std::nullopt, std::nullopt, listener);
    kit->serial = "3";
    EXPECT_FALSE(kit->openWithSafari());
    EXPECT_TRUE(kit->loginDict()->empty());
    EXPECT_TRUE(opened.empty());
    // Multitasking is switched on again below, so the missing serial is the only reason left for
    // the refusal. Without it no answer could be matched to its record.
    kit->serial.reset();
    settings.multitasking = true;
    lumo::LumoSettings::set(settings);
    EXPECT_FALSE(kit->openWithSafari()) << "no serial";
}

TEST_F(WebLoginTest, SessionWebPathLogsInAndLeavesTheTokenInThePageStorage) {
    auto delegate = std::make_shared<SessionDelegate>();
    auto session = KavrinOAuth::initWithAppId(std::string(kAppId), delegate);
    // Creating the session sends requests of its own. They are waited for here, so that their
    // replies do not arrive in the middle of the log-in.
    ASSERT_TRUE(waitForRequests(2));
    run();
    // The web path uses the portal's host as its redirect. The "%22" in the answer is a coded
    // quote, there to show that the token is decoded once and stored without damage.
    servePage(lumo::LumoSettings::current().portalHost,
              {"auth://127.0.0.1#access_token=WT&openid=WOID&expires_in=3600&encrytoken=EN%22C"});
    // The token is written into the storage of the static site, so a page must load there; an
    // empty one will do.
    WebView::scriptPage(lumo::LumoSettings::current().staticBase + "/", {"", {}});
    EXPECT_TRUE(session->authorize({"get_user_info"}));
    // The state is 2 while the web form is open; the offline test below reads 0 for a log-in that
    // never began.
    EXPECT_EQ(KavrinOAuth::authorizeState(), 2);
    ASSERT_TRUE(session->loginViewKit());
    // The watch runs for as long as the log-in is open and has stopped by the end of this test.
    EXPECT_TRUE(session->networkWatchRunning());
    run(1);
    EXPECT_THAT(delegate->events, testing::ElementsAre("login"));
    EXPECT_EQ(session->accessToken(), "WT");
    EXPECT_EQ(session->openId(), "WOID");
    EXPECT_EQ(session->encryToken(), "EN\"C");
    EXPECT_FALSE(session->networkWatchRunning());
    // The site's page holds the token under "<open id>_<app id>", its quote unchanged.
    auto reader = WebView::make();
    // Page storage belongs to a site, so a second view on the same address can read what the
    // log-in's view left there.
    reader->loadRequest(lumo::LumoSettings::current().staticBase + "/");
    run(1);
    // The value is stored in URI-coded form and has to be decoded on reading, which brings the
    // quote back.
    EXPECT_EQ(reader->stringByEvaluatingJavaScriptFromString(std::string("decodeURIComponent(localStorage.getItem('WOID_") +
                                                             kAppId + "'))"),
              "EN\"C");
}

TEST_F(WebLoginTest, NotConnectedFailureReachesOnlyADelegateThatTakesIt) {
    auto delegate = std::make_shared<SessionDelegate>();
    auto session = KavrinOAuth::initWithAppId(std::string(kAppId), delegate);
    ASSERT_TRUE(waitForRequests(2));
    run();
    servePage(session->redirectURI(), {});
    // Implements only the basic delegate, which has no call for a missing network.
    struct Plain : lumo::KavrinLoginDelegate {
        std::vector<std::string> events;
        void kavrinDidNotLogin(bool) override { events.push_back("not login"); }
    };
    auto plain = std::make_shared<Plain>();
    const platform::Error notConnected(lumo::kVQURLErrorDomain, -1009);
    for (bool sessionAsDelegate : {true, false}) {
        platform::ui::AlertView::resetRecords();
        delegate->events.clear();
        // authorize reports to the session's own delegate, while the longer call names another one
        // for this log-in.
        if (sessionAsDelegate)
            session->authorize({"get_user_info"});
        else
            session->authorizeWithPermissions({"get_user_info"}, {}, plain, false);
        run(1);
        auto kit = session->loginViewKit();
        ASSERT_TRUE(kit);
        // The failure is handed to the session directly, as if the kit had reported it, with the
        // serial of the log-in that is open.
        session->loginViewKitDidFailuredWithError(*kit, notConnected, kit->serial);
        if (sessionAsDelegate) {
            EXPECT_THAT(delegate->events, testing::ElementsAre("no network"));
            EXPECT_EQ(platform::ui::AlertView::visibleAlerts().size(), 1u);
        } else {
            // The delegate is not told "not login" in its place, and the user sees no alert
            // either.
            EXPECT_TRUE(plain->events.empty());
            EXPECT_TRUE(platform::ui::AlertView::visibleAlerts().empty());
        }
        // The failure leaves the window to the test, so it is closed before the second round opens
        // its own.
        kit->doClose();
        run(1);
    }
}

TEST_F(WebLoginTest, NetworkWatchCallsBackOfflineAndShowsOneAlertWhileOffline) {
    auto delegate = std::make_shared<SessionDelegate>();
    auto session = KavrinOAuth::initWithAppId(std::string(kAppId), delegate);
    ASSERT_TRUE(waitForRequests(2));
    run();
    goOffline();
    session->authorize({"get_user_info"});
    // Being offline is noticed before anything opens: the delegate hears of it within the call,
    // with no step of the clock.
    EXPECT_THAT(delegate->events, testing::ElementsAre("no network"));
    EXPECT_EQ(KavrinOAuth::authorizeState(), 0);

    wifi->setSSID(std::string("Home"));
    platform::Reachability::setCellularAvailable(true);
    // A page without navigations keeps the log-in open, and with it the watch.
    servePage(session->redirectURI(), {});
    session->authorize({"get_user_info"});
    ASSERT_TRUE(session->networkWatchRunning());
    goOffline();
    // Five separate seconds give the watch several chances to notice the same outage, and still
    // only one alert may be showing.
    for (int i = 0; i < 5; ++i) run(1);
    EXPECT_EQ(platform::ui::AlertView::visibleAlerts().size(), 1u);
    EXPECT_EQ(platform::ui::AlertView::visibleAlerts()[0]->title(), "网络错误");
}

}  // namespace
}  // namespace lumotest
