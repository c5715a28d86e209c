// Auto layout on real views: the window's layout pass lays out constrained subviews, a rotation
// re-solves by suggestions, intrinsic sizes, translating views and removals reach the engine.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/ui/Window.h"
#include "platform/ui/layout/ViewLayout.h"
#include "tests/platform/ui/layout/LogCapture.h"

namespace platform::ui {
namespace {

std::string text(const Rect& r) {
    char buf[128];
    snprintf(buf, sizeof buf, "(%g, %g, %g, %g)", r.origin.x, r.origin.y, r.size.width, r.size.height);
    return buf;
}

// A view with an intrinsic size that can change, as a label's does with its text.
class SizedView : public View {
public:
    using View::View;
    // Setting this field alone tells the layout nothing. A test that changes it after the first
    // pass must also call `invalidateIntrinsicContentSize()`, or the old size stays in the engine.
    Size size{kNoIntrinsicMetric, kNoIntrinsicMetric};
    Size intrinsicContentSize() const override { return size; }
};

// Makes a view placed by constraints alone. With the mask translation left on, its empty frame
// would also enter the engine and compete with the test's constraints. The identifier is the name
// that shows up in constraint descriptions, such as `box.width`.
std::shared_ptr<View> constrainedView(const std::string& id) {
    auto v = View::make();
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    v->setAccessibilityIdentifier(id);
    return v;
}

class ViewLayoutTest : public ::testing::Test {
protected:
    // The container keeps its mask translation, so its frame is what the engine sees, and the
    // flexible width and height make it follow the window. The window and the container therefore
    // count as engine items beside the constrained views, which is why the tests below expect one
    // more than two.
    void SetUp() override {
        installViewLayout();
        window = Window::make({0, 0, 375, 667});
        container = View::make({0, 0, 375, 667});  // a controller's view: placed by its frame
        container->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        window->addSubview(container);
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<View> container;
};

TEST_F(ViewLayoutTest, WindowPassLaysOutConstrainedViewsAndRotationSuggests) {
    ViewDictionary views;
    for (const char* id : {"a", "b", "c", "d"}) {
        views[id] = constrainedView(id);
        container->addSubview(views[id]);
    }
    // Four equal widths and three gaps of 10 fill 375 points: (375 - 30) / 4 = 86.25, so b starts
    // at 96.25 and c at 192.5. The two alignment options tie the top and bottom of neighbours
    // together, so only a needs a vertical format.
    addConstraints(*container, constraintsWithVisualFormat("H:|[a]-10-[b(==a)]-10-[c(==a)]-10-[d(==a)]|",
                                                           LayoutFormatOptions::AlignAllTop |
                                                               LayoutFormatOptions::AlignAllBottom,
                                                           {}, views));
    // The plain `-` before the superview's edge is 20 points, which puts the top at 667 - 20 - 44
    // = 603.
    addConstraints(*container, constraintsWithVisualFormat("V:[a(==44)]-|", LayoutFormatOptions::None, {}, views));
    window->layoutTree();
    EXPECT_EQ(text(views["a"]->frame()), text(Rect(0, 603, 86.25, 44)));
    EXPECT_EQ(text(views["b"]->frame()), text(Rect(96.25, 603, 86.25, 44)));
    EXPECT_EQ(text(views["c"]->frame()), text(Rect(192.5, 603, 86.25, 44)));
    EXPECT_EQ(text(views["d"]->frame()), text(Rect(288.75, 603, 86.25, 44)));

    LayoutEngine& engine = layoutEngineFor(*container);
    // Read after the first pass, so the equality below covers the rotation alone: the new size has
    // to reach the engine without another full sync.
    auto syncs = engine.stats().fullSyncs;
    window->setFrame({0, 0, 667, 375});  // the container follows by its autoresizing mask
    window->layoutTree();
    EXPECT_EQ(engine.stats().fullSyncs, syncs);
    EXPECT_EQ(text(container->frame()), text(Rect(0, 0, 667, 375)));
    // The same constraints solved for 667 x 375: the width is (667 - 30) / 4 = 159.25, x is 3 *
    // (159.25 + 10) = 507.75 and y is 375 - 20 - 44 = 311.
    EXPECT_EQ(text(views["d"]->frame()), text(Rect(507.75, 311, 159.25, 44)));
}

// Walks one container through successive changes: a new intrinsic size, a new constant, a new
// sibling and a removal. Each step needs its own `layoutTree()` before the frames are read, and
// each builds on the state the step before left.
TEST_F(ViewLayoutTest, IntrinsicSizeRemovalsAndConstantChangesReachTheEngine) {
    auto label = View::create<SizedView>();
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    label->size = {80, 21};
    container->addSubview(label);
    ViewDictionary views{{"label", label}};
    // No width or height is given, so the 80 x 21 of the first check can only come from the
    // intrinsic size. The leading gap is the standard 20.
    addConstraints(*container, constraintsWithVisualFormat("|-[label]", LayoutFormatOptions::None, {}, views));
    // The list is kept because its single constraint has its constant changed further down.
    auto top = constraintsWithVisualFormat("V:|-top-[label]", LayoutFormatOptions::None, {{"top", 30}}, views);
    addConstraints(*container, top);
    window->layoutTree();
    EXPECT_EQ(text(label->frame()), text(Rect(20, 30, 80, 21)));

    label->size = {120, 42};
    // Reports the new size. The constraints are untouched, so the origin stays at (20, 30) while
    // the size follows.
    label->invalidateIntrinsicContentSize();
    window->layoutTree();
    EXPECT_EQ(text(label->frame()), text(Rect(20, 30, 120, 42)));

    top[0]->setConstant(216);  // marks the container for layout
    window->layoutTree();
    EXPECT_EQ(label->frame().origin.y, 216);

    // A sibling pinned after the label loses its constraints' effect once the label goes.
    auto after = constrainedView("after");
    container->addSubview(after);
    views["after"] = after;
    // The label now spans 20 to 140, and the standard gap between siblings is 8, so `after` starts
    // at 148.
    addConstraints(*container, constraintsWithVisualFormat("[label]-[after(==50)]", LayoutFormatOptions::None, {},
                                                           views));
    addConstraints(*container, constraintsWithVisualFormat("V:|[after(==10)]", LayoutFormatOptions::None, {}, views));
    window->layoutTree();
    EXPECT_EQ(text(after->frame()), text(Rect(148, 0, 50, 10)));
    // The label takes with it the constraint that placed `after` horizontally. Only the number of
    // items is checked afterwards, since nothing fixes that view's x any more.
    label->removeFromSuperview();
    window->layoutTree();
    EXPECT_EQ(layoutEngineFor(*container).participatingItemCount(), 3u);  // window, container, after
}

// Two required widths, 100 and 300, cannot both hold. The engine must drop one, solve the rest and
// report it, instead of throwing or leaving the view without a frame.
TEST_F(ViewLayoutTest, ConflictsAreBrokenAndLoggedNotThrown) {
    LogCapture log;
    auto v = constrainedView("box");
    container->addSubview(v);
    auto w1 = makeConstraint(v, LayoutAttribute::Width, LayoutRelation::Equal, nullptr,
                             LayoutAttribute::NotAnAttribute, 1, 100);
    auto w2 = makeConstraint(v, LayoutAttribute::Width, LayoutRelation::Equal, nullptr,
                             LayoutAttribute::NotAnAttribute, 1, 300);
    auto pin = anchor(v, LayoutAttribute::CenterX).equalTo(anchor(container, LayoutAttribute::CenterX));
    // The arguments after the anchor are the constant and the multiplier, so the height is half
    // the width: 100 * 0.5 = 50. That makes the frame show which width won in both dimensions.
    auto h = anchor(v, LayoutAttribute::Height).equalTo(anchor(v, LayoutAttribute::Width), 0, 0.5);
    auto y = anchor(v, LayoutAttribute::Top).equalTo(anchor(container, LayoutAttribute::Top), 64);
    // The order matters to the expectations: w1 comes before w2, and it is w2, the 300, that is
    // given up.
    LayoutConstraint::activateConstraints({w1, w2, pin, h, y});
    window->layoutTree();
    // With the width at 100, centring in 375 points gives x = 187.5 - 50 = 137.5.
    EXPECT_EQ(text(v->frame()), text(Rect(137.5, 64, 100, 50)));
    ASSERT_EQ(layoutEngineFor(*v).brokenConstraints().size(), 1u);
    // The broken entry has to be locked to reach its constraint. The local `w2` keeps that
    // constraint alive here, so the lock yields a pointer.
    EXPECT_EQ(viewOf(layoutEngineFor(*v).brokenConstraints()[0].constraint.lock()->firstItem()), v);
    EXPECT_TRUE(log.contains("Unable to simultaneously satisfy constraints; breaking <LayoutConstraint box.width == 300>"));
}

TEST_F(ViewLayoutTest, ADestroyedViewLeavesNothingBehindInTheEngine) {
    auto fixed = View::make({10, 10, 100, 50});  // placed by its frame
    container->addSubview(fixed);
    auto other = constrainedView("other");
    container->addSubview(other);
    ViewDictionary views{{"fixed", fixed}, {"other", other}};
    // `fixed` ends at 10 + 50 = 60 and the standard gap adds 8, which gives the 68 expected below.
    // The constraint thus links a view placed by its frame to one placed by constraints.
    addConstraints(*container, constraintsWithVisualFormat("V:[fixed]-[other(==20)]", LayoutFormatOptions::None, {},
                                                           views));
    addConstraints(*container, constraintsWithVisualFormat("H:|[other]|", LayoutFormatOptions::None, {}, views));
    window->layoutTree();
    EXPECT_EQ(text(other->frame()), text(Rect(0, 68, 375, 20)));
    // Emptied before the reset below, so that no reference in the dictionary can keep the view
    // alive.
    views.clear();
    fixed->removeFromSuperview();
    fixed.reset();  // gone; the constraint that named it takes no part any more
    // Marks the view first, because `layoutIfNeeded()` has work to do only on a view that needs
    // layout. The local pass must cope with the dead view before the window's own pass runs.
    other->setNeedsLayout();
    other->layoutIfNeeded();  // a pass that starts below the container
    window->layoutTree();
    // Only the width is checked: the horizontal constraints still hold, while the one that set the
    // top went with the destroyed view.
    EXPECT_EQ(other->frame().size.width, 375);
    // The three are the window, the container and `other`.
    EXPECT_EQ(layoutEngineFor(*other).participatingItemCount(), 3u);
}

// A view that leaves its superview takes the constraints naming it or its descendants out of every
// view above it; the constraints inside its own tree stay with it, and so does everything that
// names only the views that stay. Moving a view elsewhere counts as leaving.
TEST_F(ViewLayoutTest, ALeavingViewTakesTheConstraintsNamingItsTreeFromTheViewsAbove) {
    auto stays = constrainedView("stays");
    auto card = constrainedView("card");
    auto inner = constrainedView("inner");
    container->addSubview(stays);
    container->addSubview(card);
    card->addSubview(inner);
    ViewDictionary views{{"stays", stays}, {"card", card}, {"inner", inner}};
    // Installs a format on the given view and returns how many constraints it made, so the later
    // checks are worked out from the formats instead of written as fixed numbers.
    auto add = [&](View& on, const char* format) {
        auto list = constraintsWithVisualFormat(format, LayoutFormatOptions::None, {}, views);
        addConstraints(on, list);
        return list.size();
    };
    // These name only the container and `stays`. They are the ones that must survive both
    // departures of the card.
    size_t staying = add(*container, "H:|[stays]|") + add(*container, "V:|[stays(==20)]");
    add(*container, "H:|[card]|");
    add(*container, "V:[stays][card]|");
    // In the format `|` is the superview of `inner`, which is the card, although the constraints
    // are installed on the window. That is why x is 20 inside the card.
    size_t above = add(*window, "H:|-[inner(==30)]");  // installed higher up, naming a view below the card
    size_t inside = add(*card, "V:|[inner(==10)]");
    window->layoutTree();
    EXPECT_EQ(text(inner->frame()), text(Rect(20, 0, 30, 10)));
    // The removal is checked as a difference from this count, so the test does not depend on what
    // else the window holds.
    const size_t windowBefore = constraints(*window).size();

    card->removeFromSuperview();
    EXPECT_EQ(constraints(*container).size(), staying);
    EXPECT_EQ(constraints(*window).size(), windowBefore - above);
    EXPECT_EQ(constraints(*card).size(), inside);
    window->layoutTree();
    EXPECT_EQ(text(stays->frame()), text(Rect(0, 0, 375, 20)));

    // Moved to another superview: the same.
    container->addSubview(card);
    // The earlier constraints between the two views went when the card left and do not return with
    // it, so a fresh set is installed for the second departure to remove.
    add(*container, "V:[stays][card]|");
    auto other = View::make({0, 0, 100, 100});
    container->addSubview(other);
    // The card is added to its new superview without being removed first, so `addSubview` itself
    // has to do the clean-up.
    other->addSubview(card);
    EXPECT_EQ(constraints(*container).size(), staying);
}

// A long-lived window whose screens come and go (a sheet, a row, a panel) keeps its solver at the
// size of what is on screen: the thousandth add-and-remove costs what the first did.
TEST_F(ViewLayoutTest, AddRemoveCyclesOnALongLivedWindowKeepTheSolverFlat) {
    auto header = constrainedView("header");
    container->addSubview(header);
    ViewDictionary base{{"header", header}};
    addConstraints(*container, constraintsWithVisualFormat("H:|-[header]-|", LayoutFormatOptions::None, {}, base));
    addConstraints(*container,
                   constraintsWithVisualFormat("V:|-20-[header(==44)]", LayoutFormatOptions::None, {}, base));
    std::string first;
    // One full visit of a card: build it, constrain it, lay it out, compare its frames with the
    // first visit's, then remove it and lay out again. The closing pass lets the engine see the
    // removal before the next cycle or any measurement.
    auto cycle = [&] {
        auto card = constrainedView("card");
        auto button = constrainedView("button");
        auto label = std::make_shared<SizedView>(Rect{});
        label->setTranslatesAutoresizingMaskIntoConstraints(false);
        label->size = {120, 21};
        container->addSubview(card);
        card->addSubview(button);
        card->addSubview(label);
        ViewDictionary views{{"header", header}, {"card", card}, {"button", button}, {"label", label}};
        addConstraints(*container, constraintsWithVisualFormat("H:|-[card]-|", LayoutFormatOptions::None, {}, views));
        addConstraints(*container, constraintsWithVisualFormat("V:[header]-[card]|", LayoutFormatOptions::None, {},
                                                               views));
        // The button's 80 is a preference at priority 750 and the gap is a minimum. The card is
        // 375 - 40 = 335 wide, which leaves 295 inside its margins, so after the label's 120 and
        // the button's 80 the gap is 95 and both hold.
        addConstraints(*card, constraintsWithVisualFormat("H:|-[label]-(>=8)-[button(==80@750)]-|",
                                                          LayoutFormatOptions::AlignAllTop, {}, views));
        addConstraints(*card, constraintsWithVisualFormat("V:|-[label]", LayoutFormatOptions::None, {}, views));
        addConstraints(*card, constraintsWithVisualFormat("V:[button(==30)]", LayoutFormatOptions::None, {}, views));
        window->layoutTree();
        std::string frames = text(card->frame()) + text(label->frame()) + text(button->frame());
        if (first.empty()) first = frames;
        EXPECT_EQ(frames, first);
        card->removeFromSuperview();
        window->layoutTree();
    };
    // One cycle runs before the sizes are read, so the baseline already includes whatever the
    // first card made the solver allocate.
    cycle();
    // The reference is held across all the cycles, so the engine must live as long as the window
    // does.
    auto& solver = layoutEngineFor(*header).solver();
    const size_t symbols = solver.symbolCapacity(), rows = solver.rowCount(), tiers = solver.tierCount();
    const size_t installed = constraints(*container).size();
    for (int i = 0; i < 1000; ++i) cycle();
    EXPECT_EQ(constraints(*container).size(), installed);
    EXPECT_EQ(solver.symbolCapacity(), symbols);
    EXPECT_EQ(solver.rowCount(), rows);
    EXPECT_EQ(solver.tierCount(), tiers);
    EXPECT_EQ(text(header->frame()), text(Rect(20, 20, 335, 44)));
}

}  // namespace
}  // namespace platform::ui
