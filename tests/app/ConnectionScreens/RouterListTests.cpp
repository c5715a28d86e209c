// The router list against a simulated box on loopback: what it lists and in which order, what the
// password alert lets through to the box's Wi-Fi module, and which failure alerts the box's replies
// bring.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "app/Controllers/Connection/Screens/NSDictionary+ConnectSetting.h"
#include "app/Controllers/Connection/Screens/RemoteControlRootOperations.h"
#include "app/Controllers/Connection/Screens/RouterCell.h"
#include "app/Controllers/Connection/Screens/RouterListViewController.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/testing/Finder.h"
#include "platform/ui/testing/TreeDump.h"
#include "tests/app/ConnectionScreens/ConnectionScreensTestSupport.h"
#include "tests/app/Models/DefaultTCP/ControlTestSupport.h"

namespace quendle {
namespace {

using platform::Value;
using namespace platform::ui;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::ControlTestEnvironment);

Value entry(std::string ssid, int64_t security = 2, std::string mac = "A0:00:00:00:00:01") {
    return Value(
        Value::Dictionary{{"ssid", std::move(ssid)}, {"mac", std::move(mac)}, {"security", security}});
}

std::vector<std::string> names(const Value::Array& routers) {
    std::vector<std::string> out;
    for (const auto& r : routers)
        out.push_back(ssid(r).value_or("<none>") +
                      (r["mac"].stringOr("").empty() ? "" : "@" + r["mac"].stringOr("")));
    return out;
}

TEST(RouterOrder, DropsBoxAccessPointsAndPutsTheSelectedNetworkFirst) {
    const Value scan(Value::Array{entry("quendle_0002", 2, "m1"), entry("Quendle_X", 2, "m2"),
                                  entry("cafe", 0, "m3"), entry("QUENDLE", 2, "m4"), entry("Home", 2, "m5"),
                                  entry("Home", 2, "m6"), entry("Attic", 1, "m7")});
    struct Case {
        const char* what;
        std::optional<std::string> selected;
        std::vector<std::string> expected;
    } cases[] = {
        // Byte order: capitals before small letters.
        {"no selection",
         std::nullopt,
         {"Attic@m7", "Home@m5", "Home@m6", "QUENDLE@m4", "Quendle_X@m2", "cafe@m3"}},
        {"selected, two entries with its name",
         std::string("Home"),
         {"Home@m5", "Home@m6", "Attic@m7", "QUENDLE@m4", "Quendle_X@m2", "cafe@m3"}},
        {"selected, last by name",
         std::string("cafe"),
         {"cafe@m3", "Attic@m7", "Home@m5", "Home@m6", "QUENDLE@m4", "Quendle_X@m2"}},
        {"selected but not listed",
         std::string("gone"),
         {"Attic@m7", "Home@m5", "Home@m6", "QUENDLE@m4", "Quendle_X@m2", "cafe@m3"}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(orderedRouters(scan, c.selected)), c.expected) << c.what;
    EXPECT_TRUE(orderedRouters(Value(), std::nullopt).empty());
    EXPECT_TRUE(
        orderedRouters(Value(Value::Array{entry("quendle_1"), entry("quendle_2")}), std::nullopt).empty());
}

// Counts a notification as it is posted (the box's reports come on the control channel's thread).
// Observers are called in the order they were added, so once the count moves, a screen that began
// observing earlier has had the notification and queued its answer for the main queue.
class PostedCount {
public:
    explicit PostedCount(const char* name)
        : token_(platform::NotificationCenter::defaultCenter().addObserver(
              name, nullptr, nullptr, [count = count_](const platform::Notification&) { ++*count; })) {}
    ~PostedCount() { platform::NotificationCenter::defaultCenter().removeObserver(token_); }
    PostedCount(const PostedCount&) = delete;
    PostedCount& operator=(const PostedCount&) = delete;
    int operator()() const { return count_->load(); }

private:
    // Before the token: the observer made for the token shares it.
    std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<platform::NotificationObserver> token_;
};

// Records what the screen asks of the root container.
class RecordingRoot : public ViewController, public RemoteControlRootOperations {
public:
    void transitToInitialization() override { calls.push_back("initialization"); }
    void transitToLogoutViewController() override { calls.push_back("logout"); }
    void reLinkQuendle() override { calls.push_back("relink"); }
    void switchToQuendle(const std::shared_ptr<Quendle>& quendle) override {
        calls.push_back("switch " + quendle->host().value_or(""));
    }
    void transitToTrackPadOrDumbViewController() override { calls.push_back("pads"); }
    std::vector<std::string> calls;
};

class RouterList : public testing::ConnectionScreensFixture {
protected:
    void SetUp() override {
        ConnectionScreensFixture::SetUp();
        control->updateState([](sim::BoxState& s) {
            s.currentSsid.clear();  // no home network: the reason the list is shown
            s.routers = {
                {"Open Cafe", "A0:00:00:00:00:10", 0, "", false, -60},
                {"WEP Home", "A0:00:00:00:00:11", 1, "abcde", false, -50},
                {"WPA Home", "A0:00:00:00:00:12", 2, "password8", true, -40},
                {"Other Sec", "A0:00:00:00:00:13", 7, "password8", false, -70},
                {"quendle_0009", "A0:00:00:00:00:14", 2, "12345678", false, -30},
            };
        });
        linkBox();
        scanWiFi(box);
        ASSERT_TRUE(env.runUntil([&] { return box->routerList()["deviceList"].count() == 5; }));
    }

    void show() {
        root = std::make_shared<RecordingRoot>();
        auto navigation = NavigationController::make(root);
        window->setRootViewController(navigation);
        screen = std::make_shared<RouterListViewController>();
        root->addChildViewController(screen);
        screen->view()->setFrame(root->view()->bounds());
        root->view()->addSubview(screen->view());
        screen->didMoveToParentViewController(root);
        screen->beginAppearanceTransition(true, false);
        screen->endAppearanceTransition();
        settle();
        // After the screen, so that the screen has had each report this counts.
        stateReports_.emplace(QuendleHomeNetworkStateDidUpdateNotification);
    }
    void hide() {
        screen->beginAppearanceTransition(false, false);
        screen->endAppearanceTransition();
        screen->view()->removeFromSuperview();
        screen->removeFromParentViewController();
        screen.reset();
        settle();
    }
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        auto table = screen->tableView();
        table->layoutIfNeeded();  // rows are realised by a layout pass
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
        return std::dynamic_pointer_cast<RouterCell>(
            screen->tableView()->cellForRowAtIndexPath({0, rowNamed(name)}));
    }
    void choose(const std::string& name) {
        screen->tableView()->userSelectRow({0, rowNamed(name)});
        settle();
    }
    // Types into the password alert and presses "连接".
    void enterPassword(const std::string& text) {
        auto alert = screen->passwordAlertController();
        ASSERT_TRUE(alert);
        alert->textFields()[0]->insertText(text);
        tapAlertButton("连接");
    }
    // A join the box refuses brings its result and then a state report. The alert for the result
    // must stay until the report has been handled too: closed before, it would come back for the
    // report. The screen's answer to the report waits on the main queue, which the steps of the
    // alert's close run first.
    void waitForTheFailureAndTheStateReport() {
        ASSERT_TRUE(env.runUntil([&] { return !shownAlertTitles().empty() && (*stateReports_)() >= 1; }));
    }
    // A state report of the box as the box model applies it (current router, then the state).
    void pushNetworkState(int64_t state, std::optional<int64_t> message) {
        Value::Dictionary device{{"ssid", "WPA Home"}, {"mac", "A0:00:00:00:00:12"}, {"security", 2}};
        if (message) device["message"] = *message;
        box->setCurrentRouter(Value(std::move(device)));
        box->setNetworkState(state);
        settle();
    }

    std::shared_ptr<RecordingRoot> root;
    std::shared_ptr<RouterListViewController> screen;

private:
    std::optional<PostedCount> stateReports_;
};

TEST_F(RouterList, ListsTheScannedNetworksAndTicksTheBoxsCurrentOne) {
    control->updateState([](sim::BoxState& s) { s.currentSsid = "WPA Home"; });
    scanWiFi(box);
    ASSERT_TRUE(env.runUntil([&] { return !box->routerList()["currentDevice"].isNull(); }));
    show();
    EXPECT_EQ(rows(), (std::vector<std::string>{"Open Cafe", "Other Sec", "WEP Home", "WPA Home"}));
    EXPECT_TRUE(screen->noWiFiLabel()->isHidden());
    auto current = cellNamed("WPA Home");
    EXPECT_TRUE(current->connected());
    EXPECT_FALSE(current->connectedCheckMarkImageView()->isHidden());
    EXPECT_EQ(current->ssidNameLabel()->textColor(), Color::rgba(0, 216 / 255.0, 1.0));
    // Info buttons only for networks the box has saved.
    EXPECT_FALSE(current->moreInfoButton()->isHidden());
    EXPECT_TRUE(cellNamed("Open Cafe")->moreInfoButton()->isHidden());
    EXPECT_FALSE(cellNamed("Open Cafe")->connected());
}

// A name as long as Wi-Fi allows (32 bytes) is cut before the row's icons, whichever shows (the
// tick, the rotation, the info button), on every phone; a short one shows whole.
TEST_F(RouterList, ALongNetworkNameEndsBeforeTheIconsOnEveryPhone) {
    const std::string longName = "Living-Room-Upstairs-5G-Extender";
    ASSERT_EQ(longName.size(), 32u);
    for (Size size : {Size{320, 480}, Size{360, 640}, Size{375, 667}, Size{414, 736}}) {
        const std::string phone = std::to_string(int(size.width)) + "x" + std::to_string(int(size.height));
        ASSERT_TRUE(Screen::mainScreen()->configure(size, 2));
        window->setFrame(Screen::mainScreen()->bounds());  // the same phone's window, on this phone
        control->updateState([&](sim::BoxState& s) {
            s.routers = {{longName, "A0:00:00:00:00:20", 2, "password8", true, -40},
                         {"楼上客厅无线网络很快5G", "A0:00:00:00:00:21", 2, "password8", true, -50},
                         {"Cafe", "A0:00:00:00:00:22", 0, "", false, -60}};
            s.currentSsid = longName;
        });
        scanWiFi(box);
        ASSERT_TRUE(env.runUntil([&] { return ssid(box->routerList()["currentDevice"]) == longName; }));
        show();
        choose("楼上客厅无线网络很快5G");  // its row rotates, under the password prompt
        for (const auto& name : {longName, std::string("楼上客厅无线网络很快5G"), std::string("Cafe")}) {
            auto cell = cellNamed(name);
            ASSERT_NE(cell, nullptr) << phone << " " << name;
            cell->layoutIfNeeded();
            const std::string dump = platform::ui::testing::dumpTree(*cell);
            auto label = cell->ssidNameLabel();
            const Rect text = label->convertRectTo(label->bounds(), cell);
            for (const std::shared_ptr<View>& icon :
                 std::initializer_list<std::shared_ptr<View>>{cell->connectedCheckMarkImageView(),
                                                              cell->connectingImageView(), cell->moreInfoButton(),
                                                              cell->moreInfoLargeButton()}) {
                if (icon->isHidden()) continue;
                EXPECT_LE(text.maxX(), icon->convertRectTo(icon->bounds(), cell).minX())
                    << phone << ": \"" << name << "\" runs under an icon\n" << dump;
            }
            EXPECT_EQ(dump.find(" cut") != std::string::npos, name == longName && size.width < 414)
                << phone << "\n" << dump;
        }
        EXPECT_FALSE(cellNamed(longName)->connectedCheckMarkImageView()->isHidden()) << phone;
        EXPECT_FALSE(cellNamed(longName)->moreInfoButton()->isHidden()) << phone;
        EXPECT_TRUE(cellNamed("楼上客厅无线网络很快5G")->isConnecting()) << phone;
        tapAlertButton("取消");
        hide();
        window->setRootViewController(nullptr);
        settle();
    }
}

TEST_F(RouterList, AScanOfBoxAccessPointsOnlyShowsTheEmptyLabelUntilARefreshBringsNetworks) {
    control->updateState([](sim::BoxState& s) { s.routers = {{"quendle_0002", "m", 2, "x", false, -1}}; });
    scanWiFi(box);
    ASSERT_TRUE(env.runUntil([&] { return box->routerList()["deviceList"].count() == 1; }));
    show();
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(screen->noWiFiLabel()->isHidden());
    EXPECT_EQ(screen->noWiFiLabel()->text(), "没有Wi-Fi，请刷新");

    // The refresh asks the box to scan; the old list stays until the reply.
    control->updateState([](sim::BoxState& s) { s.routers = {{"Fresh", "m9", 2, "password8", false, -1}}; });
    control->setWifiReply(sim::kWifiScan, sim::ScriptedReply::silence());
    const size_t scans = wifiFrames(sim::kWifiScan).size();
    ASSERT_TRUE(user.tap(platform::ui::testing::byText("刷新")));
    ASSERT_TRUE(env.runUntil([&] { return wifiFrames(sim::kWifiScan).size() == scans + 1; }));
    settle();
    EXPECT_TRUE(screen->pressRefresh());
    EXPECT_TRUE(rows().empty());
    control->clearWifiReply(sim::kWifiScan);
    scanWiFi(box);
    ASSERT_TRUE(env.runUntil([&] { return rows() == std::vector<std::string>{"Fresh"}; }));
    EXPECT_TRUE(screen->noWiFiLabel()->isHidden());
    EXPECT_FALSE(screen->pressRefresh());
}

TEST_F(RouterList, PasswordsShorterThanTheSecurityAsksAreRefusedOnThePhone) {
    control->setWifiReply(sim::kWifiConnect, sim::ScriptedReply::silence());  // the box only records
    show();
    struct Case {
        const char* network;
        const char* typed;
        bool sent;
    } cases[] = {
        {"WEP Home", "abcd", false},     {"WEP Home", "  abcd  ", false}, {"WEP Home", "abcde", true},
        {"WEP Home", " ab de ", true},   {"WPA Home", "1234567", false},  {"WPA Home", " 1234567 ", false},
        {"WPA Home", " 1234 678", true}, {"Other Sec", "1234567", false}, {"Other Sec", "12345678", true},
    };
    for (const auto& c : cases) {
        control->clearRecord();
        choose(c.network);
        ASSERT_TRUE(screen->passwordAlertController()) << c.network;
        EXPECT_EQ(screen->passwordAlertController()->title(), std::string("输入\u2068") + c.network + "\u2069密码");
        EXPECT_TRUE(screen->passwordTextField()->isSecureTextEntry());
        EXPECT_TRUE(cellNamed(c.network)->isConnecting());
        enterPassword(c.typed);
        if (c.sent) {
            ASSERT_TRUE(env.runUntil([&] { return !wifiFrames(sim::kWifiConnect).empty(); }))
                << c.network << " '" << c.typed << "'";
        }
        env.runUntil([] { return false; }, 0.2);  // nothing (more) on its way
        const auto sent = wifiFrames(sim::kWifiConnect);
        if (c.sent) {
            ASSERT_EQ(sent.size(), 1u) << c.network << " '" << c.typed << "'";
            EXPECT_EQ(sent[0]["pwd"].stringOr("?"), c.typed) << "sent as typed";
            EXPECT_EQ(sent[0]["ssid"].stringOr(""), c.network);
            EXPECT_TRUE(screen->hasSentConnectRouterCommand());
            EXPECT_TRUE(cellNamed(c.network)->isConnecting()) << "waiting for the box";
        } else {
            EXPECT_TRUE(sent.empty()) << c.network << " '" << c.typed << "'";
            EXPECT_EQ(shownAlertTitles(), std::vector<std::string>{"Wi-Fi密码不正确！"});
            EXPECT_FALSE(cellNamed(c.network)->isConnecting());
            EXPECT_TRUE(screen->selectedRouter().isNull());
            tapAlertButton("确定");
        }
        EXPECT_TRUE(shownAlertTitles().empty());
    }
}

TEST_F(RouterList, AnOpenNetworkGoesAtOnceAndALaterStateZeroShowsNothing) {
    show();
    choose("Open Cafe");
    EXPECT_TRUE(shownAlertTitles().empty());
    ASSERT_TRUE(env.runUntil([&] { return wifiFrames(sim::kWifiConnect).size() == 1; }));
    EXPECT_EQ(wifiFrames(sim::kWifiConnect)[0]["pwd"], Value(""));
    EXPECT_FALSE(screen->hasSentConnectRouterCommand());
    // The box joins it: state 1 hands over to the pads.
    ASSERT_TRUE(env.runUntil([&] { return root->calls == std::vector<std::string>{"pads"}; }));
    // A fresh screen, the box off the network again: state 0 without "message" 1 shows nothing.
    hide();
    show();
    pushNetworkState(0, std::nullopt);
    EXPECT_TRUE(shownAlertTitles().empty());
}

TEST_F(RouterList, FailureReportsShowOneAlertAtATime) {
    show();
    choose("WPA Home");
    // A join result with a text of the box's own, no code.
    control->setWifiReply(sim::kWifiConnect, sim::ScriptedReply::withJson(Value(
                                                 Value::Dictionary{{"state", 0}, {"message", "connect failed"}})));
    enterPassword("password8");
    ASSERT_TRUE(
        env.runUntil([&] { return shownAlertTitles() == std::vector<std::string>{"Wi-Fi配置失败！"}; }));
    // Further reports while the alert shows: still one. The box's result comes on the control
    // channel's thread: it must have reached the screen before the alert is looked at, or it could
    // come after the alert is gone and show another.
    {
        const PostedCount results(QuendleNetworkStateWifiConnectResponseNotification);
        control->pushWifi(sim::kWifiConnectResult, Value(Value::Dictionary{{"state", 0}}));
        ASSERT_TRUE(env.runUntil([&] { return results() == 1; }));
    }
    pushNetworkState(0, 0);
    EXPECT_EQ(shownAlertTitles(), std::vector<std::string>{"Wi-Fi配置失败！"});
    // A box that names the wrong password only in the state report after its result: the alert on
    // screen says so now, still one alert.
    pushNetworkState(0, 1);
    EXPECT_EQ(shownAlertTitles(), std::vector<std::string>{"Wi-Fi密码不正确！"});
    EXPECT_FALSE(platform::ui::testing::byText("Wi-Fi密码不正确！").findAll().empty());
    EXPECT_TRUE(platform::ui::testing::byText("Wi-Fi配置失败！").findAll().empty());
    pushNetworkState(0, 0);
    EXPECT_EQ(shownAlertTitles(), std::vector<std::string>{"Wi-Fi密码不正确！"});
    tapAlertButton("确定");
    EXPECT_FALSE(screen->hasSentConnectRouterCommand());
    EXPECT_TRUE(screen->selectedRouter().isNull());
    // After "确定" the next report shows: a wrong password named by the box.
    pushNetworkState(0, 1);
    EXPECT_EQ(shownAlertTitles(), std::vector<std::string>{"Wi-Fi密码不正确！"});
    tapAlertButton("确定");
    // State 0 without "message" 1 and no attempt sent since: nothing.
    pushNetworkState(0, 0);
    EXPECT_TRUE(shownAlertTitles().empty());
    EXPECT_TRUE(root->calls.empty());
}

// The box's join result names a wrong password with "message" 1 (a number or its text), on the
// reply or on its current entry; any other failure keeps the generic title.
TEST_F(RouterList, TheJoinResultsWrongPasswordIsNamed) {
    struct Case {
        Value reply;
        const char* title;
    };
    const Case cases[] = {
        {Value(Value::Dictionary{{"state", 0}, {"message", 1}}), "Wi-Fi密码不正确！"},
        {Value(Value::Dictionary{{"state", 0}, {"message", "1"}}), "Wi-Fi密码不正确！"},
        {Value(Value::Dictionary{{"state", 0}, {"device", Value(Value::Dictionary{{"message", 1}})}}),
         "Wi-Fi密码不正确！"},
        {Value(Value::Dictionary{{"state", 0}, {"message", 2}}), "Wi-Fi配置失败！"},
    };
    show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.toJSON().value_or(""));
        control->setWifiReply(sim::kWifiConnect, sim::ScriptedReply::withJson(c.reply));
        choose("WPA Home");
        enterPassword("password8");
        ASSERT_TRUE(env.runUntil([&] { return !shownAlertTitles().empty(); }));
        EXPECT_EQ(shownAlertTitles(), std::vector<std::string>{c.title});
        tapAlertButton("确定");
    }
}

TEST_F(RouterList, AWrongPasswordAtTheBoxIsNamedAndASecondChoiceMovesTheRotation) {
    show();
    choose("WPA Home");
    enterPassword("wrong-password");
    waitForTheFailureAndTheStateReport();
    // The box's join result (state 0, "message" 1) comes first and names the wrong password; its
    // alert stands for both reports.
    EXPECT_EQ(shownAlertTitles(), std::vector<std::string>{"Wi-Fi密码不正确！"});
    tapAlertButton("确定");

    choose("WEP Home");
    enterPassword("abcde");
    ASSERT_TRUE(env.runUntil([&] { return root->calls == std::vector<std::string>{"pads"}; }));
    // A pending attempt is not withdrawn by a new choice: the rotation moves.
    control->setWifiReply(sim::kWifiConnect, sim::ScriptedReply::silence());
    choose("Other Sec");
    enterPassword("12345678");
    choose("WPA Home");
    EXPECT_TRUE(cellNamed("WPA Home")->isConnecting());
    EXPECT_FALSE(cellNamed("Other Sec")->isConnecting());
    tapAlertButton("取消");
    EXPECT_FALSE(cellNamed("WPA Home")->isConnecting());
    // The third attempt travels in real time while the screen steps on the virtual clock.
    ASSERT_TRUE(env.runUntil([&] { return wifiFrames(sim::kWifiConnect).size() >= 3; }));
    env.runUntil([] { return false; }, 0.2);  // and no fourth
    EXPECT_EQ(wifiFrames(sim::kWifiConnect).size(), 3u);
}

TEST_F(RouterList, ThePasswordAlertDumpsMaskedAndNoLogLineCarriesThePassword) {
    testing::CapturedLog::shared().clear();
    std::mutex boxLogMutex;
    std::vector<std::string> boxLog;
    simulated.setLogger(
        [&](const std::string& line) {
            std::lock_guard lock(boxLogMutex);
            boxLog.push_back(line);
        },
        true);
    show();
    choose("WPA Home");
    screen->passwordAlertController()->textFields()[0]->insertText("s3cret-pass");
    const std::string dump = platform::ui::testing::dumpTree(*screen->passwordTextField());
    EXPECT_EQ(dump.find("s3cret-pass"), std::string::npos) << dump;
    tapAlertButton("连接");
    ASSERT_TRUE(env.runUntil([&] { return wifiFrames(sim::kWifiConnect).size() == 1; }));
    waitForTheFailureAndTheStateReport();
    tapAlertButton("确定");
    for (const auto& line : testing::CapturedLog::shared().lines())
        EXPECT_EQ(line.find("s3cret-pass"), std::string::npos) << line;
    // The box keeps running (heartbeats) and logging: its logger is replaced, which waits for a line
    // on its way, before the lines are read and the test's log goes away.
    simulated.setLogger(nullptr, false);
    EXPECT_FALSE(boxLog.empty());
    for (const auto& line : boxLog) EXPECT_EQ(line.find("s3cret-pass"), std::string::npos) << line;
}

}  // namespace
}  // namespace quendle
