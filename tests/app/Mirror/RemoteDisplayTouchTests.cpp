// The mirror touch layer: which multi-touch packets fingers produce, slots and generations, the sixth
// finger, the shared thread's point-status and keep-awake timers on the virtual clock, and removal
// with fingers down.
#include <gtest/gtest.h>

#include "app/Views/Remote/RemoteDisplay/RemoteDisplayInteractionView.h"
#include "platform/ui/testing/UITestFixture.h"
#include "tests/app/Mirror/MirrorTestSupport.h"

namespace quendle {
namespace {

using namespace platform::ui;
using testing::NotificationValues;
using testing::RecordingSender;
using TS = platform::ui::testing::TouchStep;

constexpr int64_t Down = PVRCTouchTypeDown, Up = PVRCTouchTypeUp, Move = PVRCTouchTypeMove,
                  PointDown = PVRCTouchTypePointDown, PointUp = PVRCTouchTypePointUp;

class TouchLayer : public platform::ui::testing::UITestFixture {
protected:
    void SetUp() override {
        RemoteDisplayPacketSender::setCurrent(sender);
        window = makeWindow();
        layer = RemoteDisplayInteractionView::make(window->bounds());
        window->addSubview(layer);
        // The timers start on the shared thread.
        ASSERT_TRUE(env.runUntil([&] { return layer->timersRunning(); }));
        sender->setPreviousSendTime(1e9);  // keep-awake quiet unless a test wants it
    }
    void TearDown() override {
        layer->removeFromSuperview();
        RemoteDisplayPacketSender::setCurrent(nullptr);
        UITestFixture::TearDown();
    }
    static Point at(int i) { return {40.0 + 50 * i, 100.0 + 40 * i}; }

    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
    std::shared_ptr<Window> window;
    std::shared_ptr<RemoteDisplayInteractionView> layer;
    NotificationValues active{RemoteDisplayInteractionViewActiveNotification, InteractionActiveKey};
};

TEST_F(TouchLayer, OneFingerGoesDownMovesAndUpWithTheMaskNotified) {
    user.touchDown(1, at(0));
    user.touchMove(1, at(1));
    user.touchUp(1);
    const auto sent = sender->touches();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].type, Down);
    EXPECT_EQ(sent[1].type, Move);
    EXPECT_EQ(sent[2].type, Up);
    for (const auto& p : sent) {
        EXPECT_EQ(p.slots(), std::vector<int>{0});
        EXPECT_EQ(p.current(), 0);
        EXPECT_EQ(p.touches[0].pidStatus(), 1);
    }
    // Positions are the finger's in the layer, in points.
    EXPECT_FLOAT_EQ(sent[1].touches[0].x(), at(1).x);
    EXPECT_FLOAT_EQ(sent[1].touches[0].y(), at(1).y);
    EXPECT_EQ(active.values(), (std::vector<int64_t>{1, 0}));
    EXPECT_EQ(layer->pointStatus(), 0);
}

TEST_F(TouchLayer, FingersLandingTogetherGoAsDownThenPointDownListingBoth) {
    user.play({TS{0, 1, TouchPhase::Began, at(0)}, TS{0, 2, TouchPhase::Began, at(1)}});
    const auto sent = sender->touches();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, Down);
    EXPECT_EQ(sent[0].touches.size(), 1u);
    EXPECT_EQ(sent[1].type, PointDown);
    EXPECT_EQ(sent[1].slots(), (std::vector<int>{0, 1}));
    EXPECT_EQ(sent[1].current(), 1);
    EXPECT_EQ(layer->pointStatus(), 0b11);
    // The mask changed twice (1, then 3): both announced as active.
    EXPECT_EQ(active.values(), (std::vector<int64_t>{1, 1}));
    user.play({TS{0.1, 1, TouchPhase::Ended, {}}, TS{0.1, 2, TouchPhase::Ended, {}}});
    const auto after = sender->touches();
    ASSERT_EQ(after.size(), 4u);
    // Lifting both at once: PointUp for one while the other is listed, then Up for the last.
    EXPECT_EQ(after[2].type, PointUp);
    EXPECT_EQ(after[2].touches.size(), 2u);
    EXPECT_EQ(after[3].type, Up);
    EXPECT_EQ(after[3].touches.size(), 1u);
    EXPECT_EQ(layer->pointStatus(), 0);
}

TEST_F(TouchLayer, LiftingTheMiddleOfThreeFreesItsSlotForTheNextFingerWithTheNextGeneration) {
    user.touchDown(1, at(0));
    user.touchDown(2, at(1));
    user.touchDown(3, at(2));
    sender->clear();
    user.touchUp(2);
    auto sent = sender->touches();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, PointUp);
    EXPECT_EQ(sent[0].slots(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(sent[0].current(), 1);
    EXPECT_EQ(layer->pointStatus(), 0b101);

    user.touchDown(4, at(3));
    sent = sender->touches();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].type, PointDown);
    EXPECT_EQ(sent[1].current(), 1);
    for (const auto& t : sent[1].touches)
        if (t.isCurrentPoint()) { EXPECT_EQ(t.pidStatus(), 2); }
    for (int id : {1, 3, 4}) user.touchUp(id);
    EXPECT_EQ(sender->touches().back().type, Up);
}

TEST_F(TouchLayer, SlotGenerationsRunOneToSevenThenZero) {
    std::vector<int> generations;
    for (int i = 0; i < 9; ++i) {
        user.touchDown(10 + i, at(0));
        generations.push_back(sender->touches().back().touches[0].pidStatus());
        user.touchUp(10 + i);
    }
    EXPECT_EQ(generations, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 0, 1}));
}

TEST_F(TouchLayer, TheSixthFingerIsSilentForItsWholeLife) {
    for (int i = 1; i <= 5; ++i) user.touchDown(i, at(i - 1));
    sender->clear();
    user.touchDown(6, at(5));
    user.touchMove(6, at(4));
    EXPECT_EQ(layer->exceptionCount(), 1u);
    for (const auto& p : sender->touches()) {
        EXPECT_EQ(p.touches.size(), 5u);  // moves of the others list five, never the sixth
        EXPECT_NE(p.type, PointDown);
    }
    user.touchUp(6);
    EXPECT_EQ(layer->exceptionCount(), 0u);
    EXPECT_EQ(layer->pointStatus(), 0b11111);
    // A freed slot goes to the next finger.
    user.touchUp(3);
    sender->clear();
    user.touchDown(7, at(2));
    const auto sent = sender->touches();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, PointDown);
    EXPECT_EQ(sent[0].current(), 2);
    for (int id : {1, 2, 4, 5, 7}) user.touchUp(id);
}

TEST_F(TouchLayer, PointStatusGoesEveryFifthOfASecondOnlyWhileAFingerIsHeld) {
    env.advance(1.0);
    EXPECT_TRUE(sender->statuses().empty());
    user.touchDown(1, at(0));
    user.touchDown(2, at(1));
    env.advance(1.0);
    ASSERT_TRUE(env.runUntil([&] { return sender->statuses().size() >= 5; }));
    EXPECT_LE(sender->statuses().size(), 6u);
    for (int32_t mask : sender->statuses()) EXPECT_EQ(mask, 0b11);
    user.touchUp(1);
    user.touchUp(2);
    env.runPending();
    const size_t held = sender->statuses().size();
    env.advance(1.0);
    env.runPending();
    EXPECT_EQ(sender->statuses().size(), held);
}

TEST_F(TouchLayer, KeepAwakeGoesOnlyAfterFiveMillisecondsOfSilence) {
    // The channel sends all the time: nothing extra.
    sender->setPreviousSendTime(1e9);
    env.advance(0.5);
    EXPECT_EQ(sender->keepAwake(), 0);
    // Idle channel whose every packet counts as traffic: one beat per 10 ms tick.
    sender->setStampSends(true);
    sender->setPreviousSendTime(platform::Clock::uptime() - 1);
    env.advance(1.0);
    ASSERT_TRUE(env.runUntil([&] { return sender->keepAwake() >= 95; }));
    EXPECT_LE(sender->keepAwake(), 101);
}

TEST_F(TouchLayer, RemovingTheLayerWithFingersDownSendsNoUpAndClearsTheMask) {
    user.touchDown(1, at(0));
    user.touchDown(2, at(1));
    active.clear();
    sender->clear();
    layer->removeFromSuperview();
    EXPECT_TRUE(sender->touches().empty());
    EXPECT_EQ(layer->pointStatus(), 0);
    EXPECT_EQ(layer->recordedCount(), 0u);
    EXPECT_EQ(active.values(), std::vector<int64_t>{0});
    EXPECT_FALSE(layer->timersRunning());
    user.touchUp(1);
    user.touchUp(2);
    window->addSubview(layer);  // put back for the tear-down
    ASSERT_TRUE(env.runUntil([&] { return layer->timersRunning(); }));
}

}  // namespace
}  // namespace quendle
