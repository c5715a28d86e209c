// The visual format: what each form builds (as constraint descriptions, in order) and the errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/ui/layout/LogCapture.h"
#include "platform/ui/layout/BasicLayoutItem.h"
#include "platform/ui/layout/VisualFormat.h"

using namespace platform::ui;

namespace {

// Three children share one superview, which `|` needs, while `orphan` has none and serves the
// error case. `views` copies the pointers declared above it, so it must stay below them: members
// are initialised in the order of declaration.
struct Fixture {
    std::shared_ptr<BasicLayoutItem> superview = BasicLayoutItem::make("super");
    std::shared_ptr<BasicLayoutItem> view = BasicLayoutItem::make("view");
    std::shared_ptr<BasicLayoutItem> a = BasicLayoutItem::make("a");
    std::shared_ptr<BasicLayoutItem> b = BasicLayoutItem::make("b");
    std::shared_ptr<BasicLayoutItem> orphan = BasicLayoutItem::make("orphan");
    LayoutViews views{{"view", view}, {"a", a}, {"b", b}, {"orphan", orphan}};
    LayoutMetrics metrics{{"top", 5}, {"left", 10}, {"bottom", 15}, {"right", 25}, {"width", 120}, {"height", 44}};
    Fixture() {
        superview->addChild(view);
        superview->addChild(a);
        superview->addChild(b);
    }
    // Parses a format that must be valid and returns the constraints as text, in the order they
    // were built. It checks with `EXPECT` because the fatal `ASSERT` macros cannot be used in a
    // function that returns a value.
    std::vector<std::string> descriptions(const std::string& format,
                                          LayoutFormatOptions options = LayoutFormatOptions::None) {
        VisualFormatResult r = parseVisualFormat(format, options, metrics, views);
        EXPECT_TRUE(r.ok()) << format << ": " << r.error << " at " << r.errorPosition;
        std::vector<std::string> out;
        for (const auto& c : r.constraints) {
            // Parsing only builds the constraints. Activating them is left to the caller.
            EXPECT_FALSE(c->isActive());
            out.push_back(c->description());
        }
        return out;
    }
};

using Lines = std::vector<std::string>;

}  // namespace

TEST(VisualFormat, FormsBuildTheirConstraintsInTextOrder) {
    Fixture f;
    struct Case {
        const char* format;
        Lines expected;
    };
    // A plain `-` stands for 20 points next to the superview and 8 between siblings. At the
    // trailing edge the superview comes first, as in `super.trailing == view.trailing + 25`, so
    // the constant stays positive. A view's size conditions follow the spacing that leads to it.
    const Case cases[] = {
        {"|-left-[view]-right-|",
         {"<LayoutConstraint view.leading == super.leading + 10>",
          "<LayoutConstraint super.trailing == view.trailing + 25>"}},
        {"V:|-top-[view]-bottom-|",
         {"<LayoutConstraint view.top == super.top + 5>", "<LayoutConstraint super.bottom == view.bottom + 15>"}},
        {"[view(width)]", {"<LayoutConstraint view.width == 120>"}},
        {"V:[view(height)]", {"<LayoutConstraint view.height == 44>"}},
        {"H:|[view]|",
         {"<LayoutConstraint view.leading == super.leading>", "<LayoutConstraint super.trailing == view.trailing>"}},
        {"|-[a]-[b]-|",
         {"<LayoutConstraint a.leading == super.leading + 20>", "<LayoutConstraint b.leading == a.trailing + 8>",
          "<LayoutConstraint super.trailing == b.trailing + 20>"}},
        {"[a]-12.5-[b(==a)]",
         {"<LayoutConstraint b.leading == a.trailing + 12.5>", "<LayoutConstraint b.width == a.width>"}},
        {"[a]-(>=8@750,<=40)-[b]",
         {"<LayoutConstraint b.leading >= a.trailing + 8 @750>", "<LayoutConstraint b.leading <= a.trailing + 40>"}},
        {"[a(>=50@250,<=width)]",
         {"<LayoutConstraint a.width >= 50 @250>", "<LayoutConstraint a.width <= 120>"}},
        {"[a]-(-10)-[b]", {"<LayoutConstraint b.leading == a.trailing - 10>"}},
        {"V:[a][b]", {"<LayoutConstraint b.top == a.bottom>"}},
    };
    for (const Case& c : cases) EXPECT_EQ(f.descriptions(c.format), c.expected) << c.format;
}

TEST(VisualFormat, AlignmentOptionsLineUpNeighbours) {
    Fixture f;
    // The spacing comes first, then one constraint per option, each between the two neighbours.
    EXPECT_EQ(f.descriptions("[a]-[b]", LayoutFormatOptions::AlignAllTop | LayoutFormatOptions::AlignAllBottom),
              (Lines{"<LayoutConstraint b.leading == a.trailing + 8>", "<LayoutConstraint a.top == b.top>",
                     "<LayoutConstraint a.bottom == b.bottom>"}));
}

// Positions count characters from 0 and point at the offending token: in `[a(==5@2000)]` the
// number 2000 starts at 7. For text that ends too early the position is the length, such as 5 for
// `[view`. A superview problem points back at the bar.
TEST(VisualFormat, ErrorsNameThePositionAndBuildNothing) {
    Fixture f;
    struct Case {
        const char* format;
        const char* error;
        size_t position;
    };
    const Case cases[] = {
        {"", "expected a view", 0},
        {"|-[missing]", "unknown view 'missing'", 3},
        {"[view(wide)]", "unknown metric or view 'wide'", 6},
        {"[a]-gap-[b]", "unknown metric 'gap'", 4},
        {"[view", "expected ']'", 5},
        {"[a(==5]", "expected ')'", 6},
        {"[a]-8[b]", "expected '-'", 5},
        {"[a]-", "a connection must lead to a view or '|'", 4},
        {"|-[orphan]", "'|' needs a view with a superview", 0},
        {"[view]|x", "text after the closing '|'", 7},
        {"[a(==5@2000)]", "priority outside 1...1000", 7},
        {"V:[a]-[b]x", "expected '-', '[' or '|'", 9},
        {"[]", "expected a view name", 1},
    };
    for (const Case& c : cases) {
        VisualFormatResult r = parseVisualFormat(c.format, LayoutFormatOptions::None, f.metrics, f.views);
        EXPECT_EQ(r.error, c.error) << c.format;
        EXPECT_EQ(r.errorPosition, c.position) << c.format;
        // Nothing is returned even when part of the format was valid, as in `V:[a]-[b]x`.
        EXPECT_TRUE(r.constraints.empty()) << c.format;
    }
    // Left edges lie along the axis of a horizontal format, so aligning them would contradict the
    // spacing between the views. The parser has to refuse the pair.
    VisualFormatResult wrongAxis =
        parseVisualFormat("[a]-[b]", LayoutFormatOptions::AlignAllLeft, f.metrics, f.views);
    EXPECT_FALSE(wrongAxis.ok());

    LogCapture log;
    // The convenience form has no error to return, so it gives an empty list and logs a single
    // message. That message spans three lines, with the caret under position 3, where the unknown
    // name starts.
    auto none = constraintsWithVisualFormat("|-[missing]", LayoutFormatOptions::None, f.metrics, f.views);
    EXPECT_TRUE(none.empty());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "Unable to parse constraint format: unknown view 'missing'\n|-[missing]\n   ^");
}
