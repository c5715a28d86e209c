// The layout engine over plain items: equal rows, broken constraints, rotation by edit
// variables, priorities, hugging and compression resistance, constant moves, activation.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/layout/BasicLayoutItem.h"
#include "platform/ui/layout/LayoutEngine.h"
#include "platform/ui/layout/VisualFormat.h"
#include "tests/platform/ui/layout/LogCapture.h"

using namespace platform::ui;
using Item = std::shared_ptr<BasicLayoutItem>;

namespace {

// Frames are compared as strings so a failure prints both rectangles in full. %g keeps six
// significant digits, so 106.33333333333333 prints as 106.333 and the solver's rounding noise
// drops out; a difference past the sixth digit goes unseen.
std::string text(const Rect& r) {
    char buf[128];
    snprintf(buf, sizeof buf, "(%g, %g, %g, %g)", r.origin.x, r.origin.y, r.size.width, r.size.height);
    return buf;
}

// A screen: a root of the given size holding named children laid out by constraints.
struct Screen {
    Item root;
    std::map<std::string, Item> items;
    // The names format strings can use. A test that builds an item without add() must enter it
    // here by hand before calling format().
    LayoutViews views;

    explicit Screen(double width = 375, double height = 667) {
        root = BasicLayoutItem::make("root", Rect(0, 0, width, height), true);
    }
    // Registers the item under its name in both maps, so add() must come before any format string
    // naming it. Reusing a name replaces both map entries, but the earlier item stays a child of
    // the root.
    Item add(const std::string& name, Size intrinsic = {-1, -1}) {
        Item item = BasicLayoutItem::make(name);
        item->setIntrinsicContentSize(intrinsic);
        root->addChild(item);
        items[name] = item;
        views[name] = item;
        return item;
    }
    // Installs the parsed constraints on the root and returns them, so a test can keep one and
    // change it later. A parse error fails the test without stopping it, and whatever was parsed
    // is still added.
    LayoutConstraints format(const std::string& f, const LayoutMetrics& metrics = {}) {
        VisualFormatResult r = parseVisualFormat(f, LayoutFormatOptions::None, metrics, views);
        EXPECT_TRUE(r.ok()) << f << ": " << r.error;
        root->addConstraints(r.constraints);
        return r.constraints;
    }
    // Fixes one attribute to a plain number: with no second item the constant is the value itself.
    // The priority is set before activation, so the constraint is already at its final priority
    // when it is installed.
    std::shared_ptr<LayoutConstraint> pin(const Item& a, LayoutAttribute attr, double constant,
                                          LayoutPriority priority = layout_priority::required,
                                          LayoutRelation relation = LayoutRelation::Equal) {
        auto c = LayoutConstraint::make(a, attr, relation, nullptr, LayoutAttribute::NotAnAttribute, 1, constant);
        c->setPriority(priority);
        c->setActive(true);
        return c;
    }
    // Works for items made through add(); at() throws for other names, including those entered
    // only in views. The frame is in the parent's coordinates.
    Rect frame(const std::string& name) const { return items.at(name)->layoutFrame(); }
};

}  // namespace

TEST(LayoutEngine, FourEqualButtonsAcrossAPhoneWidth) {
    struct Case {
        const char* format;
        std::vector<double> x;
        double width;
    };
    // The widths follow from the gaps: 375 / 4 = 93.75; (375 - 3 * 10) / 4 = 86.25; and with a
    // plain "-", which is 20 at the parent's edge and 8 between siblings, (375 - 40 - 24) / 4 =
    // 77.75. Each x is the previous one plus width and gap, e.g. 20 + 77.75 + 8 = 105.75.
    const Case cases[] = {
        {"H:|[a][b(==a)][c(==a)][d(==a)]|", {0, 93.75, 187.5, 281.25}, 93.75},
        {"H:|[a]-10-[b(==a)]-10-[c(==a)]-10-[d(==a)]|", {0, 96.25, 192.5, 288.75}, 86.25},
        {"H:|-[a]-[b(==a)]-[c(==a)]-[d(==a)]-|", {20, 105.75, 191.5, 277.25}, 77.75},
    };
    for (const Case& c : cases) {
        Screen s;
        for (const char* n : {"a", "b", "c", "d"}) s.add(n);
        s.format(c.format);
        for (const char* n : {"a", "b", "c", "d"}) s.format(std::string("V:|-100-[") + n + "(==44)]");
        LayoutEngine engine(*s.root);
        engine.layout();
        int i = 0;
        for (const char* n : {"a", "b", "c", "d"}) {
            EXPECT_EQ(text(s.frame(n)), text(Rect(c.x[i], 100, c.width, 44))) << c.format << " " << n;
            ++i;
        }
        EXPECT_TRUE(engine.brokenConstraints().empty());
    }
}

TEST(LayoutEngine, ConflictingRequiredConstraintIsBrokenTheRestLaidOut) {
    LogCapture log;
    Screen s;
    Item a = s.add("a"), b = s.add("b");
    s.format("H:|-[a]-[b]-|");
    s.format("V:|[a(==30)]");
    s.format("V:|[b(==30)]");
    // Activation order matters: both widths are required and contradict each other, and the one
    // installed second is the one expected to break.
    auto first = s.pin(a, LayoutAttribute::Width, 100);
    auto conflicting = s.pin(a, LayoutAttribute::Width, 200);
    conflicting->setIdentifier("too-wide");
    LayoutEngine engine(*s.root);
    engine.layout();
    ASSERT_EQ(engine.brokenConstraints().size(), 1u);
    // The record refers to its constraint weakly, hence lock(); the local shared_ptr keeps the
    // constraint alive for the comparison.
    EXPECT_EQ(engine.brokenConstraints()[0].constraint.lock(), conflicting);
    EXPECT_NE(engine.brokenConstraints()[0].description.find("too-wide"), std::string::npos);
    EXPECT_TRUE(log.contains("Unable to simultaneously satisfy constraints; breaking <LayoutConstraint 'too-wide'"));
    EXPECT_EQ(text(s.frame("a")), text(Rect(20, 0, 100, 30)));
    // b fills what a leaves: x = 20 + 100 + 8 = 128 and width = 375 - 20 - 128 = 227. Dropping the
    // broken width of 200 must leave these spacing constraints in force.
    EXPECT_EQ(text(s.frame("b")), text(Rect(128, 0, 227, 30)));
    // Taking the first one away lets the broken one in.
    first->setActive(false);
    engine.layout();
    // The list reflects the latest layout: the earlier break must be gone once the conflict is.
    EXPECT_TRUE(engine.brokenConstraints().empty());
    EXPECT_EQ(text(s.frame("a")), text(Rect(20, 0, 200, 30)));
    EXPECT_EQ(text(s.frame("b")), text(Rect(228, 0, 127, 30)));
}

TEST(LayoutEngine, RotationResolvesByEditVariablesLikeAFreshSolve) {
    // Shared by both screens so they hold the same constraints, installed in the same order; only
    // the size of the root differs.
    auto build = [](Screen& s) {
        // A header, a grid of 3 x 6 tiles with equal sizes, a footer with a hugging label.
        s.add("header");
        s.format("H:|[header]|");
        s.format("V:|-20-[header(==44)]");
        for (int row = 0; row < 6; ++row) {
            std::string names[3];
            for (int col = 0; col < 3; ++col) {
                names[col] = "t" + std::to_string(row) + std::to_string(col);
                s.add(names[col]);
            }
            s.format("H:|-[" + names[0] + "]-[" + names[1] + "(==" + names[0] + ")]-[" + names[2] + "(==" +
                     names[0] + ")]-|");
            for (int col = 0; col < 3; ++col) {
                std::string above = row == 0 ? "header" : "t" + std::to_string(row - 1) + std::to_string(col);
                // t00 is the height every other tile copies, so it gets no "(==t00)" of its own.
                // Its height comes from the constraint to the root below.
                s.format("V:[" + above + "]-[" + names[col] + (row || col ? "(==t00)]" : "]"));
            }
        }
        // Ties the tile height to the root's, so a rotation changes heights as well as widths:
        // 0.05 * 667 = 33.35 upright, 0.05 * 375 = 18.75 on its side.
        LayoutConstraint::make(s.items["t00"], LayoutAttribute::Height, LayoutRelation::Equal, s.root,
                               LayoutAttribute::Height, 0.05, 0)
            ->setActive(true);
        s.add("label", Size{120, 21});
        s.add("button", Size{60, 30});
        // The ">=8" gap takes up the slack, so label and button can both keep their intrinsic
        // widths at either screen width.
        s.format("H:|-[label]-(>=8)-[button]-|");
        s.format("V:[label]-|");
        s.format("V:[button]-|");
        s.format("V:[t50]-(>=8)-[label]");
    };
    Screen s;
    build(s);
    LayoutEngine engine(*s.root);
    engine.layout();
    // Width is (375 - 2 * 20 - 2 * 8) / 3 = 106.33, and y is 20 + 44 + 8 = 72, below the header.
    EXPECT_EQ(text(s.frame("t00")), text(Rect(20, 72, 106.33333333333333, 33.35)));
    // Read after the first layout, which has to build the system; from here on the count must
    // stand still.
    auto syncs = engine.stats().fullSyncs;

    s.root->setLayoutFrame(Rect(0, 0, 667, 375));
    engine.layout();
    EXPECT_EQ(engine.stats().fullSyncs, syncs) << "a rotation must not rebuild";
    // At least one suggestion each for the root's new width and height.
    EXPECT_GE(engine.stats().suggestions, 2u);

    Screen fresh(667, 375);
    build(fresh);
    LayoutEngine freshEngine(*fresh.root);
    freshEngine.layout();
    for (const auto& [name, item] : s.items) EXPECT_EQ(text(item->layoutFrame()), text(fresh.frame(name))) << name;
    // A check by hand, in case both engines agree on a wrong answer: 667 - 20 - 60 = 587 and 375 -
    // 20 - 30 = 325.
    EXPECT_EQ(text(s.frame("button")), text(Rect(587, 325, 60, 30)));

    // And back.
    s.root->setLayoutFrame(Rect(0, 0, 375, 667));
    engine.layout();
    // Returning to the first size must give the first frames again, so nothing of the landscape
    // solution may linger.
    EXPECT_EQ(text(s.frame("t00")), text(Rect(20, 72, 106.33333333333333, 33.35)));
}

TEST(LayoutEngine, HigherPriorityWinsAndPriorityChangesApply) {
    Screen s;
    Item a = s.add("a");
    s.format("V:|[a(==10)]");
    s.format("H:|[a]");
    auto narrow = s.pin(a, LayoutAttribute::Width, 100, 751);
    auto wide = s.pin(a, LayoutAttribute::Width, 200, 750);
    LayoutEngine engine(*s.root);
    engine.layout();
    EXPECT_EQ(s.frame("a").size.width, 100);
    // Priorities are tiers, not weights: two (or ten) at 750 never beat one at 751, while at the
    // same priority the majority wins.
    std::vector<std::shared_ptr<LayoutConstraint>> crowd;
    for (int i = 0; i < 10; ++i) {
        crowd.push_back(s.pin(a, LayoutAttribute::Width, 200, 750));
        engine.layout();
        // On pass i the crowd holds i + 1 constraints, and wide makes i + 2 at 750.
        EXPECT_EQ(s.frame("a").size.width, 100) << i + 2 << " at 750";
    }
    narrow->setPriority(750);
    engine.layout();
    // With narrow down at 750 all compete in one tier: eleven ask for 200 and one for 100, so 200
    // wins.
    EXPECT_EQ(s.frame("a").size.width, 200);
    // Without the crowd only narrow and wide are left, so the next result depends on 752 against
    // 751 and not on numbers.
    for (auto& c : crowd) c->setActive(false);
    narrow->setPriority(751);
    wide->setPriority(752);
    engine.layout();
    EXPECT_EQ(s.frame("a").size.width, 200);
    wide->setPriority(layout_priority::required);
    narrow->setPriority(layout_priority::required);  // now a conflict: the one installed later breaks
    engine.layout();
    ASSERT_EQ(engine.brokenConstraints().size(), 1u);
    // wide became required first but was activated after narrow, and it is the one that breaks:
    // installation order decides, not the order of the priority changes.
    EXPECT_EQ(engine.brokenConstraints()[0].constraint.lock(), wide);
    EXPECT_EQ(s.frame("a").size.width, 100);
}

TEST(LayoutEngine, HuggingAndCompressionResistanceDecideWhoGives) {
    struct Case {
        double width;
        LayoutPriority hugA, hugB, compressA, compressB;
        double expectA, expectB;
    };
    // The items fill the width exactly, so one that keeps its intrinsic 100 or 50 leaves the other
    // the rest: 375 - 50 = 325, 375 - 100 = 275, 120 - 100 = 20, 120 - 50 = 70. Hugging decides
    // when there is room to spare, compression resistance when there is too little.
    const Case cases[] = {
        {375, 250, 251, 750, 750, 325, 50},  // b hugs harder: a stretches
        {375, 251, 250, 750, 750, 100, 275},  // a hugs harder: b stretches
        {120, 250, 250, 751, 750, 100, 20},   // too narrow: b gives way
        {120, 250, 250, 750, 751, 70, 50},    // too narrow: a gives way
        {150, 250, 250, 750, 750, 100, 50},   // exact fit
    };
    for (const Case& c : cases) {
        Screen s(c.width, 100);
        Item a = s.add("a", Size{100, 20}), b = s.add("b", Size{50, 20});
        // Only the horizontal priorities vary. Vertically nothing but the top edge is constrained,
        // so the intrinsic height of 20 applies.
        a->setContentHuggingPriority(c.hugA, LayoutAxis::Horizontal);
        b->setContentHuggingPriority(c.hugB, LayoutAxis::Horizontal);
        a->setContentCompressionResistancePriority(c.compressA, LayoutAxis::Horizontal);
        b->setContentCompressionResistancePriority(c.compressB, LayoutAxis::Horizontal);
        s.format("H:|[a][b]|");
        s.format("V:|[a]");
        s.format("V:|[b]");
        LayoutEngine engine(*s.root);
        engine.layout();
        EXPECT_EQ(s.frame("a").size.width, c.expectA) << "width " << c.width;
        EXPECT_EQ(s.frame("b").size.width, c.expectB) << "width " << c.width;
        EXPECT_EQ(s.frame("a").size.height, 20);  // intrinsic height, hugging and resisting
    }
}

TEST(LayoutEngine, IntrinsicSizeAndConstantChangesResolve) {
    Screen s;
    Item label = s.add("label", Size{80, 21});
    // The single gap constraint from this format is kept, so its constant can be moved and the
    // constraint later switched off.
    auto top = s.format("V:|-10-[label]")[0];
    s.format("H:|-[label]");
    LayoutEngine engine(*s.root);
    engine.layout();
    EXPECT_EQ(text(s.frame("label")), text(Rect(20, 10, 80, 21)));
    // Size and gap both change before one layout, which must pick up the two together.
    label->setIntrinsicContentSize(Size{140, 42});
    top->setConstant(216);
    engine.layout();
    EXPECT_EQ(text(s.frame("label")), text(Rect(20, 216, 140, 42)));
    // A non-required constant moves in place.
    auto lift = s.pin(label, LayoutAttribute::Left, 50, 700);
    engine.layout();
    EXPECT_EQ(s.frame("label").origin.x, 20);  // required "|-[label]" wins
    // With the required top gap gone, the Top pin at 500 is what places the label vertically.
    top->setActive(false);
    auto soft = s.pin(label, LayoutAttribute::Top, 5, 500);
    engine.layout();
    EXPECT_EQ(s.frame("label").origin.y, 5);
    soft->setConstant(300);
    engine.layout();
    EXPECT_EQ(s.frame("label").origin.y, 300);
    EXPECT_EQ(engine.stats().fullSyncs, 5u);
    (void)lift;
}

TEST(LayoutEngine, TranslatingItemsKeepTheirFramesAndMoveOthers) {
    Screen s;
    // Made with the same flag as the root: its frame is an input that others are placed against,
    // not something the engine computes.
    Item fixed = BasicLayoutItem::make("fixed", Rect(10, 10, 100, 50), true);
    s.root->addChild(fixed);
    s.views["fixed"] = fixed;
    Item below = s.add("below");
    s.format("V:[fixed]-[below(==20)]");
    s.format("H:[fixed]-[below(==fixed)]");
    LayoutEngine engine(*s.root);
    engine.layout();
    // Right of and below fixed by the standard 8: x = 10 + 100 + 8 = 118, y = 10 + 50 + 8 = 68,
    // with the width copied from fixed.
    EXPECT_EQ(text(s.frame("below")), text(Rect(118, 68, 100, 20)));
    // Checked before the test sets the frame itself, so the zero shows that layout did not write
    // to it.
    EXPECT_EQ(fixed->frameSetCount(), 0u);
    auto syncs = engine.stats().fullSyncs;
    fixed->setLayoutFrame(Rect(0, 100, 60, 40));
    engine.layout();
    EXPECT_EQ(engine.stats().fullSyncs, syncs);  // a suggestion, not a rebuild
    // The same sums from the new frame: 0 + 60 + 8 = 68 and 100 + 40 + 8 = 148, with the width now
    // 60.
    EXPECT_EQ(text(s.frame("below")), text(Rect(68, 148, 60, 20)));
}

TEST(LayoutEngine, NestedItemsGetFramesInTheirParentsCoordinates) {
    Screen s;
    Item card = s.add("card");
    Item inner = BasicLayoutItem::make("inner");
    card->addChild(inner);
    s.views["inner"] = inner;
    s.format("H:|-40-[card]-40-|");
    s.format("V:|-100-[card(==200)]");
    // Here "|" is the card's edge, since inner is the card's child; the constraints go on the card
    // rather than through format(), which would install them on the root.
    card->addConstraints(constraintsWithVisualFormat("H:|-[inner]-|", LayoutFormatOptions::None, {}, s.views));
    card->addConstraints(constraintsWithVisualFormat("V:|-[inner]-|", LayoutFormatOptions::None, {}, s.views));
    LayoutEngine engine(*s.root);
    engine.layout();
    EXPECT_EQ(text(card->layoutFrame()), text(Rect(40, 100, 295, 200)));
    // The origin is (20, 20) from the card's corner, not (60, 120) from the root's. The size is
    // the card's less 20 on each side: 255 by 160.
    EXPECT_EQ(text(inner->layoutFrame()), text(Rect(20, 20, 255, 160)));
    // Removing an item drops its constraints with it.
    inner->removeFromParent();
    engine.layout();
    // The root and the card are left.
    EXPECT_EQ(engine.participatingItemCount(), 2u);
}

TEST(LayoutConstraint, ActivationNeedsACommonAncestorAndRefusesNonFiniteValues) {
    LogCapture log;
    Item root = BasicLayoutItem::make("root"), a = BasicLayoutItem::make("a"), b = BasicLayoutItem::make("b");
    Item lonely = BasicLayoutItem::make("lonely");
    root->addChild(a);
    a->addChild(b);
    auto c = LayoutConstraint::make(b, LayoutAttribute::Width, LayoutRelation::Equal, root, LayoutAttribute::Width,
                                    0.5, 0);
    c->setActive(true);
    // b sits inside a, which sits inside the root, so the nearest item containing both ends is the
    // root itself: an item counts as its own ancestor here.
    EXPECT_EQ(c->installedOn(), root.get());
    ASSERT_EQ(root->constraints().size(), 1u);
    auto own = LayoutConstraint::make(b, LayoutAttribute::Height, LayoutRelation::Equal, nullptr,
                                      LayoutAttribute::NotAnAttribute, 1, 10);
    own->setActive(true);
    // With no second item, the constraint is installed on the item it constrains.
    EXPECT_EQ(own->installedOn(), b.get());
    auto orphan = LayoutConstraint::make(lonely, LayoutAttribute::Left, LayoutRelation::Equal, a,
                                         LayoutAttribute::Left, 1, 0);
    // lonely has no parent, so it shares no ancestor with a. Activation is refused with a log line
    // and the constraint stays inactive.
    orphan->setActive(true);
    EXPECT_FALSE(orphan->isActive());
    EXPECT_TRUE(log.contains("no common ancestor"));
    // A finite, non-zero value goes in first, so the check after NAN can tell "kept the old value"
    // from "reset to 0".
    c->setConstant(8);
    c->setConstant(NAN);
    EXPECT_EQ(c->constant(), 8);
    c->setPriority(INFINITY);
    EXPECT_EQ(c->priority(), layout_priority::required);
    EXPECT_TRUE(log.contains("Layout constraint constant refused, not finite"));
    EXPECT_TRUE(log.contains("Layout priority refused, not finite"));
    auto bad = LayoutConstraint::make(a, LayoutAttribute::Width, LayoutRelation::Equal, nullptr,
                                      LayoutAttribute::NotAnAttribute, 1, INFINITY);
    // At creation there is no earlier value to keep, so a non-finite constant becomes 0.
    EXPECT_EQ(bad->constant(), 0);
    c->setActive(false);
    // own does not show up here because it is installed on b.
    EXPECT_TRUE(root->constraints().empty());
    // The text carries 8, the last constant accepted, and can still be produced after
    // deactivation.
    EXPECT_EQ(c->description(), "<LayoutConstraint b.width == root.width * 0.5 + 8>");
}
