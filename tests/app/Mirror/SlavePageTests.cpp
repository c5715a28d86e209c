// The touch-only page of a secondary player: a mark under every finger (the sixth too, though the
// touch layer leaves it out of its packets), marks following and leaving with their fingers, and the
// sensors off while the home Wi-Fi screen covers the page.
#include <gtest/gtest.h>

#include "app/Controllers/Remote/RemoteDisplay/SlaveRemoteDispalyViewController.h"
#include "app/Controllers/Remote/SensorPadViewController.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/storage/AppContainer.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/UITestFixture.h"
#include "tests/app/Mirror/MirrorTestSupport.h"

namespace quendle {
namespace {

using namespace platform::ui;

class SlavePage : public platform::ui::testing::UITestFixture {
protected:
    void SetUp() override {
        RemoteDisplayPacketSender::setCurrent(sender);
        window = makeWindow();
        if (!Application::shared()->isLaunched()) Application::shared()->launch(nullptr);
        page = SlaveRemoteDispalyViewController::newInstance();
        ASSERT_TRUE(page);
        window->setRootViewController(page);
        user.flush();
    }
    void TearDown() override {
        window->setRootViewController(nullptr);
        user.flush();
        RemoteDisplayPacketSender::setCurrent(nullptr);
        allowLeftovers();
        UITestFixture::TearDown();
    }
    static Point at(int i) { return {40.0 + 45 * i, 120.0 + 50 * i}; }

    platform::TemporaryAppContainer container;
    std::shared_ptr<testing::RecordingSender> sender = std::make_shared<testing::RecordingSender>();
    std::shared_ptr<Window> window;
    std::shared_ptr<SlaveRemoteDispalyViewController> page;
};

TEST_F(SlavePage, MarksFollowTheirFingersAndTheSixthIsMarkedButSilent) {
    user.touchDown(1, at(0));
    user.touchDown(2, at(1));
    EXPECT_EQ(page->markCount(), 2u);
    user.touchMove(1, {200, 400});
    std::shared_ptr<TrackpadAnnotationView> mark;
    for (const auto& v : page->view()->subviews())
        if (auto m = std::dynamic_pointer_cast<TrackpadAnnotationView>(v); m && m->center().x == 200) mark = m;
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->center().y, 400);
    user.touchUp(2);
    EXPECT_EQ(page->markCount(), 1u);
    EXPECT_TRUE(mark->superview());  // lifting the other finger left this one's mark
    user.touchCancel(1);
    EXPECT_EQ(page->markCount(), 0u);
    EXPECT_FALSE(mark->superview());

    for (int i = 1; i <= 6; ++i) user.touchDown(10 + i, at(i - 1));
    EXPECT_EQ(page->markCount(), 6u);
    for (const auto& p : sender->touches()) EXPECT_LE(p.touches.size(), 5u);
    EXPECT_EQ(page->touchInteractionView()->exceptionCount(), 1u);
    for (int i = 1; i <= 6; ++i) user.touchUp(10 + i);
    EXPECT_EQ(page->markCount(), 0u);
}

// The page goes (dismissed: it slides away) while a finger drags on it: the box hears the finger's
// release where it last had it as the page starts to go, and none of the moves made meanwhile, which
// the sliding page would place where the finger never was.
TEST_F(SlavePage, AFingerOnThePageAsItGoesEndsWhereTheBoxLastHadIt) {
    auto base = ViewController::make();
    window->setRootViewController(base);
    user.flush();
    base->presentViewController(page, false);
    user.flush();
    user.touchDown(1, at(1));
    user.touchMove(1, at(2));
    ASSERT_EQ(sender->touches().size(), 2u);
    const QuendleTouchValues last = sender->touches().back().touches.at(0);
    sender->clear();

    base->dismissViewController(true);
    user.touchMove(1, at(3));  // while the page slides away
    user.step(1.0);
    user.touchMove(1, at(0));
    user.touchUp(1);
    const auto sent = sender->touches();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, PVRCTouchTypeUp);
    ASSERT_EQ(sent[0].touches.size(), 1u);
    EXPECT_FLOAT_EQ(sent[0].touches[0].x(), last.x());
    EXPECT_FLOAT_EQ(sent[0].touches[0].y(), last.y());
    EXPECT_EQ(page->touchInteractionView()->pointStatus(), 0);
}

TEST_F(SlavePage, TheSensorsStopWhileTheHomeWiFiScreenIsShown) {
    EXPECT_EQ(page->sensorManager()->state(), SensorManager::StateRunning);
    platform::NotificationCenter::defaultCenter().post(ApplicationObserverDidPresentHomeWiFiNotification);
    user.flush();
    EXPECT_NE(page->sensorManager()->state(), SensorManager::StateRunning);
    platform::NotificationCenter::defaultCenter().post(ApplicationObserverDidDismissHomeWiFiNotification);
    user.flush();
    EXPECT_EQ(page->sensorManager()->state(), SensorManager::StateRunning);
}

}  // namespace
}  // namespace quendle
