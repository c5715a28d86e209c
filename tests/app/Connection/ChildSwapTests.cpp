// The cross-fading child swap of containers: order of the parent-child and appearance calls, the
// fade on the clock, and the area the new child's view takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/controllers/ChildSwap.h"
#include "platform/ui/testing/UITestFixture.h"

namespace {

using namespace platform::ui;

// Checks a container's child swap by having fake controllers write each lifecycle call into one
// shared list, which is then compared whole, so a missing, extra or reordered call fails. One test
// puts the parent in a window and steps the fixture's clock through two swaps, from no child to a
// and from a to b. The other leaves the parent without a window and expects the parent-child calls
// alone.
class Recording : public ViewController {
public:
    Recording(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    void viewWillAppear(bool) override { log_.push_back(name_ + ".willAppear"); }
    void viewDidAppear(bool) override { log_.push_back(name_ + ".didAppear"); }
    void viewWillDisappear(bool) override { log_.push_back(name_ + ".willDisappear"); }
    void viewDidDisappear(bool) override { log_.push_back(name_ + ".didDisappear"); }
    void willMoveToParentViewController(const std::shared_ptr<ViewController>& p) override {
        log_.push_back(name_ + ".willMove(" + (p ? "parent" : "nil") + ")");
    }
    void didMoveToParentViewController(const std::shared_ptr<ViewController>& p) override {
        log_.push_back(name_ + ".didMove(" + (p ? "parent" : "nil") + ")");
    }

private:
    std::string name_;
    // Held by reference, so the vector must outlive the controllers; the tests declare it before
    // them.
    std::vector<std::string>& log_;
};

class ChildSwap : public platform::ui::testing::UITestFixture {};

TEST_F(ChildSwap, CrossFadesWithParentAndAppearanceCallsInOrder) {
    std::vector<std::string> log;
    auto parent = ViewController::make();
    auto window = makeWindow();
    window->setRootViewController(parent);
    // Brings the parent on screen before the first swap, since appearance calls are expected only
    // then.
    user.step(0.1);
    auto area = View::make({10, 100, 200, 300});
    parent->view()->addSubview(area);

    auto a = std::make_shared<Recording>("a", log);
    bool first = false;
    swapChildViewController(*parent, nullptr, a, area, kChildCrossFadeDuration, [&] { first = true; });
    user.step(0.3);
    ASSERT_TRUE(first);
    // The area lends only its frame: the child becomes its sibling under the parent's view, so
    // both share one coordinate space.
    EXPECT_EQ(a->view()->frame(), (Rect{10, 100, 200, 300}));
    EXPECT_EQ(a->view()->superview(), parent->view());
    // Drops a's own arrival, so the later comparison holds the second swap alone.
    log.clear();

    auto b = std::make_shared<Recording>("b", log);
    bool done = false;
    swapChildViewController(*parent, a, b, area, kChildCrossFadeDuration, [&] { done = true; });
    EXPECT_DOUBLE_EQ(b->view()->alpha(), 1.0);  // model value at once; the fade runs on the clock
    EXPECT_DOUBLE_EQ(a->view()->alpha(), 0.0);
    EXPECT_EQ(a->view()->superview(), parent->view());  // still there while fading
    // At 0.2 the fade is still running; 0.2 + 0.1 = 0.3 must complete it.
    user.step(0.2);
    EXPECT_FALSE(done);
    user.step(0.1);
    ASSERT_TRUE(done);
    EXPECT_EQ(log, (std::vector<std::string>{"a.willMove(nil)", "a.willDisappear", "b.willMove(parent)",
                                             "b.willAppear", "a.didDisappear", "a.didMove(nil)", "b.didAppear",
                                             "b.didMove(parent)"}));
    EXPECT_EQ(a->view()->superview(), nullptr);
    EXPECT_EQ(parent->childViewControllers(), (std::vector<std::shared_ptr<ViewController>>{b}));
    // Comes after the log comparison, so calls caused by this teardown can't disturb it.
    window->setRootViewController(nullptr);
    user.step(0.1);
}

TEST_F(ChildSwap, OffScreenParentGivesNoAppearanceCalls) {
    std::vector<std::string> log;
    auto parent = ViewController::make();
    auto a = std::make_shared<Recording>("a", log);
    // With a null area the child fills the parent's bounds.
    swapChildViewController(*parent, nullptr, a, nullptr);
    user.step(0.3);
    EXPECT_EQ(log, (std::vector<std::string>{"a.willMove(parent)", "a.didMove(parent)"}));
    EXPECT_EQ(a->view()->frame(), parent->view()->bounds());
}

}  // namespace
