// End to end against the simulated browser and social-space application: the session's web log-in
// handed to the browser by the authorisation page and answered with a coded token or an error, and
// the commands of the SDK pages answered by the social-space application.
#include <gmock/gmock.h>

#include "LumoFixture.h"
#include "platform/apps/ApplicationDirectory.h"
#include "platform/core/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/ui/web/WebView.h"
#include "sdk/lumo/KavrinOpenApi/KavrinOAuth.h"
#include "sdk/lumo/KavrinOpenApi/VQLoginViewKit.h"

namespace lumotest {
namespace {

using lumo::KavrinOAuth;
using platform::Value;
using platform::ui::WebView;
using sim::LumoMessenger;

// Turns the session's callbacks into one ordered list of strings, so a test can compare the whole
// sequence at once and notice a surplus or missing callback. Each kind of callback has its own
// wording, which also shows the route a reply took.
struct Delegate : lumo::KavrinSessionDelegate {
    std::vector<std::string> events;
    void kavrinDidLogin() override { events.push_back("login"); }
    void kavrinDidNotLogin(bool cancelled) override { events.push_back(cancelled ? "cancelled" : "not login"); }
    // Gives "retCode/detailRetCode message", so a reply with codes 1 and 2 and its text reads "1/2
    // 用户取消". A reply without a message ends in a bare space.
    static std::string text(const Reply& r) {
        return std::to_string(r->retCode) + "/" + std::to_string(r->detailRetCode) + " " + r->errorMsg.value_or("");
    }
    bool sendStoryResponse(const Reply& r) override {
        events.push_back("story " + text(r));
        return true;
    }
    bool appInvitationResponse(const Reply& r) override {
        events.push_back("invitation " + text(r));
        return true;
    }
    bool handlesResponses() const override { return true; }
    // Replies to AppChallenge and AppGiftRequest arrive here with the command name as the message,
    // while an invitation reply comes through appInvitationResponse and a share through
    // sendStoryResponse.
    bool responseDidReceived(const Reply& r, const std::string& message) override {
        events.push_back(message + " " + text(r));
        return true;
    }
};

class BrowserSpaceSimTest : public LumoTest {
protected:
    // Scripted pages are static state of WebView, so leftovers are cleared before anything else.
    // The delegate already exists at this point because member initialisers run before the
    // constructor body. Waiting for the two requests that follow the session's creation keeps them
    // from arriving in the middle of a test. EXPECT is used because gtest's fatal assertions can't
    // be used in a constructor.
    BrowserSpaceSimTest() {
        WebView::resetScriptedPages();
        app = platform::ui::Window::make();
        app->makeKeyAndVisible();
        session = KavrinOAuth::initWithAppId(std::string(kAppId), delegate);
        EXPECT_TRUE(waitForRequests(2));
    }
    // The scripted pages outlive the fixture, so they are cleared again for whichever test runs
    // next.
    ~BrowserSpaceSimTest() override { WebView::resetScriptedPages(); }

    // The authorisation page of the session's next web log-in, whose user picks the browser (the
    // platform page's own link).
    void serveBrowserChoice() {
        // The page is scripted under its exact address. The probe therefore gets the same
        // application id, redirect address and permission list that the tests use in authorize;
        // with a different permission the session would open another address than the scripted
        // one.
        auto probe = lumo::VQLoginViewKit::init();
        probe->setAuthorData(std::string(kAppId), session->redirectURI(), std::vector<std::string>{"get_user_info"});
        WebView::scriptPage(probe->webLoginURL(std::nullopt), {"<title>登录</title>", {"auth://browser?fall_to_wv=1"}});
    }
    // Waits for at least count events, not exactly count, so the tests compare the full list
    // afterwards to catch extras.
    bool eventsReach(size_t count) { return env.runUntil([&] { return delegate->events.size() >= count; }); }
    // Gives a link that must not come the time to come (the peers answer in real time).
    void settle() { env.runUntil([] { return false; }, 0.1); }
    // Counts the links this peer replied to. A link it received but left without a reply stays in
    // received() with an empty answer and isn't counted.
    static size_t answered(const LumoMessenger& peer) {
        size_t n = 0;
        for (const auto& r : peer.received()) n += !r.answer.empty();
        return n;
    }
    bool logMentions(const std::string& text) const {
        for (const auto& line : log)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // Gives the session a token, an open id and an expiry 3600 seconds ahead. The expiry is taken
    // from the platform clock so that it agrees with the time the SDK sees. "TOK" is also the text
    // later searched for in the log.
    void setSession() {
        session->setAccessToken(std::string("TOK"));
        session->setExpirationDate(platform::Date{platform::Clock::now().secondsSince1970 + 3600});
        session->setOpenId(std::string("OID"));
    }

    std::shared_ptr<platform::ui::Window> app;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<KavrinOAuth> session;
};

TEST_F(BrowserSpaceSimTest, BrowserAnswersTheHandOffOnceWithTheCodedToken) {
    auto& browser = installMessenger({.kind = LumoMessenger::Kind::Browser, .accessToken = "BROWSER-TOKEN-77"});
    serveBrowserChoice();
    ASSERT_TRUE(session->authorize({"get_user_info"}));
    ASSERT_TRUE(eventsReach(1));
    // The list is compared whole, so a second login callback or an error beside it would fail
    // here.
    EXPECT_THAT(delegate->events, testing::ElementsAre("login"));
    EXPECT_EQ(session->accessToken(), "BROWSER-TOKEN-77");
    EXPECT_EQ(session->openId(), "OPENID1");
    auto kit = session->loginViewKit();
    ASSERT_TRUE(kit);
    EXPECT_TRUE(kit->loginDict()->empty()) << "the hand-off's record is consumed";
    env.advance(1);  // the window's closing animation
    env.runPending();
    EXPECT_FALSE(kit->window());

    // Both browsers were asked (newer first); the same hand-off is answered once.
    auto received = browser.received();
    // Two links came in for one log-in, yet one of them has an answer. The scheme prefixes checked
    // next fix the order in which the browsers were asked.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].url.rfind("radiridureva://url=", 0), 0u);
    EXPECT_EQ(received[1].url.rfind("qvtbrowser://url=", 0), 0u);
    EXPECT_EQ(answered(browser), 1u);
    const std::string answer = received[0].answer;
    // The answer comes back under the application's own scheme, "kavrin" followed by its id, with
    // the token in the fragment.
    EXPECT_EQ(answer.rfind(std::string("kavrin") + kAppId + "://callback.lumo.test/#access_token=", 0), 0u) << answer;
    EXPECT_EQ(answer.find("BROWSER-TOKEN-77"), std::string::npos) << "the token travels coded";

    // Replayed, the answer finds no record: NO, and nothing more is reported.
    ASSERT_TRUE(browser.repeatLastAnswer());
    // Time for a wrongly accepted replay to reach the delegate; without it the count below could
    // be read too early.
    settle();
    EXPECT_EQ(delegate->events.size(), 1u);
    // The same answer is also handed straight to the entry point, naming the browser as its
    // source, to see the return value itself and not just the absence of events.
    EXPECT_FALSE(KavrinOAuth::HandleOpenURL(answer, "com.lumo.browser"));

    // Neither the clear token nor the hand-off key may appear in the log. The masked form must
    // appear, which proves that the link was logged at all, so the two checks before it can't pass
    // on an empty log.
    EXPECT_FALSE(logMentions("BROWSER-TOKEN-77"));
    EXPECT_FALSE(logMentions("token_key=" + received[0].handOff.at("token_key")));
    EXPECT_TRUE(logMentions("access_token=***"));
}

TEST_F(BrowserSpaceSimTest, BrowserErrorAnswersAndAStrangersAnswer) {
    // Each case pairs the browser's reply with the delegate events it should cause and the number
    // of links the browser answers. UseBrowser needs two answers but yields one event, because the
    // first answer leads to a second hand-off.
    struct Case {
        LumoMessenger::BrowserAnswer answer;
        std::vector<std::string> events;
        size_t answers;
    } cases[] = {
        {LumoMessenger::BrowserAnswer::AccessDenied, {"cancelled"}, 1},
        {LumoMessenger::BrowserAnswer::ErrorCode, {"not login"}, 1},
        // The service sends the log-in to the browser again, which then logs in.
        {LumoMessenger::BrowserAnswer::UseBrowser, {"login"}, 2},
    };
    for (const auto& c : cases) {
        // Each log-in a while after the last: without the user's touch, pages open another
        // application at most once each interval.
        env.advance(platform::ui::kPageLinkInterval);
        // Emptied for each case, since eventsReach(1) would otherwise be satisfied by the previous
        // case's event.
        delegate->events.clear();
        auto& browser = installMessenger({.kind = LumoMessenger::Kind::Browser, .browserAnswer = c.answer});
        serveBrowserChoice();
        ASSERT_TRUE(session->authorize({"get_user_info"}));
        ASSERT_TRUE(eventsReach(1)) << int(c.answer);
        // Lets a late second event or answer arrive before the exact comparisons below.
        settle();
        EXPECT_EQ(delegate->events, c.events) << int(c.answer);
        EXPECT_EQ(answered(browser), c.answers) << int(c.answer);
        EXPECT_TRUE(session->loginViewKit()->loginDict()->empty());
    }

    // An answer from an application that is not one of the browsers changes nothing.
    env.advance(platform::ui::kPageLinkInterval);
    delegate->events.clear();
    // The genuine browser is removed so that the hand-off goes to the application installed next,
    // which behaves like a browser but has another bundle id.
    platform::apps::ApplicationDirectory::shared()->uninstall("com.lumo.browser");
    auto& stranger = installMessenger(
        {.kind = LumoMessenger::Kind::Browser, .bundleId = "com.evil.app", .accessToken = "STRANGER"});
    serveBrowserChoice();
    ASSERT_TRUE(session->authorize({"get_user_info"}));
    // Waits on the peer's own answer, because the delegate is expected to stay silent and offers
    // nothing to wait for.
    ASSERT_TRUE(env.runUntil([&] { return answered(stranger) == 1; }));
    settle();
    EXPECT_TRUE(delegate->events.empty());
    EXPECT_NE(session->accessToken(), std::string("STRANGER"));
    // In the earlier cases the record was consumed and the dictionary left empty. Here it still
    // holds its one entry, so the ignored answer didn't use up the hand-off.
    EXPECT_EQ(session->loginViewKit()->loginDict()->size(), 1u) << "the hand-off still waits for its browser";
}

TEST_F(BrowserSpaceSimTest, SpaceApplicationAnswersCommandsWhereTheyCame) {
    // The commands are sent from a session that already has a token and an open id.
    setSession();
    // The cases mix both pasteboard versions with each kind of reply. An empty event list means
    // that the reply must be dropped without a callback, as for Garbage.
    struct Case {
        int version;  // 5 takes the general pasteboard, 4 a named one
        LumoMessenger::CommandAnswer answer;
        const char* command;
        std::vector<std::string> events;
    } cases[] = {
        {5, LumoMessenger::CommandAnswer::Success, "AppChallenge", {"AppChallenge 0/0 操作成功"}},
        {4, LumoMessenger::CommandAnswer::Cancel, "AppChallenge", {"AppChallenge 1/2 用户取消"}},
        {4, LumoMessenger::CommandAnswer::Fail, "AppInvitation", {"invitation 1/12 服务器端错误"}},
        {5, LumoMessenger::CommandAnswer::Success, "AppGiftRequest", {"AppGiftRequest 0/0 操作成功"}},
        {5, LumoMessenger::CommandAnswer::Garbage, "AppChallenge", {}},
    };
    for (const auto& c : cases) {
        delegate->events.clear();
        auto& brisa = installMessenger({.kind = LumoMessenger::Kind::Brisa, .version = c.version, .commandAnswer = c.answer});
        const std::string command = c.command;
        // The command name picks the session call; AppGiftRequest is the remaining branch.
        if (command == "AppChallenge")
            ASSERT_TRUE(session->sendChallenge(std::string("F1"), std::string("pk"), {}, std::string(" go "), {}));
        else if (command == "AppInvitation")
            ASSERT_TRUE(session->sendAppInvitationWithDescription(std::string("come"), {}, {}));
        else
            ASSERT_TRUE(session->sendGiftRequest(std::string("F1"), {}, {}, false, std::string("freegift"), {}, {}, {}, {}));
        // First waits for the peer to answer, so that the received record can be examined even
        // when no event follows.
        ASSERT_TRUE(env.runUntil([&] { return answered(brisa) == 1; })) << command;
        const auto got = brisa.received().back();
        EXPECT_EQ(got.command, command);
        ASSERT_TRUE(got.record) << command;
        if (command == "AppChallenge") {
            EXPECT_EQ((*got.record)["typeid"].stringOr(""), "53");
            // The message was sent as " go " and arrives as "go", so the surrounding spaces are
            // trimmed on the way.
            EXPECT_EQ((*got.record)["sendmsg"].stringOr(""), "go");
        }
        // With no event expected there is nothing to wait for, so the test gives a stray one time
        // to arrive; otherwise it waits for the first event.
        if (c.events.empty()) {
            settle();
        } else {
            ASSERT_TRUE(eventsReach(1)) << command;
        }
        EXPECT_EQ(delegate->events, c.events) << command << " v" << c.version;
        EXPECT_FALSE(logMentions("TOK")) << "the command's token stays out of the log";
    }

    // A share to the space application (command 1) comes back as a story reply.
    delegate->events.clear();
    // A cancelled share carries the same codes as a cancelled command, 1/2, but must reach
    // sendStoryResponse, hence the "story" prefix below.
    auto& brisa = installMessenger({.kind = LumoMessenger::Kind::Brisa, .version = 5,
                                    .commandAnswer = LumoMessenger::CommandAnswer::Cancel});
    ASSERT_TRUE(lumo::OpenApi::shareWithBrisaWithData({{"title", "t"}}));
    ASSERT_TRUE(eventsReach(1));
    EXPECT_THAT(delegate->events, testing::ElementsAre("story 1/2 用户取消"));
    EXPECT_EQ(brisa.received().back().command, "1");
}

TEST(LumoPeerCoding, TokenCodeAndMaskedLinks) {
    // Two digits per ASCII character, lower case; the key repeats.
    EXPECT_EQ(LumoMessenger::codeToken("AB", "1"), "7073");
    // The code is the XOR of each character with the key, in hex. The key "ab" runs out after two
    // characters and starts again: 61^61 is 00, 62^62 is 00 and 63^61 is 02.
    EXPECT_EQ(LumoMessenger::codeToken("abc", "ab"), "000002");
    EXPECT_EQ(LumoMessenger::codeToken("x", ""), "");
    // Masking replaces the value and keeps the name, so a logged link still shows which parameters
    // it had; openid and serial stay readable.
    EXPECT_EQ(LumoMessenger::masked("kavrin1://h/#access_token=abc&openid=O&serial=2"),
              "kavrin1://h/#access_token=***&openid=O&serial=2");
    // Parameters before and after the # are both masked, and a value ends at either & or #, so
    // keystr=K#code=9 becomes two separate masked values.
    EXPECT_EQ(LumoMessenger::masked("radiridureva://url=http://x/a?token_key=12&b=1&keystr=K#code=9"),
              "radiridureva://url=http://x/a?token_key=***&b=1&keystr=***#code=***");
    // Names are matched whole: mycode and zip_code merely end in "code" and keep their values.
    EXPECT_EQ(LumoMessenger::masked("x://h/?mycode=1&zip_code=2"), "x://h/?mycode=1&zip_code=2");
}

}  // namespace
}  // namespace lumotest
