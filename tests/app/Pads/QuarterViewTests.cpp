// The quarter-direction touch base, the rocker and the ABXY pad under scripted
// touches.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/Controllers/Remote/RemoteScenes.h"
#include "app/Views/Remote/JoystickPad/FourLeafCloverView.h"
#include "app/Views/Remote/JoystickPad/RockerView.h"
#include "app/Views/Remote/JoystickPad/UITouch+Quendle.h"
#include "platform/text/Format.h"
#include "platform/ui/testing/UITestFixture.h"

namespace quendle {
namespace {

using platform::ui::Point;

// "key 19/0", "loc 128,51.2/1".
struct Recorder : BasseQuarterViewDelegate {
    std::vector<std::string> events;
    void quarterView(BasseQuarterView&, int64_t direction, int64_t action) override {
        events.push_back(platform::stringWithFormat("key %ld/%ld", direction, action));
    }
    void quarterView(BasseQuarterView&, Point p, int16_t type) override {
        events.push_back(platform::stringWithFormat("loc %g,%g/%d", p.x, p.y, type));
    }
    std::vector<std::string> take() { return std::exchange(events, {}); }
};

class QuarterViews : public platform::ui::testing::UITestFixture {
protected:
    void SetUp() override {
        registerRemoteScenes();
        window = makeWindow();
    }
    template <class V>
    std::shared_ptr<V> place(std::shared_ptr<V> v) {
        window->addSubview(v);
        v->setDelegate(recorder);
        user.flush();
        return v;
    }
    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(QuarterViews, SectorTableWithSinglePrecisionDiagonalsAndTheDeadZone) {
    auto v = BasseQuarterView::make({{0, 0}, {100, 100}});
    struct Case {
        Point p;
        int64_t direction;
    };
    const Case cases[] = {
        {{50, 0}, 19},  {{100, 50}, 22}, {{50, 100}, 20},
        {{0, 50}, 21},  {{80, 20}, 19},  // up-right diagonal: up
        {{80, 80}, 20},                  // down-right: down
        {{20, 20}, 21},                  // up-left: left
        {{20, 80}, 21},                  // down-left: left
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::stringWithFormat("(%g, %g)", c.p.x, c.p.y));
        EXPECT_EQ(v->directionWithLocation(c.p), c.direction);
    }
    EXPECT_EQ(BasseQuarterView::directionForAngle(std::nan("")), 21);
    EXPECT_TRUE(v->isInTheCenter({50 + 11.99, 50}));
    EXPECT_FALSE(v->isInTheCenter({50 + 12, 50}));  // exactly 12 points: outside
    EXPECT_FALSE(v->isInTheCenter({50, 50 - 12}));
}

TEST_F(QuarterViews, SlidingBetweenSectorsAndIntoTheCentre) {
    auto v = place(BasseQuarterView::make({{0, 0}, {200, 200}}));
    v->setStrategy(3);
    ASSERT_TRUE(user.touchDown(1, {100, 40}));  // up
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"key 19/0", "loc 100,40/1"}));
    // Right: the location first (the old type once, as the sector changed, then
    // the new one), then the release and the press.
    ASSERT_TRUE(user.touchMove(1, {170, 100}));
    EXPECT_EQ(recorder->take(),
              (std::vector<std::string>{"loc 170,100/1", "loc 170,100/0", "key 19/1", "key 22/0"}));
    ASSERT_TRUE(user.touchMove(1, {171, 100}));  // within 2.0: type and reference kept, still reported
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"loc 171,100/0"}));
    ASSERT_TRUE(user.touchMove(1, {105, 100}));  // into the centre: released
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"loc 128,128/2", "key 22/1"}));
    ASSERT_TRUE(user.touchMove(1, {100, 104}));  // still in the centre: no key
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"loc 128,128/2"}));
    ASSERT_TRUE(user.touchUp(1));  // lifting from the centre: no further key
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"loc 128,128/2"}));
    user.flush();
    EXPECT_EQ(touchValuesCount(), 0u);  // the touch's values went with it
}

TEST_F(QuarterViews, StrategiesChooseTheOutputs) {
    const std::pair<int64_t, std::vector<std::string>> cases[] = {
        {1, {"key 22/0", "key 22/1"}},
        {2, {"loc 170,100/0", "loc 128,128/2"}},
        {3, {"key 22/0", "loc 170,100/0", "loc 128,128/2", "key 22/1"}},
    };
    for (const auto& [strategy, expected] : cases) {
        SCOPED_TRACE(strategy);
        auto v = place(BasseQuarterView::make({{0, 0}, {200, 200}}));
        v->setStrategy(strategy);
        ASSERT_TRUE(user.touchDown(1, {170, 100}));
        ASSERT_TRUE(user.touchUp(1));
        // The lift reports its location before the release.
        EXPECT_EQ(recorder->take(), expected);
        v->removeFromSuperview();
    }
    auto v = place(BasseQuarterView::make({{0, 0}, {200, 200}}));
    v->setStrategy(3);
    ASSERT_TRUE(user.touchDown(1, {105, 98}));  // down in the centre: nothing at all
    EXPECT_TRUE(recorder->take().empty());
    ASSERT_TRUE(user.touchMove(1, {100, 30}));  // first move out: a press
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"loc 100,30/1", "key 19/0"}));
    ASSERT_TRUE(user.touchUp(1));
}

TEST_F(QuarterViews, RockerCoordinatesClampAndDrawing) {
    auto rocker = place(RockerView::make({{0, 0}, {200, 200}}));
    const Point far = rocker->convertPointToRockerCoordinatorWitghPoint({300, 100});
    EXPECT_DOUBLE_EQ(far.x, 256);
    EXPECT_DOUBLE_EQ(far.y, 128);
    const Point rim =
        rocker->convertPointInToBackgroundCircleWithPoint({100 + 60, 100 + 80});  // distance 100
    EXPECT_DOUBLE_EQ(rim.x, 160);
    EXPECT_DOUBLE_EQ(rim.y, 180);

    ASSERT_TRUE(user.touchDown(1, {100, 40}));
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"key 19/0", "loc 128,51.2/1"}));
    EXPECT_TRUE(rocker->isArrowPressed(19));
    EXPECT_FALSE(rocker->isArrowPressed(22));
    EXPECT_EQ(rocker->ballOffset().y, -60);
    ASSERT_TRUE(user.touchMove(1, {100, 41}));  // 1.28 stick units: the previous type is kept
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"loc 128,52.48/1"}));
    ASSERT_TRUE(user.touchUp(1));
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"loc 128,128/2", "key 19/1"}));
    for (int64_t d : {19, 20, 21, 22}) EXPECT_FALSE(rocker->isArrowPressed(d));
    EXPECT_EQ(rocker->ballOffset().x, 0);
    EXPECT_EQ(rocker->ballOffset().y, 0);
    EXPECT_EQ(rocker->currentType(), 2);
}

TEST_F(QuarterViews, AStickWithoutWidthReportsTheCentre) {
    for (const platform::ui::Size size :
         {platform::ui::Size{0, 0}, platform::ui::Size{0, 100}, platform::ui::Size{100, 0}}) {
        auto rocker = RockerView::make({{0, 0}, size});
        for (const Point p : {Point{0, 0}, Point{5, 5}, Point{-3, 40}}) {
            const Point r = rocker->convertPointToRockerCoordinatorWitghPoint(p);
            EXPECT_EQ(r.x, 128);
            EXPECT_EQ(r.y, 128);
        }
    }
}

TEST_F(QuarterViews, RockerReportsTheOldTypeOnceWhenTheSectorChanges) {
    auto rocker = place(RockerView::make({{0, 0}, {200, 200}}));
    ASSERT_TRUE(user.touchDown(1, {100, 40}));   // up, type 1 at (128, 51.2)
    ASSERT_TRUE(user.touchMove(1, {170, 100}));  // right: the old type first, then the new one
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"key 19/0", "loc 128,51.2/1", "loc 217.6,128/1",
                                                          "loc 217.6,128/0", "key 19/1", "key 22/0"}));
    ASSERT_TRUE(user.touchUp(1));
}

TEST_F(QuarterViews, CloverPressesBySectorAndSwapsButtons) {
    auto clover = place(FourLeafCloverView::make({{0, 0}, {200, 200}}));
    // On the A button's lower-right edge, but in the right-hand sector: B.
    ASSERT_TRUE(user.touchDown(1, {150, 130}));
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"key 22/0"}));
    EXPECT_TRUE(clover->isButtonPressed(22));
    ASSERT_TRUE(user.touchMove(1, {100, 30}));  // slide up to Y
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"key 22/1", "key 19/0"}));
    EXPECT_FALSE(clover->isButtonPressed(22));
    EXPECT_TRUE(clover->isButtonPressed(19));
    ASSERT_TRUE(user.touchMove(1, {100, 95}));  // the centre: released, no location events ever
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"key 19/1"}));
    EXPECT_FALSE(clover->isButtonPressed(19));
    ASSERT_TRUE(user.touchUp(1));
    EXPECT_TRUE(recorder->take().empty());
}

}  // namespace
}  // namespace quendle
