// The view tree: hook order, subview order operations, autoresizing, layout passes.
#include <gtest/gtest.h>

#include "platform/ui/Window.h"
#include "platform/ui/testing/UITestFixture.h"

namespace platform::ui {
namespace {

// Points at the running test's log from SetUp to TearDown and is null otherwise. note() drops its
// entry when it is null, so a view that outlives its test cannot write into a destroyed vector.
std::vector<std::string>* journal = nullptr;

class Logged : public View {
public:
    using View::View;
    std::string name;
    int layouts = 0;
    void note(const std::string& what) const {
        if (journal) journal->push_back(name + " " + what);
    }
    // A null superview means the view is being taken out; the "(none)" suffix lets a test tell
    // leaving from joining.
    void willMoveToSuperview(const std::shared_ptr<View>& s) override { note(s ? "willMoveToSuperview" : "willMoveToSuperview(none)"); }
    void didMoveToSuperview() override { note("didMoveToSuperview"); }
    void willMoveToWindow(const std::shared_ptr<Window>& w) override { note(w ? "willMoveToWindow" : "willMoveToWindow(none)"); }
    void didMoveToWindow() override { note("didMoveToWindow"); }
    void didAddSubview(const std::shared_ptr<View>&) override { note("didAddSubview"); }
    void willRemoveSubview(const std::shared_ptr<View>&) override { note("willRemoveSubview"); }
    void layoutSubviews() override {
        ++layouts;
        note("layoutSubviews");
        // The default implementation is where the constraint layout hook runs, so the hook count
        // in the layout test depends on this call.
        View::layoutSubviews();
    }
    // Ignores the size offered, which gives sizeToFit() a result known beforehand.
    Size sizeThatFits(Size) const override { return {42, 17}; }
};

std::shared_ptr<Logged> logged(const char* name, Rect frame = {}) {
    auto v = View::create<Logged>(frame);
    v->name = name;
    return v;
}

class ViewTest : public testing::UITestFixture {
protected:
    void SetUp() override { journal = &log; }
    void TearDown() override {
        // Cleared ahead of the base teardown, so hooks set off by that teardown are not recorded.
        journal = nullptr;
        UITestFixture::TearDown();
    }
    std::vector<std::string> log;
};

TEST_F(ViewTest, TreeHooksRunInThePlatformOrder) {
    auto window = makeWindow();
    auto parent = logged("parent");
    auto child = logged("child");
    window->addSubview(parent);
    // Drops what the parent logged when it joined the window; the list below then holds only the
    // child's arrival.
    log.clear();
    parent->addSubview(child);
    // The calls nest: superview then window on the way in, window then superview on the way out,
    // and the new parent hears of it last.
    EXPECT_EQ(log, (std::vector<std::string>{"child willMoveToSuperview", "child willMoveToWindow",
                                             "child didMoveToWindow", "child didMoveToSuperview",
                                             "parent didAddSubview"}));
    log.clear();
    parent->removeFromSuperview();  // both leave the window
    // The whole subtree gets its will-call before any view gets its did-call. The child logs no
    // superview hooks because it stays in its parent, and willRemoveSubview is absent because the
    // view losing a subview is the plain window.
    EXPECT_EQ(log, (std::vector<std::string>{"parent willMoveToSuperview(none)", "parent willMoveToWindow(none)",
                                             "child willMoveToWindow(none)", "parent didMoveToWindow",
                                             "child didMoveToWindow", "parent didMoveToSuperview"}));
    EXPECT_EQ(child->window(), nullptr);
    EXPECT_EQ(child->superview(), parent);
}

TEST_F(ViewTest, SubviewOrderOperations) {
    auto root = View::make({0, 0, 100, 100});
    auto a = View::make(), b = View::make(), c = View::make();
    root->addSubview(a);
    root->addSubview(b);
    root->addSubview(c);
    // Spells the subviews from back to front and compares them with the sublayers in the same
    // call, so each use below also checks that views and layers have stayed in step.
    auto order = [&] {
        std::string s;
        for (auto& v : root->subviews()) s += v == a ? "a" : v == b ? "b" : "c";
        std::string layers;
        for (auto& l : root->layer()->sublayers()) layers += l == a->layer() ? "a" : l == b->layer() ? "b" : "c";
        EXPECT_EQ(s, layers) << "layers follow the views";
        return s;
    };
    EXPECT_EQ(order(), "abc");
    root->bringSubviewToFront(a);
    EXPECT_EQ(order(), "bca");
    root->sendSubviewToBack(c);
    EXPECT_EQ(order(), "cba");
    root->exchangeSubviewAtIndex(0, 2);
    EXPECT_EQ(order(), "abc");
    // Inserting a view that is already a subview moves it: c leaves "cab" or "abc" alike as "ab",
    // and goes in just behind a, giving "cab".
    root->insertSubviewBelow(c, a);
    EXPECT_EQ(order(), "cab");
    root->insertSubviewAbove(c, b);
    EXPECT_EQ(order(), "abc");
    // Index 0 is the back. Taking b out of "abc" leaves "ac", and putting it first gives "bac".
    root->insertSubview(b, 0);
    EXPECT_EQ(order(), "bac");
    a->addSubview(root);  // a cycle is refused
    EXPECT_EQ(root->superview(), nullptr);
    c->setTag(1003);
    EXPECT_EQ(root->viewWithTag(1003), c);
    EXPECT_EQ(root->viewWithTag(99), nullptr);
}

TEST_F(ViewTest, AutoresizingSharesTheChangeAmongFlexibleParts) {
    using M = AutoresizingMask;
    struct Case {
        const char* name;
        M mask;
        Rect expected;  // child starts at (10, 20, 100, 50) in a 200x100 parent that grows to 300x200
    };
    // The parent grows by 100 each way. Across, the child's parts are 10 + 100 + 90: with width
    // and right margin flexible they share the 100 as 100 to 90, so the width gains 100 * 100 /
    // 190, about 52.6. Down, the parts are 20 + 50 + 30: with all three flexible each doubles,
    // giving top 40 and height 100.
    const Case cases[] = {
        {"none", M::None, {10, 20, 100, 50}},
        {"flexible width", M::FlexibleWidth, {10, 20, 200, 50}},
        {"flexible left margin", M::FlexibleLeftMargin, {110, 20, 100, 50}},
        {"width and right margin, in proportion", M::FlexibleWidth | M::FlexibleRightMargin, {10, 20, 100 + 100.0 * 100 / 190, 50}},
        {"all three vertical", M::FlexibleTopMargin | M::FlexibleHeight | M::FlexibleBottomMargin, {10, 40, 100, 100}},
        {"width and height (mask 18)", M::FlexibleWidth | M::FlexibleHeight, {10, 20, 200, 150}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parent = View::make({0, 0, 200, 100});
        auto child = View::make({10, 20, 100, 50});
        // The mask has to be in place before the parent is resized, since the resize is what moves
        // the child.
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        parent->setFrame({0, 0, 300, 200});
        Rect f = child->frame();
        EXPECT_NEAR(f.origin.x, c.expected.origin.x, 1e-9);
        EXPECT_NEAR(f.origin.y, c.expected.origin.y, 1e-9);
        EXPECT_NEAR(f.size.width, c.expected.size.width, 1e-9);
        EXPECT_NEAR(f.size.height, c.expected.size.height, 1e-9);
    }
    auto parent = View::make({0, 0, 200, 100});
    auto child = View::make({10, 20, 100, 50});
    child->setAutoresizingMask(M::FlexibleWidth);
    // With this off the child's mask is ignored: the parent doubles in width and the child stays
    // at 100.
    parent->setAutoresizesSubviews(false);
    parent->addSubview(child);
    parent->setBounds({0, 0, 400, 100});
    EXPECT_EQ(child->frame().size.width, 100);
}

TEST_F(ViewTest, LayoutPassRunsMarkedViewsTopDownOnce) {
    auto window = makeWindow();
    auto outer = logged("outer", {0, 0, 100, 100});
    auto inner = logged("inner", {0, 0, 50, 50});
    window->addSubview(outer);
    outer->addSubview(inner);
    // Uses up the layout marks left by building the tree, so that the passes logged below come
    // only from the marks set there.
    user.flush();
    log.clear();
    // Marked inner first on purpose: the pass goes by depth in the tree, not by the order of
    // marking. Marking outer twice still gives one pass.
    inner->setNeedsLayout();
    outer->setNeedsLayout();
    outer->setNeedsLayout();
    user.flush();
    EXPECT_EQ(log, (std::vector<std::string>{"outer layoutSubviews", "inner layoutSubviews"}));
    log.clear();
    user.flush();
    EXPECT_TRUE(log.empty());
    outer->setFrame({0, 0, 120, 100});  // a size change marks the view
    outer->setFrame({5, 0, 120, 100});  // a move alone does not add a pass
    // Lays out at once, without waiting for a flush. The inner view is unmarked and keeps its
    // size, so it gets no pass.
    outer->layoutIfNeeded();
    EXPECT_EQ(log, std::vector<std::string>{"outer layoutSubviews"});

    // The layout library's hook runs inside the default layoutSubviews.
    int hooked = 0;
    // The hook is shared by all views, and setting it returns the one before. That one is put back
    // below, because this block refers to a local counter that dies with the test.
    auto old = View::setConstraintLayoutHook([&](View&) { ++hooked; });
    outer->setNeedsLayout();
    outer->layoutIfNeeded();
    View::setConstraintLayoutHook(old);
    EXPECT_EQ(hooked, 1);

    inner->sizeToFit();
    EXPECT_EQ(inner->frame(), (Rect{0, 0, 42, 17}));
}

TEST_F(ViewTest, TintComesFromTheNearestAncestorThatSetsOne) {
    auto a = View::make(), b = View::make();
    a->addSubview(b);
    // With no colour set anywhere up the tree, the answer is the platform's default blue.
    EXPECT_EQ(b->tintColor(), Color::rgba(0, 122 / 255.0, 1, 1));
    a->setTintColor(Color::rgba(1, 0, 0));
    EXPECT_EQ(b->tintColor(), Color::rgba(1, 0, 0));
    b->setTintColor(Color::rgba(0, 1, 0));
    EXPECT_EQ(b->tintColor(), Color::rgba(0, 1, 0));
}

}  // namespace
}  // namespace platform::ui
