// Zooming in a scroll view: the scale's limits and the content size, the visible centre kept by
// setZoomScale, zoomToRect, two-finger pinches (ratio, the point between the fingers, delegate
// order), the bounce back past a limit on the clock, no pinch without a range, and dragging over the
// zoomed content.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/ui/controls/ScrollView.h"
#include "platform/ui/testing/TouchDriver.h"
#include "platform/ui/testing/TreeDump.h"
#include "platform/ui/testing/UITestFixture.h"

namespace platform::ui {
namespace {

class ZoomLog : public ScrollViewDelegate {
public:
    std::shared_ptr<View> view;
    std::vector<std::string> log;  // consecutive didZoom calls are counted once
    int didZoomCalls = 0;

    std::shared_ptr<View> viewForZoomingInScrollView(ScrollView&) override { return view; }
    void scrollViewWillBeginZooming(ScrollView&, View* v) override {
        log.push_back(v == view.get() ? "willBegin" : "willBegin other view");
    }
    void scrollViewDidZoom(ScrollView&) override {
        ++didZoomCalls;
        if (log.empty() || log.back() != "didZoom") log.push_back("didZoom");
    }
    void scrollViewDidEndZooming(ScrollView&, View* v, double scale) override {
        char buf[64];
        std::snprintf(buf, sizeof buf, "didEnd %g%s", scale, v == view.get() ? "" : " other view");
        log.push_back(buf);
    }
};

// A 200 x 200 scroll view at (50, 100) of the screen over a 400 x 300 picture, zoom 0.5 to 4.
class ScrollViewZoomTest : public testing::UITestFixture {
protected:
    void SetUp() override {
        window = makeWindow();
        scroll = ScrollView::make({50, 100, 200, 200});
        zoom->view = View::make({0, 0, 400, 300});
        scroll->addSubview(zoom->view);
        scroll->setContentSize({400, 300});
        scroll->setDelegate(zoom);
        scroll->setMinimumZoomScale(0.5);
        scroll->setMaximumZoomScale(4);
        window->addSubview(scroll);
        user.flush();
    }
    // The point of the unscaled picture under a point of the screen.
    Point pictureAt(Point screen) const {
        Point inScroll = scroll->convertPointFrom(screen, nullptr);
        return {inScroll.x / scroll->zoomScale(), inScroll.y / scroll->zoomScale()};
    }
    void expectScale(double scale) {
        EXPECT_DOUBLE_EQ(scroll->zoomScale(), scale);
        EXPECT_EQ(scroll->contentSize(), (Size{400 * scale, 300 * scale}));
        EXPECT_EQ(zoom->view->bounds(), (Rect{0, 0, 400, 300})) << "the zooming view keeps its bounds";
        Rect f = zoom->view->frame();
        EXPECT_NEAR(f.origin.x, 0, 1e-9);
        EXPECT_NEAR(f.origin.y, 0, 1e-9);
        EXPECT_NEAR(f.size.width, 400 * scale, 1e-9);
    }

    std::shared_ptr<Window> window;
    std::shared_ptr<ScrollView> scroll;
    std::shared_ptr<ZoomLog> zoom = std::make_shared<ZoomLog>();
    testing::TouchDriver fingers{env};
};

TEST_F(ScrollViewZoomTest, SetZoomScaleClampsSizesTheContentAndKeepsTheVisibleCentre) {
    scroll->setContentOffset({100, 50});  // the centre shows the picture's (200, 150)
    struct Case {
        double asked, scale;
        Point offset;  // the centre kept, clamped to the content's edges
    } cases[] = {
        {2, 2, {300, 200}},
        {10, 4, {700, 500}},
        {0.1, 0.5, {0, 0}},  // 200 x 150: nothing to scroll
        {1, 1, {100, 100}},  // the view's centre showed the picture's (200, 200) at 0.5
        {3, 3, {500, 500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        int calls = zoom->didZoomCalls;
        scroll->setZoomScale(c.asked);
        expectScale(c.scale);
        EXPECT_EQ(scroll->contentOffset(), c.offset);
        EXPECT_EQ(zoom->didZoomCalls, calls + 1);
    }
    EXPECT_NE(testing::dumpTree(*scroll).find("zoom=3"), std::string::npos) << testing::dumpTree(*scroll);

    // Narrower limits pull the scale inside them; without a zooming view nothing scales.
    scroll->setMaximumZoomScale(2);
    expectScale(2);
    zoom->view.reset();
    scroll->setZoomScale(1);
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 2);
    EXPECT_TRUE(zoom->log == std::vector<std::string>{"didZoom"}) << "no begin or end in code";
}

TEST_F(ScrollViewZoomTest, ZoomToRectFillsTheViewWithTheRectAnimatedOnTheClock) {
    // 100 x 50 of the picture in a 200 x 200 view: the scale that fits it whole is 2.
    scroll->zoomToRect({100, 100, 100, 50}, false);
    expectScale(2);
    EXPECT_EQ(scroll->contentOffset(), (Point{150 * 2 - 100, 125 * 2 - 100}));

    zoom->log.clear();
    scroll->zoomToRect({0, 0, 400, 300}, true);  // back to 0.5, the whole picture
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 2) << "an animation starts where it is";
    user.step(kScrollViewAnimationDuration / 2);
    EXPECT_GT(scroll->zoomScale(), 0.5);
    EXPECT_LT(scroll->zoomScale(), 2);
    EXPECT_LE(scroll->contentOffset().x, scroll->maximumContentOffset().x) << "never past the edge";
    user.step(kScrollViewAnimationDuration / 2 + 0.05);
    expectScale(0.5);
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
    EXPECT_TRUE((zoom->log == std::vector<std::string>{"didZoom", "didEnd 0.5"}));
    EXPECT_TRUE(leftovers().empty());

    // A rect with no size asks for the closest look there is.
    scroll->zoomToRect({200, 150, 0, 0}, false);
    expectScale(4);
    EXPECT_EQ(scroll->contentOffset(), (Point{700, 500}));
}

TEST_F(ScrollViewZoomTest, APinchFollowsTheFingersRatioAndKeepsThePointBetweenThem) {
    Point centre{150, 200};  // the scroll view's middle: the picture's (100, 100)
    fingers.pinch(centre, 50, 100, 0.2);
    expectScale(2);
    EXPECT_EQ(scroll->contentOffset(), (Point{100, 100}));
    EXPECT_FALSE(scroll->isZooming());
    EXPECT_TRUE((zoom->log == std::vector<std::string>{"willBegin", "didZoom", "didEnd 2"}));

    // Fingers that spread to twice their distance and move together: the scale follows the ratio
    // and the picture's point between them moves with them.
    zoom->log.clear();
    Point start = pictureAt({120, 150});  // the middle of fingers at (100, 150) and (140, 150)
    fingers.frame({{1, TouchPhase::Began, {100, 150}}, {2, TouchPhase::Began, {140, 150}}});
    EXPECT_TRUE(scroll->isZooming());
    fingers.hold(1.0 / 60);
    fingers.frame({{1, TouchPhase::Moved, {80, 160}}, {2, TouchPhase::Moved, {160, 160}}});
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 4);
    Point under = pictureAt({120, 160});
    EXPECT_NEAR(under.x, start.x, 1e-9);
    EXPECT_NEAR(under.y, start.y, 1e-9);
    // One finger still, the other coming back: the scale goes down with the distance.
    fingers.frame({{2, TouchPhase::Moved, {100, 160}}});
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 1);
    under = pictureAt({90, 160});
    EXPECT_NEAR(under.x, start.x, 1e-9);
    EXPECT_NEAR(under.y, start.y, 1e-9);
    // Lifted with the picture pulled past its edge: it settles back inside on the clock.
    fingers.frame({{1, TouchPhase::Ended, {80, 160}}, {2, TouchPhase::Ended, {100, 160}}});
    EXPECT_FALSE(scroll->isZoomBouncing()) << "the scale is within its limits";
    user.step(kScrollViewAnimationDuration + 0.05);
    EXPECT_EQ(zoom->log.front(), "willBegin");
    EXPECT_EQ(zoom->log.back(), "didEnd 1");
    EXPECT_EQ(std::count(zoom->log.begin(), zoom->log.end(), "didEnd 1"), 1);
    Point o = scroll->contentOffset(), hi = scroll->maximumContentOffset();
    EXPECT_TRUE(o.x >= 0 && o.y >= 0 && o.x <= hi.x && o.y <= hi.y) << o.x << " " << o.y;
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ScrollViewZoomTest, PastTheMaximumAPinchIsDampedThenBouncesBackOnLift) {
    scroll->setMaximumZoomScale(2);
    fingers.pinch({150, 200}, 50, 200, 0.2, 0, /*lift=*/false);
    EXPECT_NEAR(scroll->zoomScale(), 2 * std::sqrt(2.0), 1e-9) << "4 asked, 2 allowed: the root of the overshoot";
    EXPECT_TRUE(scroll->isZooming());
    fingers.frame({{1, TouchPhase::Ended, {50, 200}}, {2, TouchPhase::Ended, {250, 200}}});
    EXPECT_FALSE(scroll->isZooming());
    EXPECT_TRUE(scroll->isZoomBouncing());
    EXPECT_EQ(zoom->log.back(), "didZoom") << "the end waits for the bounce";
    user.step(kScrollViewAnimationDuration / 2);
    EXPECT_GT(scroll->zoomScale(), 2);
    user.step(kScrollViewAnimationDuration / 2 + 0.05);
    EXPECT_FALSE(scroll->isZoomBouncing());
    expectScale(2);
    EXPECT_EQ(scroll->contentOffset(), (Point{100, 100})) << "around the point between the fingers";
    EXPECT_EQ(zoom->log.back(), "didEnd 2");
    EXPECT_EQ(std::count(zoom->log.begin(), zoom->log.end(), "didEnd 2"), 1);
    EXPECT_TRUE(leftovers().empty());

    // Without bouncesZoom the scale stops at the limit.
    scroll->setBouncesZoom(false);
    zoom->log.clear();
    fingers.pinch({150, 200}, 50, 10, 0.2);
    expectScale(0.5);
    EXPECT_FALSE(scroll->isZoomBouncing());
    user.step(kScrollViewAnimationDuration + 0.05);
    expectScale(0.5);
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
    EXPECT_EQ(zoom->log.back(), "didEnd 0.5");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ScrollViewZoomTest, AFingerLeftAfterAPinchIdlesUntilAnotherJoinsIt) {
    fingers.pinch({150, 200}, 50, 100, 0.2, 0, /*lift=*/false);  // fingers at (100, 200), (200, 200)
    fingers.release(2);
    ASSERT_DOUBLE_EQ(scroll->zoomScale(), 2);
    Point offset = scroll->contentOffset();
    fingers.move(1, {60, 140});
    EXPECT_EQ(scroll->contentOffset(), offset) << "the finger left from the pinch does not drag";
    EXPECT_FALSE(scroll->isDragging());
    fingers.move(1, {100, 200});
    fingers.drag({{200, 200}, {240, 200}}, 0.2, /*lift=*/false, /*finger=*/3);
    EXPECT_TRUE(scroll->isZooming()) << "finger 1 and the new finger pinch";
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 2 * 140.0 / 100.0);
    fingers.release(1);
    fingers.release(3);
    user.step(kScrollViewAnimationDuration + 0.05);
    EXPECT_EQ(std::count(zoom->log.begin(), zoom->log.end(), "willBegin"), 2);
    EXPECT_EQ(zoom->log.back(), "didEnd 2.8");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ScrollViewZoomTest, FingersClosedOnAMinimumOfZeroLeaveAUsableScale) {
    scroll->setMinimumZoomScale(0);
    fingers.pinch({150, 200}, 50, 0, 0.2);
    user.step(kScrollViewAnimationDuration + 0.05);
    EXPECT_GT(scroll->zoomScale(), 0);
    EXPECT_TRUE(std::isfinite(scroll->contentOffset().x) && std::isfinite(scroll->contentOffset().y));
    scroll->setZoomScale(1);
    expectScale(1);
}

TEST_F(ScrollViewZoomTest, WithoutARangeTwoFingersDoNotZoom) {
    scroll->setMaximumZoomScale(0.5);  // minimum == maximum
    expectScale(0.5);
    zoom->log.clear();
    fingers.pinch({150, 200}, 50, 150, 0.2);
    user.flush();
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 0.5);
    EXPECT_TRUE(zoom->log.empty());
    EXPECT_FALSE(scroll->isZooming());
}

TEST_F(ScrollViewZoomTest, ADragAfterZoomingReachesTheNewMaximumOffset) {
    EXPECT_EQ(scroll->maximumContentOffset(), (Point{200, 100}));
    scroll->setZoomScale(2);
    EXPECT_EQ(scroll->maximumContentOffset(), (Point{600, 400}));
    scroll->setContentOffset({500, 300});
    user.touchDown(1, {240, 290});
    for (int i = 1; i <= 20; ++i) {
        user.step(1.0 / 60);
        user.touchMove(1, {240.0 - 10 * i, 290.0 - 10 * i});
    }
    user.touchUp(1);
    user.step(2);
    EXPECT_EQ(scroll->contentOffset(), (Point{600, 400}));
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 2);
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace platform::ui
