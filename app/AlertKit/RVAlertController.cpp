/*
 * Turns one controller into four kinds of overlay by picking a container view from its style, then
 * shows, fades and removes that overlay. Actions, labels and the content view are reached through
 * containerView(), which makes the container the first time something asks for it, so content can
 * be added before the root view is loaded. Presenting and dismissing both lead to setHidden, which
 * runs showWork or hideWork directly or together with a fade; animationEnded then settles the
 * state or starts the opposite fade. Alerts rely on the shared manager's window list, while the
 * other styles rely on a presenting controller to sit in.
 */
#include "app/AlertKit/RVAlertController.h"

#include <algorithm>
#include <mutex>

#include "app/AlertKit/RVActionSheetView.h"
#include "app/AlertKit/RVAlertView.h"
#include "app/AlertKit/RVPromptView.h"
#include "app/AlertKit/UIView+Layout.h"
#include "app/Libraries/Logging/Log.h"
#include "platform/console/Console.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelWarning);

namespace quendle {

using platform::Console;
using platform::graphics::Color;
using platform::ui::AutoresizingMask;
using platform::ui::ViewController;

namespace {
constexpr double kFadeDuration = 0.2;
// Counted from showWork, which runs before the fade starts, so an animated prompt stands at full
// opacity for about 1.8 of these 2 seconds before it begins to close.
constexpr double kPromptDisplayDuration = 2.0;
// Serves as a key: together with the controller's address it identifies the pending timed close,
// so scheduling and cancelling must use the same string.
constexpr const char* kDismissSelector = "dismissAlertController";
constexpr const char* kBusyLine = "Attempt to present  while a presentation is in progress! Just wait~";
}  // namespace

// ---------------------------------------------------------------- root view, window, manager

std::shared_ptr<RVAlertControllerView> RVAlertControllerView::make(const platform::graphics::Rect& frame) {
    return View::create<RVAlertControllerView>(frame);
}

RVAlertControllerView::~RVAlertControllerView() { logKitDealloc("RVAlertControllerView"); }

std::shared_ptr<View> RVAlertControllerView::hitTest(platform::graphics::Point p, const platform::ui::Event* event) {
    auto hit = View::hitTest(p, event);
    // View::hitTest answers with this root when the point is inside it but no subview claims it;
    // turning just that answer into null leaves hits on subviews untouched.
    return hit.get() == this ? nullptr : hit;
}

std::shared_ptr<RVAlertWindow> RVAlertWindow::make(const platform::graphics::Rect& frame) {
    return View::create<RVAlertWindow>(frame);
}

RVAlertWindow::RVAlertWindow(const platform::graphics::Rect& frame) : Window(frame) {
    setBackgroundColor(Color::clear());
    setWindowLevel(platform::ui::kWindowLevelAlert);
}

RVAlertWindow::~RVAlertWindow() { logKitDealloc("RVAlertWindow"); }

std::shared_ptr<RVAlertWindowManager> RVAlertWindowManager::sharedManager() {
    static std::once_flag once;
    static std::shared_ptr<RVAlertWindowManager> manager;
    // call_once guards the creation alone. The window list inside has no lock, so changes to it
    // rely on staying on one thread.
    std::call_once(once, [] { manager = std::make_shared<RVAlertWindowManager>(); });
    return manager;
}

RVAlertWindowManager::~RVAlertWindowManager() { logKitDealloc("RVAlertWindowManager"); }

// The search starts at the application delegate's window and does not look into the alert windows.
// Without a delegate, a window or a root of type ViewController the result is null, and callers
// have to check for that.
std::shared_ptr<ViewController> RVTopPresentedViewController() {
    auto delegate = platform::ui::Application::shared()->delegate();
    auto window = delegate ? delegate->window() : nullptr;
    if (!window) return nullptr;
    auto top = std::dynamic_pointer_cast<ViewController>(window->rootViewController());
    while (top && top->presentedViewController()) top = top->presentedViewController();
    return top;
}

// ---------------------------------------------------------------- controller

std::shared_ptr<RVAlertController> RVAlertController::alertControllerWithTitle(std::string title, std::string message,
                                                                               int64_t preferredStyle) {
    platform::ui::installViewLayout();
    auto controller = std::make_shared<RVAlertController>();
    controller->setTitle(std::move(title));
    controller->message_ = std::move(message);
    // The style is stored unchecked and has no setter, so the container chosen from it stays the
    // same for the controller's life. A value outside the four known ones gives a controller
    // without a container.
    controller->preferredStyle_ = preferredStyle;
    return controller;
}

RVAlertController::~RVAlertController() {
    // Requests are filed under the raw address, so a pending one must be withdrawn before that
    // address stops belonging to this controller.
    platform::RunLoop::main()->cancelPerformRequests(this, kDismissSelector);
    logKitDealloc("RVAlertController");
}

// Fills the slot on the first call and returns the same view afterwards. It needs self(), so the
// controller must already be owned by a shared_ptr; calling this from a constructor would throw.
template <class T>
std::shared_ptr<T> RVAlertController::makeContainer(std::shared_ptr<T>& slot) {
    if (!slot) {
        slot = T::make({}, title(), message_);
        slot->setTranslatesAutoresizingMaskIntoConstraints(false);
        slot->setBackgroundColor(Color::clear());
        slot->setAlertController(self());
    }
    return slot;
}

std::shared_ptr<RVAlertView> RVAlertController::alertView() { return makeContainer(alertView_); }

std::shared_ptr<RVActionSheetView> RVAlertController::actionSheetView() {
    // Noted before makeContainer fills the slot, so the tap recognizer is attached once; adding it
    // on each call would make one tap dismiss several times.
    bool fresh = !actionSheetView_;
    makeContainer(actionSheetView_);
    if (fresh) {
        auto tap = platform::ui::TapGestureRecognizer::make();
        tap->addTarget(self(), &RVAlertController::tapAction);
        actionSheetView_->addGestureRecognizer(tap);
    }
    return actionSheetView_;
}

std::shared_ptr<RVProgressHUDView> RVAlertController::progressHUDView() { return makeContainer(progressHUDView_); }

std::shared_ptr<RVPromptView> RVAlertController::promptView() { return makeContainer(promptView_); }

std::shared_ptr<RVActionContainerView> RVAlertController::containerView() {
    // With an unknown style the result is null, which the callers below turn into a dropped
    // action, an empty list or a null view.
    switch (preferredStyle_) {
        case RVAlertControllerStyleAlert: return alertView();
        case RVAlertControllerStyleActionSheet: return actionSheetView();
        case RVAlertControllerStyleProgressHUD: return progressHUDView();
        case RVAlertControllerStylePrompt: return promptView();
        default: return nullptr;
    }
}

std::shared_ptr<View> RVAlertController::backgroundView() {
    // The alert style gets nothing here because RVAlertView brings a dimming view of its own; a
    // second one would darken the screen twice.
    if (preferredStyle_ != RVAlertControllerStyleActionSheet && preferredStyle_ != RVAlertControllerStyleProgressHUD)
        return nullptr;
    if (!backgroundView_) {
        backgroundView_ = View::make();
        backgroundView_->setUserInteractionEnabled(false);
        backgroundView_->setBackgroundColor(dimmingColor());
    }
    return backgroundView_;
}

void RVAlertController::addAction(const std::shared_ptr<RVAlertAction>& action, RVButtonConfiguration configuration) {
    if (!action) return;
    if (auto container = containerView()) container->addAction(action, std::move(configuration));
}

void RVAlertController::addTextFieldWithConfigurationHandler(RVTextFieldConfiguration configuration) {
    if (preferredStyle_ != RVAlertControllerStyleAlert) {
        Console::log("Not supported yet.");
        return;
    }
    alertView()->addTextFieldWithConfigurationHandler(std::move(configuration));
}

void RVAlertController::updateImageViewWithConfigurationHandler(RVImageViewConfiguration configuration) {
    if (preferredStyle_ != RVAlertControllerStyleAlert) {
        Console::log("Not supported yet.");
        return;
    }
    alertView()->updateImageViewWithConfigurationHandler(std::move(configuration));
}

std::vector<std::shared_ptr<RVAlertAction>> RVAlertController::actions() {
    auto container = containerView();
    return container ? container->actions() : std::vector<std::shared_ptr<RVAlertAction>>{};
}

std::vector<std::shared_ptr<RVAlertTextField>> RVAlertController::textFields() {
    // Leaves early so that asking another style for its fields does not create an alert view that
    // would not be shown.
    if (preferredStyle_ != RVAlertControllerStyleAlert) return {};
    return alertView()->textFields();
}

std::shared_ptr<View> RVAlertController::contentView() {
    auto container = containerView();
    return container ? container->contentView() : nullptr;
}

std::shared_ptr<platform::ui::Label> RVAlertController::titleLabel() {
    auto container = containerView();
    return container ? container->titleLabel() : nullptr;
}

std::shared_ptr<platform::ui::Label> RVAlertController::messageLabel() {
    auto container = containerView();
    return container ? container->messageLabel() : nullptr;
}

// ---------------------------------------------------------------- view life

void RVAlertController::loadView() {
    auto root = RVAlertControllerView::make(platform::ui::Screen::mainScreen()->bounds());
    root->setUserInteractionEnabled(true);
    root->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    root->setAlertController(self());
    setView(root);
}

void RVAlertController::viewDidLoad() {
    auto root = view();
    root->setBackgroundColor(Color::clear());
    // The list order is the stacking order: the dimming view is added first and so lies beneath
    // the container. Either entry may be null, depending on the style.
    for (auto v : {backgroundView(), std::static_pointer_cast<View>(containerView())}) {
        if (!v) continue;
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        root->addSubview(v);
        constrainEquallyToSuperview(*v);
    }
}

bool RVAlertController::prefersStatusBarHidden() const {
    // The controller answers as the top controller of the application's window does, so showing an
    // overlay does not change the status bar. The comparison with this keeps it from asking itself
    // when it is that top controller.
    auto top = RVTopPresentedViewController();
    return top && top.get() != this ? top->interfaceAnswerer().prefersStatusBarHidden()
                                    : ViewController::prefersStatusBarHidden();
}

platform::ui::StatusBarStyle RVAlertController::preferredStatusBarStyle() const {
    auto top = RVTopPresentedViewController();
    return top && top.get() != this ? top->interfaceAnswerer().preferredStatusBarStyle()
                                    : ViewController::preferredStatusBarStyle();
}

unsigned RVAlertController::supportedInterfaceOrientations() const {
    auto top = RVTopPresentedViewController();
    return top && top.get() != this ? top->interfaceAnswerer().supportedInterfaceOrientations()
                                    : ViewController::supportedInterfaceOrientations();
}

// ---------------------------------------------------------------- presentation

void RVAlertController::presentOnViewController(const std::shared_ptr<ViewController>& presenting, bool animated,
                                                Completion completion) {
    // Held weakly, so an overlay does not keep its presenter alive. Dismissal passes it on to
    // setHidden, which needs it if a show request arrives during the closing fade.
    viewControllerPresenting_ = presenting;
    setHidden(false, animated, std::move(completion), presenting);
}

void RVAlertController::dismissFromPresentingViewControllerAnimated(bool animated, Completion completion) {
    // Tests the member instead of calling alertView(), which would build an alert view merely to
    // dismiss it. Giving up first responder lets the keyboard leave along with the alert.
    if (alertView_)
        for (auto& field : alertView_->textFields()) field->resignFirstResponder();
    setHidden(true, animated, std::move(completion), viewControllerPresenting_.lock());
}

void RVAlertController::tapAction(platform::ui::GestureRecognizer& /*recognizer*/) {
    Console::logFormat("tapAction: %@", self());
    dismissFromPresentingViewControllerAnimated(true);
}

void RVAlertController::dismissAlertController() { dismissFromPresentingViewControllerAnimated(true); }

void RVAlertController::showWork(const std::shared_ptr<ViewController>& presenting) {
    auto& windows = RVAlertWindowManager::sharedManager()->windows();
    if (preferredStyle_ == RVAlertControllerStyleAlert) {
        // Asking view() would load the view, so this check comes first; a controller whose view is
        // not loaded cannot be on show.
        if (isViewLoaded()) {
            auto shown = std::dynamic_pointer_cast<RVAlertWindow>(view()->window());
            if (shown && std::find(windows.begin(), windows.end(), shown) != windows.end()) {
                // Callers may rely on a second window; the first one stays behind, holding this controller.
                QLogError("Presenting %@ while it is already shown: its window %@ is left behind", self(), shown);
                Console::logFormat("[error] Presenting %@ while it is already shown: its window %@ is left behind",
                                   self(), shown);
            }
        }
        auto window = RVAlertWindow::make(platform::ui::Screen::mainScreen()->bounds());
        window->setRootViewController(self());
        window->setHidden(false);
        // This entry keeps the window alive after the function returns; without it the local
        // pointer would be the last one held here and the alert could vanish at once.
        windows.push_back(window);
        return;
    }
    auto loop = platform::RunLoop::main();
    if (presenting) {
        auto parentView = presenting->view();
        // Containment has a fixed order: add the child, insert its view, then report
        // didMoveToParentViewController. With a null presenter the whole step is skipped and the
        // view is not inserted.
        presenting->addChildViewController(self());
        auto v = view();
        v->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        // The root is placed by frame and resizing mask, not by constraints, so the translation
        // has to be on for it to follow the parent's size.
        v->setTranslatesAutoresizingMaskIntoConstraints(true);
        v->setFrame(parentView->bounds());
        parentView->addSubview(v);
        didMoveToParentViewController(presenting);
    }
    // Drops an earlier timed close first, so showing a prompt again restarts the full 2 seconds
    // instead of being cut short by the old request.
    loop->cancelPerformRequests(this, kDismissSelector);
    // A prompt with actions waits for the user; one without has no button to close it, so it gets
    // the timer.
    if (preferredStyle_ == RVAlertControllerStylePrompt && actions().empty()) {
        std::weak_ptr<RVAlertController> weak = self();
        loop->performAfterDelay(this, kDismissSelector, kPromptDisplayDuration, [weak] {
            if (auto controller = weak.lock()) controller->dismissAlertController();
        });
    }
}

void RVAlertController::hideWork() {
    if (preferredStyle_ == RVAlertControllerStyleAlert) {
        // The window is found through the view, so this must happen before the root controller is
        // detached. The local pointer also keeps the window alive until it has left the manager's
        // list.
        auto window = isViewLoaded() ? std::dynamic_pointer_cast<RVAlertWindow>(view()->window()) : nullptr;
        if (!window) {
            Console::log("Window got released unexpectedly.");
            return;
        }
        window->setRootViewController(nullptr);
        window->setHidden(true);
        auto& windows = RVAlertWindowManager::sharedManager()->windows();
        windows.erase(std::remove(windows.begin(), windows.end(), window), windows.end());
        return;
    }
    // The reverse containment order: announce the move to no parent, take the view out, then leave
    // the parent.
    willMoveToParentViewController(nullptr);
    if (isViewLoaded()) view()->removeFromSuperview();
    removeFromParentViewController();
    // A prompt closed early must not be dismissed a second time when its timer would have fired.
    platform::RunLoop::main()->cancelPerformRequests(this, kDismissSelector);
}

std::shared_ptr<View> RVAlertController::fadedView() {
    // An alert fades as a whole window, which exists only between showWork and hideWork. That is
    // why setHidden asks for it after the former and before the latter.
    if (preferredStyle_ == RVAlertControllerStyleAlert) return isViewLoaded() ? view()->window() : nullptr;
    return view();
}

void RVAlertController::setHidden(bool hidden, bool animated, Completion completion,
                                  const std::shared_ptr<ViewController>& presenting) {
    // Recorded before the busy checks, so a request that is turned away still decides where
    // animationEnded goes next.
    destinationHidden_ = hidden;
    // Keeps the controller alive to the end of the call, since hideWork may release the window's
    // reference to it while state is still to be written.
    auto me = self();
    if (!animated) {
        if (animating_) {
            Console::log(kBusyLine);
            if (hidden && completion) completion();
            return;
        }
        if (hidden) hideWork();
        else showWork(presenting);
        currentHidden_ = hidden;
        if (completion) completion();
        return;
    }
    if (animating_) {
        Console::log(kBusyLine);
        return;
    }
    // Set before showWork, so a request made from inside that call is already treated as busy.
    animating_ = true;
    // The fade does not extend the presenter's life; if it is gone by the end, lock() gives null.
    std::weak_ptr<ViewController> weakPresenting = presenting;
    if (!hidden) {
        Console::logFormat("presentAlertController %@", me);
        showWork(presenting);
        auto faded = fadedView();
        // The view is in place but made transparent before the animation starts, so the fade runs
        // from 0 to 1 without a flash of the finished overlay.
        if (faded) faded->setAlpha(0);
        View::animate(
            kFadeDuration, 0, platform::ui::AnimationOptions::None,
            [faded] {
                if (faded) faded->setAlpha(1);
            },
            [me, completion, weakPresenting](bool) { me->animationEnded(false, completion, weakPresenting); });
        return;
    }
    Console::logFormat("dismissAlertControllerAnimated %@", me);
    auto faded = fadedView();
    View::animate(
        kFadeDuration, 0, platform::ui::AnimationOptions::None,
        [faded] {
            if (faded) faded->setAlpha(0);
        },
        [me, completion, weakPresenting](bool) {
            // Removal waits for the end of the fade; done earlier, the overlay would disappear at
            // once. The captured me keeps the controller valid through this call and the next.
            me->hideWork();
            me->animationEnded(true, completion, weakPresenting);
        });
}

void RVAlertController::animationEnded(bool reachedHidden, Completion completion,
                                       const std::weak_ptr<ViewController>& presenting) {
    // Cleared first, because the follow-up setHidden below would otherwise find the machine busy
    // and turn itself away.
    animating_ = false;
    currentHidden_ = reachedHidden;
    // Example: a show starts at 0 s and an animated dismiss arrives at 0.1 s. At 0.2 s the state
    // reached is false and the destination true, so a hide begins, and the show's completion runs
    // after it, at about 0.4 s.
    if (currentHidden_ != destinationHidden_) {
        setHidden(destinationHidden_, true, std::move(completion), presenting.lock());
        return;
    }
    if (completion) completion();
}

}  // namespace quendle
