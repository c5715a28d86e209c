// The box network screen and the forget screen against the simulated box: the listed networks,
// the connect choice as the box sees it, one password-rejected alert for repeated reports, updates
// while covered, the wired notice, forgetting the current network and a refused forget.
#include <gtest/gtest.h>

#include "app/AlertKit/RVAlertController.h"
#include "app/Controllers/Connection/Screens/RouterCell.h"
#include "app/Controllers/More/InternetConnectionViewController.h"
#include "app/Controllers/More/MoreScenes.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/hud/ProgressHUD.h"
#include "platform/ui/testing/TreeDump.h"
#include "tests/app/More/ShownAlerts.h"
#include "tests/app/Settings/SettingsTestSupport.h"
#include "tests/support/WaitFor.h"

namespace quendle {
namespace {

using namespace platform::ui;
using platform::Value;
using platform::ui::testing::byText;
using sim::ScriptedReply;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::SettingsTestEnvironment);

using testing::shownAlerts;

class NetworkScreenTest : public testing::LinkedBoxTest {
protected:
    void SetUp() override {
        LinkedBoxTest::SetUp();
        registerMoreScenes();
        ProgressHUD::reset();
        control->updateState([](sim::BoxState& s) {
            s.routers = {{"HomeNet", "m1", 2, "homenet-123", true, -42},
                         {"Cafe Open", "m2", 0, "", false, -67},
                         {"Neighbour", "m3", 2, "neighbour-456", false, -80},
                         {"quendle_0002", "m4", 2, "87654321", false, -55},
                         {"BoxOwnAP", "m5", 2, "x", false, -50}};
            s.currentSsid = "HomeNet";
        });
        // Unless a test keeps the box's default, it reports its scan while the screen is open.
        if (!defaultScanLimit) control->setContinuousLimit(31, 0);
        box->setQuendleAPName(std::string("BoxOwnAP"));
        window = makeWindow();
        screen = InternetConnectionViewController::getInstance();
        nav = NavigationController::make(screen);
        window->setRootViewController(nav);
        user.step(0.5);
        pump([&] { return screen->routerCount() > 0; });
    }
    void TearDown() override {
        for (const auto& a : shownAlerts()) a->dismissFromPresentingViewControllerAnimated(false);
        window->setRootViewController(nullptr);
        nav.reset();
        screen.reset();
        ProgressHUD::reset();
        user.step(0.5);
        settle();
        allowLeftovers();
        LinkedBoxTest::TearDown();
    }
    void pump(const std::function<bool()>& condition) {
        ASSERT_TRUE(advanceUntil([&] {
            user.flush();
            return condition();
        }));
    }
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        auto table = screen->tableView();
        table->layoutIfNeeded();
        for (int64_t row = 0; row < table->numberOfRowsInSection(0); ++row) {
            auto cell = std::dynamic_pointer_cast<RouterCell>(table->cellForRowAtIndexPath({0, row}));
            out.push_back(cell ? cell->ssidNameLabel()->text() : "<off screen>");
        }
        return out;
    }
    int64_t rowNamed(const std::string& name) {
        const auto list = rows();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == name) return static_cast<int64_t>(i);
        ADD_FAILURE() << "no row " << name;
        return 0;
    }
    std::shared_ptr<RouterCell> cellNamed(const std::string& name) {
        return std::dynamic_pointer_cast<RouterCell>(screen->tableView()->cellForRowAtIndexPath({0, rowNamed(name)}));
    }
    std::string currentSsid() {
        std::string ssid;
        control->updateState([&](sim::BoxState& s) { ssid = s.currentSsid; });
        return ssid;
    }
    size_t alertsTitled(const std::string& title) {
        size_t n = 0;
        for (const auto& a : shownAlerts()) n += a->title() == title;
        return n;
    }
    // Taps the saved network's info button where it is drawn once the list is at rest: every
    // request the phone sent answered, and every answer the box sent read and handled (each
    // reloads the list, and a tap across a reload may meet another row). The box sends nothing
    // new until the clock moves. Returns the forget screen the tap opened (none: a test failure).
    std::shared_ptr<ForgetNetworkViewController> openForgetScreen() {
        settle();
        EXPECT_TRUE(testsupport::waitFor(env, [&] { user.flush(); return !frames.inFlight(); }, "the box's answers read"));
        EXPECT_TRUE(user.tap(platform::ui::testing::byId("MoreInfo-HomeNet")));
        user.step(0.6);  // the push
        auto forget = std::dynamic_pointer_cast<ForgetNetworkViewController>(nav->topViewController());
        EXPECT_TRUE(forget) << "the info button opened no forget screen";
        return forget;
    }
    // Waits for the box's answer to a forget to take the phone back to the list.
    ::testing::AssertionResult backOnTheList() {
        return testsupport::waitFor(env, [&] { user.flush(); return nav->topViewController() == screen; },
                                    "the list back on top");
    }
    // Types a password into the prompt of the network `name` and connects.
    void join(const std::string& name, const std::string& password) {
        screen->tableView()->userSelectRow({0, rowNamed(name)});
        user.step(0.5);
        ASSERT_TRUE(screen->passwordAlertController());
        screen->passwordAlertController()->textFields()[0]->insertText(password);
        ASSERT_TRUE(user.tap(byText("连接")));
        user.step(0.5);
        settle();
    }
    // The last join the box heard (each join asks for the scan again after it).
    sim::control::SettingRequest lastJoin() {
        const auto all = control->settingRequests();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->number == 32) return *it;
        ADD_FAILURE() << "no join";
        return {};
    }
    bool defaultScanLimit = false;
    std::shared_ptr<Window> window;
    std::shared_ptr<NavigationController> nav;
    std::shared_ptr<InternetConnectionViewController> screen;
};

// The box's own default: three scan reports per request, long used up by the time a password is typed.
class NetworkScreenDefaultBoxTest : public NetworkScreenTest {
protected:
    void SetUp() override {
        defaultScanLimit = true;
        NetworkScreenTest::SetUp();
        env.advance(5.0);
        settle();
        ASSERT_FALSE(control->isContinuing(31)) << "the box stopped reporting its scan";
    }
};

TEST_F(NetworkScreenDefaultBoxTest, AJoinAsksForTheListAgainSoItsOutcomeShows) {
    join("Neighbour", "wrong-password");
    pump([&] { return alertsTitled("\u2068Neighbour\u2069密码错误") == 1; });
    user.step(0.5);
    ASSERT_TRUE(user.tap(byText("确定")));
    user.step(0.5);
    // The scan asked for again reports the rejection up to three times: the user tries again once
    // those reports are in (one arriving while the next prompt shows, with the network selected
    // again, brings the alert back over the prompt).
    env.advance(5.0);
    settle();
    ASSERT_FALSE(control->isContinuing(31));

    join("Neighbour", "neighbour-456");
    pump([&] { return cellNamed("Neighbour") && cellNamed("Neighbour")->connected(); });
    EXPECT_FALSE(cellNamed("HomeNet")->connected());
}

TEST_F(NetworkScreenDefaultBoxTest, AForgetAsksForTheListAgainSoTheForgottenNetworkIsNoLongerTicked) {
    ASSERT_TRUE(cellNamed("HomeNet")->connected());
    const size_t scansBefore = requestsNumbered(30);
    ASSERT_TRUE(openForgetScreen());
    ASSERT_TRUE(user.tap(platform::ui::testing::byId("forgetButton")));
    user.step(0.5);
    ASSERT_TRUE(user.tap(byText("确定")));
    user.step(0.5);  // the sheet goes, the forget goes out
    ASSERT_TRUE(backOnTheList());
    pump([&] { return cellNamed("HomeNet") && !cellNamed("HomeNet")->connected(); });
    EXPECT_TRUE(cellNamed("HomeNet")->moreInfoButton()->isHidden()) << "no longer saved";
    EXPECT_EQ(requestsNumbered(30), scansBefore + 1);
}

TEST_F(NetworkScreenDefaultBoxTest, ARefusedJoinIsNoSuccess) {
    // A "ret" that is no number is a refusal: the list is not asked for again.
    control->queueSettingReplies(32, {ScriptedReply::withJson(Value(Value::Dictionary{{"ret", "E42"}})),
                                      ScriptedReply::withJson(Value(Value::Dictionary{{"retInfo", "?"}}))});
    const size_t scansBefore = requestsNumbered(30);
    for (int i = 0; i < 2; ++i) {
        screen->tableView()->userSelectRow({0, rowNamed("Cafe Open")});
        settle();
        user.step(0.5);
    }
    EXPECT_EQ(requestsNumbered(32), 2u);
    EXPECT_EQ(requestsNumbered(30), scansBefore);
}

TEST_F(NetworkScreenTest, ListsTheBoxsScanAndConnectsAsTheEntryAsks) {
    EXPECT_EQ(rows(), (std::vector<std::string>{"HomeNet", "Cafe Open", "Neighbour"}));
    EXPECT_TRUE(cellNamed("HomeNet")->connected());
    EXPECT_FALSE(cellNamed("HomeNet")->moreInfoButton()->isHidden()) << "saved";
    EXPECT_TRUE(cellNamed("Neighbour")->moreInfoButton()->isHidden());
    EXPECT_TRUE(screen->noWiFiLabel()->isHidden());
    EXPECT_TRUE(screen->noContentLabel()->isHidden());
    {
        std::string error;
        EXPECT_TRUE(Screenshot::writeScreen("more_network_list.png", &error)) << error;
    }

    // Joined: nothing. Open: at once, no prompt.
    screen->tableView()->userSelectRow({0, rowNamed("HomeNet")});
    settle();
    EXPECT_EQ(requestsNumbered(32), 0u);
    screen->tableView()->userSelectRow({0, rowNamed("Cafe Open")});
    settle();
    ASSERT_EQ(requestsNumbered(32), 1u);
    EXPECT_EQ(lastJoin().parameter("position"), "1");
    EXPECT_EQ(lastJoin().parameters.count("password"), 0u);
    EXPECT_EQ(currentSsid(), "Cafe Open");

    // Secured and unknown: the prompt first, then the password as typed; never in the dump.
    screen->tableView()->userSelectRow({0, rowNamed("Neighbour")});
    user.step(0.5);
    auto prompt = screen->passwordAlertController();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->title(), "输入\u2068Neighbour\u2069密码");
    EXPECT_EQ(requestsNumbered(32), 1u);
    prompt->textFields()[0]->insertText("neighbour-456");
    EXPECT_EQ(platform::ui::testing::dumpTree(*window).find("neighbour-456"), std::string::npos);
    ASSERT_TRUE(user.tap(byText("连接")));
    user.step(0.5);
    settle();
    ASSERT_EQ(requestsNumbered(32), 2u);
    EXPECT_EQ(lastJoin().parameter("password"), "neighbour-456");
    EXPECT_EQ(currentSsid(), "Neighbour");
    pump([&] { return cellNamed("Neighbour") && cellNamed("Neighbour")->connected(); });
}

TEST_F(NetworkScreenTest, RepeatedRejectionsGiveOneAlertAndNoneWhileCovered) {
    join("Neighbour", "wrong-password");
    // The box keeps reporting the rejection every second.
    pump([&] { return alertsTitled("\u2068Neighbour\u2069密码错误") == 1; });
    {
        std::string error;
        EXPECT_TRUE(Screenshot::writeScreen("more_network_rejected.png", &error)) << error;
    }
    env.advance(1.0);
    env.advance(1.0);
    settle();
    user.step(0.5);
    EXPECT_EQ(alertsTitled("\u2068Neighbour\u2069密码错误"), 1u);
    ASSERT_TRUE(user.tap(byText("确定")));
    user.step(0.5);
    env.advance(1.0);
    settle();
    user.step(0.5);
    EXPECT_EQ(alertsTitled("\u2068Neighbour\u2069密码错误"), 0u) << "the same rejection raises no second alert";
    EXPECT_TRUE(screen->selectedRouter().isNull());

    // Covered by another screen: the list follows the box, no alert, no reload until shown again.
    screen->setSelectedRouter(Value(Value::Dictionary{{"ssid", "Neighbour"}}));
    nav->pushViewController(ViewController::make(), false);
    user.step(0.5);
    control->updateState([](sim::BoxState& s) { s.routers.push_back({"Late", "m6", 0, "", false, -60}); });
    env.advance(1.0);
    pump([&] { return screen->routerCount() == 4; });
    EXPECT_EQ(screen->tableView()->numberOfRowsInSection(0), 3) << "not reloaded while covered";
    EXPECT_TRUE(shownAlerts().empty());
    nav->popViewController(false);
    user.step(0.5);
    EXPECT_EQ(screen->tableView()->numberOfRowsInSection(0), 4);
}

TEST_F(NetworkScreenTest, JoiningStatesSpinAndOnlyTheJoinedOneIsTicked) {
    Value::Array list;
    for (const auto& [ssid, state] : std::vector<std::pair<std::string, int64_t>>{
             {"Two", 2}, {"Seven", 7}, {"Eight", 8}, {"Joined", 1}, {"Rejected", 3}, {"Other", 0}})
        list.push_back(Value(Value::Dictionary{
            {"ssid", ssid}, {"security", 2}, {"connectState", state}, {"IsConfig", 0}, {"position", 0}}));
    control->setSettingReply(31, ScriptedReply::withJson(Value(Value::Dictionary{
                                     {"ret", 0}, {"isEthernet", 0}, {"wifiApList", Value(std::move(list))}})));
    env.advance(1.0);
    pump([&] { return screen->routerCount() == 6; });
    for (const char* joining : {"Two", "Seven", "Eight"}) {
        EXPECT_TRUE(cellNamed(joining)->isConnecting()) << joining;
        EXPECT_FALSE(cellNamed(joining)->connected()) << joining;
        // The spinner and the tick are pictures that draw.
        EXPECT_EQ(cellNamed(joining)->connectingImageView()->image().name(), "Loading") << joining;
    }
    EXPECT_EQ(cellNamed("Joined")->connectedCheckMarkImageView()->image().name(), "CheckMark");
    EXPECT_TRUE(cellNamed("Joined")->connected());
    EXPECT_FALSE(cellNamed("Joined")->isConnecting());
    for (const char* idle : {"Rejected", "Other"}) {
        EXPECT_FALSE(cellNamed(idle)->connected()) << idle;
        EXPECT_FALSE(cellNamed(idle)->isConnecting()) << idle;
    }
    EXPECT_TRUE(shownAlerts().empty()) << "a rejection alerts only for the network the user chose";
}

TEST_F(NetworkScreenTest, AWiredBoxShowsTheNoticeInsteadOfTheList) {
    control->updateState([](sim::BoxState& s) { s.ethernet = true; });
    env.advance(1.0);
    pump([&] { return box->isEthernet() && !screen->noContentLabel()->isHidden(); });
    EXPECT_EQ(screen->tableView()->numberOfRowsInSection(0), 0);
    {
        std::string error;
        EXPECT_TRUE(Screenshot::writeScreen("more_network_wired.png", &error)) << error;
    }
    EXPECT_EQ(screen->noContentLabel()->text(),
              Quendle::productName() + "目前使用的是有线网络\n不能进行Wi-Fi连接管理");
}

TEST_F(NetworkScreenTest, ForgettingTheCurrentNetworkAndARefusal) {
    box->setCurrentRouter(Value(Value::Dictionary{{"ssid", "HomeNet"}}));
    box->setNetworkState(1);
    // A refused forget keeps the screen and shows the HUD text.
    control->queueSettingReplies(33, {ScriptedReply::error(1, "busy")});
    for (bool refused : {true, false}) {
        SCOPED_TRACE(refused);
        // The saved network's info button, once the refusal's panel is gone and the list is back.
        pump([&] { return !ProgressHUD::isVisible() && nav->topViewController() == screen; });
        const auto forget = openForgetScreen();
        ASSERT_TRUE(forget);
        EXPECT_EQ(forget->title(), "HomeNet");
        EXPECT_EQ(forget->forgetButton()->currentTitle(), "忽略此网络");
        ASSERT_TRUE(user.tap(platform::ui::testing::byId("forgetButton")));
        user.step(0.5);
        ASSERT_TRUE(user.tap(byText("确定")));
        user.step(0.5);  // the sheet goes, the forget goes out
        if (refused) {
            ASSERT_TRUE(testsupport::waitFor(env, [&] { user.flush(); return !ProgressHUD::history().empty(); },
                                             "the refusal's panel"));
            EXPECT_EQ(ProgressHUD::history().back().status, "忽略无线局域网\u2068HomeNet\u2069失败");
            EXPECT_EQ(nav->topViewController(), forget);
            nav->popViewController(false);
            user.step(0.5);
        } else {
            ASSERT_TRUE(backOnTheList());
            EXPECT_TRUE(box->currentRouter().isNull());
            EXPECT_EQ(box->networkState() & 1, 0);
        }
    }
    EXPECT_EQ(requestsNumbered(33), 2u);
}

TEST_F(NetworkScreenTest, CancelOnTheForgetSheetReturnsToTheList) {
    ASSERT_TRUE(openForgetScreen());
    ASSERT_TRUE(user.tap(platform::ui::testing::byId("forgetButton")));
    user.step(0.5);
    ASSERT_TRUE(user.tap(byText("取消")));
    user.step(0.6);
    EXPECT_EQ(nav->topViewController(), screen);
    EXPECT_EQ(requestsNumbered(33), 0u);
}

}  // namespace
}  // namespace quendle
