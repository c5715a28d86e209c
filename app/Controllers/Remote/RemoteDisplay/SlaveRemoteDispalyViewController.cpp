/*
 * Runs a remote page without a mirrored picture: a touch layer fills the screen, and the page
 * shows a mark under each finger. marks_ ties a touch's address to a weak reference and its mark;
 * a new touch adds an entry, movement recentres the mark, and ending or cancelling removes both.
 * The sensors start when the page has appeared and stop when it is about to disappear, with a
 * pause while the Home WiFi screen is shown.
 */
#include "app/Controllers/Remote/RemoteDisplay/SlaveRemoteDispalyViewController.h"

#include <mutex>

#include "app/Controllers/Remote/RemoteScenes.h"
#include "app/Controllers/Remote/SensorPadViewController.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIViewController+Easy.h"
#include "app/Models/Application/Quendle.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/Storyboard.h"

namespace quendle {

using namespace platform;
using namespace platform::ui;

namespace {
// The mirrored-screen page registers under the same storyboard name; kClassName tells the two
// scenes apart.
constexpr const char* kStoryboard = "RemoteDisplay";
}

void SlaveRemoteDispalyViewController::registerPage() {
    static std::once_flag once;
    std::call_once(once, [] {
        Storyboard::registerScene(
            kStoryboard, kClassName,
            SceneDefinition{[] { return std::make_shared<SlaveRemoteDispalyViewController>(); }, nullptr, {}});
        // The factory re-enters registerPage through newInstance, so it must not be run until this
        // call_once has returned.
        RemoteDisplayPages::registerPage(RemoteDisplayPages::SlaveRemoteDispalyViewController,
                                         [] { return newInstance(); });
    });
}

// Returns null if the storyboard is not found or the scene is of another type.
std::shared_ptr<SlaveRemoteDispalyViewController> SlaveRemoteDispalyViewController::newInstance() {
    registerPage();
    auto storyboard = Storyboard::named(kStoryboard);
    auto controller = storyboard ? storyboard->instantiateViewControllerWithIdentifier(kClassName) : nullptr;
    return std::dynamic_pointer_cast<SlaveRemoteDispalyViewController>(controller);
}

SlaveRemoteDispalyViewController::~SlaveRemoteDispalyViewController() {
    NotificationCenter::defaultCenter().removeObserver(this);
}

void SlaveRemoteDispalyViewController::loadView() {
    const Rect bounds = Screen::mainScreen()->bounds();
    // A plain view is enough as root, since nothing is decoded or drawn with GL here. The touch
    // layer accordingly gets no picture shape provider.
    auto root = View::make(bounds);
    auto touches = RemoteDisplayInteractionView::make(bounds);
    touches->setAccessibilityIdentifier("touchInteractionView");
    touches->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    root->addSubview(touches);
    touchInteractionView_ = touches;
    setView(root);
}

void SlaveRemoteDispalyViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    view()->setBackgroundColor(viewControllerBackgroundColor());
    // Fingers land on the layer, which covers the page, so it is told that the controller needs
    // the touch events too; the mark handlers below depend on them.
    if (auto touches = touchInteractionView()) touches->setIfViewControllerNeedTouchEvent(true);
    // Has to exist before the page appears, because the sensor calls below do not check for null.
    sensorManager_ = SensorManager::create();
    sensorManager_->setDelegate(std::static_pointer_cast<SlaveRemoteDispalyViewController>(shared_from_this()));
}

void SlaveRemoteDispalyViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    Application::shared()->setIdleTimerDisabled(true);
    auto me = std::static_pointer_cast<SlaveRemoteDispalyViewController>(shared_from_this());
    auto& center = NotificationCenter::defaultCenter();
    // Clears earlier registrations, so a page that appears a second time does not handle each
    // notification twice. It removes every observer of this page, so one added in viewDidLoad
    // would be lost here.
    center.removeObserver(this);
    center.addObserver(me, &SlaveRemoteDispalyViewController::applicationObserverDidPresentHomeWiFi,
                       ApplicationObserverDidPresentHomeWiFiNotification);
    center.addObserver(me, &SlaveRemoteDispalyViewController::applicationObserverDidDismissHomeWiFi,
                       ApplicationObserverDidDismissHomeWiFiNotification);
    sensorManager_->startSensor();
}

void SlaveRemoteDispalyViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // The page slides away under any finger still on it: the finger ends where it was.
    if (auto touches = touchInteractionView()) touches->releaseHeldFingers();
    sensorManager_->stopSensor();
}

void SlaveRemoteDispalyViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    Application::shared()->setIdleTimerDisabled(false);
}

unsigned SlaveRemoteDispalyViewController::supportedInterfaceOrientations() const {
    return InterfaceOrientationMaskLandscape;
}

bool SlaveRemoteDispalyViewController::shouldAutorotate() const { return !transitingAnimation(*this); }

void SlaveRemoteDispalyViewController::viewWillTransitionToSize(
    Size size, const std::shared_ptr<TransitionCoordinator>& coordinator) {
    ViewController::viewWillTransitionToSize(size, coordinator);
    markTransitingSize(*this, coordinator);
}

// The key is a raw address, which a new touch may reuse after the old one is freed. The weak
// reference must therefore still lock to this very touch; an expired entry gives null and not
// another finger's mark.
std::shared_ptr<TrackpadAnnotationView> SlaveRemoteDispalyViewController::markFor(const TouchPtr& touch) const {
    auto it = marks_.find(touch.get());
    return it != marks_.end() && it->second.first.lock() == touch ? it->second.second : nullptr;
}

void SlaveRemoteDispalyViewController::touchesBegan(const TouchSet& touches, const Event&) {
    for (const auto& touch : touches) {
        auto mark = TrackpadAnnotationView::standardAnnotationView();
        mark->showAnimated(false);
        // The mark lies above the touch layer, right under the finger, and would otherwise catch
        // touches meant for the layer.
        mark->setUserInteractionEnabled(false);
        view()->addSubview(mark);
        // The location is taken in view() because that is the mark's superview, whose coordinates
        // setCenter uses.
        mark->setCenter(touch->locationInView(view()));
        // Must come before the entry is overwritten: afterwards nothing would refer to the old
        // mark and it would stay on the screen.
        if (auto old = markFor(touch)) old->removeFromSuperview();
        marks_[touch.get()] = {touch, mark};
    }
}

void SlaveRemoteDispalyViewController::touchesMoved(const TouchSet& touches, const Event&) {
    // A touch without a mark of its own is passed over.
    for (const auto& touch : touches)
        if (auto mark = markFor(touch)) mark->setCenter(touch->locationInView(view()));
}

void SlaveRemoteDispalyViewController::removeMarks(const TouchSet& touches) {
    for (const auto& touch : touches) {
        if (auto mark = markFor(touch)) mark->removeFromSuperview();
        // Erases by address even when markFor found nothing, so a stale entry under that address
        // goes as well.
        marks_.erase(touch.get());
    }
}

void SlaveRemoteDispalyViewController::touchesEnded(const TouchSet& touches, const Event&) { removeMarks(touches); }

// Handled like a normal end, so a gesture the system interrupts leaves no mark behind.
void SlaveRemoteDispalyViewController::touchesCancelled(const TouchSet& touches, const Event&) {
    removeMarks(touches);
}

void SlaveRemoteDispalyViewController::applicationObserverDidPresentHomeWiFi(const Notification&) {
    // Pauses the sensors until the dismiss handler below restarts them; the page itself has not
    // disappeared.
    sensorManager_->stopSensor();
}

void SlaveRemoteDispalyViewController::applicationObserverDidDismissHomeWiFi(const Notification&) {
    sensorManager_->startSensor();
}

}  // namespace quendle
