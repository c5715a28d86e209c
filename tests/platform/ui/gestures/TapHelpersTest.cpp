// The views' tap-recogniser helpers: handler form (interaction flag untouched, the handler stored
// last serves every handler recogniser, observers told of the change), target/action forms.
#include "app/Libraries/Extensions/UIView+Tap.h"
#include "tests/platform/ui/gestures/GestureTestSupport.h"

namespace platform::ui::gesturetest {
namespace {

// Checks two ways of attaching a tap recogniser to a view. The handler form stores one handler on
// the view, and every recogniser added that way looks it up there when it fires. The target form
// calls a method or function for as long as a weakly held target lives. Each test gets a view
// covering 100 to 200 on both axes, with `inside` at its centre, so that driver taps land on it.
class TapHelpersTest : public GestureTest {
protected:
    void SetUp() override {
        GestureTest::SetUp();
        view = View::make({100, 100, 100, 100});
        window->addSubview(view);
    }
    std::shared_ptr<View> view;
    const Point inside{150, 150};
};

struct Counter : Object {
    int taps = 0;
    void tapped(GestureRecognizer&) { ++taps; }
};

TEST_F(TapHelpersTest, HandlerFormAddsASingleTapAndLeavesInteractionAlone) {
    auto delegate = std::make_shared<GestureRecognizerDelegate>();
    GestureRecognizer* seen = nullptr;
    auto r = quendle::addTapGestureRecognizerWithHandler(*view, [&](GestureRecognizer& g) { seen = &g; }, delegate);
    ASSERT_EQ(view->gestureRecognizers().size(), 1u);
    EXPECT_EQ(view->gestureRecognizers()[0], r);
    EXPECT_EQ(r->numberOfTapsRequired(), 1);
    EXPECT_EQ(r->delegate(), delegate);
    driver.tap(inside);
    EXPECT_EQ(seen, r.get());

    // A view that ignores touches (an image view, say) never gets the tap.
    auto image = View::make({100, 300, 100, 100});
    image->setUserInteractionEnabled(false);
    window->addSubview(image);
    int calls = 0;
    quendle::addTapGestureRecognizerWithHandler(*image, [&](GestureRecognizer&) { ++calls; });
    EXPECT_FALSE(image->isUserInteractionEnabled());
    // The pause keeps this tap from being paired with the one before. (150, 350) is the centre of
    // the image view, so a miss cannot explain the zero count.
    driver.hold(1);
    driver.tap({150, 350});
    EXPECT_EQ(calls, 0);
}

TEST_F(TapHelpersTest, EveryHandlerRecogniserCallsTheHandlerStoredLast) {
    std::vector<std::string> calls;
    auto first = quendle::addTapGestureRecognizerWithHandler(*view, [&](GestureRecognizer&) { calls.push_back("first"); });
    auto second = quendle::addTapGestureRecognizerWithHandler(*view, [&](GestureRecognizer&) { calls.push_back("second"); });
    // The action is called directly, without touches. It finds the handler through the view, so
    // passing `first` still runs the second handler.
    quendle::tapGestureAction(*view, *first);
    quendle::tapGestureAction(*view, *second);
    EXPECT_EQ(calls, (std::vector<std::string>{"second", "second"}));
    // Without a stored handler the action does nothing.
    auto bare = View::make();
    // `first` belongs to a view that has a handler, yet nothing runs: the view passed in decides,
    // not the recogniser.
    quendle::tapGestureAction(*bare, *first);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(TapHelpersTest, StoringTheHandlerTellsObserversBeforeAndAfter) {
    std::vector<bool> priors;
    // Prior asks for an extra notice ahead of the change, so one store produces two calls, with
    // isPrior true and then false.
    auto observation = view->observe(quendle::kTapGestureHandlerKey, ObservingOptions::Prior,
                                     [&](Object&, const KeyValueChange& c) { priors.push_back(c.isPrior); });
    quendle::setTapGestureHandler(*view, [](GestureRecognizer&) {});
    EXPECT_EQ(priors, (std::vector<bool>{true, false}));
    EXPECT_TRUE(quendle::tapGestureHandler(*view));
}

TEST_F(TapHelpersTest, TargetFormsTurnInteractionOnAndHonourTheTapCount) {
    view->setUserInteractionEnabled(false);
    auto counter = std::make_shared<Counter>();
    auto delegate = std::make_shared<GestureRecognizerDelegate>();
    auto r = quendle::addTapGestureRecognizerWithTarget(*view, counter, &Counter::tapped, 2, delegate);
    EXPECT_TRUE(view->isUserInteractionEnabled());
    EXPECT_EQ(r->numberOfTapsRequired(), 2);
    EXPECT_EQ(r->delegate(), delegate);
    driver.tap(inside);
    driver.hold(0.1);
    driver.tap(inside, 2);
    // The count is per recognised double tap, not per touch.
    EXPECT_EQ(counter->taps, 1);

    // The target is held weakly: once it is gone nothing is called.
    int calls = 0;
    {
        auto gone = std::make_shared<Object>();
        // Here the target merely guards the callable, which does not use it. The shared pointer
        // dies at the closing brace, before the tap.
        quendle::addTapGestureRecognizerWithTarget(*view, gone, [&](GestureRecognizer&) { ++calls; });
    }
    driver.hold(1);
    driver.tap(inside);
    // Leaves time for a late recognition before the count is read.
    driver.hold(1);
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace platform::ui::gesturetest
