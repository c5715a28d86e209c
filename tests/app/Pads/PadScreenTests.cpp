// The joystick, motion and secondary-player pads by scripted touches, with the
// packets decoded at the simulated box's remote-control sink on loopback.
#include <gtest/gtest.h>

#include <set>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/Controllers/Remote/DumbPadViewController.h"
#include "app/Controllers/Remote/RemoteDisplay/SlaveRemoteDispalyViewController.h"
#include "platform/ui/Screen.h"
#include "app/Controllers/Remote/JoystickPadViewController.h"
#include "app/Controllers/Remote/RemoteScenes.h"
#include "app/Controllers/Remote/SensorPadViewController.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Models/Remote/RemoteChannels.h"
#include "app/Models/Remote/RemoteNotifications.h"
#include "app/Models/Remote/ShakeManager.h"
#include "app/Models/RemoteControl/RemoteControlManager.h"
#include "app/Models/RemoteControl/RemoteControlMessages.h"
#include "platform/console/Console.h"
#include "platform/motion/MotionManager.h"
#include "platform/motion/MotionSampleSource.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/testing/Finder.h"
#include "platform/ui/testing/UITestFixture.h"
#include "sdk/fenwix/AnalyticsInterface.h"
#include "tests/app/Models/RemoteControl/RemoteTestSupport.h"

namespace quendle {
namespace {

using platform::ui::Point;
using platform::ui::testing::byId;
using platform::ui::testing::byText;
using namespace platform::ui;

constexpr uint16_t kKey = 0x8006, kJoystickKey = 0x8012, kRocker = 0x8013, kSensor = 0x8004;

class Pads : public platform::ui::testing::UITestFixture {
protected:
    void SetUp() override {
        registerRemoteScenes();
        platform::MotionSensors::setSource(source);
        RemoteChannels::setRemoteControlProvider([this] { return channel; });
        previousSink =
            platform::Console::setSink([this](const std::string& line) { console.push_back(line); });
        window = makeWindow();
    }
    void TearDown() override {
        Application::shared()->rotateInterface(1, false, true);
        window->setRootViewController(nullptr);
        user.step(0.5);
        platform::Console::setSink(previousSink);
        RemoteChannels::reset();
        platform::MotionSensors::setSource(nullptr);
        allowLeftovers();
        UITestFixture::TearDown();
    }
    // "key 23/0", "joy 102/0", "rocker 128,51/1", "sensor": what reached the box,
    // in order, up to now.
    std::vector<std::string> received() {
        const uint16_t code = ++marker;
        channel->sendMessage(RemoteKeycodeMessage::keyCodeMessageWithKeyAction(0, code));
        EXPECT_TRUE(env.runUntil([&] {
            const auto got = testing::packets(box);
            return !got.empty() && got.back().remote->type == kKey && got.back().remote->keyCode == code;
        }));
        std::vector<std::string> out;
        for (const auto& d : testing::packets(box)) {
            const auto& p = *d.remote;
            if (p.type == kKey && p.keyCode >= 1000) continue;
            if (p.type == kKey)
                out.push_back("key " + std::to_string(p.keyCode) + "/" + std::to_string(p.keyAction));
            if (p.type == kJoystickKey)
                out.push_back("joy " + std::to_string(p.keyCode) + "/" + std::to_string(p.keyAction));
            if (p.type == kRocker)
                out.push_back("rocker " + std::to_string(p.rockerX) + "," + std::to_string(p.rockerY) + "/" +
                              std::to_string(p.rockerType));
            if (p.type == kSensor) out.push_back("sensor");
        }
        box.recorder().clear();
        return out;
    }
    size_t sensorPackets() {
        size_t n = 0;
        for (const auto& s : received()) n += s == "sensor";
        return n;
    }
    std::shared_ptr<JoystickPadViewController> showJoystickPad() {
        auto pad = JoystickPadViewController::newInstance();
        window->setRootViewController(pad);
        EXPECT_TRUE(Application::shared()->rotateInterface(3, false));  // landscape: the pad's only way
        user.step(0.1);
        return pad;
    }

    testing::SinkBoxes boxes;
    sim::SimulatedBox& box = boxes.add("127.0.0.1");
    std::shared_ptr<Quendle> current = testing::makeCurrentBox("127.0.0.1");
    std::shared_ptr<RemoteControlManager> channel = RemoteControlManager::create();
    std::shared_ptr<platform::StaticMotionSampleSource> source =
        std::make_shared<platform::StaticMotionSampleSource>(platform::Acceleration{0, -1, 0});
    std::shared_ptr<Window> window;
    std::vector<std::string> console;
    platform::Console::Sink previousSink;
    uint16_t marker = 1000;
};

TEST_F(Pads, TwoFingersOnTheABXYPadPressOneButton) {
    auto pad = showJoystickPad();
    auto clover = pad->fourLeafView.lock();
    ASSERT_TRUE(clover);
    const Point c = platform::ui::testing::ScriptedUser::screenCenter(*clover);
    ASSERT_TRUE(user.touchDown(1, {c.x, c.y - 50}));  // Y
    ASSERT_TRUE(user.touchDown(2, {c.x + 50, c.y}));  // B: the pad takes one finger at a time
    ASSERT_TRUE(user.touchMove(2, {c.x, c.y + 50}));
    ASSERT_TRUE(user.touchUp(2));
    ASSERT_TRUE(user.touchUp(1));
    EXPECT_EQ(received(), (std::vector<std::string>{"joy 100/0", "joy 100/1"}));
}

// The touch-only page of a secondary player, presented over a portrait screen: the interface turns,
// and a finger's point reaches the box scaled on the landscape page (the centre at the middle of the
// box's 19200 x 10800 grid, the corners at its corners), two fingers in two slots; dismissed, the
// interface turns back.
TEST_F(Pads, TheTouchOnlyPageTurnsTheInterfaceAndItsTouchesReachTheBoxWhereTheFingersAre) {
    struct ChannelSender : RemoteDisplayPacketSender {
        std::shared_ptr<RemoteControlManager> channel;
        void sendMessage(BaseRemoteMessage& message) override { channel->sendMessage(message); }
        double previousSendTime() override { return channel->previousSendTime(); }
    };
    auto sender = std::make_shared<ChannelSender>();
    sender->channel = channel;
    RemoteDisplayPacketSender::setCurrent(sender);
    auto home = ViewController::make();
    window->setRootViewController(home);
    user.flush();
    auto page = SlaveRemoteDispalyViewController::newInstance();
    ASSERT_TRUE(page);
    home->presentViewController(page, true);
    user.step(0.5);
    EXPECT_EQ(Application::shared()->statusBarOrientation(), 3);
    const Rect bounds = Screen::mainScreen()->bounds();
    EXPECT_EQ(bounds, (Rect{0, 0, 667, 375}));
    EXPECT_EQ(page->view()->frame(), bounds);
    received();

    const Point points[] = {{333.5, 187.5}, {666.9, 0.1}, {0.1, 374.9}};
    const int grid[][2] = {{9600, 5400}, {19200, 0}, {0, 10800}};
    for (const Point& p : points) {
        ASSERT_TRUE(user.touchDown(1, p));
        ASSERT_TRUE(user.touchUp(1));
    }
    ASSERT_TRUE(user.touchDown(1, {200, 150}));
    ASSERT_TRUE(user.touchDown(2, {450, 250}));
    ASSERT_TRUE(user.touchUp(1));
    ASSERT_TRUE(user.touchUp(2));
    // Every touch packet at the box, once (important packets travel twice, with one sequence
    // number): the last lift is the fourth single-finger up (the first of the two fingers to lift
    // goes as a pointer up).
    std::vector<sim::RemotePacket> touches;
    const bool allArrived = env.runUntil([&] {
        touches.clear();
        std::set<uint16_t> seen;
        int ups = 0;
        for (const auto& d : testing::packets(box))
            if (d.remote->type == 0x8003 && seen.insert(d.remote->sequence).second) {
                touches.push_back(*d.remote);
                ups += d.remote->touchType == 1;
            }
        return ups >= 4;
    });
    ASSERT_TRUE(allArrived);
    std::vector<int> types;
    for (const auto& t : touches) types.push_back(t.touchType);
    // Down and up for each tap; then a finger down, the second down (pointer down) with both, the
    // first up (pointer up) with both, the last up.
    EXPECT_EQ(types, (std::vector<int>{0, 1, 0, 1, 0, 1, 0, 5, 6, 1}));
    std::vector<sim::RemoteTouch> downs;
    bool twoSlots = false;
    for (const auto& t : touches) {
        for (const auto& f : t.touches) {
            EXPECT_LE(f.x, 19200);
            EXPECT_LE(f.y, 10800);
        }
        if (t.touchType == 0) downs.push_back(t.touches.at(0));
        if (t.touches.size() == 2 && t.touches[0].slot() != t.touches[1].slot()) twoSlots = true;
    }
    ASSERT_EQ(downs.size(), 4u);  // the three taps and the first of the two fingers
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(downs[i].x, grid[i][0], 10);
        EXPECT_NEAR(downs[i].y, grid[i][1], 10);
    }
    EXPECT_TRUE(twoSlots);

    page->dismissViewController(false);
    user.step(0.1);
    EXPECT_EQ(Application::shared()->statusBarOrientation(), 1);
    EXPECT_EQ(home->view()->frame(), (Rect{0, 0, 375, 667}));
    RemoteDisplayPacketSender::setCurrent(nullptr);
}

TEST_F(Pads, JoystickButtonsSendPressAndReleaseInsideOrOutside) {
    auto pad = showJoystickPad();
    ASSERT_TRUE(pad);
    auto lt = pad->LTButton.lock();
    ASSERT_TRUE(lt);
    const Point at = platform::ui::testing::ScriptedUser::screenCenter(*lt);
    ASSERT_TRUE(user.touchDown(1, at));
    ASSERT_TRUE(user.touchMove(1, {at.x, at.y + 200}));  // far outside the button
    ASSERT_TRUE(user.touchUp(1));
    ASSERT_TRUE(user.tap(byId("RB")));
    EXPECT_EQ(received(), (std::vector<std::string>{"joy 102/0", "joy 102/1", "joy 105/0", "joy 105/1"}));
    EXPECT_NE(std::find(console.begin(), console.end(), "KeyCode:102, Action:0"), console.end());
    EXPECT_EQ(pad->supportedInterfaceOrientations(), 24u);
}

TEST_F(Pads, StickAndABXYBySectors) {
    auto pad = showJoystickPad();
    auto rocker = pad->rockerView.lock();
    auto clover = pad->fourLeafView.lock();
    ASSERT_TRUE(rocker && clover);
    const Point r = platform::ui::testing::ScriptedUser::screenCenter(*rocker);
    // Down outside the centre: the key first, then the stick's position; a lift
    // centres it.
    ASSERT_TRUE(user.touchDown(1, {r.x, r.y - 48}));  // 160 stick: 48 up -> y 51.2
    ASSERT_TRUE(user.touchUp(1));
    EXPECT_EQ(received(),
              (std::vector<std::string>{"joy 19/0", "rocker 128,51/1", "rocker 128,128/2", "joy 19/1"}));

    const Point c = platform::ui::testing::ScriptedUser::screenCenter(*clover);
    ASSERT_TRUE(user.touchDown(2, {c.x - 50, c.y}));  // X
    ASSERT_TRUE(user.touchMove(2, {c.x, c.y - 50}));  // slide up to Y
    ASSERT_TRUE(user.touchUp(2));
    EXPECT_EQ(received(), (std::vector<std::string>{"joy 99/0", "joy 99/1", "joy 100/0", "joy 100/1"}));
}

TEST_F(Pads, CompactScreensShrinkTheButtonRow) {
    auto pad = std::make_shared<JoystickPadViewController>();
    pad->view();  // loads with the 375 x 667 screen: class 2, untouched
    auto back = pad->backLeadingConstraint.lock(), start = pad->startLeadingConstraint.lock();
    const double backLeading = back->constant(), startLeading = start->constant();
    pad->applyCompactLayout(ScreenType55Inch);
    EXPECT_EQ(back->constant(), backLeading);
    EXPECT_EQ(start->constant(), startLeading);
    // From 30 and 50 on a class 1 screen: 7 and 12, the row 2 x 23 + 38 = 84 points narrower.
    back->setConstant(30);
    start->setConstant(50);
    const double width = pad->buttonContainerWidthConstraint.lock()->constant();
    const double top = pad->buttonContainerViewTopConstraint.lock()->constant();
    const double bottom = pad->rokerBottomConstraint.lock()->constant();
    pad->applyCompactLayout(ScreenType40Inch);
    EXPECT_EQ(back->constant(), 7);
    EXPECT_EQ(start->constant(), 12);
    EXPECT_EQ(pad->buttonContainerWidthConstraint.lock()->constant(), width - 84);
    EXPECT_EQ(pad->buttonContainerViewTopConstraint.lock()->constant(), top * 0.25);
    EXPECT_EQ(pad->rokerBottomConstraint.lock()->constant(), bottom * 0.25);
    EXPECT_EQ(JoystickPadViewController::compactFactorForScreenType(ScreenType35Inch), 0.125);
}

// On every phone the six top buttons stand apart (at least 8 points between neighbours), inside
// the screen, above the stick and the ABXY pad, and each title leaves the pill's round ends clear.
TEST_F(Pads, TheTopButtonsHaveRoomOnEveryPhone) {
    for (Size size : {Size{320, 480}, Size{320, 568}, Size{375, 667}, Size{414, 736}}) {
        SCOPED_TRACE(std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
        window->setRootViewController(nullptr);
        user.step(0.5);
        ASSERT_TRUE(Screen::mainScreen()->configure(size, 2));
        window = makeWindow();
        auto pad = showJoystickPad();
        Application::shared()->layoutWindows();
        std::vector<Rect> row;
        for (const char* id : {"LT", "LB", "BACK", "START", "RT", "RB"}) {
            auto button = std::dynamic_pointer_cast<Button>(byId(id).one());
            ASSERT_TRUE(button) << id;
            const Rect frame = button->convertRectTo(button->bounds(), nullptr);
            EXPECT_GE(frame.minX(), 0) << id;
            EXPECT_LE(frame.maxX(), window->bounds().width()) << id;
            const double title = button->titleLabel()->intrinsicContentSize().width;
            EXPECT_LE(title + 2 * 12, frame.width()) << id << ": the title reaches into the round ends";
            row.push_back(frame);
        }
        for (size_t i = 1; i < row.size(); ++i) EXPECT_GE(row[i].minX() - row[i - 1].maxX(), 8) << i;
        for (auto pads : {std::static_pointer_cast<View>(pad->rockerView.lock()),
                          std::static_pointer_cast<View>(pad->fourLeafView.lock())}) {
            const Rect frame = pads->convertRectTo(pads->bounds(), nullptr);
            EXPECT_GE(frame.minY(), row[0].maxY());
        }
        window->setRootViewController(nullptr);
        Application::shared()->rotateInterface(1, false, true);
    }
}

TEST_F(Pads, WithoutAChannelOnlyTheConsoleLine) {
    RemoteChannels::setRemoteControlProvider([] { return nullptr; });
    auto pad = showJoystickPad();
    ASSERT_TRUE(user.tap(byId("LT")));
    EXPECT_TRUE(received().empty());
    EXPECT_NE(std::find(console.begin(), console.end(), "KeyCode:102, Action:1"), console.end());
}

TEST_F(Pads, MotionPadKeysAndItsSensorStream) {
    auto pad = SensorPadViewController::newInstance();
    ASSERT_TRUE(pad);
    window->setRootViewController(pad);
    user.step(0.1);
    EXPECT_TRUE(Application::shared()->isIdleTimerDisabled());
    EXPECT_TRUE(pad->prefersStatusBarHidden());
    received();  // what the feed sent while appearing

    // The keys with a picture show the picture alone (no title printed across it); the arrows,
    // which have none, show their titles.
    for (const char* id : {"okayButton", "homeButton", "menuButton", "backButton"}) {
        auto key = std::dynamic_pointer_cast<Button>(byId(id).one());
        ASSERT_TRUE(key) << id;
        EXPECT_FALSE(key->currentBackgroundImage().isNull()) << id;
        EXPECT_EQ(key->currentTitle(), "") << id;
    }
    for (const char* title : {"OK", "HOME", "MENU", "BACK"}) EXPECT_TRUE(byText(title).findAll().empty()) << title;
    for (const char* id : {"upButton", "leftButton", "downButton", "rightButton"}) {
        auto key = std::dynamic_pointer_cast<Button>(byId(id).one());
        ASSERT_TRUE(key) << id;
        EXPECT_FALSE(key->currentTitle().empty()) << id;
    }

    pad->sensorManager()->stopSensor();  // keys alone first
    for (const char* id : {"okayButton", "homeButton", "menuButton", "backButton", "upButton", "leftButton",
                           "downButton", "rightButton"})
        ASSERT_TRUE(user.tap(byId(id))) << id;
    EXPECT_EQ(received(), (std::vector<std::string>{"key 23/0", "key 3/0", "key 82/0", "key 4/0", "key 19/0",
                                                    "key 21/0", "key 20/0", "key 22/0"}));

    pad->sensorManager()->startSensor();
    env.advance(0.2);
    EXPECT_GE(sensorPackets(), 8u);  // 50 a second
    platform::NotificationCenter::defaultCenter().post(ApplicationObserverDidPresentHomeWiFiNotification);
    received();
    env.advance(0.2);
    EXPECT_EQ(sensorPackets(), 0u);
    platform::NotificationCenter::defaultCenter().post(ApplicationObserverDidDismissHomeWiFiNotification);
    env.advance(0.2);
    EXPECT_GE(sensorPackets(), 8u);

    // Leaving: the feed stops before the screen goes, the idle timer comes back
    // after.
    window->setRootViewController(ViewController::make());
    EXPECT_EQ(pad->sensorManager()->state(), SensorManager::StateStopped);
    user.step(0.5);
    EXPECT_FALSE(Application::shared()->isIdleTimerDisabled());
    received();
    env.advance(0.2);
    EXPECT_EQ(sensorPackets(), 0u);
}

TEST_F(Pads, DumbPadTextsEventsAndASilentShakeWithoutObserver) {
    fenwix::AnalyticsInterface::clearRecordedUserActions();
    auto pad = DumbPadViewController::newInstance();
    ASSERT_TRUE(pad);
    window->setRootViewController(pad);
    user.step(0.1);
    EXPECT_EQ(pad->firstLineTips.lock()->text(), "此时不能控制游戏");
    EXPECT_EQ(pad->secondLineTips.lock()->text(), "请等待主控设备开启多人游戏");
    window->setRootViewController(ViewController::make());
    user.step(0.1);
    window->setRootViewController(pad);
    user.step(0.1);
    const auto events = fenwix::AnalyticsInterface::recordedUserActions();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) {
        EXPECT_EQ(e.name, "enter_trackpad");
        EXPECT_TRUE(e.isSucceed);
        EXPECT_EQ(e.elapse, 0);
        EXPECT_FALSE(e.params.has_value());
    }
    // No remote-control root screen, so no observer: a shake sends and posts
    // nothing.
    int shakes = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        ShakeNotification, nullptr, nullptr, [&](const platform::Notification&) { ++shakes; });
    source->setAcceleration({0, -2.5, 0});
    env.advance(0.3);
    source->setAcceleration({0, -1, 0});
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(shakes, 0);
    EXPECT_TRUE(received().empty());
}

// A stop asked on the main thread while a start from another thread waits for
// the main thread: the stop wins, and the feed does not go on sampling after
// the box unlinks.
TEST_F(Pads, AStopWhileAStartWaitsForTheMainThreadWins) {
    auto feed = SensorManager::create([this] { return channel; });
    std::atomic<bool> started{false};
    std::thread starter([&] {
        feed->startSensor();
        started = true;
    });
    // The start's hop is queued on the main queue.
    const auto waitEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (platform::DispatchQueue::main()->pendingCount() == 0 && std::chrono::steady_clock::now() < waitEnd)
        std::this_thread::yield();
    ASSERT_GT(platform::DispatchQueue::main()->pendingCount(), 0u);
    feed->stopSensor();
    ASSERT_TRUE(env.runUntil([&] { return started.load(); }));
    starter.join();
    EXPECT_EQ(feed->state(), SensorManager::StateStopped);
    EXPECT_FALSE(feed->motionManager()->isAccelerometerActive());
    received();
    env.advance(0.2);
    EXPECT_EQ(sensorPackets(), 0u);
}

}  // namespace
}  // namespace quendle

namespace quendle {
namespace {

struct ShakeCount : ShakeManagerDelegate {
    int shakes = 0;
    void shakeManagerDidFinishShaking(ShakeManager&) override { ++shakes; }
};

TEST_F(Pads, TheOlderShakeDetectorsRule) {
    const std::pair<platform::Acceleration, bool> cases[] = {
        {{0, 0, -1}, false},      {{0, 2.6, 0}, true},  // whole acceleration above 2.5
        {{1.2, 1.2, 0.5}, true},                        // in-plane 1.70 with z below 0.6
        {{1.2, 1.2, 0.6}, false},                       // z at 0.6: only the whole sum counts (1.80)
        {{0, 1.6, 0}, false},                           // exactly 1.6 in the plane
    };
    for (const auto& [a, shake] : cases)
        EXPECT_EQ(ShakeManager::isShake(a), shake) << a.x << " " << a.y << " " << a.z;
    EXPECT_DOUBLE_EQ(accelerationSumAbsoluteValue({3, 4, 12}), 13);
    EXPECT_DOUBLE_EQ(accelerationSumAbsoluteValueExceptZAxis({3, 4, 12}), 5);

    auto counter = std::make_shared<ShakeCount>();
    auto detector = ShakeManager::create();
    detector->setDelegate(counter);
    source->setAcceleration({0, 3, 0});
    env.advance(0.35);
    EXPECT_GE(counter->shakes, 3);  // one a sample, ten samples a second
    const int shaken = counter->shakes;
    source->setAcceleration({0, -1, 0});
    env.advance(0.3);
    EXPECT_EQ(counter->shakes, shaken);
}

}  // namespace
}  // namespace quendle
