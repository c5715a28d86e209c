// RVAlertController: the one controller through which screens show an alert, an action sheet, a
// progress panel or a prompt.
//
// The caller builds it with the factory, adds actions (and, for alerts, text fields and an
// indicator image) and calls presentOnViewController. An alert puts itself into a window of its own
// at the alert level (shown, never made key); the other styles insert themselves as a child
// controller over the presenting controller's view. Dismissal runs the same work backwards.
//
// Presentation state machine (setHidden): `destinationHidden` is what the last request asked for,
// `currentHidden` what the last finished show or hide reached, `animating` whether a 0.2 s fade
// runs. A request made while a fade runs is logged ("Attempt to present  while a presentation is in
// progress! Just wait~") and turned away: it survives only as the destination, and its completion
// never runs (a non-animated hide's completion runs at once). When a fade ends and the destination
// differs from the state reached, the machine fades there with the completion of the fade that
// ended. The machine does not compare a request with the current state: callers present once and
// dismiss once. Presenting an alert that is already shown makes a second window and leaves the
// first behind (kept, as callers may rely on it, but logged at error level).
//
// Lifetime: while an alert is shown the window manager keeps its window and the window keeps the
// controller; completions keep the controller, so one that nobody else holds is freed after its
// last completion. The prompt's timed close holds it weakly and dies with it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AlertKit/RVActionDelegate.h"
#include "app/AlertKit/RVAlertTextField.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/gestures/TapGestureRecognizer.h"

namespace quendle {

class RVAlertView;
class RVActionSheetView;
class RVProgressHUDView;
class RVPromptView;

enum RVAlertControllerStyle : int64_t {
    RVAlertControllerStyleAlert = 0,
    RVAlertControllerStyleActionSheet = 1,
    RVAlertControllerStyleProgressHUD = 2,
    RVAlertControllerStylePrompt = 3,
};

// The controller's root view: a touch that no subview takes passes to what lies beneath.
class RVAlertControllerView : public platform::ui::View {
public:
    static std::shared_ptr<RVAlertControllerView> make(const platform::graphics::Rect& frame);
    ~RVAlertControllerView() override;
    std::shared_ptr<RVAlertController> alertController() const { return alertController_.lock(); }
    void setAlertController(const std::weak_ptr<RVAlertController>& c) { alertController_ = c; }
    std::shared_ptr<View> hitTest(platform::graphics::Point p, const platform::ui::Event* event) override;
    std::string className() const override { return "RVAlertControllerView"; }
    explicit RVAlertControllerView(const platform::graphics::Rect& frame) : View(frame) {}

private:
    std::weak_ptr<RVAlertController> alertController_;
};

// An alert's own window: clear, at the alert level, hidden when made.
class RVAlertWindow : public platform::ui::Window {
public:
    static std::shared_ptr<RVAlertWindow> make(const platform::graphics::Rect& frame);
    ~RVAlertWindow() override;
    std::string className() const override { return "RVAlertWindow"; }
    explicit RVAlertWindow(const platform::graphics::Rect& frame);
};

// The only owner of the shown alerts' windows.
class RVAlertWindowManager : public platform::Object {
public:
    static std::shared_ptr<RVAlertWindowManager> sharedManager();
    ~RVAlertWindowManager() override;
    std::vector<std::shared_ptr<RVAlertWindow>>& windows() { return windows_; }
    RVAlertWindowManager() = default;

private:
    std::vector<std::shared_ptr<RVAlertWindow>> windows_;
};

// The root controller of the application delegate's window, followed through what it presents.
std::shared_ptr<platform::ui::ViewController> RVTopPresentedViewController();

class RVAlertController : public platform::ui::ViewController {
public:
    using Completion = std::function<void()>;

    static std::shared_ptr<RVAlertController> alertControllerWithTitle(std::string title, std::string message,
                                                                       int64_t preferredStyle);
    ~RVAlertController() override;

    // ---------------------------------------------------------------- content
    // The title is the controller's own (ViewController::title / setTitle).
    const std::string& message() const { return message_; }
    void setMessage(std::string message) { message_ = std::move(message); }
    int64_t preferredStyle() const { return preferredStyle_; }

    void addAction(const std::shared_ptr<RVAlertAction>& action) { addAction(action, nullptr); }
    void addAction(const std::shared_ptr<RVAlertAction>& action, RVButtonConfiguration configuration);
    // Alert style only; other styles log "Not supported yet.".
    void addTextFieldWithConfigurationHandler(RVTextFieldConfiguration configuration);
    void updateImageViewWithConfigurationHandler(RVImageViewConfiguration configuration);

    std::vector<std::shared_ptr<RVAlertAction>> actions();
    std::vector<std::shared_ptr<RVAlertTextField>> textFields();
    std::shared_ptr<View> contentView();
    std::shared_ptr<platform::ui::Label> titleLabel();
    std::shared_ptr<platform::ui::Label> messageLabel();

    // ---------------------------------------------------------------- presentation
    void presentOnViewController(const std::shared_ptr<platform::ui::ViewController>& presenting, bool animated,
                                 Completion completion = nullptr);
    void dismissFromPresentingViewControllerAnimated(bool animated, Completion completion = nullptr);
    void setHidden(bool hidden, bool animated, Completion completion,
                   const std::shared_ptr<platform::ui::ViewController>& presenting);
    void tapAction(platform::ui::GestureRecognizer& recognizer);
    void dismissAlertController();

    bool isAnimating() const { return animating_; }
    bool isCurrentHidden() const { return currentHidden_; }
    bool isDestinationHidden() const { return destinationHidden_; }
    std::shared_ptr<platform::ui::ViewController> viewControllerPresenting() const {
        return viewControllerPresenting_.lock();
    }

    // ---------------------------------------------------------------- views
    // The container of the style (made on first use), or none for an unknown style.
    std::shared_ptr<RVActionContainerView> containerView();
    // The dimming view of the sheet and panel styles (none for the others).
    std::shared_ptr<View> backgroundView();
    std::shared_ptr<RVAlertView> alertView();
    std::shared_ptr<RVActionSheetView> actionSheetView();
    std::shared_ptr<RVProgressHUDView> progressHUDView();
    std::shared_ptr<RVPromptView> promptView();

    void loadView() override;
    void viewDidLoad() override;

    bool prefersStatusBarHidden() const override;
    platform::ui::StatusBarStyle preferredStatusBarStyle() const override;
    unsigned supportedInterfaceOrientations() const override;
    bool shouldAutorotate() const override { return true; }

    RVAlertController() = default;  // use alertControllerWithTitle

private:
    std::shared_ptr<RVAlertController> self() {
        return std::static_pointer_cast<RVAlertController>(shared_from_this());
    }
    template <class T>
    std::shared_ptr<T> makeContainer(std::shared_ptr<T>& slot);
    void showWork(const std::shared_ptr<platform::ui::ViewController>& presenting);
    void hideWork();
    std::shared_ptr<View> fadedView();
    void animationEnded(bool reachedHidden, Completion completion,
                        const std::weak_ptr<platform::ui::ViewController>& presenting);

    bool animating_ = false;
    bool currentHidden_ = false;
    bool destinationHidden_ = false;
    std::string message_;
    int64_t preferredStyle_ = RVAlertControllerStyleAlert;
    std::weak_ptr<platform::ui::ViewController> viewControllerPresenting_;
    std::shared_ptr<View> backgroundView_;
    std::shared_ptr<RVAlertView> alertView_;
    std::shared_ptr<RVActionSheetView> actionSheetView_;
    std::shared_ptr<RVProgressHUDView> progressHUDView_;
    std::shared_ptr<RVPromptView> promptView_;
};

}  // namespace quendle
