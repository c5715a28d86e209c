// Exchanges with the simulated messenger: shares, commands, replies, registration and the in-app
// authorisation pages.
#include <gtest/gtest.h>

#include <algorithm>

#include "ChirraFixture.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/Pasteboard.h"
#include "platform/storage/PropertyList.h"
#include "platform/text/UrlEscaping.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/AlertView.h"
#include "platform/ui/web/WebView.h"
#include "sdk/chirra/Api/AppCommunicate.h"
#include "sdk/chirra/Api/ChirraApiUtil.h"
#include "sdk/chirra/Api/WapAuthHandler.h"
#include "sdk/chirra/Api/ZMApiRegister.h"
#include "sdk/chirra/ZTA/ZQOZTA.h"

namespace chirratest {
namespace {

using namespace chirra;
using platform::Data;
using platform::Pasteboard;
using platform::Value;
using platform::ui::Application;

const std::string kApp = std::string(kAppId) + "://";

// Builds a new request on each call. The 64 bytes of value 1 are what a test looks for under
// fileData once the messenger has read the message.
std::shared_ptr<SendMessageToZQReq> imageShare() {
    auto req = std::make_shared<SendMessageToZQReq>();
    req->message = ZQMediaMessage::message();
    auto image = ZQImageObject::object();
    image->imageData = Data(64, 1);
    req->message->mediaObject = image;
    return req;
}

// Does no set-up of its own: each test installs the messenger and registers the application
// itself, because several of them depend on one or the other being absent or coming later.
struct ExchangeTest : ChirraTest {};

// Runs a share there and back with an answering messenger. The exchange borrows the general
// pasteboard, so the text put there beforehand shows whether the user's content survives it.
TEST_F(ExchangeTest, ImageShareAnsweredThroughThePasteboardRestoresTheUsersText) {
    installMessenger();
    registerApp();
    Pasteboard::generalPasteboard()->setString("hello");

    ASSERT_TRUE(ZQApi::sendReq(imageShare()));
    settle();

    const auto got = messenger->received();
    ASSERT_EQ(got.size(), 1u);
    // The URL only names the command; the image itself travels in the message on the pasteboard,
    // which is why the query is empty.
    EXPECT_EQ(got[0].url, std::string("chirra://app/") + kAppId + "/sendreq/?");
    EXPECT_EQ(got[0].sender, kBundleId);
    ASSERT_TRUE(got[0].message);
    EXPECT_EQ(got[0].message->at("command"), Value("1010"));
    EXPECT_EQ(got[0].message->at("fileData"), Value(Data(64, 1)));

    ASSERT_EQ(recorder->resps.size(), 1u);
    EXPECT_EQ(recorder->resps[0]->kind(), RespKind::SendMessageToZQ);
    EXPECT_EQ(recorder->resps[0]->errCode, 0);
    // Both halves matter: the user's text is back, and the content entry that carried the exchange
    // is gone.
    EXPECT_EQ(Pasteboard::generalPasteboard()->string(), "hello");
    EXPECT_FALSE(Pasteboard::generalPasteboard()->dataForPasteboardType("content"));
    EXPECT_EQ(Application::shared()->applicationState(), platform::ui::ApplicationState::Active);
}

// Takes the two preconditions of a share one at a time: first no registration, then a registration
// but no messenger. In both cases the refusal has to come before the pasteboard is touched or a
// URL opened.
TEST_F(ExchangeTest, WithoutTheMessengerOrARegistrationNothingIsWrittenOrOpened) {
    Pasteboard::generalPasteboard()->setString("mine");
    EXPECT_FALSE(ZQApi::sendReq(imageShare()));  // not registered
    registerApp();
    EXPECT_FALSE(ZQApi::isZQAppInstalled());
    EXPECT_FALSE(ZQApi::sendReq(imageShare()));  // registered, messenger absent
    EXPECT_FALSE(ZQApi::openZQApp());
    EXPECT_TRUE(opened().empty());
    EXPECT_EQ(Pasteboard::generalPasteboard()->string(), "mine");

    installMessenger({.answer = false});
    EXPECT_TRUE(ZQApi::isZQAppInstalled());
    // The registration was made while the messenger was absent, yet its record is there to be read
    // after the installation.
    EXPECT_EQ(sim::ChirraMessenger::registrationRecords().has_value(), true);
}

// Compares the URL of each command that carries its parameters in the link. The messenger stays
// silent, so no replies mix with the opened URLs, and opened().back() is the command just sent.
TEST_F(ExchangeTest, CommandTexts) {
    installMessenger({.answer = false});
    registerApp();
    const std::string base = std::string("chirra://app/") + kAppId + "/";

    auto pay = std::make_shared<PayReq>();
    pay->partnerId = "p";
    pay->prepayId = "pp";
    pay->package = "Sign=WX";
    pay->sign = "s/1";
    // An empty nonce is enough to have the payment refused, although the other texts are filled
    // in.
    pay->nonceStr = "";
    EXPECT_FALSE(ZQApi::sendReq(pay));
    pay->nonceStr = "n n";
    // Larger than a signed 32-bit number can hold (2147483647), so printing it through a signed
    // type would give -294967296 instead of 4000000000.
    pay->timeStamp = 4000000000u;
    ASSERT_TRUE(ZQApi::sendReq(pay));
    // Each value is escaped on its own: the space becomes %20, the equals sign in the package %3D
    // and the slash in the signature %2F. The order of the parameters is part of the expected
    // text.
    EXPECT_EQ(opened().back(), base + "pay/?nonceStr=n%20n&package=Sign%3DWX&partnerId=p&prepayId=pp&timeStamp=4000000000"
                                      "&sign=s%2F1&signType=SHA1");

    auto auth = std::make_shared<SendAuthReq>();
    auth->scope = "snsapi_userinfo";
    ASSERT_TRUE(ZQApi::sendReq(auth));
    // A state that was not set still appears, as a parameter with an empty value.
    EXPECT_EQ(opened().back(), base + "auth/?scope=snsapi_userinfo&state=");

    auto profile = std::make_shared<JumpToBizProfileReq>();
    profile->username = "gh_1";
    profile->extMsg = "";
    profile->profileType = 1;
    ASSERT_TRUE(ZQApi::sendReq(profile));
    // Unlike the empty state above, an empty extMsg leaves no parameter behind.
    EXPECT_EQ(opened().back(), base + "openprofile/?username=gh_1&profiletype=1");
    profile->username = "a b";  // unescaped by the format: no URL can be made
    EXPECT_FALSE(ZQApi::sendReq(profile));

    auto temp = std::make_shared<OpenTempSessionReq>();
    temp->username = "u1";
    temp->sessionFrom = "a&b";
    ASSERT_TRUE(ZQApi::sendReq(temp));
    EXPECT_EQ(opened().back(), base + "opentempsession/?username=u1&sessionFrom=a&b");

    auto cards = std::make_shared<AddCardToZQCardPackageReq>();
    for (const char* id : {"c0", "c1"}) {
        auto card = std::make_shared<ZQCardItem>();
        card->cardId = id;
        cards->cardAry.push_back(card);
    }
    // JSON text inside a JSON value: its quotes must be escaped once for the outer object and then
    // again for the URL, and come out unchanged.
    cards->cardAry[1]->extMsg = "{\"code\":\"7\"}";
    ASSERT_TRUE(ZQApi::sendReq(cards));
    EXPECT_EQ(cards->cardAry[0]->extMsg, "");  // an empty extra message is set on the item
    const std::string url = opened().back();
    ASSERT_TRUE(url.starts_with(base + "cardpackage/?"));
    // The 13 skipped characters are "cardpackage/?", so what remains is the escaped JSON. It is
    // compared after parsing, which leaves the order of its keys free; each key ends in the card's
    // index, as in id0 and ext0.
    const auto json = platform::text::percentUnescape(url.substr(base.size() + 13));
    ASSERT_TRUE(json);
    EXPECT_EQ(Value::fromJSON(*json), Value(Value::Dictionary{
                                          {"id0", "c0"}, {"ext0", ""}, {"id1", "c1"}, {"ext1", "{\"code\":\"7\"}"}}));
}

// Hands reply links straight to the application, as if the messenger had opened them, so no
// messenger is installed. They pass through the fixture's delegate to ZQApi and end up in the
// recorder.
TEST_F(ExchangeTest, ReplyUrls) {
    registerApp();
    auto app = Application::shared();
    const std::string messengerId = "com.chirra.messenger";

    struct Case {
        std::string url;
        int32_t errCode;
        std::optional<std::string> code;
    };
    // The outcome is read from the code parameter: a usual value gives 0 and is passed on,
    // authdeny gives -4 and no code, and a missing one gives -1. The state is returned in all
    // three cases.
    for (const Case& c : {Case{kApp + "oauth?code=abc&state=s1&lang=zh", 0, "abc"},
                          Case{kApp + "oauth?code=authdeny&state=s1", -4, std::nullopt},
                          Case{kApp + "oauth?state=s1", -1, std::nullopt}}) {
        SCOPED_TRACE(c.url);
        // Emptied for each case so that the size check below proves exactly one response per link.
        recorder->resps.clear();
        ASSERT_TRUE(app->handleOpenURL(c.url, messengerId));
        ASSERT_EQ(recorder->resps.size(), 1u);
        const auto& resp = static_cast<SendAuthResp&>(*recorder->resps[0]);
        EXPECT_EQ(resp.errCode, c.errCode);
        EXPECT_EQ(resp.code, c.code);
        EXPECT_EQ(resp.state, "s1");
    }

    recorder->resps.clear();
    EXPECT_FALSE(app->handleOpenURL(kApp + "pay/", messengerId));  // only the prefix: falls through, no message
    ASSERT_TRUE(app->handleOpenURL(kApp + "pay/?returnKey=rk&ret=-2&notifyStr=n", messengerId));
    EXPECT_EQ(recorder->resps.back()->errCode, -2);

    // The second element has no card_id and is dropped, so three elements give two cards and "b"
    // moves from index 2 to index 1. The JSON is escaped below so that its own punctuation cannot
    // split the query.
    const std::string cards = R"([{"card_id":"a","card_ext":"x","is_succ":1},{"card_ext":"y"},{"card_id":"b","is_succ":0}])";
    ASSERT_TRUE(app->handleOpenURL(
        kApp + "cardPackage/?errCode=0&addCardInfo=" + platform::text::percentEscape(cards, "&="), messengerId));
    const auto& cardResp = static_cast<AddCardToZQCardPackageResp&>(*recorder->resps.back());
    ASSERT_EQ(cardResp.cardAry.size(), 2u);
    EXPECT_EQ(cardResp.cardAry[0]->cardId, "a");
    EXPECT_EQ(cardResp.cardAry[0]->cardState, 1u);
    EXPECT_EQ(cardResp.cardAry[1]->cardId, "b");

    ASSERT_TRUE(app->handleOpenURL(kApp + "openranklist/?ret=3", messengerId));
    EXPECT_EQ(recorder->resps.back()->kind(), RespKind::OpenRankList);
    EXPECT_EQ(recorder->resps.back()->errCode, 3);
}

// A link is refused when there is no delegate or the sender is unknown, and a refusal must not
// consume the waiting message: the last call with a proper sender still finds it.
TEST_F(ExchangeTest, StrangersAndMissingDelegatesLeaveThePasteboardAlone) {
    registerApp();
    // Writes by hand the message that a messenger would have left, including the account that
    // later answers are checked for.
    AppCommunicateData answer;
    answer.conversationAccount = "acct";
    answer.initCommonField(kCommandShowMessageAnswer);
    ASSERT_TRUE(AppCommunicate::setAppCommunicateData(&answer, std::string(kAppId)));
    const auto before = Pasteboard::generalPasteboard()->dataForPasteboardType("content");

    EXPECT_FALSE(ZQApi::handleOpenURL(kApp, nullptr, "com.chirra.messenger"));
    EXPECT_FALSE(ZQApi::handleOpenURL(kApp, recorder, "com.stranger.app"));
    EXPECT_EQ(Pasteboard::generalPasteboard()->dataForPasteboardType("content"), before);
    // The refusal is also reported on the console, whose lines the fixture collects in log; the
    // report names the sender.
    EXPECT_NE(std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.find("com.stranger.app") != std::string::npos; }),
              log.end());

    // A command without a conversion is handled without a call, and its account is remembered for
    // the next answer only.
    EXPECT_TRUE(ZQApi::handleOpenURL(kApp, recorder, "com.chirra.messenger"));
    EXPECT_TRUE(recorder->reqs.empty() && recorder->resps.empty());
    EXPECT_EQ(ZQApi::conversationAccount(), "acct");
    installMessenger({.answer = false});
    ASSERT_TRUE(ZQApi::sendResp(std::make_shared<SendMessageToZQResp>()));
    // Lets the messenger take the first answer before the second one is written.
    settle();
    ASSERT_TRUE(ZQApi::sendResp(std::make_shared<SendMessageToZQResp>()));
    settle();
    const auto got = messenger->received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message->at("account"), Value("acct"));
    EXPECT_FALSE(got[1].message->count("account"));
}

// Covers the opposite direction, where the messenger starts the exchange and the delegate receives
// requests instead of responses. Each request is settled before the next, so their order in the
// recorder is fixed.
TEST_F(ExchangeTest, MessengerRequestsReachTheDelegate) {
    auto& m = installMessenger({.account = "room1"});
    registerApp();
    ASSERT_TRUE(m.sendGetMessageRequest(kAppId));
    settle();
    ASSERT_TRUE(m.sendShowMessageRequest(kAppId, "level=3"));
    settle();
    ASSERT_TRUE(m.sendLaunchRequest(kAppId, std::nullopt, std::nullopt));
    settle();
    ASSERT_EQ(recorder->reqs.size(), 3u);
    EXPECT_EQ(recorder->reqs[0]->kind(), ReqKind::GetMessageFromZQ);
    const auto& show = static_cast<ShowMessageFromZQReq&>(*recorder->reqs[1]);
    EXPECT_EQ(static_cast<ZQAppExtendObject&>(*show.message->mediaObject).extInfo, "level=3");
    const auto& launch = static_cast<LaunchFromZQReq&>(*recorder->reqs[2]);
    // The launch was sent without an extra text, and it must arrive as absent rather than as an
    // empty string.
    EXPECT_FALSE(launch.message->messageExt);
    // The account comes from the messenger's options and is still remembered, since no answer has
    // been sent to use it up.
    EXPECT_EQ(ZQApi::conversationAccount(), "room1");
}

// Registers twice with the clock moved in between, to show which parts of the record are kept and
// which are rewritten.
TEST_F(ExchangeTest, RegistrationRecordOnTheVirtualClock) {
    std::vector<std::string> events;
    // The observer refers to the local events, so it has to be removed before this test returns.
    ZQOZTA::setObserverForTesting([&](const ZQOZTA::TrackedEvent& e) { events.push_back(e.eventId); });

    auto board = Pasteboard::pasteboardWithName("chirra_register", true);
    // Another application's record is on the shared board first; registering must add to it and
    // not replace it.
    const Value others = Value::Dictionary{{"wxother", Value::Dictionary{{"appID", "wxother"}}}};
    board->setData(*platform::PropertyList::dataWithPropertyList(others, platform::PropertyListFormat::Binary), "content");

    // 1024 characters is the longest description that is stored. With 1025, in the second
    // registration, the field is left out altogether and not cut short.
    ASSERT_TRUE(ZQApi::registerApp(std::string(kAppId), std::string(1024, 'd')));
    const auto first = *sim::ChirraMessenger::registrationRecords();
    env.advance(100);
    ASSERT_TRUE(ZQApi::registerApp(std::string(kAppId), std::string(1025, 'd')));
    const auto second = *sim::ChirraMessenger::registrationRecords();

    EXPECT_TRUE(second.count("wxother"));
    const Value& a = first.at(kAppId);
    const Value& b = second.at(kAppId);
    EXPECT_EQ(a["appDescriptionSDK"].stringOr("").size(), 1024u);
    EXPECT_TRUE(b["appDescriptionSDK"].isNull());
    EXPECT_EQ(b["firstLaunchTime"], a["firstLaunchTime"]);
    // The times are stored as decimal text, hence the conversion. The clock moved by 100 between
    // the registrations, and only the last launch follows it; the first keeps its value.
    EXPECT_EQ(std::stoll(b["laststLaunchTime"].stringOr("0")) - std::stoll(a["laststLaunchTime"].stringOr("0")), 100);
    // The bundle has both a name, "Quendle", and a display name, "Quendle TV"; the display name is
    // the one recorded.
    EXPECT_EQ(b["appName"], Value("Quendle TV"));
    EXPECT_EQ(b["appIdentifier"], Value(kBundleId));

    // Two registrations, one report per move to the background.
    Application::shared()->enterBackground();
    settle();
    EXPECT_EQ(events, std::vector<std::string>{"onBackground_ZQ"});
    ZQOZTA::setObserverForTesting({});

    // A damaged record is replaced by one holding this application alone.
    board->setData(Data{1, 2, 3}, "content");
    ASSERT_TRUE(ZQApi::registerApp(std::string(kAppId)));
    EXPECT_EQ(sim::ChirraMessenger::registrationRecords()->size(), 1u);
}

TEST_F(ExchangeTest, IconRule) {
    struct Case {
        Value info;
        double scale;
        std::string icon;
    };
    const Case cases[] = {
        {Value::Dictionary{{"CFBundleIconFiles", Value::Array{"a@2x.png", "b@2x.png"}}}, 3.0, "b@2x.png"},
        {Value::Dictionary{{"CFBundleIconFiles", Value::Array{"a.png", "a@2x.png"}}}, 2.0, "a@2x.png"},
        {Value::Dictionary{{"CFBundleIconFile", "one.png"}}, 2.0, "one.png"},
        {Value::Dictionary{{"CFBundleIconFiles", Value::Array{}}}, 2.0, "Icon@2x.png"},
        {Value::Dictionary{{"CFBundleName", "x"}}, 3.0, "Icon.png"},
    };
    for (const auto& c : cases) {
        // The order counts: the plist is written before the bundle is loaded from it, and the
        // cached facts are dropped after the bundle and scale have changed, so that no row is
        // answered from the one before.
        platform::PropertyList::writePropertyList(c.info, bundlePath() + "/Info.plist", platform::PropertyListFormat::XML);
        platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(bundlePath()));
        platform::ui::Screen::mainScreen()->configure({375, 667}, c.scale);
        ChirraApiUtil::resetCachedPlatformFacts();
        EXPECT_EQ(ZMApiRegister::getIconString(), bundlePath() + "/" + c.icon);
    }
    // The screen is shared by the whole process and the fixture does not reset it, so the last
    // row's scale of 3 must not stay behind.
    platform::ui::Screen::mainScreen()->configure({375, 667}, 2.0);
}

// The login pages are presented from a view controller, so this needs a key window with a root
// controller. The space in the scope makes its escaping visible in the page address.
struct WebAuthTest : ChirraTest {
    WebAuthTest() {
        registerApp();
        window = platform::ui::Window::make();
        root = platform::ui::ViewController::make();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        auth->scope = "snsapi userinfo";
    }
    std::string host() const { return "https://127.0.0.1:18760"; }
    std::shared_ptr<platform::ui::WebView> page() const {
        auto controller = WapAuthHandler::shareWapAuthHandlerInstance()->getWebViewController();
        return controller->webView();
    }
    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<platform::ui::ViewController> root;
    std::shared_ptr<SendAuthReq> auth = std::make_shared<SendAuthReq>();
};

// Follows the login to its end: the check page leads to a wapoauth link with a ticket, the ticket
// opens the SMS page, and that page's oauth link becomes the response.
TEST_F(WebAuthTest, PagesLeadToTheReplyAndCloseThemselves) {
    auto handler = WapAuthHandler::shareWapAuthHandlerInstance();
    ASSERT_TRUE(ZQApi::sendAuthReq(auth, root, recorder));
    ASSERT_TRUE(handler->running());
    // The uid is the handler's time stamp, known only once the flow has started; the pages can
    // therefore be scripted only after sendAuthReq.
    const std::string uid = std::to_string(handler->timeStamp());
    const std::string check = host() + "/connect/mobilecheck?appid=" + kAppId + "&uid=" + uid;
    // The ticket from the first page's link is carried over to the end of this address. The
    // redirect is the application's scheme with "://" escaped as %3A%2F%2F.
    const std::string sms = host() + "/connect/smsauthorize?appid=" + kAppId + "&redirect_uri=" + kAppId +
                            "%3A%2F%2Foauth&response_type=code&scope=snsapi%20userinfo&state=&uid=" + uid + "&ticket=9";
    platform::ui::WebView::scriptPage(check, {"<title>check</title>", {kApp + "wapoauth?ticket=9"}});
    platform::ui::WebView::scriptPage(sms, {"<title>sms</title>", {kApp + "oauth?code=c0de&state="}});
    env.advance(0.1);
    settle();
    env.advance(1);
    settle();

    ASSERT_EQ(recorder->resps.size(), 1u);
    const auto& resp = static_cast<SendAuthResp&>(*recorder->resps[0]);
    EXPECT_EQ(resp.errCode, 0);
    EXPECT_EQ(resp.code, "c0de");
    EXPECT_FALSE(handler->running());
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_FALSE(handler->handleWapOAuthOpenUrl(kApp + "wapoauth?x=1"));  // no flow running
    // Scripted pages are static and would otherwise still answer in later tests.
    platform::ui::WebView::resetScriptedPages();
}

// Asks to cancel twice, answering the alert once each way, with a second flow started in between.
TEST_F(WebAuthTest, CancelAlertAndASecondFlow) {
    auto handler = WapAuthHandler::shareWapAuthHandlerInstance();
    ASSERT_TRUE(ZQApi::sendAuthReq(auth, root, recorder));
    env.advance(1);
    EXPECT_FALSE(handler->handleWapOAuthOpenUrl(kApp + "wapoauth?"));  // nothing after the prefix

    // This only asks the user; the flow keeps running until the alert is answered.
    handler->cancelWapOAuth();
    auto alerts = platform::ui::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->message(), "取消后将退出本次登录");
    alerts[0]->tapButtonAtIndex(alerts[0]->cancelButtonIndex());  // "继续登录"
    EXPECT_TRUE(handler->running());

    // A second flow ends the first without a word to its delegate.
    auto other = std::make_shared<Recorder>();
    ASSERT_TRUE(ZQApi::sendAuthReq(auth, root, other));
    env.advance(1);
    EXPECT_TRUE(recorder->resps.empty());

    handler->cancelWapOAuth();
    alerts = platform::ui::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    alerts[0]->tapButtonAtIndex(alerts[0]->firstOtherButtonIndex());  // "退出登录"
    ASSERT_EQ(other->resps.size(), 1u);
    // The user's cancellation is reported as -2, to the delegate of the second flow, as that is
    // the one running.
    EXPECT_EQ(other->resps[0]->errCode, -2);
    EXPECT_FALSE(handler->running());
    env.advance(1);
}

}  // namespace
}  // namespace chirratest
