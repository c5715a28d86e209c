// The settings hub: rows by the box's mode, the row cells, opening screens, the
// home button from any depth, the user-name reload and "断开连接".
#include <gtest/gtest.h>

#include <thread>

#include "app/AppDelegate/AppearanceManager.h"
#include "app/Controllers/Connection/Screens/RemoteControlRootOperations.h"
#include "app/Controllers/More/HelpViewController.h"
#include "app/Controllers/More/MoreRows.h"
#include "app/Controllers/More/MoreScenes.h"
#include "app/Controllers/More/MoreStoryboard.h"
#include "app/Controllers/More/MoreViewController.h"
#include "app/Controllers/More/SystemManagementViewController.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Libraries/Extensions/UIKit+Small.h"
#include "app/Models/Application/Quendle.h"
#include "platform/ui/AfterHooks.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/testing/TreeDump.h"
#include "platform/ui/testing/UITestFixture.h"
#include "tests/app/Models/Connection/LinkTestSupport.h"

namespace quendle {
namespace {

using namespace platform::ui;
using platform::Value;
using platform::ui::testing::byId;

// A screen the hub opens by scene name, standing in for another library's
// screen.
class StubScreen : public ViewController {};

// The window's root container as the hub reaches it.
class FakeRoot : public ViewController, public RemoteControlRootOperations {
public:
    int logouts = 0;
    void transitToInitialization() override {}
    void transitToLogoutViewController() override {
        ++logouts;
        if (presentedViewController()) dismissViewController(true);
    }
    void reLinkQuendle() override {}
    void switchToQuendle(const std::shared_ptr<Quendle>&) override {}
    void transitToTrackPadOrDumbViewController() override {}
};

class Delegate : public ApplicationDelegate {
public:
    std::shared_ptr<Window> window_;
    std::shared_ptr<Window> window() const override { return window_; }
};

class MoreHubTest : public platform::ui::testing::UITestFixture {
protected:
    void SetUp() override {
        registerMoreScenes();
        for (const char* name : {"SystemManagementViewController", "VideoOutputSettingsViewController",
                                 "MyQuendleViewController", "HelpViewController"}) {
            if (!MoreStoryboard::hasScene(name))
                MoreStoryboard::addScene(
                    name, SceneDefinition{[] { return std::make_shared<StubScreen>(); }, nullptr, {}});
        }
        delegate->window_ = makeWindow();
        Application::shared()->launch(delegate);
        root = std::make_shared<FakeRoot>();
        delegate->window_->setRootViewController(NavigationController::make(root));
        user.step(0.5);
    }
    void TearDown() override {
        Quendle::setCurrentQuendle(nullptr);
        allowLeftovers();  // the hub's request makes the application manager, which
                           // polls the Wi-Fi name
        UITestFixture::TearDown();
    }
    static std::shared_ptr<Quendle> box(std::optional<int64_t> major,
                                        std::optional<std::string> username = {}) {
        auto b = quendle::testing::makeQuendle("127.0.0.1", 0);
        b->setMajorVerion(major);
        b->setUsername(std::move(username));
        return b;
    }
    // Presents the hub over the root as the trackpad's menu does.
    std::shared_ptr<MoreViewController> present() {
        nav = std::dynamic_pointer_cast<NavigationController>(
            moreStoryboard()->instantiateInitialViewController());
        root->presentViewController(nav, false);
        user.step(0.5);
        return std::dynamic_pointer_cast<MoreViewController>(nav->viewControllers().front());
    }
    // The hub on a phone of `size`: the application's window made anew, the hub presented over it.
    std::shared_ptr<MoreViewController> presentOn(Size size, std::shared_ptr<Quendle> current) {
        EXPECT_TRUE(Screen::mainScreen()->configure(size, 2));
        delegate->window_ = makeWindow();
        root = std::make_shared<FakeRoot>();
        delegate->window_->setRootViewController(NavigationController::make(root));
        user.step(0.5);
        Quendle::setCurrentQuendle(std::move(current));
        return present();
    }
    void dismissHub() {
        root->dismissViewController(false);
        user.step(0.5);
        Quendle::setCurrentQuendle(nullptr);
    }
    static constexpr Size kPhones[] = {{320, 480}, {360, 640}, {375, 667}, {414, 736}};
    static std::string phoneName(Size size) {
        return std::to_string(int(size.width)) + "x" + std::to_string(int(size.height));
    }

    std::vector<std::string> titles(MoreViewController& hub) {
        std::vector<std::string> out;
        auto table = hub.tableView();
        for (int64_t r = 0; r < table->numberOfRowsInSection(0); ++r) {
            auto cell = std::dynamic_pointer_cast<MoreCell>(hub.cellForRowAtIndexPath(*table, {0, r}));
            out.push_back(cell->titleLabel()->text());
        }
        return out;
    }

    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<FakeRoot> root;
    std::shared_ptr<NavigationController> nav;
};

TEST_F(MoreHubTest, RowsFollowTheBoxsMajorVersion) {
    const std::vector<std::string> full = {"我的Quendle", "视频输出", "音量控制", "网络连接",
                                           "系统管理",    "游戏辅助", "帮助"};
    const std::vector<std::string> simplified = {"我的Quendle", "系统管理", "游戏辅助", "帮助"};
    struct Case {
        std::shared_ptr<Quendle> current;
        std::vector<std::string> titles;
    };
    const std::vector<Case> cases = {
        {box(2), simplified}, {box(7), simplified},      {box(1), full},
        {box(0), full},       {box(std::nullopt), full}, {nullptr, full},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        Quendle::setCurrentQuendle(cases[i].current);
        std::vector<std::string> got;
        for (const auto& row : moreRows(cases[i].current)) got.push_back(row.title);
        EXPECT_EQ(got, cases[i].titles) << i;
    }
    // Simplified row 1 opens system management, not video output.
    Quendle::setCurrentQuendle(box(2));
    auto hub = present();
    EXPECT_EQ(titles(*hub), simplified);
    std::string error;  // for a person to look at
    EXPECT_TRUE(Screenshot::writeScreen("more_hub_simplified.png", &error)) << error;
    hub->tableView()->userSelectRow({0, 1});
    user.step(0.5);
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_TRUE(std::dynamic_pointer_cast<SystemManagementViewController>(nav->topViewController()));
    EXPECT_EQ(nav->topViewController()->storyboard()->name(), "More");
    EXPECT_FALSE(hub->tableView()->indexPathForSelectedRow());
    EXPECT_NE(nav->topViewController()->navigationItem()->rightBarButtonItem(), nullptr);
    root->dismissViewController(false);
    user.step(0.5);
}

TEST_F(MoreHubTest, RowZeroSubtitleFallsBackAndOtherRowsShowNoneAfterReuse) {
    Quendle::setCurrentQuendle(box(1, std::string()));
    auto hub = present();
    auto table = hub->tableView();
    auto subtitle = [&](int64_t row) {
        auto cell = std::dynamic_pointer_cast<MoreCell>(table->cellForRowAtIndexPath({0, row}));
        return cell ? cell->subtitleLabel()->text() : std::string("<no cell>");
    };
    EXPECT_EQ(subtitle(0), "Quendle");
    Quendle::currentQuendle()->setUsername(std::string("Ana"));  // posts; the hub reloads
    user.step();
    EXPECT_EQ(subtitle(0), "Ana");
    // Cells go back to the pool and come out for other rows: only row 0 has a
    // subtitle.
    for (int i = 0; i < 3; ++i) {
        table->reloadData();
        user.step();
    }
    for (int64_t r = 1; r < table->numberOfRowsInSection(0); ++r) EXPECT_EQ(subtitle(r), "") << r;
    root->dismissViewController(false);
    user.step(0.5);
}

TEST_F(MoreHubTest, UsernameUpdateOffTheMainThreadReloadsOnMain) {
    auto current = box(1);
    Quendle::setCurrentQuendle(current);
    auto hub = present();
    std::thread([&] { current->setUsername(std::string("Bo")); }).join();
    user.step();
    auto cell = std::dynamic_pointer_cast<MoreCell>(hub->tableView()->cellForRowAtIndexPath({0, 0}));
    EXPECT_EQ(cell->subtitleLabel()->text(), "Bo");
    root->dismissViewController(false);
    user.step(0.5);
}

TEST_F(MoreHubTest, HomeButtonFromDepthThreeClosesTheWholeStack) {
    Quendle::setCurrentQuendle(box(1));
    auto hub = present();
    EXPECT_NE(hub->navigationItem()->rightBarButtonItem(), nullptr);
    hub->tableView()->userSelectRow({0, 4});  // system management
    user.step(0.5);
    nav->pushViewController(std::make_shared<StubScreen>(), false);
    user.step(0.5);
    ASSERT_EQ(nav->viewControllers().size(), 3u);
    auto item = nav->topViewController()->navigationItem()->rightBarButtonItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->customView()->frame().size.width, nav->navigationBar()->bounds().size.height);
    EXPECT_TRUE(user.tap(byId("homeButton").within(nav->navigationBar())));
    user.step(1.0);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

// The hub's back arrow sits at the left edge of its square button at its own size, the button the
// bar's margin in from the screen's edge, as the tree dump shows it.
TEST_F(MoreHubTest, BackArrowSitsAtTheLeftEdgeOfItsButtonAtItsOwnSize) {
    Quendle::setCurrentQuendle(box(1));
    present();
    const double h = nav->navigationBar()->bounds().size.height;
    auto arrow = imageNamed("BackButton.png");
    ASSERT_FALSE(arrow.isNull());
    const auto size = arrow.size();
    ASSERT_LT(size.width, h);
    const std::string dump = platform::ui::testing::dumpTree(*nav->navigationBar());
    auto num = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        return std::string(text);
    };
    // The button keeps the bar's edge margin from the screen's edge.
    const std::string button = "Button (" + num(barEdgeMargin(375)) + " 0; " + num(h) + " " + num(h) + ")";
    const std::string image =
        "ImageView (0 " + num((h - size.height) / 2) + "; " + num(size.width) + " " + num(size.height) + ")";
    const auto at = dump.find(button);
    ASSERT_NE(at, std::string::npos) << dump;
    EXPECT_EQ(dump.find(image, at), dump.find("ImageView", at)) << "want " << image << " in\n" << dump;
}

// "蓝牙设备" is a row like the table's own, right after the last of them: its picture where theirs
// are, its title where theirs are, the disclosure mark where the cells show it, the separator.
// On every phone the table's rows show whole above "断开连接" or scroll, and nothing covers "帮助":
// a tap there opens help.
TEST_F(MoreHubTest, TheBluetoothEntryIsARowAfterTheOthersAndCoversNone) {
    for (Size size : {Size{320, 480}, Size{375, 667}, Size{414, 736}}) {
        ASSERT_TRUE(Screen::mainScreen()->configure(size, 2));
        delegate->window_ = makeWindow();  // the application's window, on this phone
        root = std::make_shared<FakeRoot>();
        delegate->window_->setRootViewController(NavigationController::make(root));
        user.step(0.5);
        Quendle::setCurrentQuendle(box(1));
        auto hub = present();
        auto table = hub->tableView();
        const std::string phone = std::to_string(int(size.width)) + "x" + std::to_string(int(size.height));

        auto row = table->tableFooterView();
        ASSERT_NE(row, nullptr) << phone;
        const double rh = table->rowHeight();  // lower than 50 where the rows would not show the fold
        EXPECT_EQ(row->frame(), (Rect{0, 7 * rh, table->bounds().size.width, rh})) << phone;
        const std::string dump = platform::ui::testing::dumpTree(*row);
        char picture[160];
        std::snprintf(picture, sizeof picture, "ImageView (15 %g; 24 24) image=SettingsIndicatorBluetooth", (rh - 24) / 2);
        EXPECT_NE(dump.find(picture), std::string::npos) << "want " << picture << " in\n" << dump;
        EXPECT_NE(dump.find("text=\"蓝牙设备\""), std::string::npos) << dump;
        const Size mark = imageNamed("AccessoryDisclosureIndicator.png").size();
        char disclosure[160];
        std::snprintf(disclosure, sizeof disclosure, "ImageView (%g %g; %g %g) image=AccessoryDisclosureIndicator",
                      size.width - 15 - mark.width, (rh - mark.height) / 2, mark.width, mark.height);
        EXPECT_NE(dump.find(disclosure), std::string::npos) << "want " << disclosure << " in\n" << dump;
        // Its picture and title line up with the row above it.
        auto help = std::dynamic_pointer_cast<MoreCell>(table->cellForRowAtIndexPath({0, 6}));
        ASSERT_NE(help, nullptr) << phone;
        EXPECT_EQ(help->titleLabel()->convertRectTo(help->titleLabel()->bounds(), table).minX(),
                  platform::ui::testing::byText("蓝牙设备").within(row).one()->frame().minX());

        // "帮助" shows whole and takes its own tap.
        EXPECT_EQ(platform::ui::testing::Finder::visibleRect(*help),
                  help->convertRectTo(help->bounds(), nullptr)) << phone;
        EXPECT_TRUE(user.tap(platform::ui::testing::byView(help))) << phone;
        user.step(0.6);
        EXPECT_EQ(nav->viewControllers().size(), 2u) << phone;
        EXPECT_NE(std::dynamic_pointer_cast<HelpViewController>(nav->topViewController()), nullptr) << phone;
        root->dismissViewController(false);
        user.step(0.5);
        Quendle::setCurrentQuendle(nullptr);
    }
}

// A user name as long as a box allows (sixteen ideographs) ends in "…" before the row's mark; the
// row's title keeps its room beside it, on every phone.
TEST_F(MoreHubTest, ALongUserNameEndsBeforeTheMarkAndLeavesTheTitleWhole) {
    for (Size size : kPhones) {
        const std::string phone = phoneName(size);
        auto hub = presentOn(size, box(1, std::string("客厅那台游戏机是我们全家的宝贝呀")));
        auto cell = std::dynamic_pointer_cast<MoreCell>(hub->tableView()->cellForRowAtIndexPath({0, 0}));
        ASSERT_NE(cell, nullptr) << phone;
        auto title = cell->titleLabel(), name = cell->subtitleLabel();
        ASSERT_TRUE(title && name) << phone;
        // The disclosure mark: the cell's own (8 points wide, 15 from the edge) or a picture of it.
        const double mark =
            cell->accessoryView() ? cell->accessoryView()->frame().minX() : cell->bounds().width() - 15 - 8;
        const Rect t = title->convertRectTo(title->bounds(), cell), n = name->convertRectTo(name->bounds(), cell);
        EXPECT_GE(t.width(), title->sizeThatFits({0, 0}).width) << phone << ": the title is cut";
        EXPECT_GE(n.minX(), t.maxX() + 6) << phone;
        EXPECT_LE(n.maxX(), mark) << phone << ": the name runs under the mark";
        EXPECT_LT(n.width(), name->sizeThatFits({0, 0}).width) << phone << ": a name this long is cut";
        EXPECT_NE(platform::ui::testing::dumpTree(*name).find(" cut"), std::string::npos) << phone;
        dismissHub();
    }
}

// Every row is found: where the rows do not all show above "断开连接", the list's visible part ends
// inside a row, below its title (it shows what it is and that the list goes on), never on a strip
// of a row's empty top; scrolled to its end, the last row shows whole.
TEST_F(MoreHubTest, TheLastRowIsFoundOnEveryPhone) {
    for (Size size : kPhones) {
        const std::string phone = phoneName(size);
        auto hub = presentOn(size, box(1));
        auto table = hub->tableView();
        auto last = table->tableFooterView();
        ASSERT_NE(last, nullptr) << phone;
        auto label = platform::ui::testing::byText("蓝牙设备").within(last).one();
        ASSERT_NE(label, nullptr) << phone;
        const double shown = table->bounds().size.height - last->frame().minY();
        const double textBottom = (last->frame().height() + label->sizeThatFits({0, 0}).height) / 2;
        if (shown < last->frame().height()) {
            EXPECT_GE(shown, textBottom) << phone << ": the last row shows " << shown << " points, not its title";
            EXPECT_GT(table->contentSize().height, table->bounds().size.height) << phone;
        }
        scrollToBottom(*table);
        user.step(0.5);
        EXPECT_EQ(platform::ui::testing::Finder::visibleRect(*last), last->convertRectTo(last->bounds(), nullptr))
            << phone;
        dismissHub();
    }
}

// The back arrow keeps one place on every screen of the hub's stack: the hub's own (it closes the
// stack) and the back button of every screen pushed on it.
TEST_F(MoreHubTest, TheBackArrowKeepsOnePlaceOnEveryScreen) {
    // The product's look, as the application sets it up at launch: the bars' back indicator.
    auto appearance = std::make_shared<AppearanceManager>();
    AppearanceManager::setUp();
    for (Size size : kPhones) {
        const std::string phone = phoneName(size);
        presentOn(size, box(1));
        auto bar = nav->navigationBar();
        auto left = std::dynamic_pointer_cast<Button>(nav->topViewController()->navigationItem()->leftBarButtonItem()->customView());
        ASSERT_NE(left, nullptr) << phone;
        const Rect hubArrow = left->imageView()->convertRectTo(left->imageView()->bounds(), nullptr);
        nav->pushViewController(std::make_shared<StubScreen>(), false);
        user.step(0.5);
        auto back = bar->backButton();
        ASSERT_NE(back, nullptr) << phone;
        const Rect pushedArrow = back->convertRectTo(back->backIndicatorRect(back->bounds()), nullptr);
        EXPECT_NEAR(pushedArrow.minX(), hubArrow.minX(), 0.01) << phone;
        EXPECT_NEAR(pushedArrow.midY(), hubArrow.midY(), 0.5) << phone;
        EXPECT_EQ(pushedArrow.size, hubArrow.size) << phone << ": one picture for both";
        dismissHub();
    }
    AfterHooks::removeAll();
}

TEST_F(MoreHubTest, DisconnectAsksNothingAndLogsOutOnce) {
    Quendle::setCurrentQuendle(box(1));
    present();
    EXPECT_TRUE(user.tap(byId("disconnectionButton")));
    user.step(1.0);
    EXPECT_EQ(root->logouts, 1);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

}  // namespace
}  // namespace quendle
