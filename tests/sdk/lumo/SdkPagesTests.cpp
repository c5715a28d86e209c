// The SDK pages and the social-space commands: the refusals and their alerts, what the page
// address carries, the page's replies turned into responses, and the hand-over to a recent
// social-space application.
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "LumoFixture.h"
#include "platform/core/Clock.h"
#include "platform/storage/FileManager.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/AlertView.h"
#include "sdk/lumo/KavrinOpenApi/KavrinOAuth.h"
#include "sdk/lumo/KavrinOpenApi/VQWebViewKit.h"
#include "tests/support/TestPaths.h"

namespace lumotest {
namespace {

using lumo::KavrinOAuth;
using platform::Value;
using platform::ui::AlertView;
using platform::ui::WebView;

// Records page replies under two headings: "story ..." for the story callback, and the command's
// name for the general one. The two switches let a test choose which callbacks take part.
struct PageDelegate : lumo::KavrinSessionDelegate {
    std::vector<std::string> heard;
    bool takesStory = true;
    static std::string text(const Reply& r) {
        return std::to_string(r->retCode) + "/" + std::to_string(r->detailRetCode) + " " +
               r->jsonResponse.toJSON().value_or("");
    }
    // Returning false declines the reply, and the SDK then offers it to responseDidReceived under
    // the name SendStory. A declined story is therefore not recorded here, which keeps it from
    // being heard twice.
    bool sendStoryResponse(const Reply& r) override {
        if (takesStory) heard.push_back("story " + text(r));
        return takesStory;
    }
    bool responseDidReceived(const Reply& r, const std::string& message) override {
        heard.push_back(message + " " + text(r));
        return true;
    }
    bool takesResponses = true;
    bool handlesResponses() const override { return takesResponses; }
};

class SdkPagesTest : public LumoTest {
protected:
    SdkPagesTest() {
        WebView::resetScriptedPages();
        AlertView::resetRecords();
        app = platform::ui::Window::make();
        app->makeKeyAndVisible();
        // The SDK's page is copied into the resource bundle under the application's bundle path
        // before a session exists, so that it is in place when a test opens a page. Both the read
        // and the write take the bytes as they are.
        const std::string dir = bundlePath() + "/KavrinOpenApi_IOS_Bundle.bundle";
        platform::createDirectoryAtPath(dir, true);
        std::ifstream in(testsupport::testPath("LUMO_LOCAL_PAGE"), std::ios::binary);
        std::ostringstream page;
        page << in.rdbuf();
        EXPECT_TRUE(platform::writeFileAtomically(dir + "/local.html", std::string_view(page.str())));
        session = KavrinOAuth::initWithAppId(std::string(kAppId), delegate);
        EXPECT_TRUE(waitForRequests(2));
        // Every test starts from a valid session: token, an expiry one hour ahead and an open id.
        // A test of the refusals for an invalid session has to take one of these away again.
        session->setAccessToken(std::string("TOK"));
        session->setExpirationDate(platform::Date{platform::Clock::now().secondsSince1970 + 3600});
        session->setOpenId(std::string("OID"));
    }
    ~SdkPagesTest() override {
        WebView::resetScriptedPages();
        AlertView::resetRecords();
    }
    // One pass is not enough: the first runs what is already queued, the clock step lets timed
    // work come due, and the second runs what that work queued in turn.
    void run() {
        env.runPending();
        env.advance(1);
        env.runPending();
    }
    // Reads the fields back from the address the page kit was asked to open. The session must have
    // a page kit by now, so callers assert it first or have just opened a page.
    std::map<std::string, std::string> pageQuery() {
        const std::string url = session->pageKit()->requestUrl();
        return lumoserver::LumoServer::parseQuery(url.substr(url.find('?') + 1));
    }
    // Gives "title | message" of the newest alert, or an empty text when none was recorded, so a
    // comparison fails plainly instead of reading from an empty history.
    std::string lastAlert() {
        auto h = AlertView::history();
        return h.empty() ? "" : h.back().title + " | " + h.back().message;
    }

    std::shared_ptr<platform::ui::Window> app;
    std::shared_ptr<PageDelegate> delegate = std::make_shared<PageDelegate>();
    std::shared_ptr<KavrinOAuth> session;
};

TEST_F(SdkPagesTest, RefusalsAlertAndShowNothing) {
    // The title is made of white space alone. Trimming leaves nothing, so it counts as missing
    // even though the key is there.
    EXPECT_FALSE(session->sendStory({{"title", " \n\t"}}, {}));
    EXPECT_EQ(lastAlert(), "分享失败 | 标题不能为空");
    EXPECT_FALSE(session->sendChallenge(std::string(""), std::string("pk"), {}, {}, {}));
    EXPECT_EQ(lastAlert(), "挑战炫耀 | 参数错误: receiver.length > 0 && (type == \"pk\" || type == \"brag\")");
    EXPECT_FALSE(session->sendChallenge(std::string("F1"), std::string("duel"), {}, {}, {}));
    EXPECT_FALSE(session->sendGiftRequest({}, {}, {}, false, std::string("steal"), {}, {}, {}, {}));
    EXPECT_EQ(lastAlert(), "请求/赠送礼物 | 参数错误: type == \"request\" || type == \"freegift\"");
    // Arguments are checked before any page is made: after four refused calls there is still no
    // page kit.
    EXPECT_FALSE(session->pageKit());

    session->setAccessToken(std::nullopt);
    // The count is taken after the earlier refusals have shown their alerts. Both calls below
    // carry acceptable arguments, so the missing token is what refuses them.
    const size_t alerts = AlertView::history().size();
    EXPECT_FALSE(session->sendAppInvitationWithDescription(std::string("d"), {}, {}));
    EXPECT_FALSE(session->sendStory({{"title", "ok"}}, {}));
    EXPECT_EQ(AlertView::history().size(), alerts) << "an invalid session refuses without an alert";
}

TEST_F(SdkPagesTest, StoryPageCarriesTheRequestAndOnlyTextReceivers) {
    // The integer 7 is dropped from the receivers, so F1, 7, F2 becomes "F1,F2". Title and summary
    // are trimmed, and userData stays out of the address altogether.
    ASSERT_TRUE(session->sendStory({{"title", "  Hi  "}, {"summary", " s "}, {"userData", "private"}},
                                   {Value("F1"), Value(int64_t(7)), Value("F2")}));
    run();
    ASSERT_TRUE(session->pageKit());
    EXPECT_TRUE(lumo::VQIsLocalPageURL(session->pageKit()->requestUrl()));
    EXPECT_EQ(session->pageKit()->webTitle(), "分享");
    auto q = pageQuery();
    EXPECT_EQ(q["receiver"], "F1,F2");
    EXPECT_EQ(q["title"], "Hi");
    EXPECT_EQ(q["summary"], "s");
    EXPECT_EQ(q["source"], "4");
    EXPECT_EQ(q["iface"], "SendStory");
    EXPECT_EQ(q["keytype"], "21");
    EXPECT_EQ(q["access_token"], "TOK");
    EXPECT_EQ(q.count("userData"), 0u);
    // The shipped page is what the window shows.
    EXPECT_THAT(session->pageKit()->webViewController()->webview()->pageBody(), testing::HasSubstr("kavrin"));
}

// The page has no document to click in: the user finishes it with the window's bar buttons, which
// the page binds (the right one sends, the left one cancels); a query flag finishes it at once.
TEST_F(SdkPagesTest, AUserFinishesTheStoryPageFromTheWindowsBar) {
    // The same story is finished in three ways. Each round opens a new page and clears what the
    // delegate heard, so an answer left from one round cannot satisfy the next.
    for (const std::string choice : {"send", "cancel", "flag"}) {
        delegate->heard.clear();
        Value::Dictionary story{{"title", "t"}};
        // The flag travels as one more story entry and so reaches the page in its query; no button
        // is pressed in this round.
        if (choice == "flag") story["choice"] = "send";
        ASSERT_TRUE(session->sendStory(story, {}));
        run();
        auto kit = session->pageKit();
        ASSERT_TRUE(kit);
        if (choice != "flag") {
            EXPECT_TRUE(delegate->heard.empty()) << "the page waits for the user";
            auto item = kit->webViewController()->navigationItem();
            const auto left = kit->leftBarButtons();  // the close button, then the page's
            // Both sides are checked before use: left[1] is read below, and it exists only once
            // the page has added its button after the close button.
            ASSERT_TRUE(item->rightBarButtonItem() && left.size() == 2);
            EXPECT_EQ(item->rightBarButtonItem()->title(), "发送");
            EXPECT_EQ(left[1]->title(), "取消");
            (choice == "send" ? item->rightBarButtonItem() : left[1])->trigger();
            run();
        }
        // Sending by button and by flag both give 0/0, cancelling gives 1/2, and none of them
        // carries data, hence the empty object.
        EXPECT_EQ(delegate->heard, std::vector<std::string>{choice == "cancel" ? "story 1/2 {}" : "story 0/0 {}"})
            << choice;
        EXPECT_FALSE(kit->window()) << choice;
    }
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& l) {
        return l.starts_with("page script error");
    }));
}

TEST_F(SdkPagesTest, PageRepliesBecomeResponsesAndOtherAddressesLoad) {
    const std::string scheme = std::string("kavrin") + kAppId + "://";
    // Each case is an address the page might go to, the delegate's switches, and what should then
    // be heard. Success gives 0/0, cancel 1/2 and fail 1/12, while an unknown ending such as
    // "elsewhere" gives no reply. In the long query %E4%B8%AD decodes to one character; "bad=%zz"
    // is no valid escape and "c=1=2" has two equals signs, so both pairs are left out and a and b
    // remain.
    struct Case {
        std::string address;
        bool takesStory;
        std::vector<std::string> heard;
        bool takesResponses = true;
    } cases[] = {
        {scheme + "SendStory/cancel", true, {"story 1/2 {}"}},
        {scheme + "SendStory/success?a=1&b=%E4%B8%AD&bad=%zz&c=1=2", true, {"story 0/0 {\"a\":\"1\",\"b\":\"中\"}"}},
        {scheme + "SendStory/fail", false, {"SendStory 1/12 {}"}},
        {scheme + "AppChallenge/success", true, {"AppChallenge 0/0 {}"}},
        {scheme + "SendStory/elsewhere", true, {}},
        // A delegate without general replies hears no page reply, the story's neither.
        {scheme + "SendStory/success", true, {}, false},
    };
    for (const auto& c : cases) {
        delegate->heard.clear();
        // Both switches are set on every round, since the delegate is shared and would otherwise
        // keep the previous case's choice.
        delegate->takesStory = c.takesStory;
        delegate->takesResponses = c.takesResponses;
        ASSERT_TRUE(session->sendStory({{"title", "t"}}, {}));
        run();
        // The kit is held here because it is looked at again after the reply has closed its
        // window.
        auto kit = session->pageKit();
        // The navigation callback is called directly, in place of a click in the page. False means
        // that the SDK has taken the address as a reply and the web view must not load it.
        EXPECT_FALSE(session->webViewKitShouldStartLoad(*kit, c.address, lumo::WebViewNavigationType::LinkClicked));
        run();
        EXPECT_EQ(delegate->heard, c.heard) << c.address;
        EXPECT_FALSE(kit->window()) << "the page window closes: " << c.address;
    }
    ASSERT_TRUE(session->sendStory({{"title", "t"}}, {}));
    run();
    // An ordinary web address is no reply, so the answer is true and the page goes on loading it.
    EXPECT_TRUE(session->webViewKitShouldStartLoad(*session->pageKit(), "https://page.test/more",
                                                   lumo::WebViewNavigationType::LinkClicked));
}

TEST_F(SdkPagesTest, ChallengeGoesToThePageBelowVersionFourAndAsACommandFromIt) {
    auto& brisa3 = installMessenger({.kind = sim::LumoMessenger::Kind::Brisa, .version = 3});
    (void)brisa3;
    // Version 3 is installed but too old for the command, so the challenge opens a page. The
    // message is trimmed on this route, and the token goes along in an encoded field.
    ASSERT_TRUE(session->sendChallenge(std::string("F1"), std::string("pk"), std::string("http://img.test/a.png"),
                                       std::string("  go  "), std::string("src")));
    run();
    ASSERT_TRUE(session->pageKit());
    EXPECT_EQ(session->pageKit()->webTitle(), "发送挑战");
    auto q = pageQuery();
    EXPECT_EQ(q["iface"], "AppChallenge");
    EXPECT_EQ(q["msg"], "go");
    EXPECT_FALSE(q["encrytoken"].empty());

    // Version 4 is the first to get the command. The application receives it through the event
    // loop, so the test waits until something has been received before reading the last entry.
    auto& brisa = installMessenger({.kind = sim::LumoMessenger::Kind::Brisa, .version = 4});
    ASSERT_TRUE(session->sendChallenge(std::string("F1"), std::string("pk"), {}, std::string("go"), {}));
    ASSERT_TRUE(env.runUntil([&] { return !brisa.received().empty(); }));
    const auto got = brisa.received().back();
    EXPECT_THAT(got.url, testing::HasSubstr("AppChallenge"));
    // The record is optional and is dereferenced below, so its absence has to end the test here.
    ASSERT_TRUE(got.record);
    EXPECT_EQ((*got.record)["typeid"].stringOr(""), "53");
    EXPECT_EQ((*got.record)["sendmsg"].stringOr(""), "go");
}

}  // namespace
}  // namespace lumotest
