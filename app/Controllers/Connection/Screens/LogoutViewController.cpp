/*
 * Builds in code the screen shown once the phone has left its box, and the banner that offers the
 * logout. The screen makes its views in loadView, then viewDidLoad fills in the texts, adapts the
 * top space to the device and starts observing the Wi-Fi name. The name label is written from two
 * sides, on every appearance and after each change notification, in both cases on the main queue.
 * The banner comes from a registered factory, is placed and faded in by showInTargetView, and
 * takes itself out of its superview through hide.
 */
#include "app/Controllers/Connection/Screens/LogoutViewController.h"
#include "app/Controllers/Connection/Screens/ScreenText.h"

#include "app/AlertKit/UIView+Layout.h"
#include "app/Controllers/Connection/Screens/RemoteControlRootOperations.h"
#include "app/Controllers/Connection/Screens/WiFiSettingsTipsViewController.h"
#include "app/Libraries/Extensions/NSString+Easy.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Libraries/Extensions/UIColor+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIDevice+Easy.h"
#include "app/Libraries/Extensions/UIView+Tap.h"
#include "app/Models/Application/ApplicationManager.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewAnimation.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/Storyboard.h"

namespace quendle {

using namespace platform::ui;
using kitlayout::equal;

// Gives the distance from the top of the view to the icon. An unknown type yields no value instead
// of a default, so viewDidLoad leaves the constant of 100 from loadView as it is; type 2, for
// example, moves the icon down to 136.
std::optional<double> logoutTopSpaceForScreenType(int64_t type) {
    switch (type) {
        case 0:
            return 60;
        case 1:
            return 100;
        case 2:
            return 136;
        case 3:
            return 204;
        default:
            return std::nullopt;
    }
}

// Removal goes by plain address, because an object being destroyed can no longer hand out a shared
// pointer to itself.
LogoutViewController::~LogoutViewController() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// Creates the view tree and leaves the texts to viewDidLoad. The outlets are weak, since the root
// view owns its subviews; they are usable only as long as that tree lives.
void LogoutViewController::loadView() {
    auto root = View::make(Screen::mainScreen()->bounds());
    auto icon = ImageView::make(imageNamed("Logout"));
    icon->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(icon);
    // Kept in a member because viewDidLoad changes its constant. The labels hang below the icon,
    // so this one value moves the whole block.
    topConstraints_ = equal(icon, LayoutAttribute::Top, root, LayoutAttribute::Top, 100);
    auto tips = Label::make();
    auto wifi = Label::make();
    for (const auto& label : {tips, wifi}) {
        label->setTranslatesAutoresizingMaskIntoConstraints(false);
        label->setTextAlignment(TextAlignment::Center);
        root->addSubview(label);
    }
    tips->setTextColor(Color::white(1.0));
    tips->setFont(Font::systemFont(18));
    wifi->setTextColor(Color::white(1.0, 0.6));
    wifi->setFont(Font::systemFont(14));
    // The trailing rules name the root first so that the inset stays positive: root trailing =
    // label trailing + 20. The labels get no height here and take it from their text and font.
    LayoutConstraint::activateConstraints(
        {topConstraints_, kitlayout::equalToConstant(icon, LayoutAttribute::Width, 100),
         kitlayout::equalToConstant(icon, LayoutAttribute::Height, 100),
         equal(icon, LayoutAttribute::CenterX, root, LayoutAttribute::CenterX),
         equal(tips, LayoutAttribute::Top, icon, LayoutAttribute::Bottom, 24),
         equal(tips, LayoutAttribute::Leading, root, LayoutAttribute::Leading, 20),
         equal(root, LayoutAttribute::Trailing, tips, LayoutAttribute::Trailing, 20),
         equal(wifi, LayoutAttribute::Top, tips, LayoutAttribute::Bottom, 12),
         equal(wifi, LayoutAttribute::Leading, root, LayoutAttribute::Leading, 20),
         equal(root, LayoutAttribute::Trailing, wifi, LayoutAttribute::Trailing, 20)});
    const auto bounds = root->bounds();
    // Placed by frame and autoresizing, not by constraints. The button starts 64 points above the
    // bottom and is 44 high, which leaves 20 points below it: in a view 568 high it spans 504 to
    // 548. The flexible top margin keeps that gap when the height changes.
    auto button = Button::make(ButtonType::Custom, {15, bounds.size.height - 64, bounds.size.width - 30, 44});
    button->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleTopMargin);
    button->addTarget(std::static_pointer_cast<LogoutViewController>(shared_from_this()),
                      &LogoutViewController::reconnect, ControlEvents::TouchUpInside);
    root->addSubview(button);
    tipsLabel_ = tips;
    currentWiFiLabel_ = wifi;
    reconnectButton_ = button;
    iconImageView_ = icon;
    setView(root);
}

void LogoutViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // The title is set on the parent controller, not on this one; without a parent the step is
    // skipped.
    if (auto parent = parentViewController()) parent->setTitle(screenText("设备未连接"));
    view()->setBackgroundColor(viewControllerBackgroundColor());
    auto button = reconnectButton();
    button->setTitle(screenText("重新连接"));
    button->setBackgroundColor(colorWithHex(0x00D8FF));
    tipsLabel()->setText(screenText("结束游戏啦！"));
    // Needs the constraint made in loadView, which has run by the time viewDidLoad is called.
    if (const auto top = logoutTopSpaceForScreenType(screenType())) topConstraints_->setConstant(*top);
    platform::NotificationCenter::defaultCenter().addObserver(
        std::static_pointer_cast<LogoutViewController>(shared_from_this()),
        &LogoutViewController::SSIDDidChangeNotification, SSIDStateDidChangeNotification);
}

void LogoutViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Set on every appearance, so the bar shows whatever state the previous screen left it in.
    if (auto navigation = navigationController()) navigation->setNavigationBarHidden(false, animated);
}

void LogoutViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // Reads the current name directly, because a notification arrives only on a change and the
    // label would otherwise stay empty until then.
    currentWiFiLabel()->setText(currentWiFiText(SSID()));
}

// The name is read on the posting queue and copied into the block, and the label is touched only
// on the main queue. The block holds the screen weakly, so a pending update neither keeps a closed
// screen alive nor writes to it.
void LogoutViewController::SSIDDidChangeNotification(const platform::Notification& /*notification*/) {
    const std::string name = SSID();  // on the poll's queue
    std::weak_ptr<LogoutViewController> weak =
        std::static_pointer_cast<LogoutViewController>(shared_from_this());
    platform::DispatchQueue::main()->async([weak, name] {
        if (auto self = weak.lock())
            if (auto label = self->currentWiFiLabel()) label->setText(currentWiFiText(name));
    });
}

// Only passes the request on; when there is no root container the tap has no effect.
void LogoutViewController::reconnect(Control& /*sender*/) {
    if (auto root = remoteControlRootOperations()) root->transitToInitialization();
}

// ------------------------------------------------------------------------------------ toast

DisconnectToast::DisconnectToast(const Rect& frame) : View(frame) {}

// Lays the banner out for a width of 320 and relies on autoresizing for others. The label spans 15
// to 215 and the button 230 to 310, so at a width of 375 the extra 55 points go to the label (15
// to 270) and the button moves to 285 to 365, still 10 points from the right edge.
void DisconnectToast::registerNib() {
    Nib::registerNib(kNibName, [] {
        auto toast = View::create<DisconnectToast>(Rect{0, 0, 320, 60});
        toast->setBackgroundColor(Color::black().withAlpha(0.8));
        auto tips = Label::make({15, 0, 200, 60}, screenText("已与游戏机断开连接"));
        tips->setTextColor(Color::white(1.0));
        tips->setAutoresizingMask(AutoresizingMask::FlexibleWidth);
        auto logout = Button::make(ButtonType::Custom, {230, 12, 80, 36});
        logout->setTitle(screenText("退出"));
        logout->setAutoresizingMask(AutoresizingMask::FlexibleLeftMargin);
        logout->addTarget(toast, &DisconnectToast::touchUpInsideLogoutButton, ControlEvents::TouchUpInside);
        toast->addSubview(tips);
        toast->addSubview(logout);
        toast->tipsLabel_ = tips;
        toast->logoutButton_ = logout;
        // Taps on the banner itself are taken and do nothing; the banner shares no touch.
        std::weak_ptr<DisconnectToast> weak = toast;
        // The banner owns its recognizer, so a strong capture here would form a cycle and the
        // banner would never be freed.
        addTapGestureRecognizerWithHandler(*toast, [weak](auto&) {
            if (auto self = weak.lock()) self->handleToastTapped();
        });
        toast->setUserInteractionEnabled(true);
        toast->setExclusiveTouch(true);
        return NibContents{toast, {{"tipsLabel", tips}, {"logoutButton", logout}}};
    });
}

std::shared_ptr<DisconnectToast> DisconnectToast::viewWithOwner(
    const std::shared_ptr<platform::Object>& /*owner*/) {
    // The factory's first top-level object is the banner; its outlets are the banner's own.
    auto holder = ViewController::make();
    // The temporary controller only receives the loaded view and goes away on return; the returned
    // pointer then keeps the banner alive until a superview holds it.
    if (!Nib::load(kNibName, *holder)) return nullptr;
    return std::dynamic_pointer_cast<DisconnectToast>(holder->view());
}

// The frame is set first so that the label and button are resized before they show, and alpha
// starts at 0 to give the fade a beginning. User interaction is allowed during the animation, so
// the logout button answers before the fade has ended. A null view leaves the banner untouched.
void DisconnectToast::showInTargetView(const std::shared_ptr<View>& view) {
    if (!view) return;
    setFrame({0, 0, view->bounds().size.width, 60});
    setAlpha(0);
    view->addSubview(std::static_pointer_cast<View>(shared_from_this()));
    auto self = std::static_pointer_cast<View>(shared_from_this());
    View::animate(0.2, 0, AnimationOptions::CurveEaseOut | AnimationOptions::AllowUserInteraction,
                  [self] { self->setAlpha(1); });
}

void DisconnectToast::hide() {
    std::weak_ptr<View> weak = std::static_pointer_cast<View>(shared_from_this());
    auto self = std::static_pointer_cast<View>(shared_from_this());
    // Beginning from the current state avoids a jump to full opacity when hide comes during the
    // fade-in. Removal waits for the completion, as removing the banner earlier would cut the fade
    // short.
    View::animate(
        0.2, 0, AnimationOptions::CurveEaseIn | AnimationOptions::BeginFromCurrentState,
        [self] { self->setAlpha(0); },
        [weak](bool) {
            if (auto banner = weak.lock()) banner->removeFromSuperview();
        });
}

// The callback runs before the fade-out starts, so the banner is not yet being hidden while it
// runs.
void DisconnectToast::touchUpInsideLogoutButton(Control& /*sender*/) {
    if (tapCallBack) tapCallBack();
    hide();
}

void DisconnectToast::handleToastTapped() {}

}  // namespace quendle
