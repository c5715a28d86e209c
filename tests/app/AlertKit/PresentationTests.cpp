// The alert controller's presentation: the state machine on exact clock times, windows and
// lifetimes, touches, the keyboard lift and the interface questions.
#include <gtest/gtest.h>

#include "app/AlertKit/RVActionSheetView.h"
#include "app/AlertKit/RVAlertView.h"
#include "app/AlertKit/RVPromptView.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/testing/Finder.h"
#include "platform/ui/testing/TreeDump.h"
#include "tests/app/AlertKit/AlertKitTestSupport.h"

namespace quendle::testing {
namespace {

using platform::ui::Button;
using platform::ui::Control;
using platform::ui::View;
using platform::ui::ViewController;
using platform::ui::Window;
using namespace platform::ui::testing;

// P/p: present animated/not; D/d: dismiss animated/not; S: note whether the controller is shown.
struct Step {
    // Seconds since the case began. Steps must be listed in rising order, because stepTo cannot
    // turn the clock back; two steps at the same time run in the order listed.
    double at;
    char op;
};
struct MachineCase {
    const char* name;
    int64_t style;
    // How many buttons the controller gets. It decides whether a prompt closes by itself, which
    // only one without actions does.
    int actions;
    std::vector<Step> steps;
    // Whole console lines, each with its time in front, in the order they must appear. Lines on
    // other subjects are filtered out before the comparison.
    std::vector<std::string> expected;
};

bool isShown(RVAlertController& c) {
    // An alert lives in a window of its own, so the manager's list answers for it. A window of any
    // alert counts, which means a test may ask this only while no other alert is up. The other
    // styles are put into the presenting screen's view tree, and there isViewLoaded comes first so
    // that the question does not touch a view not yet loaded.
    if (c.preferredStyle() == RVAlertControllerStyleAlert)
        return !RVAlertWindowManager::sharedManager()->windows().empty();
    return c.isViewLoaded() && c.view()->superview() != nullptr;
}

class PresentationTest : public AlertKitTest {};

TEST_F(PresentationTest, StateMachineTable) {
    // Compared as a whole line, so the two spaces after "present" are part of the expected text.
    const std::string busy = "Attempt to present  while a presentation is in progress! Just wait~";
    // A fade takes 0.2 s, and a request made during one is logged as busy and then followed by the
    // opposite fade. In the second case the dismiss at 0.1 is turned away, the fade-in ends at 0.2
    // and the fade-out starts, and the present's completion runs at 0.4. The refused animated
    // dismiss never reports its own completion, whereas the non-animated one in the third case
    // reports at once. A prompt's 2 s count from its latest showing: shown again at 1.5, it closes
    // at 3.5.
    const std::vector<MachineCase> cases = {
        {"an animated present completes at 0.2", RVAlertControllerStyleAlert, 0, {{0, 'P'}, {0.199, 'S'}},
         {"0.000 presentAlertController <RVAlertController>", "0.199 shown", "0.200 done present"}},
        {"a dismiss during the fade-in is turned away; the alert fades out by itself",
         RVAlertControllerStyleAlert, 0, {{0, 'P'}, {0.1, 'D'}, {0.5, 'S'}},
         {"0.000 presentAlertController <RVAlertController>", "0.100 " + busy,
          "0.200 dismissAlertControllerAnimated <RVAlertController>", "0.400 done present", "0.500 hidden"}},
        {"a non-animated dismiss during a fade completes at once; hidden when the fades end",
         RVAlertControllerStyleAlert, 0, {{0, 'P'}, {0.1, 'd'}, {0.399, 'S'}, {0.4, 'S'}},
         {"0.000 presentAlertController <RVAlertController>", "0.100 " + busy, "0.100 done dismiss",
          "0.200 dismissAlertControllerAnimated <RVAlertController>", "0.399 shown", "0.400 done present",
          "0.400 hidden"}},
        {"a non-animated present during a fade-out fades back in with the fade-out's completion",
         RVAlertControllerStyleAlert, 0, {{0, 'p'}, {1.0, 'D'}, {1.1, 'p'}, {1.5, 'S'}, {1.5, 'd'}},
         {"0.000 done present", "1.000 dismissAlertControllerAnimated <RVAlertController>", "1.100 " + busy,
          "1.200 presentAlertController <RVAlertController>", "1.400 done dismiss", "1.500 shown",
          "1.500 done dismiss"}},
        {"a prompt without actions closes at 2.0 and not at 1.999", RVAlertControllerStylePrompt, 0,
         {{0, 'p'}, {1.999, 'S'}, {2.2, 'S'}},
         {"0.000 done present", "1.999 shown", "2.000 dismissAlertControllerAnimated <RVAlertController>",
          "2.200 hidden"}},
        {"a prompt with an action stays", RVAlertControllerStylePrompt, 1, {{0, 'p'}, {5.0, 'S'}, {5.0, 'd'}},
         {"0.000 done present", "5.000 shown", "5.000 done dismiss"}},
        {"showing a prompt again cancels the pending close", RVAlertControllerStylePrompt, 0,
         {{0, 'p'}, {1.0, 'd'}, {1.5, 'p'}, {3.499, 'S'}, {3.7, 'S'}},
         {"0.000 done present", "1.000 done dismiss", "1.500 done present", "3.499 shown",
          "3.500 dismissAlertControllerAnimated <RVAlertController>", "3.700 hidden"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::weak_ptr<RVAlertController> weak;
        {
            auto controller = RVAlertController::alertControllerWithTitle("Title", "Message", c.style);
            // Only a weak reference leaves the block, so the expiry check after it shows whether
            // anything else still holds the controller.
            weak = controller;
            for (int i = 0; i < c.actions; ++i)
                controller->addAction(RVAlertAction::actionWithTitle("OK", 0));
            // Each case restarts the time base and empties both logs, because all cases share one
            // fixture. Without this, times would run on from the previous case and its dealloc
            // line would be counted again.
            start_ = platform::Clock::uptime();
            lines_.clear();
            timed_.clear();
            for (const auto& step : c.steps) {
                stepTo(step.at);
                switch (step.op) {
                    case 'P':
                    case 'p':
                        // The completion writes to the console, where the fixture stamps it with
                        // the time, so callbacks and the kit's own lines end up in one ordered
                        // list.
                        controller->presentOnViewController(root_, step.op == 'P', [this] { note("done present"); });
                        break;
                    case 'D':
                    case 'd':
                        controller->dismissFromPresentingViewControllerAnimated(step.op == 'D',
                                                                                [this] { note("done dismiss"); });
                        break;
                    default: note(isShown(*controller) ? "shown" : "hidden");
                }
            }
            // One more second lets running fades finish and brings any late, unexpected line into
            // the log.
            user.step(1.0);
            // Some cases, such as the first, end with the controller on screen. This dismissal
            // passes no completion that notes a line, so it adds nothing to the list compared
            // below.
            if (isShown(*controller)) controller->dismissFromPresentingViewControllerAnimated(false);
        }
        // The flush follows the end of the block, so work still queued can finish after the test's
        // own strong reference has gone.
        user.flush();
        std::vector<std::string> seen;
        // Keeps presentation lines and notes only; layout and dealloc lines do not match any of
        // the four words.
        for (auto& line : timed_)
            if (line.find("present") != std::string::npos || line.find("dismiss") != std::string::npos ||
                line.find("shown") != std::string::npos || line.find("hidden") != std::string::npos)
                seen.push_back(line);
        EXPECT_EQ(seen, c.expected);
        EXPECT_TRUE(weak.expired()) << "the controller outlives its last completion";
        EXPECT_EQ(countLine("dealloc called in RVAlertController"), 1u);
    }
}

TEST_F(PresentationTest, AlertWindowLiesAboveOthersWithoutTheKeyAndGoesWithItsController) {
    auto high = Window::make();
    // An ordinary window raised by two levels and made visible, so that being front-most has to
    // come from the alert's window level and not merely from being shown last.
    high->setWindowLevel(platform::ui::kWindowLevelNormal + 2);
    high->setHidden(false);
    std::weak_ptr<RVAlertController> weak;
    std::weak_ptr<Window> weakWindow;
    {
        auto alert = standardAlertStyledAlertControllerWithIndicatorType(0, "Title", "Message");
        weak = alert;
        alert->addTextFieldWithConfigurationHandler(nullptr);
        addStandardAlertStyledActionWithTitle(*alert, "Cancel", RVAlertActionStyleSecondary);
        // The test's strong reference ends with this block. From here on the alert stays alive
        // through its window, whose root controller it is.
        alert->presentOnViewController(root_, true);
    }
    user.step(0.25);
    // A reference to the manager's live list and not a copy, so the check after the dismissal sees
    // the current state.
    auto& windows = RVAlertWindowManager::sharedManager()->windows();
    ASSERT_EQ(windows.size(), 1u);
    weakWindow = windows.front();
    EXPECT_EQ(windows.front()->windowLevel(), platform::ui::kWindowLevelAlert);
    EXPECT_EQ(platform::ui::Application::shared()->windows().back(), windows.front()) << "front-most";
    // The alert window leaves the key status with the main window, even though it lies in front of
    // it.
    EXPECT_EQ(platform::ui::Application::shared()->keyWindow(), mainWindow());
    EXPECT_EQ(windows.front()->backgroundColor(), platform::graphics::Color::clear());
    EXPECT_EQ(windows.front()->rootViewController(), weak.lock());

    // The pointer from lock() lives only for this statement, so it does not keep the controller
    // alive past the fade-out.
    weak.lock()->dismissFromPresentingViewControllerAnimated(true);
    user.step(0.25);
    EXPECT_TRUE(windows.empty());
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(weakWindow.expired());
    // The alert was given one action and one text field, so each of these classes must log exactly
    // one release. None would mean something still holds the object.
    for (auto name : {"RVAlertController", "RVAlertView", "RVAlertWindow", "RVAlertControllerView", "RVAlertAction",
                      "RVAlertTextField"})
        EXPECT_EQ(countLine(std::string("dealloc called in ") + name), 1u) << name;
    // The main window and the raised one remain.
    EXPECT_EQ(platform::ui::Application::shared()->windows().size(), 2u);
}

TEST_F(PresentationTest, PresentingAShownAlertAgainLeavesItsFirstWindowBehindAndSaysSo) {
    auto alert = RVAlertController::alertControllerWithTitle("T", "M", RVAlertControllerStyleAlert);
    // Neither call is animated, so the first presentation is already complete when the second
    // arrives. It is therefore not turned away as busy and opens a second window.
    alert->presentOnViewController(root_, false);
    alert->presentOnViewController(root_, false);
    auto& windows = RVAlertWindowManager::sharedManager()->windows();
    EXPECT_EQ(windows.size(), 2u);
    EXPECT_EQ(count("[error] Presenting <RVAlertController> while it is already shown"), 1u);
    alert->dismissFromPresentingViewControllerAnimated(false);
    EXPECT_EQ(windows.size(), 1u) << "the first window stays behind";
    // The line fails the fixture; this test expects it.
    windows.clear();
    lines_.clear();
}

TEST_F(PresentationTest, UnsupportedOperationsOnlyLog) {
    // The three styles other than the alert. For them neither text fields nor an image are
    // supported, and the configuration handlers must not run.
    for (int64_t style : {1, 2, 3}) {
        auto c = RVAlertController::alertControllerWithTitle("T", "M", style);
        bool called = false;
        c->addTextFieldWithConfigurationHandler([&](auto&) { called = true; });
        c->updateImageViewWithConfigurationHandler([&](auto&) { called = true; });
        EXPECT_FALSE(called);
        EXPECT_TRUE(c->textFields().empty());
    }
    // Two refused calls for each of three styles make 6 lines.
    EXPECT_EQ(count("Not supported yet."), 6u);
    // A style outside 0 to 3 yields a controller without a container. Adding an action to it has
    // to be harmless and leaves the list empty.
    auto odd = RVAlertController::alertControllerWithTitle("T", "M", 7);
    odd->addAction(RVAlertAction::actionWithTitle("OK", 0));
    EXPECT_EQ(odd->containerView(), nullptr);
    EXPECT_TRUE(odd->actions().empty());
}

TEST_F(PresentationTest, AButtonClosesTheAlertAndItsHandlerRunsAfterTheFade) {
    std::shared_ptr<RVAlertController> got;
    std::shared_ptr<RVAlertAction> gotAction;
    std::string when;
    // Starts at a value the manager would not report here, so that a handler that never ran cannot
    // pass for one that saw no windows.
    size_t windowsThen = 99;
    std::weak_ptr<RVAlertController> weak;
    std::shared_ptr<RVAlertAction> ok;
    {
        auto alert = standardAlertStyledAlertControllerWithIndicatorType(1, "Title", "Message");
        weak = alert;
        addStandardAlertStyledActionWithTitle(*alert, "Cancel", 1);
        // The handler stores strong references to the controller and the action, which is why they
        // are dropped again before the final expiry check.
        addStandardAlertStyledActionWithTitle(*alert, "OK", 0, [&](auto& c, auto& a) {
            got = c;
            gotAction = a;
            when = at();
            windowsThen = RVAlertWindowManager::sharedManager()->windows().size();
        });
        ok = alert->actions()[1];
        alert->presentOnViewController(root_, true);
    }
    user.step(0.3);
    // The time base moves to the moment of the tap, after the fade-in has ended, so the handler's
    // time is measured from the touch.
    start_ = platform::Clock::uptime();
    ASSERT_TRUE(user.tap(byText("OK")));
    EXPECT_EQ(got, nullptr) << "not before the fade";
    user.step(0.3);
    // One frame at 60 a second is 0.0167 s, and with the fade of 0.2 s this gives 0.2167, printed
    // as 0.217.
    EXPECT_EQ(when, "0.217") << "a tap's lift one frame in, then the 0.2 s fade";
    EXPECT_EQ(gotAction, ok);
    // By the time the handler runs the alert window has left the list, so a handler can present
    // something else without meeting the old alert.
    EXPECT_EQ(windowsThen, 0u);
    EXPECT_EQ(got.get(), weak.lock().get());
    // This is a strong reference to the controller, and while it is held the weak pointer cannot
    // expire.
    got.reset();
    gotAction.reset();
    ok.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(count("action: OK"), 1u);
    // The line belongs to a window lost while its alert was shown; an ordinary close must not
    // produce it.
    EXPECT_EQ(count("Window got released unexpectedly."), 0u);
}

// The line stands for a shown alert whose window went away under it; the hide still ends.
TEST_F(PresentationTest, AHideThatFindsNoWindowSaysSoAndStillCompletes) {
    for (bool animated : {false, true}) {
        SCOPED_TRACE(animated ? "animated" : "at once");
        // Emptied for each pass, since the line is expected exactly once per hide.
        lines_.clear();
        auto alert = RVAlertController::alertControllerWithTitle("T", "M", RVAlertControllerStyleAlert);
        alert->presentOnViewController(root_, animated);
        // Long enough for the animated pass to finish its 0.2 s fade-in, so the dismissal below is
        // not turned away as busy.
        user.step(0.3);
        RVAlertWindowManager::sharedManager()->windows().clear();  // the only owner lets it go
        bool completed = false;
        alert->dismissFromPresentingViewControllerAnimated(animated, [&] { completed = true; });
        user.step(0.3);
        // The completion and the hidden state must not depend on the window, or a caller waiting
        // for the hide would wait forever.
        EXPECT_TRUE(completed);
        EXPECT_TRUE(alert->isCurrentHidden());
        EXPECT_EQ(countLine("Window got released unexpectedly."), 1u);
    }
}

TEST_F(PresentationTest, ATagOutsideTheActionsOnlyLogs) {
    auto alert = RVAlertController::alertControllerWithTitle("T", "M", RVAlertControllerStyleAlert);
    alert->addAction(RVAlertAction::actionWithTitle("OK", 0));
    alert->presentOnViewController(root_, false);
    auto button = alert->alertView()->actionViews()[0];
    // The button's tag is the index of its action. With one action only 0 is valid, so 5 must be
    // caught before the list is read.
    button->setTag(5);
    // The event is sent directly to the button, so the result does not depend on hit testing.
    button->sendActionsForControlEvents(platform::ui::ControlEvents::TouchUpInside);
    EXPECT_EQ(count("action: no action at tag 5 of 1"), 1u);
    // A tag without an action must not start a dismissal either.
    EXPECT_FALSE(alert->isDestinationHidden());
    alert->dismissFromPresentingViewControllerAnimated(false);
}

// A screen with a button in its top-left corner that counts taps, beneath the kit's containers.
struct Beneath {
    std::shared_ptr<Button> button;
    int taps = 0;
};
// The button covers x 10 to 110 and y 10 to 50 of the root view, so a tap at (20, 20) lands on it
// unless a container above takes the touch.
Beneath addButtonBeneath(ViewController& root) {
    Beneath b;
    b.button = Button::make(platform::ui::ButtonType::Custom, {10, 10, 100, 40});
    b.button->setTitle("Beneath");
    root.view()->addSubview(b.button);
    return b;
}

TEST_F(PresentationTest, WhichContainersLetTouchesThrough) {
    auto beneath = addButtonBeneath(*root_);
    int taps = 0;
    beneath.button->addAction([&](Control&, auto) { ++taps; }, platform::ui::ControlEvents::TouchUpInside);
    struct Row {
        int64_t style;
        bool passes;
    };
    // The action sheet is missing here because a tap outside its buttons closes it, which the next
    // test covers. Each row gets an action, which also keeps the prompt from closing by itself.
    for (auto row : {Row{RVAlertControllerStyleAlert, false}, Row{RVAlertControllerStyleProgressHUD, false},
                     Row{RVAlertControllerStylePrompt, true}}) {
        SCOPED_TRACE(row.style);
        auto c = RVAlertController::alertControllerWithTitle("T", "", row.style);
        c->addAction(RVAlertAction::actionWithTitle("OK", 0));
        c->presentOnViewController(root_, false);
        user.flush();
        taps = 0;
        user.tapAt({30, 600});  // outside every card: the dimmed area or the bare screen
        // This point is over the button. An alert or a panel swallows the touch, while under a
        // prompt it must arrive, so the count is 1 there and 0 otherwise.
        user.tapAt({20, 20});
        user.step(0.1);
        EXPECT_EQ(taps, row.passes ? 1 : 0);
        EXPECT_FALSE(c->isDestinationHidden()) << "only the sheet closes on a tap outside its buttons";
        c->dismissFromPresentingViewControllerAnimated(false);
    }
}

TEST_F(PresentationTest, ATapOnTheSheetsDimmedAreaOrCardClosesItWithoutAHandler) {
    // The first point lies on the dimmed area. The y of 0 in the second is only a marker, replaced
    // below once the card has been laid out and its position is known.
    for (auto point : {platform::graphics::Point{187, 100}, platform::graphics::Point{187, 0}}) {
        bool handled = false;
        std::weak_ptr<RVAlertController> weak;
        {
            auto sheet = standardActionSheetStyledAlertController();
            weak = sheet;
            addStandardActionSheetStyledActionWithTitle(*sheet, "One", [&](auto&, auto&) { handled = true; });
            sheet->presentOnViewController(root_, false);
        }
        user.flush();
        if (point.y == 0) {  // on the card, beside its button: the card's top-left corner
            auto card = weak.lock()->contentView();
            // The tap gets the card's middle as x and, from the next line, a y one point below its
            // upper edge.
            point = ScriptedUser::screenCenter(*card);
            point.y = card->convertPointTo({1, 1}, nullptr).y;
            auto button = weak.lock()->actionSheetView()->actionViews()[0];
            button->setHidden(true);  // so the corner is bare card
        }
        user.tapAt(point);
        user.step(0.3);
        EXPECT_TRUE(weak.expired());
        EXPECT_FALSE(handled);
    }
    // The log is not emptied between the two rounds, so each of the two taps accounts for one
    // line.
    EXPECT_EQ(count("tapAction: <RVAlertController>"), 2u);
}

TEST_F(PresentationTest, TypingLiftsTheCardByHalfTheKeyboardThenTheConstraintHoldsIt) {
    auto alert = standardAlertStyledAlertControllerWithIndicatorType(4, "Password", "");
    alert->addTextFieldWithConfigurationHandler(nullptr);
    alert->addTextFieldWithConfigurationHandler(nullptr);
    alert->presentOnViewController(root_, false);
    user.flush();
    auto view = alert->alertView();
    auto card = view->contentView();
    // Measures anew at each call, so the same expression can be compared before, during and after
    // the lift.
    auto cardInWindow = [&] { return card->convertRectTo(card->bounds(), nullptr); };
    // The resting position is the base for all later checks; each lift must be measured from here
    // and not from the last position.
    double restY = cardInWindow().origin.y;
    EXPECT_NEAR(restY + card->bounds().size.height / 2, 667.0 / 2, 0.5) << platform::ui::testing::dumpWindows();

    ASSERT_TRUE(user.tap(byView(alert->textFields()[0])));
    EXPECT_TRUE(view->isEditing());
    double half = platform::ui::kKeyboardHeight / 2;
    // A moment inside the lift's animation. The container has to be partly raised there, strictly
    // between its resting place and the full half keyboard.
    double mid = platform::Clock::mediaTime() + 0.1;
    EXPECT_LT(view->contaninerView()->presentationFrameAt(mid).origin.y, 0);
    EXPECT_GT(view->contaninerView()->presentationFrameAt(mid).origin.y, -half);
    user.step(0.3);
    // After the animation the bottom constraint takes over and the transform returns to identity;
    // if both stayed in force the card would be lifted twice. The constraint carries the full
    // keyboard height, yet the card rises by half of it: centred in a container of height 667 - K,
    // its middle lies at 333.5 - K/2.
    EXPECT_EQ(view->contaninerViewBottomConstraint()->constant(), platform::ui::kKeyboardHeight);
    EXPECT_EQ(view->contaninerView()->transform(), platform::graphics::AffineTransform::identity());
    EXPECT_DOUBLE_EQ(cardInWindow().origin.y, restY - half) << platform::ui::testing::dumpWindows();
    alert->textFields()[0]->insertText("secret");  // the alert window is not the key one

    ASSERT_TRUE(user.tap(byView(alert->textFields()[1])));  // a second will-show
    user.step(0.3);
    // Moving to the other field must leave the card where it is. Adding another half keyboard for
    // the second notice would push it up once more.
    EXPECT_DOUBLE_EQ(cardInWindow().origin.y, restY - half);

    alert->textFields()[1]->resignFirstResponder();
    user.step(0.3);
    EXPECT_FALSE(view->isEditing());
    // Once the last field gives up the focus the card must be back exactly at its starting place,
    // with no rest of the lift left over.
    EXPECT_DOUBLE_EQ(cardInWindow().origin.y, restY);
    alert->dismissFromPresentingViewControllerAnimated(false);
}

// A screen that asks for its own status bar and orientations.
class AskingController : public ViewController {
public:
    // These answers differ from what the plain root screen gives, so the test can tell which
    // screen the alert passed the question to.
    bool prefersStatusBarHidden() const override { return true; }
    platform::ui::StatusBarStyle preferredStatusBarStyle() const override {
        return platform::ui::StatusBarStyle::LightContent;
    }
    unsigned supportedInterfaceOrientations() const override {
        return platform::ui::InterfaceOrientationMaskLandscape;
    }
};

TEST_F(PresentationTest, AShownAlertAnswersAsTheTopPresentedScreen) {
    auto alert = RVAlertController::alertControllerWithTitle("T", "M", RVAlertControllerStyleAlert);
    alert->presentOnViewController(root_, false);
    // With nothing presented over the root, the alert gives the root screen's answers.
    EXPECT_FALSE(alert->prefersStatusBarHidden());
    EXPECT_EQ(alert->supportedInterfaceOrientations(), root_->supportedInterfaceOrientations());

    auto top = std::make_shared<AskingController>();
    // Presented on the root while the alert stays up in its own window. The alert is not shown
    // again, so its answers must be looked up at the time of asking and not stored when it was
    // presented.
    root_->presentViewController(top, false);
    user.flush();
    EXPECT_EQ(RVTopPresentedViewController(), top);
    EXPECT_TRUE(alert->prefersStatusBarHidden());
    EXPECT_EQ(alert->preferredStatusBarStyle(), platform::ui::StatusBarStyle::LightContent);
    EXPECT_EQ(alert->supportedInterfaceOrientations(), platform::ui::InterfaceOrientationMaskLandscape);
    EXPECT_TRUE(alert->shouldAutorotate());
    // The alert goes first and the presented screen second, so both are gone before the fixture is
    // torn down.
    alert->dismissFromPresentingViewControllerAnimated(false);
    root_->dismissViewController(false);
    user.flush();
}

}  // namespace
}  // namespace quendle::testing
