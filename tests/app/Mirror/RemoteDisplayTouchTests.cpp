// The mirror touch layer: which multi-touch packets fingers produce, slots and generations, the sixth
// finger, the shared thread's point-status and keep-awake timers on the virtual clock, and removal
// with fingers down.
#include <gtest/gtest.h>

#include "app/Views/Remote/RemoteDisplay/RemoteDisplayInteractionView.h"
#include "platform/ui/Application.h"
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
    // Positions are the finger's place on the layer, spread over the sides the packet scales by
    // (the screen's longer and shorter: 667 and 375 points).
    const Size size = layer->bounds().size;
    EXPECT_FLOAT_EQ(sent[1].touches[0].x(), at(1).x / size.width * 667);
    EXPECT_FLOAT_EQ(sent[1].touches[0].y(), at(1).y / size.height * 375);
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
    // The fingers' later moves reach the box no more.
    user.touchMove(1, at(2));
    user.touchUp(1);
    user.touchUp(2);
    EXPECT_TRUE(sender->touches().empty());
    window->addSubview(layer);  // put back for the tear-down
    ASSERT_TRUE(env.runUntil([&] { return layer->timersRunning(); }));
}

// The page goes (its view leaves the window, the layer still in it) or the interface turns while
// fingers are on the layer: the box gets each finger's release where it last had it, and nothing
// more of those fingers, wherever they go afterwards.
TEST_F(TouchLayer, FingersHeldWhenThePageGoesOrTurnsEndWhereTheBoxLastHadThem) {
    auto page = View::make(window->bounds());
    layer->removeFromSuperview();
    page->addSubview(layer);
    struct Case {
        const char* what;
        std::function<void()> leave, back;
    } const cases[] = {
        {"the page goes", [&] { page->removeFromSuperview(); }, [&] { window->addSubview(page); }},
        {"the interface turns", [] { Application::shared()->rotateInterface(3, false, true); },
         [] { Application::shared()->rotateInterface(1, false, true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window->addSubview(page);
        user.touchDown(1, at(0));
        user.touchDown(2, at(1));
        user.touchMove(2, at(2));
        const auto before = sender->touches();
        ASSERT_EQ(before.size(), 3u);
        const QuendleTouchValues first = before[2].touches.at(0), second = before[2].touches.at(1);
        sender->clear();
        active.clear();

        c.leave();
        const auto released = sender->touches();
        ASSERT_EQ(released.size(), 2u);
        EXPECT_EQ(released[0].type, PointUp);
        EXPECT_EQ(released[0].slots(), (std::vector<int>{0, 1}));
        EXPECT_EQ(released[0].current(), 0);
        EXPECT_EQ(released[1].type, Up);
        EXPECT_EQ(released[1].slots(), std::vector<int>{1});
        for (const auto& p : released)
            for (const auto& t : p.touches) {
                const auto& last = t.pid() == 0 ? first : second;
                EXPECT_FLOAT_EQ(t.x(), last.x());
                EXPECT_FLOAT_EQ(t.y(), last.y());
            }
        EXPECT_EQ(layer->pointStatus(), 0);
        EXPECT_EQ(active.values().back(), 0);

        sender->clear();
        user.touchMove(1, at(3));
        user.touchMove(2, at(0));
        user.touchUp(1);
        user.touchUp(2);
        EXPECT_TRUE(sender->touches().empty());
        EXPECT_EQ(layer->exceptionCount(), 0u);
        c.back();
        page->removeFromSuperview();
    }
    // A finger that lands afterwards is a new touch again.
    window->addSubview(page);
    user.touchDown(5, at(1));
    user.touchUp(5);
    const auto later = sender->touches();
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].type, Down);
    layer->removeFromSuperview();
    window->addSubview(layer);
    page->removeFromSuperview();
}

// The box's grid point (19200 x 10800) a touch reaches, as the packet scales it on the default
// screen.
std::pair<int, int> gridPoint(const QuendleTouchValues& touch) {
    PVRCMsgMultiTouch message;
    message.setTouchType(PVRCTouchTypeMove);
    message.setTouchArray({touch});
    const auto bytes = message.toData(RemotePacketEnvironment{0, 375, 667});
    return {bytes[16] << 8 | bytes[17], bytes[18] << 8 | bytes[19]};
}

// A picture of the box drawn aspect-fit under the layer: fingers reach the box at their point of
// the picture, a finger that moves off it stays on its edge, and one that lands on a bar beside it
// reaches nothing for its whole life.
TEST_F(TouchLayer, FingersReachTheBoxAtTheirPointOfThePictureAndBarsReachNothing) {
    struct Case {
        Size shape;
        Rect picture;  // where it lies in the 375 x 667 layer
    } const cases[] = {
        {{1280, 720}, {0, 228.03125, 375, 210.9375}},
        {{640, 480}, {0, 192.875, 375, 281.25}},
        {{160, 96}, {0, 221, 375, 225}},
        {{96, 480}, {120.8, 0, 133.4, 667}},  // narrower than the layer: bars left and right
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::graphics::toString(c.shape));
        layer->setPictureShapeProvider([shape = c.shape] { return std::optional<Size>(shape); });
        const Rect r = layer->pictureRect();
        EXPECT_NEAR(r.minX(), c.picture.minX(), 0.01);
        EXPECT_NEAR(r.minY(), c.picture.minY(), 0.01);
        EXPECT_NEAR(r.width(), c.picture.width(), 0.01);
        EXPECT_NEAR(r.height(), c.picture.height(), 0.01);
        // Centre and the two far corners (just inside the layer, whose far edges take no touch).
        const Point points[] = {r.center(), {r.minX(), r.minY()}, {r.maxX() - 0.01, r.maxY() - 0.01}};
        const std::pair<int, int> grid[] = {{9600, 5400}, {0, 0}, {19200, 10800}};
        for (int i = 0; i < 3; ++i) {
            sender->clear();
            user.touchDown(1, points[i]);
            user.touchUp(1);
            const auto sent = sender->touches();
            ASSERT_EQ(sent.size(), 2u) << i;
            const auto [x, y] = gridPoint(sent[0].touches.at(0));
            EXPECT_NEAR(x, grid[i].first, 2) << i;  // the corners are taken 0.01 point inside
            EXPECT_NEAR(y, grid[i].second, 2) << i;
        }
        // A finger on the bar beside the picture: nothing, also when it moves onto the picture.
        const Point bar = r.minY() > 1 ? Point{r.midX(), r.minY() / 2} : Point{r.minX() / 2, r.midY()};
        sender->clear();
        user.touchDown(2, bar);
        user.touchMove(2, r.center());
        user.touchUp(2);
        EXPECT_TRUE(sender->touches().empty());
        EXPECT_EQ(layer->pointStatus(), 0);
        // A finger that leaves the picture for the bar stays on the picture's edge; one that lands
        // half a point beside the picture is on its edge too.
        user.touchDown(3, r.center());
        user.touchMove(3, bar);
        user.touchUp(3);
        user.touchDown(4, r.minY() > 1 ? Point{r.midX(), r.minY() - 0.5} : Point{r.minX() - 0.5, r.midY()});
        user.touchUp(4);
        const auto sent = sender->touches();
        ASSERT_EQ(sent.size(), 5u);
        for (size_t i : {1, 3}) {
            const auto [x, y] = gridPoint(sent[i].touches.at(0));
            EXPECT_EQ(r.minY() > 1 ? y : x, 0) << i;
        }
    }
    // No picture known yet: the whole layer is the box's screen.
    layer->setPictureShapeProvider([] { return std::optional<Size>(); });
    sender->clear();
    user.touchDown(1, {1, 1});
    user.touchUp(1);
    ASSERT_FALSE(sender->touches().empty());
    EXPECT_NEAR(gridPoint(sender->touches()[0].touches.at(0)).first, 1.0 / 375 * 19200, 1);
    layer->setPictureShapeProvider(nullptr);
}

}  // namespace
}  // namespace quendle
