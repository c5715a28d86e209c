/*
 * Shows two lines of waiting text and turns a shake of the phone into a key press for the linked
 * device. Loading the view also creates the motion manager, which reports a finished shake to this
 * controller as its delegate. The shake then passes two checks, the root screen's observer and the
 * application state, before a local notification and a remote message go out. The controller must
 * be owned by a shared_ptr before its view loads, since it registers itself with the motion
 * manager.
 */
#include "app/Controllers/Remote/DumbPadViewController.h"

#include "app/Controllers/Remote/RemoteScenes.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIViewController+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Models/Remote/RemoteChannels.h"
#include "app/Models/Remote/RemoteNotifications.h"
#include "app/Models/RemoteControl/RemoteControlManager.h"
#include "app/Models/RemoteControl/RemoteControlMessages.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/NavigationController.h"
#include "sdk/fenwix/AnalyticsInterface.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;

// Gives null when the storyboard is missing or its scene is of another class, so callers have to
// check the result.
std::shared_ptr<DumbPadViewController> DumbPadViewController::newInstance() {
    auto storyboard = dumbPadStoryboard();
    if (!storyboard) return nullptr;
    return std::dynamic_pointer_cast<DumbPadViewController>(
        storyboard->instantiateViewControllerWithIdentifier("DumbPadViewController"));
}

const std::shared_ptr<QDMotionManager>& DumbPadViewController::motionManager() {
    if (!motionManager_) {
        motionManager_ = QDMotionManager::create();
        motionManager_->setDelegate(std::static_pointer_cast<DumbPadViewController>(shared_from_this()));
    }
    return motionManager_;
}

// The scene: the two lines in the middle of the screen.
void DumbPadViewController::loadView() {
    // The lines sit around the middle with 8 points between them. On a screen 375 points high the
    // first runs from 157.5 to 181.5 and the second from 189.5 to 209.5.
    const auto bounds = Screen::mainScreen()->bounds();
    auto root = View::make(bounds);
    auto first = Label::make({{20, bounds.size.height / 2 - 30}, {bounds.size.width - 40, 24}});
    auto second = Label::make({{20, bounds.size.height / 2 + 2}, {bounds.size.width - 40, 20}});
    first->setAccessibilityIdentifier("firstLineTips");
    second->setAccessibilityIdentifier("secondLineTips");
    for (const auto& l : {first, second}) {
        l->setTextAlignment(platform::graphics::TextAlignment::Center);
        l->setTextColor(platform::ui::Color::whiteColor());
        // Flexible margins above and below share a change of height between them, which keeps the
        // text near the middle after a rotation.
        l->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleTopMargin |
                               AutoresizingMask::FlexibleBottomMargin);
        root->addSubview(l);
    }
    first->setFont(platform::graphics::Font::systemFont(18));
    second->setFont(platform::graphics::Font::systemFont(14));
    // The outlets are weak; the labels live on because the root view holds them as subviews.
    firstLineTips = first;
    secondLineTips = second;
    setView(root);
}

void DumbPadViewController::viewDidLoad() {
    view()->setBackgroundColor(viewControllerBackgroundColor());
    if (auto l = firstLineTips.lock()) l->setText(mainBundleText("此时不能控制游戏"));
    if (auto l = secondLineTips.lock()) l->setText(mainBundleText("请等待主控设备开启多人游戏"));
    // Called for its effect alone: the first call makes the detector, and without it no shake
    // would be noticed.
    motionManager();
}

void DumbPadViewController::viewWillAppear(bool) {
    if (auto nav = navigationController()) nav->setNavigationBarHidden(true, false);
}

void DumbPadViewController::viewDidAppear(bool) {
    fenwix::AnalyticsInterface::onDirectUserAction("enter_trackpad", true, 0, 0);
}

void DumbPadViewController::viewWillTransitionToSize(
    platform::ui::Size size, const std::shared_ptr<TransitionCoordinator>& coordinator) {
    ViewController::viewWillTransitionToSize(size, coordinator);
    markTransitingSize(*this, coordinator);
}

void DumbPadViewController::motionManagerDidFinishShake(QDMotionManager&) { doShaking(); }

void DumbPadViewController::doShaking() {
    auto root = remoteControlRootViewController();
    // The root may be absent or may not implement the owner interface; both give null here and end
    // the shake quietly.
    auto* owner = dynamic_cast<RemoteApplicationObserverOwner*>(root.get());
    auto observer = owner ? owner->remoteApplicationObserver() : nullptr;
    if (!observer || !observer->supportShake()) return;
    const auto state = Application::shared()->applicationState();
    // A shake outside the active state is logged and dropped, not kept for later.
    if (state != ApplicationState::Active) {
        QLogInfo("As the ApplicationState is %ld, not send this shake to quendle",
                 static_cast<int64_t>(state));
        return;
    }
    // Posted before the channel is looked up, so local listeners hear of the shake even when there
    // is no connection to send it over.
    platform::NotificationCenter::defaultCenter().post(ShakeNotification);
    if (auto channel = RemoteChannels::remoteControlManager())
        channel->sendMessage(RemoteKeycodeMessage::keyCodeMessageWithKeyAction(0, 3));
}

}  // namespace quendle
