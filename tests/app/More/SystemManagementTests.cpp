// System management and about the box against the simulated box: the clean-up's outcome (also for
// a reply that is not JSON), two taps before the first reply, sleep, the factory reset's steps
// with and without a channel, and the about rows filling in after the reply.
#include <gtest/gtest.h>

#include "app/Controllers/Connection/Screens/RemoteControlRootOperations.h"
#include "app/Controllers/More/SystemManagementViewController.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/hud/ProgressHUD.h"
#include "tests/app/Settings/SettingsTestSupport.h"

namespace quendle {
namespace {

using namespace platform::ui;
using platform::Value;
using sim::ScriptedReply;

// Runs the settings controllers against a simulated box and checks the requests it gets, the HUD
// texts and the link's state. The fixture puts a recording root inside a navigation controller in
// the application's window, and the factory reset asks that root for a new start. Tests queue
// replies before the tap that needs them, then let the simulated time run until the result reaches
// the screen. GoogleTest owns the environment registered here; registering it in a namespace-scope
// initializer puts it in place before the tests start.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::SettingsTestEnvironment);

// The number 0 passes, and so does a string of zeros such as "0" or "00". "0junk" and "-0" are
// refused, so a parser that stops at the first bad character or reads a signed number would break
// this rule.
TEST(CleanUpReply, OnlyTheBoxsReplyRuleMakesASuccess) {
    EXPECT_TRUE(cleanUpSucceeded(Value(Value::Dictionary{{"ret", 0}})));
    EXPECT_TRUE(cleanUpSucceeded(Value(Value::Dictionary{{"ret", "0"}})));
    EXPECT_TRUE(cleanUpSucceeded(Value(Value::Dictionary{{"ret", "00"}})));
    for (const auto& refused : {Value(Value::Dictionary{{"retInfo", "freed"}}),  // no "ret"
                                Value(Value::Dictionary{{"ret", "E42"}}), Value(Value::Dictionary{{"ret", "0junk"}}),
                                Value(Value::Dictionary{{"ret", "-0"}}), Value(Value::Dictionary{{"ret", 3}}),
                                Value(Value::Dictionary{{"ret", Value()}}), Value(Value::Array{})})
        EXPECT_FALSE(cleanUpSucceeded(refused)) << refused.description();
    // No value at all is a separate case from a dictionary without "ret" and from a null "ret";
    // all three are refused.
    EXPECT_FALSE(cleanUpSucceeded(std::nullopt));
}

// The window's root container: records what the reset had done when it was asked for a new start.
class FakeRoot : public ViewController, public RemoteControlRootOperations {
public:
    // Gets one entry for each request for a new start, so its length shows how often the reset
    // asked and its text shows the state at that moment.
    std::vector<std::string> seen;
    // Runs inside the call itself; reading the state after the reset would not show the order of
    // the steps. When unset, the entry is an empty string.
    std::function<std::string()> probe;
    void transitToInitialization() override { seen.push_back(probe ? probe() : ""); }
    void transitToLogoutViewController() override {}
    void reLinkQuendle() override {}
    void switchToQuendle(const std::shared_ptr<Quendle>&) override {}
    void transitToTrackPadOrDumbViewController() override {}
};

class Delegate : public ApplicationDelegate {
public:
    std::shared_ptr<Window> window_;
    std::shared_ptr<Window> window() const override { return window_; }
};

class SystemManagementTest : public testing::LinkedBoxTest {
protected:
    void SetUp() override {
        LinkedBoxTest::SetUp();
        ProgressHUD::reset();
        // The delegate must hold the window before launch, since the application reaches it
        // through window().
        delegate->window_ = makeWindow();
        Application::shared()->launch(delegate);
        root = std::make_shared<FakeRoot>();
        delegate->window_->setRootViewController(NavigationController::make(root));
        user.step(0.5);
    }
    void TearDown() override {
        // The root goes first and the UI gets half a second to finish while the base fixture is
        // still up; only then is the base torn down.
        delegate->window_->setRootViewController(nullptr);
        ProgressHUD::reset();
        user.step(0.5);
        LinkedBoxTest::TearDown();
    }
    // Lists the texts shown since SetUp reset the history, oldest first. Entries without a status
    // are skipped, so the size counts texts and not HUD appearances.
    std::vector<std::string> hudTexts() const {
        std::vector<std::string> out;
        for (const auto& r : ProgressHUD::history())
            if (!r.status.empty()) out.push_back(r.status);
        return out;
    }
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<FakeRoot> root;
};

TEST_F(SystemManagementTest, CleanUpOutcomesAndTwoTapsBeforeTheFirstReply) {
    auto screen = std::make_shared<SystemManagementViewController>();
    screen->view();
    screen->tableView()->reloadData();
    // The first reply is held back 0.5 seconds so that both taps are made while no reply has come.
    control->queueSettingReplies(2, {ScriptedReply::withJson(Value(Value::Dictionary{{"ret", "0"}})).after(0.5),
                                     ScriptedReply::withJson(Value(Value::Dictionary{{"ret", 0}}))});
    screen->tableView()->userSelectRow({0, 0});
    screen->tableView()->userSelectRow({0, 0});
    settle({2});
    EXPECT_EQ(requestsNumbered(2), 2u);
    // 0.6 seconds is just past the first reply's delay of 0.5.
    env.advance(0.6);
    settle();
    user.flush();
    // The first reply runs both waiting completions; the second finds none.
    EXPECT_EQ(hudTexts(), (std::vector<std::string>{"清理成功", "清理成功"}));
    // A refusal in any form is never shown as a success.
    control->queueSettingReplies(
        2, {ScriptedReply::withJson(Value(Value::Dictionary{{"retInfo", "ok"}})),
            ScriptedReply::withJson(Value(Value::Dictionary{{"ret", "E42"}})),
            ScriptedReply::withJson(Value(Value::Dictionary{{"ret", "0junk"}})), ScriptedReply::notJson("<html>")});
    // Each tap is settled before the next, so each uses up one queued reply and the last HUD text
    // belongs to that tap.
    for (int i = 0; i < 4; ++i) {
        screen->tableView()->userSelectRow({0, 0});
        settle();
        user.flush();
        EXPECT_EQ(hudTexts().back(), "清理失败") << i;
    }
    // Two successes and four failures: each refused tap added exactly one text.
    EXPECT_EQ(hudTexts().size(), 6u);

    screen->tableView()->userSelectRow({0, 1});
    settle();
    EXPECT_EQ(requestsNumbered(3), 1u);
    allowLeftovers();
}

TEST_F(SystemManagementTest, FactoryResetRunsItsFourStepsInOrderAlsoWithoutAChannel) {
    // The pass with a channel must come first, because the other one takes the channel down and
    // does not restore it.
    for (bool withChannel : {true, false}) {
        SCOPED_TRACE(withChannel);
        // Set again in each pass because the reset clears it; otherwise the second pass would read
        // "fresh" whether or not the reset touched it.
        platform::UserDefaults::standardUserDefaults()->setBool(true, "PreferencesIsOOBEDone");
        root->seen.clear();
        root->probe = [&] {
            // The unlink runs on the link's own queue: waiting for what was queued before this
            // moment shows whether the reset asked for it before asking for a new start.
            link->taskQueue()->sync([] {});
            return std::string(link->heartbeatState() == HeartbeatStateUnlinked ? "unlinked" : "linked") +
                   " " +
                   (platform::UserDefaults::standardUserDefaults()->boolForKey("PreferencesIsOOBEDone")
                        ? "oobe"
                        : "fresh");
        };
        if (!withChannel) {
            // The link is brought down before the application manager drops its channel. In this
            // pass the link is already unlinked when the reset starts, so the pass mainly shows
            // that the flag is cleared and the new start still requested.
            link->clearup();
            ASSERT_TRUE(env.runUntil([&] { return link->heartbeatState() == HeartbeatStateUnlinked; }));
            ApplicationManager::sharedManager()->clean();
            ASSERT_FALSE(ApplicationManager::sharedManager()->defaultTCPManager());
        }
        auto about = std::make_shared<AboutQuendleViewController>();
        about->resetToFactory();
        ASSERT_TRUE(env.runUntil([&] { return link->heartbeatState() == HeartbeatStateUnlinked; }));
        settle();
        // A vector of one entry: the new start was asked for exactly once, after the unlink and
        // after the flag was cleared.
        EXPECT_EQ(root->seen, std::vector<std::string>{"unlinked fresh"});
        if (withChannel) {
            EXPECT_EQ(requestsNumbered(1), 1u);
            // Links again so that the next pass starts from a linked box and does its own
            // unlinking.
            link->linkToQuendle(box);
            ASSERT_TRUE(env.runUntil([&] { return link->heartbeatState() == HeartbeatStateLinked; }));
        }
    }
    // The count covers both passes, so the pass without a channel sent no reset request.
    EXPECT_EQ(requestsNumbered(1), 1u);
}

TEST_F(SystemManagementTest, AboutShowsTheModelsTextsAndFillsInAfterTheReply) {
    // With a version already known, row 6 would be filled from the start and the wait below would
    // prove nothing.
    box->setModel(std::nullopt);
    box->setSystemVersion(std::nullopt);
    auto about = std::make_shared<AboutQuendleViewController>();
    about->view();
    // Asks the controller for the cell on each call, so the text reflects the model now and not a
    // cell made earlier.
    auto detail = [&](int64_t row) {
        auto cell = about->cellForRowAtIndexPath(*about->tableView(), {0, row});
        return cell->detailTextLabel()->text();
    };
    EXPECT_EQ(detail(6), "");
    ASSERT_TRUE(env.runUntil([&] {
        user.flush();
        return !detail(6).empty();
    }));
    // The "?" makes a version still missing from the model fail the comparison.
    EXPECT_EQ(detail(6), box->systemVersion().value_or("?"));
    EXPECT_EQ(detail(3), box->systemMemory().value_or("?"));
    // The polling above may build row 6 many times, yet only one request 0 reaches the box.
    EXPECT_EQ(requestsNumbered(0), 1u);
}

}  // namespace
}  // namespace quendle
