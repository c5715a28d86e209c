// View helpers: frame edits, layer borders, border lines at the edges and the constraint shortcuts.
#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <string>

#include "app/Libraries/Extensions/UIView+Easy.h"
#include "platform/graphics/NamedImages.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/layout/ViewLayout.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/testing/UITestFixture.h"
#include "tests/platform/ui/layout/LogCapture.h"

namespace quendle {
namespace {

using namespace platform::ui;
using platform::graphics::Color;
using platform::graphics::EdgeInsets;

// Applies the view helpers to views in a window, solves the layout and compares the frames that
// come out. Tests change box or a view of their own, call layout when constraints are involved,
// and then read frames or the constraint list itself. Rectangles are compared as text with six
// significant digits, so tiny rounding from the solver does not count as a difference. One-pixel
// thicknesses follow the scale of the main screen, 2 unless a test configures another.
std::string text(const Rect& r) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%g %g; %g %g)", r.origin.x, r.origin.y, r.size.width, r.size.height);
    return buf;
}

class ViewHelperTest : public platform::ui::testing::UITestFixture {
protected:
    ViewHelperTest() {
        installViewLayout();
        // With no autoresizing mask box keeps its 200 x 44 frame, on which most of the expected
        // numbers rest.
        box->setAutoresizingMask(AutoresizingMask::None);
        window->addSubview(box);
    }
    // The solved frames.
    void layout() { window->layoutTree(); }

    std::shared_ptr<Window> window = makeWindow();
    std::shared_ptr<View> box = View::make({10, 20, 200, 44});
    Color red = Color::rgba(1, 0, 0), blue = Color::rgba(0, 0, 1);
};

TEST_F(ViewHelperTest, FrameEditsChangeOnePartEach) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; each one gets
        // the view as its argument.
        void (*edit)(View&);
        Rect want;
    };
    const Case cases[] = {
        {"set x", [](View& v) { configureFrameBySettingX(v, 5); }, {5, 20, 200, 44}},
        {"set y", [](View& v) { configureFrameBySettingY(v, -3); }, {10, -3, 200, 44}},
        {"set width", [](View& v) { configureFrameBySettingWidth(v, 50); }, {10, 20, 50, 44}},
        {"set height", [](View& v) { configureFrameBySettingHeight(v, 0); }, {10, 20, 200, 0}},
        {"set size", [](View& v) { configureFrameBySettingSize(v, {1, 2}); }, {10, 20, 1, 2}},
        {"add x", [](View& v) { configureFrameByAppendingX(v, 2.5); }, {12.5, 20, 200, 44}},
        {"add y", [](View& v) { configureFrameByAppendingY(v, -20); }, {10, 0, 200, 44}},
        {"add width", [](View& v) { configureFrameByAppendingWidth(v, 10); }, {10, 20, 210, 44}},
        {"add height", [](View& v) { configureFrameByAppendingHeight(v, 6); }, {10, 20, 200, 50}},
    };
    for (const auto& c : cases) {
        // The edits change the frame in place, so each row has to start again from the same
        // rectangle.
        box->setFrame({10, 20, 200, 44});
        c.edit(*box);
        EXPECT_EQ(text(box->frame()), text(c.want)) << c.name;
    }
}

TEST_F(ViewHelperTest, LayerBordersCountPhysicalPixels) {
    // Set explicitly so that the check below can tell whether asking for a corner radius also
    // switched clipping on.
    box->layer()->setMasksToBounds(false);
    configureWithBorderColor(*box, red, 2, 8);
    EXPECT_EQ(box->layer()->borderColor(), red);
    EXPECT_EQ(box->layer()->borderWidth(), 2);
    EXPECT_EQ(box->layer()->cornerRadius(), 8);
    EXPECT_FALSE(box->layer()->masksToBounds()) << "clipping is left as it was";

    addOneRetinaPixelBorderWithBorderColor(*box, blue);
    EXPECT_EQ(box->layer()->borderWidth(), 0.5);  // scale 2
    addOneRetinaPixelBorderWithBorderColor(*box, blue, 3);
    // The width is a count of pixels divided by the scale: 3 / 2 = 1.5 points here, and 1 / 3
    // after the switch to scale 3.
    EXPECT_EQ(box->layer()->borderWidth(), 1.5);
    Screen::mainScreen()->configure({375, 667}, 3);
    addOneRetinaPixelBorderWithBorderColor(*box, blue);
    EXPECT_DOUBLE_EQ(box->layer()->borderWidth(), 1.0 / 3);
    removeOneRetinaPixelBorder(*box);
    // Removing the border resets the width and the colour.
    EXPECT_EQ(box->layer()->borderWidth(), 0);
    EXPECT_EQ(box->layer()->borderColor(), Color::clear());
}

TEST_F(ViewHelperTest, BorderLinesAreNeverThinnerThanOnePixel) {
    struct Case {
        double scale;
        double width;  // < 0: the one-pixel form
        double thickness;
    };
    // The thickness is the larger of the asked width and one pixel. At scale 2 a width of 0.2 or 0
    // becomes 0.5, while at scale 3 a width of 0.5 stays, being more than 1/3.
    const Case cases[] = {{2, -1, 0.5}, {3, -1, 1.0 / 3}, {2, 0.2, 0.5}, {2, 2.0, 2.0}, {3, 0.5, 0.5}, {2, 0, 0.5}};
    for (const auto& c : cases) {
        Screen::mainScreen()->configure({375, 667}, c.scale);
        auto v = View::make({0, 0, 200, 44});
        window->addSubview(v);
        auto line = c.width < 0 ? addBorderWithBorderPosition(*v, BorderTop, red)
                                : addBorderWithBorderPosition(*v, BorderTop, red, c.width, {});
        layout();
        // The thickness constraint is the last one added for a line, hence back(). Its constant is
        // exact, while the solved height is allowed a small error.
        EXPECT_DOUBLE_EQ(constraints(*v).back()->constant(), c.thickness) << "scale " << c.scale << " width " << c.width;
        EXPECT_NEAR(line->frame().size.height, c.thickness, 1e-6);  // as solved
        EXPECT_EQ(line->frame().size.width, 200);
        v->removeFromSuperview();
    }
}

TEST_F(ViewHelperTest, BorderLinesSitAtTheirEdgesWithinTheInsets) {
    const EdgeInsets insets{1, 2, 3, 4};  // top, left, bottom, right
    struct Case {
        uint64_t position;
        Rect want;
    };
    // In a 200 x 44 box the horizontal lines are 200 - 2 - 4 = 194 wide and the vertical ones 44 -
    // 1 - 3 = 40 high. The bottom line starts at 44 - 3 - 0.5 = 40.5 and the right one at 200 - 4
    // - 0.5 = 195.5.
    const Case cases[] = {
        {BorderTop, {2, 1, 194, 0.5}},
        {BorderBottom, {2, 40.5, 194, 0.5}},
        {BorderLeft, {2, 1, 0.5, 40}},
        {BorderRight, {195.5, 1, 0.5, 40}},
    };
    for (const auto& c : cases) {
        auto line = addBorderWithBorderPosition(*box, c.position, red, insets);
        EXPECT_EQ(line->tag(), 1000 + int64_t(c.position));
        EXPECT_FALSE(line->translatesAutoresizingMaskIntoConstraints());
        EXPECT_EQ(line->backgroundColor(), red);
        layout();
        EXPECT_EQ(text(line->frame()), text(c.want)) << "position " << c.position;
    }
    // The four lines stay on the same box, each with four constraints of its own.
    EXPECT_EQ(constraints(*box).size(), 16u);
    EXPECT_EQ(box->subviews().size(), 4u);
}

TEST_F(ViewHelperTest, ASecondLineAtAPositionRecoloursTheFirstAndAddsItsConstraintsAgain) {
    auto first = addBorderWithBorderPosition(*box, BorderBottom, red);
    // A copy of the list, to be compared with the first four entries after the second call.
    auto firstConstraints = constraints(*box);
    auto second = addBorderWithBorderPosition(*box, BorderBottom, blue);
    EXPECT_EQ(first, second);
    EXPECT_EQ(box->subviews().size(), 1u);
    EXPECT_EQ(second->backgroundColor(), blue);
    // The line is reused but its constraints are not: four more join the first four. They ask for
    // the same place, so the layout still solves.
    ASSERT_EQ(constraints(*box).size(), 8u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(constraints(*box)[i], firstConstraints[i]) << "earlier ones stay";
    layout();
    EXPECT_EQ(text(second->frame()), text(Rect(0, 43.5, 200, 0.5)));
}

TEST_F(ViewHelperTest, PositionsOutsideOneToFourGetAnUnplacedLineTaggedOneThousand) {
    EXPECT_EQ(tagForPosition(0), 1000);
    EXPECT_EQ(tagForPosition(5), 1000);
    // Adding 1000 to the largest value would wrap round to 999, so the range has to be checked
    // before the sum.
    EXPECT_EQ(tagForPosition(~0ull), 1000);
    for (uint64_t p = 1; p <= 4; ++p) EXPECT_EQ(tagForPosition(p), int64_t(1000 + p));
    auto line = addBorderWithBorderPosition(*box, 5, red);
    EXPECT_EQ(line->tag(), 1000);
    EXPECT_EQ(line->backgroundColor(), red);
    EXPECT_TRUE(constraints(*box).empty());
    // Positions outside 1 to 4 share the tag 1000, so a call with another such position finds the
    // line that is already there.
    EXPECT_EQ(addBorderWithBorderPosition(*box, 0, blue), line) << "position 0 finds the same line";
}

TEST_F(ViewHelperTest, RemovingBordersTakesOnlyTheirLines) {
    // A plain subview without a border tag, which must survive each border removal.
    auto other = View::make();
    box->addSubview(other);
    removeBorderAtPosition(*box, BorderLeft);  // none there: nothing happens
    EXPECT_EQ(box->subviews().size(), 1u);
    addBorderWithBorderPosition(*box, BorderTop, red);
    addBorderWithBorderPosition(*box, BorderRight, red);
    removeBorderAtPosition(*box, BorderTop);
    EXPECT_EQ(box->viewWithTag(1001), nullptr);
    EXPECT_NE(box->viewWithTag(1004), nullptr);
    updateAllBorders(*box);
    // The update neither adds nor drops a line: other and the right line are left.
    EXPECT_EQ(box->subviews().size(), 2u);
    removeAllBorders(*box);
    ASSERT_EQ(box->subviews().size(), 1u);
    EXPECT_EQ(box->subviews()[0], other);
    removeAllSubviews(*box);
    EXPECT_TRUE(box->subviews().empty());
    EXPECT_EQ(other->superview(), nullptr);
}

TEST_F(ViewHelperTest, SeparatorsAreOnePixelAtTheBottom) {
    auto cell = View::make({0, 0, 320, 44});
    window->addSubview(cell);
    auto indented = makesDefaultIndentedSeparatorWithColor(*cell, red);
    layout();
    EXPECT_EQ(defaultIndentation(), 15.0);
    // The indentation applies on both sides: 320 - 2 * 15 = 290 wide, and one pixel above the
    // lower edge at 44 - 0.5 = 43.5.
    EXPECT_EQ(text(indented->frame()), text(Rect(15, 43.5, 290, 0.5)));
    auto zero = makesZeroIndentedSeparator(*box);
    layout();
    EXPECT_EQ(text(zero->frame()), text(Rect(0, 43.5, 200, 0.5)));
    // A separator is tagged like a border line, 1000 plus position 2, so viewWithTag finds it the
    // same way.
    EXPECT_EQ(zero->tag(), 1002);
}

TEST_F(ViewHelperTest, BackgroundImageOnlyFromAnImage) {
    // The parameter takes any type, so a colour, a string, an empty any and an image without
    // content must each be passed over without clearing the layer.
    configureBackgroundWithImage(*box, std::any(red));
    configureBackgroundWithImage(*box, std::any(std::string("picture.png")));
    configureBackgroundWithImage(*box, std::any());
    configureBackgroundWithImage(*box, std::any(platform::graphics::Image()));
    EXPECT_TRUE(layerContents(*box->layer()).isNull()) << "the layer is left unchanged";
    auto image = platform::graphics::placeholderImage({20, 10}, 2, "tile");
    configureBackgroundWithImage(*box, std::any(image));
    EXPECT_EQ(layerContents(*box->layer()).name(), "tile");
}

TEST_F(ViewHelperTest, ConstraintShortcutsPinToTheSuperview) {
    struct Case {
        const char* name;
        LayoutConstraints (*pin)(View&);
        size_t count;
        Rect want;  // in a 300x200 superview, the view's intrinsic size being none
    };
    // Insets are top, left, bottom, right: 300 - 2 - 4 = 294 by 200 - 1 - 3 = 196. Centred, x is
    // (300 - 100) / 2 + 10 = 110 and y is (200 - 40) / 2 - 5 = 75. The bottom row gives 200 - 20 -
    // 7 = 173, the right one 300 - 50 - 5 = 245. Rows with three constraints leave one axis
    // unplaced, and 0 is expected there.
    const Case cases[] = {
        {"edge insets", [](View& v) { return constrainToSuperviewWithEdgeInsets(v, {1, 2, 3, 4}); }, 4, {2, 1, 294, 196}},
        {"equally", [](View& v) { return constrainEquallyToSuperview(v); }, 4, {0, 0, 300, 200}},
        {"centrally with size",
         [](View& v) { return constrainCentrallyToSuperviewWithWidth(v, 100, 40, {10, -5}); }, 4, {110, 75, 100, 40}},
        {"top with size", [](View& v) { return constrainTopToSuperviewWithWidth(v, 50, 20, 7); }, 3, {0, 7, 50, 20}},
        {"bottom with size", [](View& v) { return constrainBottomToSuperviewWithWidth(v, 50, 20, 7); }, 3,
         {0, 173, 50, 20}},
        {"right with size", [](View& v) { return constrainRightToSuperviewWithWidth(v, 50, 20, 5); }, 3,
         {245, 0, 50, 20}},
        {"left with size", [](View& v) { return constrainLeftToSuperviewWithWidth(v, 50, 20); }, 3, {0, 0, 50, 20}},
    };
    for (const auto& c : cases) {
        auto parent = View::make({0, 0, 300, 200});
        window->addSubview(parent);
        auto v = View::make({0, 0, 0, 0});
        // The shortcuts do not turn this flag off themselves. Left on, the empty frame would
        // become constraints too and clash with the pinned ones.
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        parent->addSubview(v);
        auto list = c.pin(*v);
        EXPECT_EQ(list.size(), c.count) << c.name;
        // Compares the constraints themselves, so the returned list must hold the very ones added
        // to the superview.
        EXPECT_EQ(constraints(*parent), list) << c.name << ": all added to the superview, in order";
        layout();
        EXPECT_EQ(text(v->frame()), text(c.want)) << c.name;
        parent->removeFromSuperview();
    }
}

TEST_F(ViewHelperTest, ShortcutsLeaveTheAutoresizingFlagAndNeedASuperview) {
    auto v = View::make();
    box->addSubview(v);
    EXPECT_EQ(constrainCentrallyToSuperview(*v).size(), 2u);
    EXPECT_TRUE(v->translatesAutoresizingMaskIntoConstraints());
    auto centre = constrainCenterXToSuperview(*v, 3)[0];
    EXPECT_EQ(centre->firstAttribute(), LayoutAttribute::CenterX);
    EXPECT_EQ(centre->secondAttribute(), LayoutAttribute::CenterX);
    EXPECT_EQ(centre->multiplier(), 1.0);
    EXPECT_EQ(centre->constant(), 3);

    LogCapture log;
    auto lone = View::make();
    // Without a superview there is nothing to pin to: the result is an empty list and a log line,
    // not a failure.
    EXPECT_TRUE(constrainEquallyToSuperview(*lone).empty());
    EXPECT_TRUE(constrainCenterYToSuperview(*lone).empty());
    EXPECT_TRUE(log.contains("needs a superview"));
}

TEST_F(ViewHelperTest, WidthWithAnOffsetIgnoresTheOffset) {
    auto v = View::make();
    box->addSubview(v);
    auto a = constrainToSuperviewWithWidthOffset(*v, 80, 0);
    // Differs from the call above only in the offset, 50 against 0, yet both must end with the
    // constant 80.
    auto b = constrainToSuperviewWithWidthOffset(*v, 80, 50);
    auto h = constrainToSuperviewWithHeight(*v, 30, 50);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    for (auto& c : {a[0], b[0]}) {
        EXPECT_EQ(c->firstAttribute(), LayoutAttribute::Width);
        EXPECT_EQ(c->secondItem(), nullptr);
        EXPECT_EQ(c->constant(), 80);
    }
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0]->firstAttribute(), LayoutAttribute::Height);
    EXPECT_EQ(h[0]->constant(), 30);
    auto edges = constrainTopToSuperview(*v, 4);
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0]->constant(), 4);
    // Here the second number does count: it brings a second constraint, while the offset above
    // brought none.
    EXPECT_EQ(constrainToSuperviewWithWidth(*v, 10, 20).size(), 2u);
}

}  // namespace
}  // namespace quendle
