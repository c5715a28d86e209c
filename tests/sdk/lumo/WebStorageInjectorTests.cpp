// The web storage injector: the script that leaves the token in the static site's local storage,
// its string literals (nothing in a key or token can end them or the script), the load it rides
// on, and what a second call or a redirect does.
#include <gmock/gmock.h>

#include <algorithm>

#include "LumoFixture.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/ViewController.h"
#include "sdk/lumo/KavrinOpenApi/LumoSettings.h"
#include "sdk/lumo/KavrinOpenApi/VQWebViewLoadJs.h"

namespace lumotest {
namespace {

using lumo::VQWebViewLoadJs;
using platform::ui::WebView;

// Reads one double-quoted script string literal starting at `at` the way a script engine would;
// `end` is set past the closing quote. Fails the test on anything the escaper must not emit.
std::string readLiteral(const std::string& script, size_t at, size_t& end) {
    EXPECT_EQ(script[at], '"');
    std::string out;
    size_t i = at + 1;
    while (i < script.size() && script[i] != '"') {
        const char c = script[i];
        EXPECT_FALSE(c == '\n' || c == '\r' || c == '<') << "raw character in a literal";
        EXPECT_NE(script.compare(i, 3, "\xE2\x80\xA8"), 0);
        EXPECT_NE(script.compare(i, 3, "\xE2\x80\xA9"), 0);
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        const char e = script[i + 1];
        if (e == 'n') out += '\n', i += 2;
        else if (e == 'r') out += '\r', i += 2;
        else if (e == 'x') out += static_cast<char>(std::stoi(script.substr(i + 2, 2), nullptr, 16)), i += 4;
        else if (e == 'u') {
            const int code = std::stoi(script.substr(i + 2, 4), nullptr, 16);
            out += "\xE2\x80";
            out += static_cast<char>(code == 0x2028 ? 0xA8 : 0xA9);
            i += 6;
        } else out += e, i += 2;
    }
    end = i + 1;
    return out;
}

class InjectorTest : public LumoTest {
protected:
    InjectorTest() {
        WebView::resetScriptedPages();
        app = platform::ui::Window::make();
        app->setRootViewController(platform::ui::ViewController::make());
        app->makeKeyAndVisible();
        root = lumo::LumoSettings::current().staticBase + "/";
        host = VQWebViewLoadJs::pageHost();
    }
    ~InjectorTest() override {
        VQWebViewLoadJs::clear();
        WebView::resetScriptedPages();
    }
    void run() {
        env.runPending();
        env.advance(0.5);
        env.runPending();
    }
    std::shared_ptr<platform::ui::Window> app;
    std::string root, host;
};

TEST_F(InjectorTest, KeyAndTokenReadBackExactlyWhateverTheyHold) {
    const std::string nasty[] = {
        "plain",
        "q\"uo'te\\back",
        "line\nbreak\rreturn",
        "sep\xE2\x80\xA8par\xE2\x80\xA9",
        "</script><script>alert(1)</script>",
        "\"); alert(1); (\"",
        std::string("nul\x01\x7f", 5),
        "中文 token",
    };
    for (const auto& text : nasty) {
        const std::string script = VQWebViewLoadJs::storageScript(host, text + "_100", text);
        EXPECT_EQ(script.find("</"), std::string::npos) << text;
        size_t end = 0;
        const size_t domainAt = script.find("document.domain = ") + 18;
        EXPECT_EQ(readLiteral(script, domainAt, end), host);
        const size_t keyAt = script.find("setItem(") + 8;
        EXPECT_EQ(readLiteral(script, keyAt, end), text + "_100") << text;
        EXPECT_EQ(script.compare(end, 21, ", encodeURIComponent("), 0) << script;
        EXPECT_EQ(readLiteral(script, end + 21, end), text) << text;
        EXPECT_EQ(script.substr(end), ")); } catch (e) {} }") << "nothing after the value: " << script;
    }
}

TEST_F(InjectorTest, TheTokenIsStoredInTheSitesPageAndReadBackUnchanged) {
    WebView::scriptPage(root, {"<p>root</p>", {"http://elsewhere.test/next"}});
    auto injector = VQWebViewLoadJs::getInstance();
    injector->loadJS(std::string("100"), std::nullopt, std::string("tok"));
    EXPECT_FALSE(injector->webView()) << "a missing open id changes nothing";

    const std::string token = "to\"k'en </script> 中";
    injector->loadJS(std::string("100"), std::string("ABC"), token);
    auto view = injector->webView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->frame().size.width, 0);
    EXPECT_TRUE(view->superview()) << "rides on the key window's root view";
    EXPECT_TRUE(view->evaluatedScripts().empty()) << "nothing runs in the blank first document";
    run();
    EXPECT_FALSE(injector->webView());
    ASSERT_EQ(view->evaluatedScripts().size(), 1u) << "once, in the loaded page; the page's own navigation runs nothing";
    EXPECT_THAT(view->evaluatedScripts()[0], testing::HasSubstr("setItem(\"ABC_100\""));
    EXPECT_FALSE(view->superview());

    // Another page of the site's origin reads the token back.
    auto reader = WebView::make();
    reader->loadRequest(root);
    run();
    EXPECT_EQ(reader->stringByEvaluatingJavaScriptFromString("decodeURIComponent(localStorage.getItem('ABC_100'))"), token);
    EXPECT_EQ(reader->stringByEvaluatingJavaScriptFromString("localStorage.getItem('ABC_100')"),
              "to%22k'en%20%3C%2Fscript%3E%20%E4%B8%AD");
}

// A value that is not UTF-8 cannot be a page's text: the injection is refused with a console line
// that names the value (never its bytes), and nothing changes.
TEST_F(InjectorTest, AValueThatIsNotUtf8IsRefusedWithALine) {
    WebView::scriptPage(root, {"<p>root</p>", {}});
    auto injector = VQWebViewLoadJs::getInstance();
    const std::string bad = "tok\xFF\xC0" "en";
    struct Case {
        std::string appId, openId, token, name;
    };
    for (const Case& c : {Case{"100", "ABC", bad, "token"}, Case{"100", "A\xE2\x80", "tok", "open id"},
                          Case{"1\xF8", "ABC", "tok", "app id"}}) {
        injector->loadJS(c.appId, c.openId, c.token);
        EXPECT_FALSE(injector->webView()) << c.name;
        EXPECT_EQ(std::count(log.begin(), log.end(),
                             "VQWebViewLoadJs: the " + c.name + " is not valid UTF-8; the token is not stored"),
                  1)
            << c.name;
    }
    EXPECT_FALSE(injector->key());
    for (const auto& line : log) EXPECT_EQ(line.find("tok\xFF"), std::string::npos);
    // The next valid value goes as ever.
    injector->loadJS(std::string("100"), std::string("ABC"), std::string("tok"));
    EXPECT_TRUE(injector->webView());
}

// The storage page shows to no one: whatever it or its server asks, it opens no other
// application; pages go on loading. One line per injection.
TEST_F(InjectorTest, TheInvisiblePageOpensNoOtherApplication) {
    auto injector = VQWebViewLoadJs::getInstance();
    injector->loadJS(std::string("100"), std::string("ABC"), std::string("tok"));
    auto view = injector->webView();
    ASSERT_TRUE(view);
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(injector->shouldStartLoad(*view, "mlumo://hostile/" + std::to_string(i),
                                               platform::ui::WebViewNavigationType::Other));
    EXPECT_TRUE(injector->shouldStartLoad(*view, root + "next", platform::ui::WebViewNavigationType::Other));
    EXPECT_TRUE(injector->shouldStartLoad(*view, "about:blank", platform::ui::WebViewNavigationType::Other));
    const std::string line = "VQWebViewLoadJs: the storage page's link into another application is refused";
    EXPECT_EQ(std::count(log.begin(), log.end(), line), 1);
    injector->loadJS(std::string("100"), std::string("ABC"), std::string("tok"));
    EXPECT_FALSE(injector->shouldStartLoad(*injector->webView(), "tel:1", platform::ui::WebViewNavigationType::Other));
    EXPECT_EQ(std::count(log.begin(), log.end(), line), 2);
}

TEST_F(InjectorTest, ASecondCallAbandonsTheFirstAndAFailedLoadIsNotRetried) {
    auto injector = VQWebViewLoadJs::getInstance();
    injector->loadJS(std::string("100"), std::string("A"), std::string("first"));
    auto first = injector->webView();
    injector->loadJS(std::string("100"), std::string("B"), std::string("second"));
    auto second = injector->webView();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_FALSE(first->delegate());
    // No page behind the root: the load fails (once the refused connection is back).
    EXPECT_TRUE(env.runUntil([&] { return !injector->webView(); }));
    EXPECT_EQ(second->loads().size(), 1u);
    EXPECT_TRUE(second->evaluatedScripts().empty()) << "a page that did not load holds no storage";
    EXPECT_EQ(injector->key(), "second");
    VQWebViewLoadJs::clear();
    EXPECT_NE(VQWebViewLoadJs::getInstance(), injector);
}

}  // namespace
}  // namespace lumotest
