// Appearance calls, transitions on the clock, lifetimes and the top controller's answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/console/Console.h"
#include "platform/core/Clock.h"
#include "platform/graphics/NamedImages.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/TabBarController.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/testing/Finder.h"
#include "platform/ui/testing/TreeDump.h"
#include "platform/ui/testing/UITestFixture.h"
#include "tests/platform/ui/controllers/Recorder.h"

namespace platform::ui {
namespace {

using test::Recorder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ControllerTest : public testing::UITestFixture {
protected:
    ControllerTest() {
        // The sink captures this, so the destructor has to clear it before the console vector goes
        // away. The members are built before this body runs, so what making the window might print
        // is not captured.
        Console::setSink([this](const std::string& m) { console.push_back(m); });
    }
    ~ControllerTest() override { Console::setSink(nullptr); }
    // All recorders made here write to one log, which is what lets a test check the order of calls
    // between controllers.
    std::shared_ptr<Recorder> rec(const std::string& name) { return Recorder::make(name, log); }
    // Hands over the entries and leaves the log empty, so each check sees only what happened since
    // the last one. Tests also call it just to drop the set-up's entries.
    std::vector<std::string> take() { return std::exchange(*log, {}); }

    test::Log log = std::make_shared<std::vector<std::string>>();
    std::vector<std::string> console;
    std::shared_ptr<Window> window = makeWindow();
};

TEST_F(ControllerTest, WindowRootChangeDisappearsTheOldRootBeforeTheNewOneAppears) {
    auto a = rec("A"), b = rec("B");
    window->setRootViewController(a);
    EXPECT_THAT(take(), ElementsAre("A.load", "A.willAppear", "A.didAppear"));
    window->setRootViewController(b);
    // The old root has gone completely before the new one's view is even loaded. A tab switch
    // orders this differently: there both will-calls come first.
    EXPECT_THAT(take(), ElementsAre("A.willDisappear", "A.didDisappear", "B.load", "B.willAppear", "B.didAppear"));
    EXPECT_EQ(b->view()->window(), window);
    EXPECT_EQ(a->view()->window(), nullptr);
}

TEST_F(ControllerTest, AnimatedPushCompletesAfterThirtyFiveHundredthsOfASecond) {
    auto a = rec("A");
    auto nav = NavigationController::make(a);
    // Joining a stack does not load a view. The load comes only when the navigation controller
    // goes on screen.
    EXPECT_THAT(take(), ElementsAre("A.willMove", "A.didMove"));
    window->setRootViewController(nav);
    EXPECT_THAT(take(), ElementsAre("A.load", "A.willAppear", "A.didAppear"));

    auto b = rec("B");
    double start = Clock::uptime();
    nav->pushViewController(b, true);
    EXPECT_EQ(nav->viewControllers().back(), b);
    // A trailing "+" marks an appearance call made with animation. The stack has already changed
    // here, but the didMove of B waits for the end of the transition.
    EXPECT_THAT(take(), ElementsAre("B.willMove", "A.willDisappear+", "B.load", "B.willAppear+"));
    ASSERT_NE(b->transitionCoordinator(), nullptr);
    bool alongside = false;
    // The first block, for animations alongside, is left out; only the completion is under test.
    b->transitionCoordinator()->animateAlongsideTransition(nullptr, [&](TransitionCoordinator&) { alongside = true; });
    // Stops one millisecond short of 0.35, then takes the last one, which pins the end of the
    // transition from both sides.
    env.advance(0.349);
    EXPECT_THAT(take(), IsEmpty());
    EXPECT_FALSE(alongside);
    env.advance(0.001);
    EXPECT_THAT(take(), ElementsAre("A.didDisappear+", "B.didAppear+", "B.didMove"));
    EXPECT_TRUE(alongside);
    // The coordinator lives only as long as the transition; code that wants it has to ask while
    // the push is running.
    EXPECT_EQ(b->transitionCoordinator(), nullptr);
    // A covered controller's view is taken out of the tree, not merely hidden beneath.
    EXPECT_EQ(a->view()->superview(), nullptr);
    ASSERT_EQ(nav->transitions().size(), 1u);
    EXPECT_EQ(nav->transitions()[0].kind, "push");
    EXPECT_DOUBLE_EQ(nav->transitions()[0].start, start);
    EXPECT_DOUBLE_EQ(nav->transitions()[0].duration, 0.35);
}

TEST_F(ControllerTest, PoppedControllerIsDestroyedWhenItsTransitionEnds) {
    auto a = rec("A");
    auto nav = NavigationController::make(a);
    window->setRootViewController(nav);
    std::weak_ptr<ViewController> weakB;
    {
        // The inner scope drops the test's own reference, leaving the navigation controller to
        // keep B alive.
        auto b = rec("B");
        weakB = b;
        nav->pushViewController(b, true);
    }
    env.advance(0.35);
    take();
    // The popped controller is returned, and the result is deliberately not kept: holding it would
    // keep B alive and defeat the check at the end.
    nav->popViewController(true);
    EXPECT_THAT(nav->viewControllers(), ElementsAre(a));
    EXPECT_THAT(take(), ElementsAre("B.willMove(null)", "B.willDisappear+", "A.willAppear+"));
    env.advance(0.349);
    EXPECT_FALSE(weakB.expired()) << "still held by its transition";
    env.advance(0.001);
    EXPECT_THAT(take(), ElementsAre("B.didDisappear+", "A.didAppear+", "B.didMove(null)"));
    EXPECT_TRUE(weakB.expired());
}

TEST_F(ControllerTest, NotAnimatedPushEndsOnTheNextTurnAndOffScreenChangesAreImmediate) {
    auto a = rec("A"), b = rec("B"), c = rec("C");
    auto nav = NavigationController::make(a);
    nav->pushViewController(b, false);  // off screen: complete at once, nobody appears
    EXPECT_THAT(take(), ElementsAre("A.willMove", "A.didMove", "B.willMove", "B.didMove"));
    window->setRootViewController(nav);
    // Only the top controller is loaded and appears. A stays unloaded until the pop to the root
    // further down, where "A.load" turns up.
    EXPECT_THAT(take(), ElementsAre("B.load", "B.willAppear", "B.didAppear"));
    nav->pushViewController(c, false);
    // Even without animation the push is split: the will-calls run inside it, and the did-calls
    // wait for the next turn, which flush() provides.
    EXPECT_THAT(take(), ElementsAre("C.willMove", "B.willDisappear", "C.load", "C.willAppear"));
    user.flush();
    EXPECT_THAT(take(), ElementsAre("B.didDisappear", "C.didAppear", "C.didMove"));
    EXPECT_TRUE(nav->transitions().back().duration == 0);

    // Returns what was removed, from the bottom up and without the root. B was covered by C, so it
    // hears of leaving its parent but gets no appearance calls.
    auto popped = nav->popToRootViewController(true);
    EXPECT_THAT(popped, ElementsAre(b, c));
    EXPECT_THAT(take(), ElementsAre("B.willMove(null)", "C.willMove(null)", "C.willDisappear+", "A.load",
                                    "A.willAppear+"));
    env.advance(0.35);
    EXPECT_THAT(take(), ElementsAre("C.didDisappear+", "A.didAppear+", "B.didMove(null)", "C.didMove(null)"));
}

TEST_F(ControllerTest, StackChangesWhileATransitionRunsAreRefused) {
    auto nav = NavigationController::make(rec("A"));
    window->setRootViewController(nav);
    auto b = rec("B");
    nav->pushViewController(b, true);
    nav->pushViewController(rec("C"), true);
    // A refused pop answers null and leaves the stack alone: the two controllers are A and B, and
    // C did not get in.
    EXPECT_EQ(nav->popViewController(true), nullptr);
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_THAT(console, ElementsAre("NavigationController: refused to push while a transition runs",
                                     "NavigationController: refused to pop while a transition runs"));
    env.advance(0.35);
    // The refused push is dropped, not queued: once the transition is over, B is still on top.
    EXPECT_EQ(nav->topViewController(), b);
}

TEST_F(ControllerTest, BackButtonShowsThePreviousTitleAndPops) {
    auto a = rec("First");
    auto nav = NavigationController::make(a);
    window->setRootViewController(nav);
    EXPECT_EQ(nav->navigationBar()->backButton(), nullptr);
    EXPECT_EQ(nav->navigationBar()->titleView()->accessibilityLabel(), "First");
    nav->pushViewController(rec("Second"), true);
    env.advance(0.35);
    ASSERT_NE(nav->navigationBar()->backButton(), nullptr);
    EXPECT_EQ(nav->navigationBar()->backButton()->accessibilityLabel(), "First");
    // The content starts below both bars: 20 points of status bar and 44 of navigation bar make
    // 64.
    EXPECT_GE(nav->contentFrame().origin.y, 64);
    EXPECT_TRUE(user.tap(testing::byId("BackButton")));
    // Longer than the 0.35 seconds of the pop, so the stack and the bar have settled when they are
    // checked.
    user.step(0.4);
    EXPECT_EQ(nav->topViewController(), a);
    EXPECT_EQ(nav->navigationBar()->backButton(), nullptr);

    // A left item replaces the back button; items changed later show at once.
    auto c = rec("Third");
    nav->pushViewController(c, false);
    // The item is set only after the push has settled, to show that a bar already on screen
    // follows the change.
    user.flush();
    bool tapped = false;
    c->navigationItem()->setLeftBarButtonItem(BarButtonItem::make("Close", [&](BarButtonItem&) { tapped = true; }));
    EXPECT_EQ(nav->navigationBar()->backButton(), nullptr);
    EXPECT_TRUE(user.tap(testing::byText("Close")));
    EXPECT_TRUE(tapped);
}

// The back button is as wide as its chevron and its whole title: the tree dump's line shows the
// title uncut. Squeezed into less room, the dump says "cut".
TEST_F(ControllerTest, BackButtonShowsItsWholeTitleAfterTheChevron) {
    for (const char* title : {"Demo", "First", "设置", "Box settings"}) {
        auto nav = NavigationController::make(rec(title));
        window->setRootViewController(nav);
        nav->pushViewController(rec("Next"), false);
        user.flush();
        auto back = nav->navigationBar()->backButton();
        ASSERT_NE(back, nullptr);
        std::string dump = testing::dumpTree(*back);
        // Only the first line describes the button itself; lines for views inside it follow and
        // might carry marks of their own.
        std::string line = dump.substr(0, dump.find('\n'));
        EXPECT_NE(line.find(std::string("title=\"") + title + "\""), std::string::npos) << line;
        EXPECT_EQ(line.find(" cut"), std::string::npos) << line;
        // With the 16-point margin and 8 points of padding inside, the button's frame starts at 8.
        EXPECT_EQ(back->frame().origin.x, 16 - 8);  // its own padding brings the chevron to the margin
        EXPECT_GE(back->frame().size.width, 44);
        // Too narrow on purpose. It shows that the dump does report a cut title, so the absence of
        // "cut" above means something.
        back->setFrame({0, 0, 30, 44});
        EXPECT_NE(testing::dumpTree(*back).find(" cut"), std::string::npos) << title;
    }
}

// The band of the status bar above the navigation bar shows the bar's colour, not the window's
// ground under a clear container (light status bar text on a white strip); a hidden bar leaves
// the band to the controller's view, which then starts at the top.
TEST_F(ControllerTest, TheStatusBarsBandTakesTheBarsColour) {
    // Three different colours, so that a pixel tells which view painted it. The ground is the one
    // that must not show through.
    const Color ground = Color::white(1.0), bar = Color::rgba(32 / 255.0, 64 / 255.0, 128 / 255.0),
                page = Color::rgba(16 / 255.0, 128 / 255.0, 16 / 255.0);
    window->setBackgroundColor(ground);
    auto a = rec("A");
    auto nav = NavigationController::make(a);
    window->setRootViewController(nav);
    // A clear container hides nothing: any part of the band the bar fails to cover would come out
    // in the window's white.
    nav->view()->setBackgroundColor(Color::clear());
    nav->navigationBar()->setBackgroundColor(bar);
    a->view()->setBackgroundColor(page);
    user.flush();
    ASSERT_EQ(Application::shared()->statusBarFrame().size.height, 20);
    // Draws the whole screen afresh on each call, then turns points into pixels by the image's
    // scale. At a scale of 2, y = 19.5 is pixel row 39, the last row of the 20-point band.
    auto colourAt = [](double x, double y) {
        const auto image = renderScreen();
        const double scale = image.scale();
        return image.bitmap()->pixel(static_cast<int>(x * scale), static_cast<int>(y * scale));
    };
    // The first three heights lie at the top, middle and bottom of the status bar's band; 40 lies
    // in the navigation bar proper.
    for (double y : {0.5, 10.0, 19.5, 40.0}) EXPECT_EQ(colourAt(100, y), bar.argb32()) << y;
    EXPECT_EQ(colourAt(187, 100), page.argb32());
    nav->setNavigationBarHidden(true);
    user.flush();
    EXPECT_EQ(colourAt(187, 10), page.argb32());
}

// Bar items keep the platform's margin from the screen's edges: a custom view 16 points in (20 on
// the widest phones), a titled button 8 points in, as it pads its title by 8 itself; the back
// button's arrow (its chevron, or the bar's back indicator picture) starts at the margin, where a
// custom view at the left starts, so that back arrows keep one place on every screen.
TEST_F(ControllerTest, BarItemsKeepTheEdgeMargin) {
    for (double width : {375.0, 414.0}) {
        // Has to come before the window is made, since the expected positions are counted from the
        // new screen width. The fixture's own window was made earlier, so the test uses one of its
        // own.
        ASSERT_TRUE(Screen::mainScreen()->configure({width, width == 414 ? 736.0 : 667.0}, 2));
        auto w = makeWindow();
        const double margin = width == 414 ? 20 : 16;
        auto a = rec("A");
        auto nav = NavigationController::make(a);
        w->setRootViewController(nav);
        auto left = View::make({0, 0, 44, 44}), right = View::make({0, 0, 44, 44});
        a->navigationItem()->setLeftBarButtonItem(BarButtonItem::makeWithCustomView(left));
        a->navigationItem()->setRightBarButtonItem(BarButtonItem::make("Done"));
        user.flush();
        EXPECT_EQ(left->frame().origin.x, margin) << width;
        auto done = testing::byText("Done").within(nav->navigationBar()).one();
        ASSERT_NE(done, nullptr);
        // The button's frame ends closer to the edge than the margin, so that its padded title
        // ends on it: 375 - (16 - 8) = 367, and 414 - (20 - 8) = 402.
        EXPECT_EQ(done->frame().maxX(), width - (margin - 8)) << width;
        a->navigationItem()->setRightBarButtonItem(BarButtonItem::makeWithCustomView(right));
        user.flush();
        // A custom view has no padding to make up for, so its frame itself ends at the margin: 375
        // - 16 = 359, and 414 - 20 = 394.
        EXPECT_EQ(right->frame().maxX(), width - margin) << width;
        nav->pushViewController(rec("B"), false);
        user.flush();
        auto back = nav->navigationBar()->backButton();
        ASSERT_NE(back, nullptr);
        // The indicator's rectangle is in the button's own coordinates, so it is converted to the
        // bar's before it is compared with the margin.
        EXPECT_EQ(back->convertRectTo(back->backIndicatorRect(back->bounds()), nav->navigationBar()).minX(), margin)
            << width;
        nav->navigationBar()->setBackIndicatorImage(graphics::placeholderImage({12, 21}, 2, "arrow"));
        user.flush();
        const Rect arrow = back->convertRectTo(back->backIndicatorRect(back->bounds()), nav->navigationBar());
        EXPECT_EQ(arrow.minX(), margin) << width;
        // A picture is shown at its own size in points; it is not stretched to the chevron's.
        EXPECT_EQ(arrow.size, (Size{12, 21})) << width;
    }
}

TEST_F(ControllerTest, FullScreenPresentationAndDismissalOrder) {
    auto a = rec("A"), p = rec("P");
    std::weak_ptr<ViewController> weakP = p;
    window->setRootViewController(a);
    take();
    a->presentViewController(p, true, [&] { log->push_back("presented"); });
    EXPECT_EQ(a->presentedViewController(), p);
    EXPECT_EQ(p->presentingViewController(), a);
    EXPECT_TRUE(p->isBeingPresented());
    // The presenter gets its will-call first, but the did-calls at the end come the other way
    // round, with the presented controller first and the completion after both.
    EXPECT_THAT(take(), ElementsAre("P.load", "A.willDisappear+", "P.willAppear+"));
    env.advance(0.349);
    EXPECT_THAT(take(), IsEmpty());
    env.advance(0.001);
    EXPECT_THAT(take(), ElementsAre("P.didAppear+", "A.didDisappear+", "presented"));
    // The presented view goes into the presenter's window; it does not get a window of its own.
    EXPECT_EQ(p->view()->window(), window);

    p->dismissViewController(true, [&] { log->push_back("dismissed"); });  // asks its presenter
    EXPECT_THAT(take(), ElementsAre("P.willDisappear+", "A.willAppear+"));
    EXPECT_EQ(a->presentedViewController(), p) << "still presented during the transition";
    // Lets go of the test's reference during the transition. From here only the presentation keeps
    // P alive, so the expired pointer below proves that it lets go at the end.
    p.reset();
    env.advance(0.35);
    EXPECT_THAT(take(), ElementsAre("P.didDisappear+", "A.didAppear+", "dismissed"));
    EXPECT_EQ(a->presentedViewController(), nullptr);
    EXPECT_TRUE(weakP.expired());
}

TEST_F(ControllerTest, OverFullScreenLeavesThePresenterOnScreenAndNotAnimatedEndsNextTurn) {
    auto a = rec("A"), p = rec("P");
    window->setRootViewController(a);
    take();
    // This style leaves the presenter visible beneath, so A gets no appearance calls on the way in
    // or out.
    p->setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
    bool done = false;
    a->presentViewController(p, false, [&] { done = true; });
    // The completion does not run inside the call, even without animation; callers cannot count on
    // it having run when the call returns.
    EXPECT_FALSE(done);
    user.flush();
    EXPECT_TRUE(done);
    EXPECT_THAT(take(), ElementsAre("P.load", "P.willAppear", "P.didAppear"));
    a->dismissViewController(false);
    user.flush();
    EXPECT_THAT(take(), ElementsAre("P.willDisappear", "P.didDisappear"));
}

TEST_F(ControllerTest, PresentingIsRefusedWhileAlreadyPresentingOrOffWindow) {
    auto a = rec("A"), p = rec("P"), q = rec("Q");
    window->setRootViewController(a);
    a->presentViewController(p, false);
    user.flush();
    take();
    bool called = false;
    a->presentViewController(q, true, [&] { called = true; });
    // This controller was not put in any window, so there is nowhere to present.
    rec("Loose")->presentViewController(rec("R"), false, [&] { called = true; });
    // Far longer than any transition here, so a completion that came late would have been caught.
    // Refused requests do not run theirs.
    env.advance(1);
    EXPECT_FALSE(called);
    EXPECT_EQ(a->presentedViewController(), p);
    EXPECT_THAT(take(), IsEmpty());
    ASSERT_EQ(console.size(), 2u);
    EXPECT_NE(console[0].find("already presenting"), std::string::npos);
    EXPECT_NE(console[1].find("not in a window"), std::string::npos);
}

TEST_F(ControllerTest, PresentingFromAChildPresentsFromTheOutermostController) {
    auto a = rec("A");
    auto nav = NavigationController::make(a);
    window->setRootViewController(nav);
    auto p = rec("P");
    a->presentViewController(p, false);
    user.flush();
    // The request was made on A, but its outermost parent becomes the presenter.
    EXPECT_EQ(p->presentingViewController(), nav);
    EXPECT_EQ(nav->visibleViewController(), p);
    EXPECT_EQ(a->presentedViewController(), p) << "answered through the presenting ancestor";
    // The nested presentation goes with its presenter, at once.
    auto q = rec("Q");
    // Q covers the full screen, so P has had its disappearance calls by the time the log is
    // emptied.
    p->presentViewController(q, false);
    user.flush();
    take();
    // Takes down the whole chain above nav. Q goes without animation, so its calls carry no "+",
    // while A comes back with the animated ones.
    nav->dismissViewController(true);
    env.advance(0.35);
    // P went off screen when Q covered it: it hears nothing more.
    EXPECT_THAT(take(), ElementsAre("Q.willDisappear", "Q.didDisappear", "A.willAppear+", "A.didAppear+"));
    EXPECT_EQ(q->view()->window(), nullptr);
}

TEST_F(ControllerTest, ChildSwapAppearanceAroundTheTransition) {
    auto parent = rec("Parent"), x = rec("X"), y = rec("Y");
    // Adding the child sends willMove, but didMove is left to the caller and is sent only after
    // the view has been placed.
    parent->addChildViewController(x);
    // Asking for a view loads it. The parent's is asked for first, hence "Parent.load" before
    // "X.load" in the list below.
    parent->view()->addSubview(x->view());
    x->didMoveToParentViewController(parent);
    window->setRootViewController(parent);
    // The parent leads in both rounds: will-calls for parent and child, then did-calls for parent
    // and child.
    EXPECT_THAT(take(), ElementsAre("X.willMove", "Parent.load", "X.load", "X.didMove", "Parent.willAppear",
                                    "X.willAppear", "Parent.didAppear", "X.didAppear"));
    // Both sides of a swap have to be children already. The call sends Y its willMove, and no
    // didMove follows because this test does not send one.
    parent->addChildViewController(y);
    bool finished = false;
    parent->transitionFromViewController(x, y, 0.3, [&] { y->view()->setAlpha(0.5); }, [&](bool f) { finished = f; });
    EXPECT_THAT(take(), ElementsAre("Y.willMove", "Y.load", "X.willDisappear+", "Y.willAppear+"));
    env.advance(0.3);
    EXPECT_THAT(take(), ElementsAre("X.didDisappear+", "Y.didAppear+"));
    EXPECT_TRUE(finished);
    EXPECT_EQ(x->view()->superview(), nullptr);
    // The swap moves the views itself: the test did not add Y's view or remove X's.
    EXPECT_EQ(y->view()->superview(), parent->view());

    // The target was not added as a child, so the swap is refused with one console line, and null
    // blocks do no harm.
    parent->transitionFromViewController(y, rec("Stranger"), 0.3, nullptr, nullptr);
    EXPECT_EQ(console.size(), 1u);
}

TEST_F(ControllerTest, TabSelectionSwapsTheShownControllerOnly) {
    auto x = rec("X"), y = rec("Y");
    auto tab = TabBarController::make({x, y});
    window->setRootViewController(tab);
    take();
    EXPECT_EQ(tab->selectedViewController(), x);
    tab->setSelectedIndex(1);
    // Both will-calls come before both did-calls, with Y loaded on its first showing. There is no
    // "+", as switching tabs is not animated.
    EXPECT_THAT(take(), ElementsAre("X.willDisappear", "Y.load", "Y.willAppear", "X.didDisappear", "Y.didAppear"));
    // Out of range for two tabs: the selection stays where it was and one line goes to the
    // console.
    tab->setSelectedIndex(7);
    EXPECT_EQ(tab->selectedIndex(), 1u);
    EXPECT_EQ(console.size(), 1u);
    EXPECT_TRUE(user.tap(testing::byText("X")));
    EXPECT_EQ(tab->selectedViewController(), x);
}

TEST_F(ControllerTest, RotationAndStatusBarQuestionsAreAnsweredByTheTopController) {
    auto app = Application::shared();
    auto a = rec("A"), b = rec("B");
    // B is set up to differ from A in both answers, so a change in the result shows which
    // controller was asked.
    b->orientations = InterfaceOrientationMaskAll;
    b->style = StatusBarStyle::LightContent;
    auto nav = NavigationController::make(a);
    window->setRootViewController(nav);
    // Compares addresses, not values: the container passes the question on to its top controller
    // instead of answering for it.
    EXPECT_EQ(&nav->interfaceAnswerer(), a.get());
    EXPECT_FALSE(app->rotateInterface(3, false));
    nav->pushViewController(b, false);
    user.flush();
    EXPECT_EQ(nav->interfaceAnswerer().preferredStatusBarStyle(), StatusBarStyle::LightContent);
    // The same turn that was refused under A now succeeds, only because B is on top.
    EXPECT_TRUE(app->rotateInterface(3, false));
    user.flush();

    auto p = rec("P");
    // Presented over the stack, P answers in place of B. Its refusal wins although B allows all
    // orientations.
    p->autorotates = false;
    b->presentViewController(p, false);
    user.flush();
    EXPECT_EQ(&nav->interfaceAnswerer(), p.get());
    EXPECT_FALSE(app->rotateInterface(1, false));
}

// An application's answers, installed once for the process, are what every controller that declares
// none gives, the toolkit's containers included; a class that declares its own keeps it.
TEST_F(ControllerTest, InstalledDefaultAnswersReachEveryControllerThatDeclaresNone) {
    InterfaceAnswers light;
    light.preferredStatusBarStyle = StatusBarStyle::LightContent;
    // These answers hold for the whole process, so they are reset at the end; left in place they
    // would change what later tests see.
    ViewControllerBase::setDefaultAnswers(light);
    // A plain controller and not a recorder, because a recorder declares a style of its own and
    // would hide the installed one.
    auto plain = ViewController::make();
    auto nav = NavigationController::make(plain);
    window->setRootViewController(nav);
    EXPECT_EQ(nav->preferredStatusBarStyle(), StatusBarStyle::LightContent);
    EXPECT_EQ(nav->interfaceAnswerer().preferredStatusBarStyle(), StatusBarStyle::LightContent);
    auto own = rec("Own");  // answers the platform's default style itself
    nav->pushViewController(own, false);
    user.flush();
    // A declared answer beats the installed one even when it equals the platform's default.
    EXPECT_EQ(nav->interfaceAnswerer().preferredStatusBarStyle(), StatusBarStyle::Default);
    ViewControllerBase::setDefaultAnswers({});
    // The same controller now answers differently, so the defaults are looked up when asked, not
    // copied when the controller is made.
    EXPECT_EQ(plain->preferredStatusBarStyle(), StatusBarStyle::Default);
}

}  // namespace
}  // namespace platform::ui
