// Hit testing by the platform's rules, and touch delivery through the window.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UITestFixture.h"

namespace platform::ui {
namespace {

using testing::UITestFixture;

class HitTest : public UITestFixture {
protected:
    // A shown window that is not registered with the application (hit-tested directly).
    static std::shared_ptr<Window> shownWindow() {
        auto w = Window::make({0, 0, 375, 667});
        w->setHidden(false);
        return w;
    }
};

// A view that refuses every touch, so what lies beneath it takes it.
class PassThroughView : public View {
public:
    using View::View;
    std::shared_ptr<View> hitTest(Point, const Event*) override { return nullptr; }
};

// A view that records the touch calls it gets.
class RecordingView : public View {
public:
    using View::View;
    std::vector<std::string> calls;
    void touchesBegan(const TouchSet& t, const Event&) override { calls.push_back("began " + std::to_string(t.size())); }
    void touchesMoved(const TouchSet& t, const Event&) override { calls.push_back("moved " + std::to_string(t.size())); }
    void touchesEnded(const TouchSet& t, const Event&) override { calls.push_back("ended " + std::to_string(t.size())); }
    void touchesCancelled(const TouchSet&, const Event&) override { calls.push_back("cancelled"); }
};

TEST_F(HitTest, PlatformRulesTable) {
    struct Case {
        const char* name;
        std::function<void(View& child)> setUp;
        Point point;   // in the window
        bool childHit; // else the parent answers
    };
    // Parent at (0,0,200,200); child at (50,50,100,100); grandchild sticking out at (80,80,60,60)
    // of the child (so it reaches 190 in window coordinates, beyond the child's bounds).
    const Case cases[] = {
        {"plain", [](View&) {}, {60, 60}, true},
        {"hidden", [](View& c) { c.setHidden(true); }, {60, 60}, false},
        {"alpha below 0.01", [](View& c) { c.setAlpha(0.009); }, {60, 60}, false},
        {"alpha exactly 0.01", [](View& c) { c.setAlpha(0.01); }, {60, 60}, true},
        {"interaction off", [](View& c) { c.setUserInteractionEnabled(false); }, {60, 60}, false},
        {"far edge is outside (half-open)", [](View&) {}, {150, 100}, false},
        {"scaled up by 1.5 about its centre", [](View& c) { c.setTransform(AffineTransform::scale(1.5, 1.5)); },
         {40, 40}, true},
        {"rotated 45 degrees: corner no longer covered",
         [](View& c) { c.setTransform(AffineTransform::rotation(M_PI / 4)); }, {52, 52}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = shownWindow();
        auto parent = View::make({0, 0, 200, 200});
        auto child = View::make({50, 50, 100, 100});
        window->addSubview(parent);
        parent->addSubview(child);
        c.setUp(*child);
        auto hit = window->hitTest(c.point, nullptr);
        EXPECT_EQ(hit, c.childHit ? child : parent);
    }
}

TEST_F(HitTest, SubviewOutsideItsParentTakesNoTouchesThere) {
    auto window = shownWindow();
    auto parent = View::make({0, 0, 100, 100});
    auto outside = View::make({80, 80, 60, 60});  // sticks out of the parent by 40 points
    window->addSubview(parent);
    parent->addSubview(outside);
    EXPECT_EQ(window->hitTest({90, 90}, nullptr), outside);
    EXPECT_EQ(window->hitTest({120, 120}, nullptr), window) << "beyond the parent's bounds";
}

TEST_F(HitTest, FrontMostSiblingFirstAndOverridesPassBeneath) {
    auto window = shownWindow();
    auto back = View::make({0, 0, 100, 100});
    auto front = View::make({0, 0, 100, 100});
    window->addSubview(back);
    window->addSubview(front);
    EXPECT_EQ(window->hitTest({10, 10}, nullptr), front);
    window->bringSubviewToFront(back);
    EXPECT_EQ(window->hitTest({10, 10}, nullptr), back);
    auto glass = View::create<PassThroughView>(Rect{0, 0, 100, 100});
    window->addSubview(glass);
    EXPECT_EQ(window->hitTest({10, 10}, nullptr), back) << "an override answering none passes the touch on";
}

TEST_F(HitTest, WindowsByLevelThenByOrder) {
    auto normal = makeWindow();
    auto alert = Window::make();
    alert->setWindowLevel(kWindowLevelAlert);
    auto later = makeWindow();  // same level as `normal`, shown after it: in front of it
    alert->setHidden(false);  // showing a window is enough to take touches
    std::shared_ptr<Window> which;
    Application::shared()->hitTest({10, 10}, nullptr, &which);
    EXPECT_EQ(which, alert);
    alert->setHidden(true);
    Application::shared()->hitTest({10, 10}, nullptr, &which);
    EXPECT_EQ(which, later);
    later->setUserInteractionEnabled(false);
    Application::shared()->hitTest({10, 10}, nullptr, &which);
    EXPECT_EQ(which, normal);
    later->setUserInteractionEnabled(true);
    normal->setHidden(true);
    normal->setHidden(false);  // shown again: in front of its level
    Application::shared()->hitTest({10, 10}, nullptr, &which);
    EXPECT_EQ(which, normal);
}

TEST_F(HitTest, TouchKeepsItsViewAndUnhandledTouchesClimbTheChain) {
    auto window = makeWindow();
    auto parent = View::create<RecordingView>(Rect{0, 0, 200, 200});
    auto child = View::make({0, 0, 50, 50});  // plain view: passes touches to its superview
    window->addSubview(parent);
    parent->addSubview(child);
    user.touchDown(1, {10, 10});
    user.touchMove(1, {300, 400});  // far outside: still delivered to the view it began in
    user.touchDown(2, {100, 100});  // a second finger on the parent itself
    user.touchUp(1);
    user.touchCancel(2);
    EXPECT_EQ(parent->calls, (std::vector<std::string>{"began 1", "moved 1", "began 1", "ended 1", "cancelled"}));
}

TEST_F(HitTest, ConversionsThroughTransformsAndWindows) {
    auto window = shownWindow();
    auto a = View::make({10, 20, 100, 100});
    auto b = View::make({5, 5, 20, 20});
    window->addSubview(a);
    a->addSubview(b);
    EXPECT_EQ(b->convertPointTo({0, 0}, nullptr), (Point{15, 25}));
    EXPECT_EQ(a->convertPointFrom({15, 25}, nullptr), (Point{5, 5}));
    a->setTransform(AffineTransform::scale(2, 2));  // about a's centre (60, 70)
    Point p = b->convertPointTo({0, 0}, nullptr);
    EXPECT_DOUBLE_EQ(p.x, 60 + (5 - 50) * 2);
    EXPECT_DOUBLE_EQ(p.y, 70 + (5 - 50) * 2);
    Point back = b->convertPointFrom(p, nullptr);
    EXPECT_NEAR(back.x, 0, 1e-9);
    EXPECT_NEAR(back.y, 0, 1e-9);
    Rect r = b->convertRectTo(b->bounds(), nullptr);
    EXPECT_EQ(r, (Rect{-30, -20, 40, 40}));
    auto sibling = View::make({200, 200, 10, 10});
    window->addSubview(sibling);
    Point q = b->convertPointTo({0, 0}, sibling);
    EXPECT_DOUBLE_EQ(q.x, -230);
    EXPECT_DOUBLE_EQ(q.y, -220);
}

}  // namespace
}  // namespace platform::ui
