// The box's Bluetooth screens against the simulated box: the adapter switch, pairing failure, the
// details screen's rename prompt and unpair confirmation, and what leaving the details sends.
#include <gtest/gtest.h>

#include "app/AlertKit/RVAlertController.h"
#include "app/AlertKit/RVAlertTextField.h"
#include "app/Controllers/More/BluetoothDeviceCells.h"
#include "app/Controllers/More/BluetoothDeviceViewController.h"
#include "app/Controllers/More/MoreScenes.h"
#include "app/Controllers/More/MoreStoryboard.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/hud/ProgressHUD.h"
#include "platform/ui/render/Renderer.h"
#include "tests/app/More/ShownAlerts.h"
#include "tests/app/Settings/SettingsTestSupport.h"

namespace quendle {
namespace {

using namespace platform::ui;
using platform::Value;
using platform::ui::testing::byId;
using platform::ui::testing::byText;
using sim::ScriptedReply;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::SettingsTestEnvironment);

using testing::alertTitles;
using testing::shownAlerts;

TEST(RenameField, LimitIsOnTheEditedTextAndBadRangesAreRefused) {
    struct Case {
        std::string text;
        platform::Range range;
        std::string replacement;
        bool accepted;
    };
    const std::string fifteen(15, 'a');
    const std::vector<Case> cases = {
        {fifteen, {15, 0}, "b", true},              // 16 ASCII
        {fifteen + "b", {16, 0}, "c", false},       // a 17th
        {fifteen + "b", {0, 1}, "c", true},         // replacing keeps 16
        {"一二三四", {4, 0}, "五", true},           // 5 CJK: 15 bytes
        {"一二三四五", {5, 0}, "六", false},        // 6 CJK: 18 bytes
        {"一二三四五六", {5, 1}, "", true},         // deleting from too long is fine
        {"abc", {4, 0}, "d", false},                // outside the text
        {"abc", {2, 5}, "", false},                 // runs past the end
        {"a\xF0\x9F\x98\x80", {2, 0}, "b", false},  // between the halves of a pair
        {"a\xF0\x9F\x98\x80", {1, 1}, "", false},   // half a pair deleted
        {"a\xF0\x9F\x98\x80", {1, 2}, "", true},    // the whole pair
    };
    for (const auto& c : cases)
        EXPECT_EQ(renameEditAccepted(c.text, c.range, c.replacement), c.accepted)
            << c.text << " @" << c.range.location << "+" << c.range.length << " <- " << c.replacement;
}

class BluetoothScreenTest : public testing::LinkedBoxTest {
protected:
    void SetUp() override {
        LinkedBoxTest::SetUp();
        registerMoreScenes();
        window = makeWindow();
    }
    void TearDown() override {
        for (const auto& a : shownAlerts()) a->dismissFromPresentingViewControllerAnimated(false);
        window->setRootViewController(nullptr);
        nav.reset();
        list.reset();
        user.step(0.5);
        settle();
        ProgressHUD::reset();
        LinkedBoxTest::TearDown();
    }
    void showList() {
        list = std::dynamic_pointer_cast<BluetoothDeviceViewController>(
            moreStoryboard()->instantiateViewControllerWithIdentifier(
                BluetoothDeviceViewController::kSceneIdentifier));
        nav = NavigationController::make(list);
        window->setRootViewController(nav);
        user.step(0.5);
    }
    void pump(const std::function<bool()>& condition) {
        ASSERT_TRUE(advanceUntil([&] {
            user.flush();
            return condition();
        }));
    }
    // The list with the box's two pads, then the details of the pad in row `pad` of the paired
    // section (Pad One is connected, Pad Two is not).
    std::shared_ptr<BluetoothDeviceDetailsViewController> openDetails(int64_t pad) {
        showList();
        pump([&] { return list->pairedDevices().size() == 2; });
        user.flush();
        list->tableView()->userSelectRow({1, pad});
        user.step(0.5);
        auto details = std::dynamic_pointer_cast<BluetoothDeviceDetailsViewController>(nav->topViewController());
        settle();
        return details;
    }
    void closeScreens() {
        window->setRootViewController(nullptr);
        nav.reset();
        list.reset();
        user.step(0.5);
        settle();
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<NavigationController> nav;
    std::shared_ptr<BluetoothDeviceViewController> list;
};

TEST_F(BluetoothScreenTest, AdapterOffShowsOnlyTheSwitchAndAFailedSwitchOnReturnsToOff) {
    control->updateState([](sim::BoxState& s) { s.bluetoothOn = false; });
    showList();
    settle();
    user.flush();
    EXPECT_EQ(list->tableView()->numberOfSections(), 1);
    EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 1);
    EXPECT_EQ(list->tableView()->rectForHeaderInSection(0).size.height, 0);

    control->setSettingReply(36, ScriptedReply::error(1, "refused"));
    EXPECT_TRUE(user.tap(byId("bluetoothSwitch")));
    settle();
    user.step(0.5);
    auto cell = std::dynamic_pointer_cast<BluetoothDeviceSwitchCell>(
        list->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_NE(cell, nullptr);
    EXPECT_FALSE(cell->someSwitch()->isOn());
    EXPECT_EQ(list->tableView()->numberOfSections(), 1);
    EXPECT_EQ(requestsNumbered(36), 1u);
}

TEST_F(BluetoothScreenTest, AdapterOnListsTheBoxsPadsAndAFailedPairingNamesTheDevice) {
    showList();
    pump([&] { return list->pairedDevices().size() == 2 && !list->searchedDevices().empty(); });
    user.flush();
    ASSERT_EQ(list->tableView()->numberOfSections(), 3);
    auto pad =
        std::dynamic_pointer_cast<BluetoothDeviceCell>(list->tableView()->cellForRowAtIndexPath({1, 0}));
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->titleLabel()->text(), "Pad One");
    EXPECT_EQ(pad->subtitleLabel()->text(), "已连接");
    // The list has one rule: each section header's line, like the switch row's, keeps the titles'
    // indentation at both ends.
    for (int64_t section : {1, 2}) {
        auto header = list->tableView()->headerViewForSection(section);
        ASSERT_NE(header, nullptr);
        header->layoutIfNeeded();
        auto line = header->viewWithTag(1002);
        ASSERT_NE(line, nullptr);
        const auto frame = line->convertRectTo(line->bounds(), list->view());
        EXPECT_EQ(frame.minX(), 15);
        EXPECT_EQ(frame.maxX(), list->view()->bounds().width() - 15);
    }
    // For a person to look at: the box's pads on the list.
    std::string error;
    EXPECT_TRUE(Screenshot::writeScreen("more_bluetooth_list.png", &error)) << error;

    control->setSettingReply(43, ScriptedReply::error(1, "no"));
    const auto name = list->searchedDevices()[0]->name();
    list->tableView()->userSelectRow({2, 0});
    pump([&] { return !shownAlerts().empty(); });
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"与蓝牙设备\"\u2068" + name + "\u2069\"配对失败"});
}

TEST_F(BluetoothScreenTest, DetailsRenameUnpairAndLeaving) {
    showList();
    pump([&] { return list->pairedDevices().size() == 2; });
    user.flush();
    list->tableView()->userSelectRow({1, 1});
    user.step(0.5);
    auto details = std::dynamic_pointer_cast<BluetoothDeviceDetailsViewController>(nav->topViewController());
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->title(), "Pad Two");
    settle();

    // A name of spaces: the warning, nothing sent.
    details->tableView()->userSelectRow({0, 2});
    user.step(0.5);
    ASSERT_EQ(shownAlerts().size(), 1u);
    auto prompt = shownAlerts()[0];
    EXPECT_EQ(prompt->title(), "输入蓝牙设备\"\u2068Pad Two\u2069\"要修改的名称");
    ASSERT_EQ(prompt->textFields().size(), 1u);
    prompt->textFields()[0]->setText("   ");
    EXPECT_TRUE(user.tap(byText("确定")));
    user.step(0.5);
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"输入字符不能为空！"});
    EXPECT_TRUE(user.tap(byText("确定")));
    user.step(0.5);
    settle();
    EXPECT_EQ(requestsNumbered(47), 0u);

    // A real name: sent, stored, and the title follows.
    details->tableView()->userSelectRow({0, 2});
    user.step(0.5);
    shownAlerts()[0]->textFields()[0]->setText("  Den pad ");
    EXPECT_TRUE(user.tap(byText("确定")));
    user.step(0.5);
    pump([&] { return details->title() == "Den pad"; });
    std::string alias;
    for (const auto& r : control->settingRequests())
        if (r.number == 47) alias = r.parameter("alias");
    EXPECT_EQ(alias, "Den pad");

    // Unpair, then "取消": back to the list, nothing sent.
    details->tableView()->userSelectRow({0, 0});
    user.step(0.5);
    EXPECT_TRUE(user.tap(byText("取消")));
    user.step(1.0);
    settle();
    EXPECT_EQ(nav->topViewController(), list);
    EXPECT_EQ(requestsNumbered(44), 0u);
    // Leaving stopped the details' manager.
    EXPECT_GE(requestsNumbered(41), 1u);
    EXPECT_GE(requestsNumbered(42), 1u);
}

// Leaving the details screen stops the box's lists for the whole connection; the list starts them
// again when it reappears, so it shows what the details screen did.
TEST_F(BluetoothScreenTest, BackOnTheListAfterUnpairConnectOrDisconnectShowsTheNewState) {
    struct Case {
        const char* what;
        int64_t pad;           // row in the paired section
        bool confirm;          // the unpair confirmation asks first
        std::function<bool(const DeviceManager::Devices&)> shown;
    };
    auto stateOf = [](const DeviceManager::Devices& paired, const std::string& name) -> std::optional<int64_t> {
        for (const auto& d : paired)
            if (d->name() == name) return d->state();
        return std::nullopt;
    };
    const std::vector<Case> cases = {
        {"unpair Pad Two", 1, true, [&](const auto& paired) { return paired.size() == 1 && !stateOf(paired, "Pad Two"); }},
        {"disconnect Pad One", 0, false,
         [&](const auto& paired) { return stateOf(paired, "Pad One") == BluetoothDeviceStateDisconnected; }},
        {"connect Pad Two", 1, false,
         [&](const auto& paired) { return stateOf(paired, "Pad Two") == BluetoothDeviceStateConnected; }},
    };
    const sim::BoxState initial = control->state();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        control->updateState([&](sim::BoxState& s) { s = initial; });
        auto details = openDetails(c.pad);
        ASSERT_NE(details, nullptr);
        details->tableView()->userSelectRow({0, c.confirm ? 0 : 1});
        user.step(0.5);
        if (c.confirm) {
            EXPECT_TRUE(user.tap(byText("确定")));
        }
        // The details stay until the box has taken the request.
        pump([&] { return nav->topViewController() == list; });
        user.step(1.0);
        pump([&] { return c.shown(list->pairedDevices()); });
        closeScreens();
    }
}

TEST_F(BluetoothScreenTest, ARefusedUnpairConnectOrDisconnectKeepsTheDetailsAndShowsItsFailure) {
    struct Case {
        const char* what;
        int64_t pad;  // row in the paired section: Pad One is connected, Pad Two is not
        int64_t row;  // 0 unpair (with its confirmation), 1 connect or disconnect
        uint32_t request;
        const char* failure;
    };
    const Case cases[] = {
        {"unpair", 1, 0, 44, "取消配对失败，请重试！"},
        {"connect", 1, 1, 45, "连接失败，请重试！"},
        {"disconnect", 0, 1, 46, "断开连接失败，请重试！"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto details = openDetails(c.pad);
        ASSERT_NE(details, nullptr);
        control->setSettingReply(c.request, ScriptedReply::error(1, "busy").after(3.0));
        const size_t sent = requestsNumbered(c.request);
        details->tableView()->userSelectRow({0, c.row});
        user.step(0.5);
        if (c.row == 0) {
            EXPECT_TRUE(user.tap(byText("确定")));
        }
        user.step(0.2);
        EXPECT_EQ(nav->topViewController(), details) << "waiting for the box";
        EXPECT_EQ(ProgressHUD::kind(), ProgressHUDKind::Progress);
        env.advance(3.0);
        settle();
        pump([&] { return !shownAlerts().empty(); });
        EXPECT_EQ(alertTitles(), std::vector<std::string>{c.failure});
        EXPECT_EQ(nav->topViewController(), details) << "a refusal keeps the screen";
        EXPECT_FALSE(ProgressHUD::isVisible());
        EXPECT_EQ(requestsNumbered(c.request), sent + 1);
        for (const auto& a : shownAlerts()) a->dismissFromPresentingViewControllerAnimated(false);
        control->clearSettingReplies(c.request);
        closeScreens();
    }
}

TEST_F(BluetoothScreenTest, LeavingWhileTheBoxHasNotAnsweredShowsNothingLater) {
    auto details = openDetails(0);
    ASSERT_NE(details, nullptr);
    control->setSettingReply(46, ScriptedReply::error(1, "busy").after(2.0));
    details->tableView()->userSelectRow({0, 1});  // "断开连接": Pad One is connected
    user.step(0.5);
    ASSERT_EQ(nav->topViewController(), details);
    nav->popViewController(true);  // the user goes back
    user.step(0.5);
    EXPECT_EQ(nav->topViewController(), list);
    EXPECT_FALSE(ProgressHUD::isVisible());
    env.advance(2.5);
    settle();
    user.step(0.5);
    EXPECT_EQ(requestsNumbered(46), 1u);
    EXPECT_TRUE(shownAlerts().empty());
}

// The user leaves the details while the box has not answered a connect, comes back (to the same
// screen, or to a new one for the same pad) and connects again. The first request's answer, late
// and refused, is not the second's: the wait goes on until the box answers the second, which it
// took.
TEST_F(BluetoothScreenTest, AnEarlierRequestsLateAnswerDoesNotEndTheWaitOfTheNextOne) {
    struct Case {
        const char* what;
        bool sameScreen;
    } const cases[] = {{"back to the same screen", true}, {"to a new screen", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto details = openDetails(1);  // Pad Two: "连接"
        ASSERT_NE(details, nullptr);
        control->queueSettingReplies(
            45, {ScriptedReply::error(1, "busy").after(3.0),
                 ScriptedReply::withJson(Value(Value::Dictionary{{"ret", 0}})).after(5.0)});
        const size_t sent = requestsNumbered(45);
        details->tableView()->userSelectRow({0, 1});
        user.step(0.5);
        ASSERT_TRUE(ProgressHUD::isVisible());
        if (c.sameScreen) {
            nav->pushViewController(ViewController::make(), true);  // covered, then back
            user.step(0.5);
            EXPECT_FALSE(ProgressHUD::isVisible());
            nav->popViewController(true);
            user.step(0.5);
        } else {
            nav->popViewController(true);
            user.step(0.5);
            list->tableView()->userSelectRow({1, 1});
            user.step(0.5);
            details = std::dynamic_pointer_cast<BluetoothDeviceDetailsViewController>(nav->topViewController());
            ASSERT_NE(details, nullptr);
            settle({45});
        }
        ASSERT_EQ(nav->topViewController(), details);
        details->tableView()->userSelectRow({0, 1});
        user.step(0.5);
        ASSERT_TRUE(ProgressHUD::isVisible());

        // The first answer comes: refused, and not this request's.
        advanceLinked(2.5);
        settle({45});
        user.step(0.2);
        EXPECT_TRUE(shownAlerts().empty()) << alertTitles().size();
        EXPECT_EQ(nav->topViewController(), details);
        EXPECT_TRUE(ProgressHUD::isVisible());
        // The second's: taken, and the screen goes back to the list.
        pump([&] { return nav->topViewController() == list; });
        EXPECT_FALSE(ProgressHUD::isVisible());
        EXPECT_TRUE(shownAlerts().empty());
        EXPECT_EQ(requestsNumbered(45), sent + 2);
        control->clearSettingReplies(45);
        closeScreens();
    }
}

// A box that never answers: each wait ends after the time-out with the failure alert, and the screen
// stays. The time-out belongs to its request: after leaving and coming back, the first request's
// time-out does not end the wait of the second.
TEST_F(BluetoothScreenTest, AnUnansweredConnectEndsWithItsFailureAfterItsOwnTimeOut) {
    auto details = openDetails(1);
    ASSERT_NE(details, nullptr);
    control->setSettingReply(45, ScriptedReply::silence());
    const double timeout = BluetoothDeviceDetailsViewController::kAnswerTimeout;
    details->tableView()->userSelectRow({0, 1});
    user.step(0.5);
    ASSERT_TRUE(ProgressHUD::isVisible());
    advanceLinked(timeout - 5.0);
    nav->pushViewController(ViewController::make(), true);  // covered, then back
    user.step(0.5);
    nav->popViewController(true);
    user.step(0.5);
    details->tableView()->userSelectRow({0, 1});
    user.step(0.5);
    ASSERT_TRUE(ProgressHUD::isVisible());

    advanceLinked(5.0);  // the first request's time-out has passed
    settle({45});
    EXPECT_TRUE(ProgressHUD::isVisible());
    EXPECT_TRUE(shownAlerts().empty());
    advanceLinked(timeout - 5.0);  // the second's
    pump([&] { return !shownAlerts().empty(); });
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"连接失败，请重试！"});
    EXPECT_FALSE(ProgressHUD::isVisible());
    EXPECT_EQ(nav->topViewController(), details);
    for (const auto& a : shownAlerts()) a->dismissFromPresentingViewControllerAnimated(false);
    control->clearSettingReplies(45);
}

}  // namespace
}  // namespace quendle
