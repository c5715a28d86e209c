/*
 * Drives the alert kit on a headless toolkit and prints what each action leaves on the screen.
 * Tour's constructor prepares the run: cleared toolkit state, a console sink, a window with a
 * backdrop and a scripted user. The containers are then built one at a time, and closures that
 * show or use them go to Tour::step. Button handlers and the console sink both write into the
 * shared reports list, which step prints and empties. The first step that fails ends the run, and
 * Tour's destructor takes the global state down on every way out.
 */
#include "tools/uidemo/UIKitTour.h"

#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "app/AlertKit/RVAlertController+Quendle.h"
#include "app/AlertKit/RVAlertController.h"
#include "app/Views/Shared/UIViewController+EasyHUD.h"
#include "platform/console/Console.h"
#include "platform/core/Clock.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/gestures/GestureArena.h"
#include "platform/ui/hud/ProgressHUD.h"
#include "platform/ui/layout/ViewLayout.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/testing/Finder.h"
#include "platform/ui/testing/ScriptedUser.h"
#include "platform/ui/testing/TreeDump.h"

namespace uidemo {

using namespace platform::ui;
using namespace platform::ui::testing;
using quendle::RVAlertController;

namespace {

// Holds the window for the application. The field is public because Tour fills it before launch
// and empties it during teardown.
class TourDelegate : public ApplicationDelegate {
public:
    std::shared_ptr<Window> window() const override { return window_; }
    std::shared_ptr<Window> window_;
};

// A settings-like screen under a navigation bar: what the containers cover.
std::shared_ptr<ViewController> makeBackdrop() {
    auto screen = ViewController::make();
    screen->setTitle("Box settings");
    auto view = screen->view();
    view->setBackgroundColor(Color::white(0.94));
    const char* rows[] = {"Video output", "Volume", "Resolution", "Trackpad", "Network", "Bluetooth devices"};
    // The six rows start at 20, 70, 120, 170, 220 and 270. A label 335 wide at x 20 leaves 20 free
    // at the right of the 375 wide screen that Tour configures.
    double y = 20;
    for (const char* row : rows) {
        auto label = Label::make({20, y, 335, 24}, row);
        label->setTextColor(Color::white(0.3));
        view->addSubview(label);
        y += 50;
    }
    // Returned under the base type, but Tour's constructor casts it down without a check, so this
    // must stay a NavigationController.
    return NavigationController::make(screen);
}

// The state of one run. Members are destroyed in reverse order, so the user goes before the env it
// was built with. The sink and the handlers hold this object's address, so it must not be copied
// or moved while they are in use.
struct Tour {
    platform::testing::TestEnvironment env;
    std::shared_ptr<TourDelegate> delegate = std::make_shared<TourDelegate>();
    std::shared_ptr<NavigationController> navigation;
    std::unique_ptr<ScriptedUser> user;
    std::vector<std::string> reports;  // what the kit logged and the handlers said since the last step
    double start = 0;
    int stepNumber = 0;

    Tour() {
        // Set first, so that lines logged during the set-up are kept as well; they come out under
        // the first step.
        platform::Console::setSink([this](const std::string& line) { reports.push_back(line); });
        resetToolkit();
        GestureArena::resetForTesting();
        installViewLayout();
        Screen::mainScreen()->configure({375, 667}, 2);
        delegate->window_ = Window::make();
        navigation = std::static_pointer_cast<NavigationController>(makeBackdrop());
        delegate->window_->setRootViewController(navigation);
        Application::shared()->launch(delegate);
        delegate->window_->makeKeyAndVisible();
        user = std::make_unique<ScriptedUser>(env);
        user->flush();
        // Read after the flush, so the times that step prints leave out the set-up.
        start = platform::Clock::uptime();
    }
    // Teardown runs from the moving parts down to the shared state: animations, alert windows and
    // the HUD first, then the window, then the work still pending, then the toolkit itself. The
    // sink goes last because it captures this object; until then a line logged here still finds
    // the reports list alive.
    ~Tour() {
        Layer::cancelAllAnimationsEverywhere();
        quendle::RVAlertWindowManager::sharedManager()->windows().clear();
        ProgressHUD::reset();
        if (delegate->window_) delegate->window_->setRootViewController(nullptr);
        delegate->window_.reset();
        env.runPending();
        GestureArena::resetForTesting();
        resetToolkit();
        platform::Console::setSink(nullptr);
    }
    // Called at both ends of a run, because this state belongs to the process and not to a Tour.
    static void resetToolkit() {
        Application::resetShared();
        Screen::mainScreen()->reset();
        Keyboard::reset();
    }
    std::shared_ptr<ViewController> screen() const { return navigation->topViewController(); }

    // The text is captured by value and the Tour by address, so a handler must not run after the
    // Tour is gone.
    quendle::RVAlertActionHandler report(std::string what) {
        return [this, what](const std::shared_ptr<RVAlertController>&, const std::shared_ptr<quendle::RVAlertAction>&) {
            reports.push_back(what);
        };
    }

    // One step: runs `action`, prints its title, the reports and every window; with a name, the
    // screen as it shows now goes to DIR/uikit-NAME.png.
    bool step(std::ostream& out, const std::string& title, const std::function<bool(std::string&)>& action,
              const std::string& shotName, const UIKitTourOptions& options, std::string& error) {
        // The action runs before anything is printed, so its reports land under its own title. The
        // flush comes before the clock is read and the windows are dumped, and it happens for a
        // failed action too.
        std::string why;
        bool ok = action(why);
        user->flush();
        double t = platform::Clock::uptime() - start;
        std::ostringstream when;
        when.setf(std::ios::fixed);
        when.precision(3);
        when << t;
        out << "== " << ++stepNumber << " " << title << " (t=" << when.str() << ")\n";
        for (auto& r : reports) out << "> " << r << "\n";
        // Emptied even when the step failed, so no line is printed under two steps.
        reports.clear();
        // A failed step still shows its title and reports, but neither the window tree nor a
        // screenshot.
        if (!ok) {
            error = title + ": " + why;
            return false;
        }
        out << dumpWindows() << "\n";
        // An empty name means no picture. With the default directory, "alert" becomes
        // "./uikit-alert.png". A picture that cannot be written fails the step, although its tree
        // is already printed.
        if (!shotName.empty()) {
            std::string path = options.screenshotDirectory + "/uikit-" + shotName + ".png";
            std::string shotError;
            if (!Screenshot::writeScreen(path, &shotError)) {
                error = "screenshot " + path + ": " + shotError;
                return false;
            }
            out << "> screenshot " << path << "\n\n";
        }
        return true;
    }

    // Leaves `why` alone on success, so checks joined with && keep the message of the one that
    // failed.
    static bool result(const ::testing::AssertionResult& r, std::string& why) {
        if (!r) why = r.message();
        return bool(r);
    }
};

}  // namespace

bool runUIKitTour(const UIKitTourOptions& options, std::ostream& out, std::string* error) {
    Tour tour;
    std::string failure;
    // step has already put the text in `failure`; the caller may pass null when it does not want
    // it.
    auto fail = [&] {
        if (error) *error = failure;
        return false;
    };
    // Makes an action for step. The closure owns a copy of the controller pointer and always
    // reports success, so a container that did not come up is noticed only by a later tap on it.
    auto present = [&](const std::shared_ptr<RVAlertController>& c) {
        return [&tour, c](std::string&) {
            c->presentOnViewController(tour.screen(), true);
            tour.user->step(0.3);  // the fade-in
            return true;
        };
    };
    // Captures the text by value because the closure outlives this call. Time moves on by `settle`
    // even when the tap failed, and the tap's result is what step gets.
    auto tapThen = [&](const std::string& text, double settle) {
        return [&tour, text, settle](std::string& why) {
            bool ok = Tour::result(tour.user->tap(byText(text)), why);
            tour.user->step(settle);
            return ok;
        };
    };
    auto& o = options;

    // The alert: an indicator, a password field and two buttons.
    auto alert = quendle::standardAlertStyledAlertControllerWithIndicatorType(
        quendle::RVAlertIndicatorTypeSecurity, "Wi-Fi password", "Enter the password of \"Living room\"");
    alert->addTextFieldWithConfigurationHandler([](const std::shared_ptr<quendle::RVAlertTextField>& field) {
        field->setSecureTextEntry(true);
        field->setPlaceholder("Password");
    });
    quendle::addStandardAlertStyledActionWithTitle(*alert, "Cancel", quendle::RVAlertActionStyleSecondary,
                                                   tour.report("alert: Cancel"));
    quendle::addStandardAlertStyledActionWithTitle(*alert, "Join", quendle::RVAlertActionStylePrimary,
                                                   [&tour](const std::shared_ptr<RVAlertController>& c,
                                                           const std::shared_ptr<quendle::RVAlertAction>&) {
                                                       // Fields are read from the controller passed in, so
                                                       // the handler needs no pointer to `alert`. Only the
                                                       // length is reported: "s3cret-pass" gives 11, and an
                                                       // alert without fields gives 0.
                                                       auto fields = c->textFields();
                                                       size_t length = fields.empty() ? 0 : fields[0]->text().size();
                                                       tour.reports.push_back("alert: Join with a password of " +
                                                                              std::to_string(length) + " characters");
                                                   });
    if (!tour.step(out, "alert with an indicator, a field and two buttons", present(alert), "alert", o, failure))
        return fail();
    if (!tour.step(out, "type the password", [&](std::string& why) {
            // The field is found by its type, and nothing is typed unless the tap on it succeeded.
            bool ok = Tour::result(tour.user->tap(byType<quendle::RVAlertTextField>()), why) &&
                      Tour::result(tour.user->type("s3cret-pass"), why);
            tour.user->step(0.5);  // the keyboard comes up and the card moves above it
            return ok;
        }, "", o, failure))
        return fail();
    if (!tour.step(out, "tap \"Join\"", tapThen("Join", 0.3), "", o, failure)) return fail();
    // Drops the tour's own reference before the next container is built; the closures that held
    // copies ended with their steps.
    alert.reset();

    // The action sheet: three actions over the dimmed screen.
    auto sheet = quendle::standardActionSheetStyledAlertController();
    for (const char* title : {"Restart the box", "Restore factory settings", "Cancel"})
        quendle::addStandardActionSheetStyledActionWithTitle(*sheet, title, tour.report(std::string("sheet: ") + title));
    if (!tour.step(out, "action sheet of three", present(sheet), "sheet", o, failure)) return fail();
    if (!tour.step(out, "tap \"Restart the box\"", tapThen("Restart the box", 0.3), "", o, failure)) return fail();
    sheet.reset();

    // The progress panel: a title, a message and one button.
    auto panel = RVAlertController::alertControllerWithTitle("Upgrading", "Keep the box switched on",
                                                             quendle::RVAlertControllerStyleProgressHUD);
    panel->addAction(quendle::RVAlertAction::actionWithTitle("Hide", 0, tour.report("panel: Hide")));
    if (!tour.step(out, "progress panel", present(panel), "panel", o, failure)) return fail();
    if (!tour.step(out, "tap \"Hide\"", tapThen("Hide", 0.3), "", o, failure)) return fail();
    panel.reset();

    // The prompt: a banner that closes by itself, and one that asks.
    auto banner = quendle::standardPromptStyledAlertControllerWithTitle("Copied to the pasteboard", "");
    if (!tour.step(out, "prompt without buttons", present(banner), "prompt", o, failure)) return fail();
    // No tap here: time alone passes, and the tree printed afterwards shows whether the banner has
    // gone.
    if (!tour.step(out, "wait 2", [&](std::string&) {
            tour.user->step(2.0);
            return true;
        }, "", o, failure))
        return fail();
    banner.reset();
    auto asking = quendle::standardPromptStyledAlertControllerWithTitle("Link lost", "");
    quendle::addStandardPromptStyledActionWithTitle(*asking, "Retry", tour.report("prompt: Retry"));
    quendle::addStandardPromptStyledActionWithTitle(*asking, "Dismiss", tour.report("prompt: Dismiss"));
    // Both buttons have handlers, but only "Retry" is tapped below, so "prompt: Retry" is the
    // report to expect.
    if (!tour.step(out, "prompt with two buttons", present(asking), "prompt-buttons", o, failure)) return fail();
    if (!tour.step(out, "tap \"Retry\"", tapThen("Retry", 0.3), "", o, failure)) return fail();
    asking.reset();

    // The HUD: the spinning circle over the screen, then a status that fades by itself.
    if (!tour.step(out, "spinning circle", [&](std::string&) {
            // The HUD is not an RVAlertController, so it cannot go through `present` and gets its
            // own closure.
            quendle::presentHUD(*tour.screen());
            tour.user->step(0.5);
            return true;
        }, "hud", o, failure))
        return fail();
    if (!tour.step(out, "status after the work", [&](std::string&) {
            // The circle is dismissed before the status is shown, and the short step of 0.2 takes
            // the picture early; the next step then waits 3 for the status to go.
            quendle::dismissHUD(*tour.screen());
            ProgressHUD::showSuccessWithStatus("Cleaned up");
            tour.user->step(0.2);
            return true;
        }, "hud-status", o, failure))
        return fail();
    if (!tour.step(out, "wait 3", [&](std::string&) {
            tour.user->step(3.0);
            return true;
        }, "", o, failure))
        return fail();
    return true;
}

}  // namespace uidemo
