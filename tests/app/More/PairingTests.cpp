// My box and the pairing password: the entry's state table, the reply outcomes (a reply that is
// not JSON is no success), and both screens against the simulated box: the two entries sent as
// one request 34 that the box takes, a refusal's text, the direct-connection alert.
#include <gtest/gtest.h>

#include "app/AlertKit/RVAlertController.h"
#include "app/Controllers/Connection/Screens/ConnectionScreenScenes.h"
#include "app/Controllers/Connection/Screens/QuendleListViewController.h"
#include "app/Controllers/More/MoreScenes.h"
#include "app/Controllers/More/MoreStoryboard.h"
#include "app/Controllers/More/MyQuendleViewController.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "platform/ui/Application.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/testing/TreeDump.h"
#include "tests/app/More/ShownAlerts.h"
#include "tests/app/Settings/SettingsTestSupport.h"

namespace quendle {
namespace {

using namespace platform::ui;
using platform::Value;
using sim::ScriptedReply;
using Step = PairingPasswordEntry::Step;

// The initializer runs before main, so the environment is registered before gtest starts any test.
// gtest takes ownership of the pointer, so nothing here deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::SettingsTestEnvironment);

using testing::shownAlerts;

// Plain TEST without a fixture: the entry's rules are checked with no box, window or screen.
TEST(PairingEntry, FilterAndSubmissionTable) {
    struct Change {
        std::string current, replacement;
        bool accepted;
    };
    // The table pins that the limit looks at the text already in the field and not at the result:
    // "123456" plus "99999" makes eleven digits and is accepted, while one more digit on a full
    // "12345678" is refused. An empty replacement is a deletion and passes even at full length.
    for (const auto& c : std::vector<Change>{{"1234567", "8", true},
                                            {"12345678", "9", false},   // a ninth digit
                                            {"", "a", false},           // letters at any length
                                            {"123", "-", false},
                                            {"12345678", "", true},     // deleting always
                                            {"123456", "99999", true},  // a paste may overshoot
                                            {"", "", true}})
        EXPECT_EQ(PairingPasswordEntry::shouldChange(c.current, c.replacement), c.accepted)
            << c.current << " <- " << c.replacement;

    // One entry object goes through the whole sequence, so each expectation starts from the state
    // the previous call left. Moving or removing a submit changes what the later ones should
    // return.
    PairingPasswordEntry entry;
    EXPECT_EQ(entry.submit("12345678"), Step::Nothing) << "state 0: not shown yet";
    entry.setState(1);
    EXPECT_EQ(entry.submit("1234567"), Step::Nothing);
    EXPECT_EQ(entry.submit("12345678"), Step::AskConfirmation);
    EXPECT_EQ(entry.state(), 2);
    // A mismatch drops the first password and goes back to state 1. That is why the next
    // "87654321" counts as a new first entry and asks for confirmation instead of being compared
    // with "12345678".
    EXPECT_EQ(entry.submit("12345679"), Step::Mismatch);
    EXPECT_EQ(entry.state(), 1);
    EXPECT_FALSE(entry.password());
    EXPECT_EQ(entry.submit("87654321"), Step::AskConfirmation);
    EXPECT_EQ(entry.submit("87654321"), Step::Send);
    // Send keeps both the state and the stored password, so the same confirmation can be submitted
    // again. The refusal test below relies on this for its retries.
    EXPECT_EQ(entry.submit("87654321"), Step::Send) << "a refused request is sent again";
    // In state 3 even the password that matched a moment ago submits nothing.
    entry.setState(3);
    EXPECT_EQ(entry.submit("87654321"), Step::Nothing);
}

TEST(PairingEntry, ReplyOutcomes) {
    EXPECT_TRUE(pairingReplyOutcome(Value(Value::Dictionary{{"ret", 0}})).succeeded);
    // A zero counts as success both as a number and as the text "0".
    EXPECT_TRUE(pairingReplyOutcome(Value(Value::Dictionary{{"ret", "0"}})).succeeded);
    const auto refused = pairingReplyOutcome(Value(Value::Dictionary{{"ret", 2}, {"retInfo", "too weak"}}));
    EXPECT_FALSE(refused.succeeded);
    EXPECT_EQ(refused.tips, "too weak");
    // The box's own text is used even when "ret" cannot be read as a number.
    EXPECT_EQ(pairingReplyOutcome(Value(Value::Dictionary{{"ret", "E42"}, {"retInfo", "busy"}})).tips, "busy");
    // Not JSON, no "ret", or a "ret" that is no number: refused, with the screen's own text where
    // the box gave none.
    for (const auto& reply :
         {std::optional<Value>(), std::optional<Value>(Value(Value::Array{})),
          std::optional<Value>(Value(Value::Dictionary{{"retInfo", ""}})),
          std::optional<Value>(Value(Value::Dictionary{{"ret", "E42"}})),
          std::optional<Value>(Value(Value::Dictionary{{"ret", "0junk"}}))}) {
        // "0junk" is in the list because a parser that stops at the first bad character would read
        // 0 and report success. An empty "retInfo" counts as no text, so the screen's own text is
        // expected there too.
        const auto outcome = pairingReplyOutcome(reply);
        EXPECT_FALSE(outcome.succeeded) << (reply ? reply->description() : "none");
        EXPECT_EQ(outcome.tips, "修改配对密码失败，请重试");
    }
}

class PairingTest : public testing::LinkedBoxTest {
protected:
    void SetUp() override {
        LinkedBoxTest::SetUp();
        registerMoreScenes();
        registerConnectionScreenScenes();
        window = makeWindow();
        mine = std::dynamic_pointer_cast<MyQuendleViewController>(
            moreStoryboard()->instantiateViewControllerWithIdentifier(MyQuendleViewController::kSceneIdentifier));
        // A fatal failure here makes gtest skip the test body but still run TearDown, which
        // therefore has to cope with a null nav and mine.
        ASSERT_TRUE(mine);
        nav = NavigationController::make(mine);
        window->setRootViewController(nav);
        user.step(0.5);
    }
    // Alerts go first, then the window's hold on the controllers, then the fixture's own pointers.
    // The step and settle that follow let pending work finish before the base class tears down.
    void TearDown() override {
        for (const auto& a : shownAlerts()) a->dismissFromPresentingViewControllerAnimated(false);
        window->setRootViewController(nullptr);
        nav.reset();
        mine.reset();
        user.step(0.5);
        settle();
        LinkedBoxTest::TearDown();
    }
    // Row 1 opens the pairing screen, and the 0.6 second step covers the push. The result is null
    // when another controller is on top, so callers assert it first.
    std::shared_ptr<ModifyPairingPasswordViewController> openPairing() {
        mine->tableView()->userSelectRow({0, 1});
        user.step(0.6);
        return std::dynamic_pointer_cast<ModifyPairingPasswordViewController>(nav->topViewController());
    }
    // Digits are typed one at a time because the eighth submits by itself and clears the field for
    // the next entry. An ASSERT in this helper leaves only the helper: the calling test goes on
    // after a failed key.
    void typeDigits(const std::string& digits) {
        for (char c : digits) ASSERT_TRUE(user.type(std::string(1, c)));
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<NavigationController> nav;
    std::shared_ptr<MyQuendleViewController> mine;
};

TEST_F(PairingTest, TwoMatchingEntriesSendOneRequestThatTheBoxTakes) {
    // The layout pass comes first so that the row has a cell to read. "<no cell>" keeps a missing
    // cell apart from an empty name.
    auto userName = [&] {
        mine->tableView()->layoutIfNeeded();
        auto cell = mine->tableView()->cellForRowAtIndexPath({0, 0});
        return cell ? cell->detailTextLabel()->text() : std::string("<no cell>");
    };
    box->setUsername(std::nullopt);
    mine->tableView()->reloadData();
    EXPECT_EQ(userName(), "") << "no user name yet";
    // No reloadData this time: the row has to follow the box's change by itself.
    box->setUsername(std::string("Alice"));
    user.flush();
    EXPECT_EQ(userName(), "Alice");

    auto screen = openPairing();
    ASSERT_TRUE(screen);
    auto field = screen->passwordInputTextField();
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_EQ(screen->passwordInputTitleLabel()->text(), "请输入8位新密码");
    typeDigits("1234567");
    ASSERT_TRUE(user.pressReturn());
    EXPECT_EQ(screen->entry().state(), 1) << "return with 7 digits does nothing";
    typeDigits("8");
    EXPECT_EQ(screen->entry().state(), 2) << "the eighth digit moves on by itself";
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(screen->passwordInputTitleLabel()->text(), "请再次输入8位新密码");

    // The first entry was "12345678", so the last digit here makes the mismatch, and the eighth
    // key alone sends the screen back to state 1.
    typeDigits("12345670");
    EXPECT_EQ(screen->entry().state(), 1);
    EXPECT_FALSE(screen->passwordResultTipsLabel()->isHidden());
    EXPECT_EQ(screen->passwordResultTipsLabel()->text(), "两次输入的密码不一致，请重试");
    // This "8" is also the first digit of the new password. The next seven complete "87654321" as
    // first entry, and the eight after them confirm and send it.
    typeDigits("8");
    EXPECT_TRUE(screen->passwordResultTipsLabel()->isHidden()) << "the first new character hides the line";
    typeDigits("7654321");
    typeDigits("87654321");
    // The digits never show in the screen's dump (the field is secure).
    EXPECT_EQ(platform::ui::testing::dumpTree(*window).find("8765"), std::string::npos);
    {
        std::string error;
        EXPECT_TRUE(Screenshot::writeScreen("more_pairing_confirmation.png", &error)) << error;
    }
    settle();
    user.step(0.5);
    ASSERT_EQ(requestsNumbered(34), 1u);
    EXPECT_EQ(control->settingRequests().back().parameter("password"), "87654321");
    // updateState serves here as a read: the request shows what was sent, this shows what the
    // simulated box kept.
    std::string stored;
    control->updateState([&](sim::BoxState& s) { stored = s.pairingPassword; });
    EXPECT_EQ(stored, "87654321");
    auto alerts = shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "修改配对密码成功");
    EXPECT_EQ(alerts[0]->message(), Quendle::productName() + "重启后密码生效");
    {
        std::string error;
        EXPECT_TRUE(Screenshot::writeScreen("more_pairing_success.png", &error)) << error;
    }
    ASSERT_TRUE(user.tap(platform::ui::testing::byText("确定")));
    user.step(0.8);
    EXPECT_EQ(nav->topViewController(), mine);
}

TEST_F(PairingTest, RefusalsShowTheBoxsTextAndANonJsonReplyIsNoSuccess) {
    // One reply is used per send, in order: the first for the initial confirmation, the second for
    // the retry, the last three for the loop.
    control->queueSettingReplies(
        34, {ScriptedReply::error(5, "密码太简单"), ScriptedReply::notJson("<html>"),
             ScriptedReply::withJson(Value(Value::Dictionary{{"ret", "E42"}})),
             ScriptedReply::withJson(Value(Value::Dictionary{{"ret", "0junk"}, {"retInfo", "拒绝"}})),
             ScriptedReply::withJson(Value(Value::Dictionary{{"retInfo", ""}}))});
    auto screen = openPairing();
    ASSERT_TRUE(screen);
    typeDigits("11112222");
    typeDigits("11112222");
    settle();
    user.flush();
    EXPECT_FALSE(screen->passwordResultTipsLabel()->isHidden());
    EXPECT_EQ(screen->passwordResultTipsLabel()->text(), "密码太简单");
    // State 2 survives the refusal, so the first password need not be typed again.
    EXPECT_EQ(screen->entry().state(), 2);
    // Editing the confirmation and typing it again sends it again.
    ASSERT_TRUE(screen->passwordInputTextField()->becomeFirstResponder());
    // Deleting leaves seven digits; the "2" restores "11112222", and reaching eight submits it
    // again.
    ASSERT_TRUE(user.deleteBackward());
    typeDigits("2");
    settle();
    user.flush();
    EXPECT_EQ(requestsNumbered(34), 2u);
    EXPECT_EQ(screen->passwordResultTipsLabel()->text(), "修改配对密码失败，请重试");
    EXPECT_TRUE(shownAlerts().empty()) << "no success for a reply that is not JSON";
    // A "ret" that is no number, or none at all, is a refusal too.
    for (const char* tips : {"修改配对密码失败，请重试", "拒绝", "修改配对密码失败，请重试"}) {
        // The expected texts follow the last three replies: "E42" without text gives the screen's
        // own, "0junk" brings "拒绝", and an empty "retInfo" gives the screen's own again.
        ASSERT_TRUE(screen->passwordInputTextField()->becomeFirstResponder());
        ASSERT_TRUE(user.deleteBackward());
        typeDigits("2");
        settle();
        user.flush();
        EXPECT_FALSE(screen->passwordResultTipsLabel()->isHidden());
        EXPECT_EQ(screen->passwordResultTipsLabel()->text(), tips);
    }
    // One first send, one retry and three from the loop.
    EXPECT_EQ(requestsNumbered(34), 5u);
    EXPECT_TRUE(shownAlerts().empty()) << "no \"修改配对密码成功\" for a refusal";
}

TEST_F(PairingTest, SwitchingIsRefusedOnTheBoxsOwnAccessPoint) {
    // The phone's network name equals the box's access point name, which is what makes this a
    // direct connection. Row 2 then raises the alert and pushes nothing.
    box->setQuendleAPName(std::string("quendle_0001"));
    wifi->setSSID(std::string("quendle_0001"));
    mine->tableView()->userSelectRow({0, 2});
    user.step(0.5);
    auto alerts = shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "直连模式下无法切换");
    EXPECT_EQ(alerts[0]->message(), "请切换手机Wi-Fi到家庭局域网");
    EXPECT_EQ(nav->topViewController(), mine);
    Application::shared()->registerOpenableScheme("prefs");
    ASSERT_TRUE(user.tap(platform::ui::testing::byText("去设置")));
    user.step(0.5);
    EXPECT_EQ(Application::shared()->openedURLs(), std::vector<std::string>{kWiFiSettingsURL});

    // With no network name there is nothing to match the access point, so the same row now opens
    // the switch screen.
    wifi->setSSID(std::nullopt);
    mine->tableView()->userSelectRow({0, 2});
    user.step(0.6);
    EXPECT_TRUE(std::dynamic_pointer_cast<SwitchQuendleViewController>(nav->topViewController()));
    // The fixture's TearDown does not make this call, so the test makes it before tear-down
    // begins.
    allowLeftovers();
}

}  // namespace
}  // namespace quendle
