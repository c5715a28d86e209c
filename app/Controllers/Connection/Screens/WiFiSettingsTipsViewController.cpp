/*
 * Three screens that help a user change Wi-Fi by hand. In each, loadView builds the view tree, and
 * viewDidLoad then fills in texts and spacing through what loadView stored. The view tree owns the
 * labels, icons and buttons, so the controllers keep weak pointers to them but strong ones to the
 * layout constraints they adjust later. DirectConnectAPViewController embeds the three-step guide
 * as a child and replaces it when another type is asked for. LinkQuendlesAPViewController instead
 * loops through a discovery: each answer either hands over to the root container or schedules a
 * fresh search through scheduleRestart and startDiscover.
 */
#include "app/Controllers/Connection/Screens/WiFiSettingsTipsViewController.h"
#include "app/Controllers/Connection/Screens/ScreenText.h"

#include "app/AlertKit/UIView+Layout.h"
#include "app/Controllers/Connection/Screens/RemoteControlRootOperations.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/NSString+Easy.h"
#include "app/Libraries/Extensions/NSString+Quendle.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Libraries/Extensions/UIColor+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIDevice+Easy.h"
#include "app/Libraries/Extensions/UIImage+Easy.h"
#include "app/Libraries/Extensions/UIView+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Application/Quendle.h"
#include "platform/net/Reachability.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RunLoop.h"
#include "platform/text/Format.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewAnimation.h"
#include "platform/ui/controllers/ChildSwap.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/Storyboard.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;
using kitlayout::equal;
using kitlayout::equalToConstant;

namespace {

// Names the delayed restart on the main run loop. Scheduling and cancelling must use the same name
// together with the same target, otherwise a cancel would not find the pending request.
constexpr const char* kRestartSelector = "startDiscover:";

// A label pinned 20 points in from both sides of `parent`, its top `top` below `anchor`'s bottom (or
// `parent`'s top); the top constraint is returned.
std::shared_ptr<LayoutConstraint> stackLabel(const std::shared_ptr<View>& parent,
                                             const std::shared_ptr<Label>& label,
                                             const std::shared_ptr<View>& anchor, double top) {
    // Without this the label's autoresizing mask would be turned into constraints of its own,
    // which would conflict with the ones activated below.
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    label->setTextColor(Color::white(1.0));
    label->setNumberOfLines(0);
    // The label has to be in the parent's tree before the constraints are activated, because a
    // constraint between two views needs a common ancestor.
    parent->addSubview(label);
    auto topConstraint = anchor ? equal(label, LayoutAttribute::Top, anchor, LayoutAttribute::Bottom, top)
                                : equal(label, LayoutAttribute::Top, parent, LayoutAttribute::Top, top);
    // The trailing constraint names the parent first so that its constant stays positive: parent's
    // trailing = label's trailing + 20. In a parent 320 wide the label thus runs from 20 to 300,
    // and numberOfLines 0 lets longer text wrap and push down whatever is stacked below it.
    LayoutConstraint::activateConstraints(
        {topConstraint, equal(label, LayoutAttribute::Leading, parent, LayoutAttribute::Leading, 20),
         equal(parent, LayoutAttribute::Trailing, label, LayoutAttribute::Trailing, 20)});
    return topConstraint;
}

// A strip along the bottom of `parent` holding one full-width button.
std::shared_ptr<View> buttonStrip(const std::shared_ptr<View>& parent, std::shared_ptr<Button>& button) {
    // The strip is placed by frame, not by constraints. With bounds of 320 x 568 it starts at y =
    // 504 and is 64 high; the button in it is 290 wide and has 10 points free above and below (10
    // + 44 + 10 = 64).
    const auto bounds = parent->bounds();
    auto strip = View::make({0, bounds.size.height - 64, bounds.size.width, 64});
    // The flexible top margin keeps the strip at the bottom edge when the parent's height changes
    // from the bounds used here.
    strip->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleTopMargin);
    button = Button::make(ButtonType::Custom, {15, 10, bounds.size.width - 30, 44});
    button->setAutoresizingMask(AutoresizingMask::FlexibleWidth);
    button->setBackgroundImage(imageFromColor(colorWithHex(0x00D8FF)));
    strip->addSubview(button);
    parent->addSubview(strip);
    return strip;
}

}  // namespace

std::string currentWiFiText(const std::string& ssid) {
    // The template is looked up before the name is put in, so an entry in the string table has to
    // keep the %@ for the name to appear.
    return platform::stringWithFormat(screenText("当前Wi-Fi: %@"), ssid.empty() ? screenText("无") : nameInSentence(ssid));
}

// ------------------------------------------------------------------------------------ guide

void WiFiSettingsTipsViewController::loadView() {
    auto root = View::make(Screen::mainScreen()->bounds());
    auto heading = Label::make();
    heading->setFont(Font::systemFont(17));
    // Kept, like stepOneTop_ below, because viewDidLoad tightens these two distances on small
    // screens.
    titleTop_ = stackLabel(root, heading, nullptr, 20);
    tipsTitleLabelLine1_ = heading;
    std::shared_ptr<View> previous = heading;
    // Pointers to the members let one loop create the labels and store them. The fourth label is
    // the password line, which has no icon, so the icon array is one entry shorter.
    std::weak_ptr<Label>* steps[] = {&step1_, &step2_, &step3_, &passwordLabel_};
    std::weak_ptr<ImageView>* icons[] = {&iconStep1_, &iconStep2_, &iconStep3_};
    for (size_t i = 0; i < 4; ++i) {
        auto label = Label::make();
        // Each label hangs from the bottom of the one before it, so a text that wraps to more
        // lines moves the rest down. Step one sits 40 below the heading, the others 20 below their
        // predecessor.
        auto top = stackLabel(root, label, previous, i == 0 ? 40 : 20);
        if (i == 0) stepOneTop_ = top;
        *steps[i] = label;
        // Keeps the index inside the three-entry icon array as well as leaving the password line
        // without a picture.
        if (i < 3) {
            auto icon = ImageView::make(imageNamed("WiFiTipsStep" + std::to_string(i + 1)));
            // The icon is a child of its label, so the frame set in viewDidLoad is in the label's
            // coordinates and the icon moves along with the text.
            label->addSubview(icon);
            *icons[i] = icon;
        }
        previous = label;
    }
    std::shared_ptr<Button> button;
    wifiButtonBackgroundView_ = buttonStrip(root, button);
    wifiButton_ = button;
    button->addTarget(std::static_pointer_cast<WiFiSettingsTipsViewController>(shared_from_this()),
                      &WiFiSettingsTipsViewController::settingWiFi, ControlEvents::TouchUpInside);
    // The weak members stay usable after this method only because the controller's view now holds
    // the whole tree; the local pointers end here.
    setView(root);
}

// Works in three passes whose order matters: distances and fonts by screen size, then texts shared
// by the source types, then the texts that sourceType_ overrides. The icons come last, since their
// position depends on the final texts.
void WiFiSettingsTipsViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto heading = tipsTitleLabelLine1();
    // A screen type not listed here keeps the values from loadView: 20 above the heading, 40 above
    // step one and a 17 point font.
    switch (screenType()) {
        case ScreenType35Inch:
            titleTop_->setConstant(5);
            stepOneTop_->setConstant(10);
            heading->setFont(Font::systemFont(15));
            break;
        case ScreenType40Inch:
            titleTop_->setConstant(10);
            stepOneTop_->setConstant(20);
            heading->setFont(Font::systemFont(15));
            break;
        case ScreenType47Inch:
        case ScreenType55Inch:
            titleTop_->setConstant(20);
            stepOneTop_->setConstant(40);
            break;
    }
    auto button = wifiButton();
    button->setTitle(screenText("手动连接"));
    addBorderWithBorderPosition(*wifiButtonBackgroundView(), BorderTop, separatorColor());
    step1()->setText(screenText("前往iPhone设置"));
    step2()->setText(screenText("无线局域网"));
    step3()->setText(screenText("连接quendle-XXXX"));
    auto password = passwordLabel();
    password->setText("");
    // The box's access-point password is on screen for the user to type; it never reaches a dump.
    password->setSensitive(true);
    // Read once, while the view loads; setting another type afterwards changes no text. Type 1
    // keeps the button title and steps set above, and types 0 and 1 leave the password line empty.
    switch (sourceType_) {
        case 0:
            heading->setHidden(true);
            button->setTitle(screenText("去设置"));
            break;
        case 1:
            heading->setText(screenText("未在当前Wi-Fi下搜索到设备\n请按以下步骤进行手动连接"));
            break;
        case 2: {
            // There may be no current box, or one without a stored name or password. Empty strings
            // then take their place, so the step and the password line show only their fixed
            // wording.
            const auto box = Quendle::currentQuendle();
            heading->setText(screenText("请配对quendle热点以进入游戏模式"));
            step3()->setText(platform::stringWithFormat(
                screenText("连接%@"), nameInSentence(box ? box->quendleAPName().value_or("") : std::string())));
            password->setText(platform::stringWithFormat(
                screenText("密码：%@"), box ? box->quendleAPPassword().value_or("") : std::string()));
            button->setTitle(screenText("进入游戏模式"));
            break;
        }
        default:
            break;
    }
    // Each step's picture (the settings, the wireless list, the box) follows its text on the line.
    const std::pair<std::shared_ptr<Label>, std::weak_ptr<ImageView>> steps[] = {
        {step1(), iconStep1_}, {step2(), iconStep2_}, {step3(), iconStep3_}};
    // Puts each picture 6 points right of its text and centres it vertically. For a text of 120 x
    // 20 and a picture of 24 x 24 the frame is x = 126, y = (20 - 24) / 2 = -2, so the picture
    // reaches 2 points past the text above and below.
    for (const auto& [label, weakIcon] : steps) {
        auto icon = weakIcon.lock();
        if (!label || !icon) continue;
        const auto text = label->intrinsicContentSize();
        const auto picture = icon->image().size();
        icon->setFrame({text.width + 6, (text.height - picture.height) / 2, picture.width, picture.height});
    }
}

void WiFiSettingsTipsViewController::settingWiFi(Control& /*sender*/) {
    // The block captures nothing, so it does not matter whether this controller still exists when
    // it runs.
    performBlockOnMainThread([] { Application::shared()->openURL(kWiFiSettingsURL); });
}

// ------------------------------------------------------------------------------------ container

DirectConnectAPViewController::~DirectConnectAPViewController() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void DirectConnectAPViewController::loadView() {
    auto root = View::make(Screen::mainScreen()->bounds());
    const auto bounds = root->bounds();
    auto label = Label::make({15, 20, bounds.size.width - 30, 30});
    label->setTextColor(Color::white(1.0, 0.6));
    label->setAutoresizingMask(AutoresizingMask::FlexibleWidth);
    root->addSubview(label);
    currentWiFiLabel_ = label;
    // The guide's area takes all that is left under the label: with bounds of 320 x 568 it starts
    // at y = 60 and is 508 high, and both flexible sizes let it follow the root.
    auto area = View::make({0, 60, bounds.size.width, bounds.size.height - 60});
    area->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    root->addSubview(area);
    subContainerView_ = area;
    setView(root);
}

void DirectConnectAPViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    platform::NotificationCenter::defaultCenter().addObserver(
        std::static_pointer_cast<DirectConnectAPViewController>(shared_from_this()),
        &DirectConnectAPViewController::SSIDDidChangeNotification, SSIDStateDidChangeNotification);
    // Must come after loadView has stored subContainerView_, as the swap places the guide's view
    // in it.
    changeToWiFiTipsWithSourceType(2);
}

void DirectConnectAPViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // loadView leaves the label without text. This fills it before the screen shows and refreshes
    // it on each later appearance; changes in between arrive through SSIDDidChangeNotification.
    if (auto label = currentWiFiLabel()) label->setText(currentWiFiText(SSID()));
}

void DirectConnectAPViewController::SSIDDidChangeNotification(
    const platform::Notification& /*notification*/) {
    const std::string name = SSID();  // read on the posting thread (the poll's queue)
    // The block waits on the main queue, where views may be touched. A weak pointer keeps it from
    // prolonging the screen's life, and if the screen is gone by then the block does nothing.
    std::weak_ptr<DirectConnectAPViewController> weak =
        std::static_pointer_cast<DirectConnectAPViewController>(shared_from_this());
    platform::DispatchQueue::main()->async([weak, name] {
        if (auto self = weak.lock())
            if (auto label = self->currentWiFiLabel()) label->setText(currentWiFiText(name));
    });
}

void DirectConnectAPViewController::changeToWiFiTipsWithSourceType(int64_t type) {
    // The cast gives null when nothing is embedded or the child is another kind of controller; a
    // new guide is then made whatever the type.
    auto current = std::dynamic_pointer_cast<WiFiSettingsTipsViewController>(currentSubViewController());
    if (current && current->sourceType() == type) return;
    std::shared_ptr<ViewController> next;
    // The storyboard's scene is preferred. Without a storyboard, or when it yields nothing, the
    // guide is created directly and builds its view in its own loadView.
    if (auto board = storyboard())
        next = board->instantiateViewControllerWithIdentifier("WiFiSettingsTipsViewController");
    if (!next) next = std::make_shared<WiFiSettingsTipsViewController>();
    // The type has to be set before the swap: showing the guide loads its view, and viewDidLoad
    // picks the texts from the type at that moment.
    if (auto tips = std::dynamic_pointer_cast<WiFiSettingsTipsViewController>(next))
        tips->setSourceType(type);
    changeSubViewControllerToViewController(next);
}

void DirectConnectAPViewController::changeSubViewControllerToViewController(
    const std::shared_ptr<ViewController>& next) {
    // A null controller is logged as an error but still carried out: the old guide, if there is
    // one, is taken away below.
    if (!next) QLogError("toViewController = nil");
    // Held from reading the current child until the new one is recorded, so two swaps cannot start
    // from the same old guide. The mutex is recursive, so a call back into this method on the same
    // thread does not deadlock.
    std::lock_guard guard(lock_);
    const auto old = currentSubViewController();
    auto self = std::static_pointer_cast<ViewController>(shared_from_this());
    if (next) {
        // On the first call there is no old guide, and the new one is simply added.
        swapChildViewController(*self, old, next, subContainerView_.lock());
    } else if (old) {
        // Nothing replaces the old guide: it fades out and goes.
        old->willMoveToParentViewController(nullptr);
        std::weak_ptr<ViewController> leaving = old;
        // Removal is split in two: the old guide is told beforehand that it is leaving its parent,
        // but its view and its place as a child go only after the fade, since removing the view
        // earlier would cut the animation short.
        View::animate(
            kChildCrossFadeDuration, 0, AnimationOptions::None, [old] { old->view()->setAlpha(0); },
            [leaving](bool) {
                if (auto gone = leaving.lock()) {
                    gone->view()->removeFromSuperview();
                    gone->removeFromParentViewController();
                }
            });
    }
    // Only a weak pointer is kept, as the parent-child relation owns the guide. After a null call
    // the current child reads as none at once, even while the old one is still fading.
    currentSubViewController_ = next;
}

// ------------------------------------------------------------------------------------ access-point guide

LinkQuendlesAPViewController::Spacing LinkQuendlesAPViewController::spacingForScreenType(int64_t type) {
    // The values are positional and must follow the order of the fields in Spacing. Type 1, for
    // example, gives pictures 141.4 wide and a separator 19 below the first picture. The default
    // row serves every type other than 0, 1 and 2.
    switch (type) {
        case 0:
            return {101, 10, 10, 19, 10, 10, 10};
        case 1:
            return {141.4, 10, 10, 19, 10, 10, 10};
        case 2:
            return {202, 10, 17, 19, 21, 10, 17};
        default:
            return {202, 15, 25, 29, 31, 15, 26};
    }
}

LinkQuendlesAPViewController::Spacing LinkQuendlesAPViewController::appliedSpacing() const {
    // Reads the live constraints back in the field order of Spacing. It needs a loaded view, since
    // the constraints are null before loadView. One picture width is enough because viewDidLoad
    // gives both pictures the same one.
    return {step1PictureWidth_->constant(),    step1TitleAndDetailSpace_->constant(),
            step1PictureTopSpace_->constant(), seperatorTopSapce_->constant(),
            seperatorBottomSpace_->constant(), step2DetailTopSpace_->constant(),
            step2PicttureTopSpace_->constant()};
}

LinkQuendlesAPViewController::~LinkQuendlesAPViewController() {
    QLogInfo("%@ dealloc", std::string("LinkQuendlesAPViewController"));
    // The request is registered under this object's address, so it is withdrawn before that
    // address becomes invalid.
    platform::RunLoop::main()->cancelPerformRequests(this, kRestartSelector);
    auto& center = platform::NotificationCenter::defaultCenter();
    // The reachability observer was registered with a block and is known by its token, so it is
    // removed separately from the observers registered for this object.
    if (networkObserver_) center.removeObserver(networkObserver_);
    center.removeObserver(this);
    if (discoverer_) discoverer_->stop();
}

// Stacks the screen from top to bottom: title, detail and picture of step one, a separator line,
// then the same three for step two. Each item is tied to the bottom of the one above, so a change
// to one constant shifts everything below it.
void LinkQuendlesAPViewController::loadView() {
    auto root = View::make(Screen::mainScreen()->bounds());
    auto step1Title = Label::make();
    step1TitleAndDetailSpace_ = nullptr;
    stackLabel(root, step1Title, nullptr, 40);
    auto step1Detail = Label::make();
    step1TitleAndDetailSpace_ = stackLabel(root, step1Detail, step1Title, 10);
    auto picture1 = ImageView::make(imageNamed("LinkAPStep1"));
    picture1->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(picture1);
    // The 10 here, like the other stored distances and the picture widths, is a starting value
    // that viewDidLoad replaces with the one for the screen type.
    step1PictureTopSpace_ = equal(picture1, LayoutAttribute::Top, step1Detail, LayoutAttribute::Bottom, 10);
    step1PictureWidth_ = equalToConstant(picture1, LayoutAttribute::Width, 101);
    auto separator = View::make();
    separator->setTranslatesAutoresizingMaskIntoConstraints(false);
    separator->setBackgroundColor(separatorColor());
    root->addSubview(separator);
    seperatorTopSapce_ = equal(separator, LayoutAttribute::Top, picture1, LayoutAttribute::Bottom, 19);
    auto step2Title = Label::make();
    // Anchored to the separator instead of a label, so the returned top constraint is the space
    // below the line.
    seperatorBottomSpace_ = stackLabel(root, step2Title, separator, 10);
    auto step2Detail = Label::make();
    step2DetailTopSpace_ = stackLabel(root, step2Detail, step2Title, 10);
    auto picture2 = ImageView::make(imageNamed("LinkAPStep2"));
    picture2->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(picture2);
    step2PicttureTopSpace_ = equal(picture2, LayoutAttribute::Top, step2Detail, LayoutAttribute::Bottom, 10);
    step2PictureWidth_ = equalToConstant(picture2, LayoutAttribute::Width, 101);
    // Only the constraints made directly in this method are activated here; stackLabel has already
    // activated those of the labels. The pictures have a fixed height of 80, so the spacing table
    // alters only their width.
    LayoutConstraint::activateConstraints(
        {step1PictureTopSpace_, step1PictureWidth_, equalToConstant(picture1, LayoutAttribute::Height, 80),
         equal(picture1, LayoutAttribute::CenterX, root, LayoutAttribute::CenterX), seperatorTopSapce_,
         equalToConstant(separator, LayoutAttribute::Height, 1),
         equal(separator, LayoutAttribute::Leading, root, LayoutAttribute::Leading, 15),
         equal(root, LayoutAttribute::Trailing, separator, LayoutAttribute::Trailing, 15),
         step2PicttureTopSpace_, step2PictureWidth_, equalToConstant(picture2, LayoutAttribute::Height, 80),
         equal(picture2, LayoutAttribute::CenterX, root, LayoutAttribute::CenterX)});
    step1TitleLabel_ = step1Title;
    step1DetailLabel_ = step1Detail;
    step2TitleLabel_ = step2Title;
    step2DetailLabel_ = step2Detail;
    seperatorView_ = separator;

    // Requires the controller to be owned by a shared_ptr already, so the view must not be loaded
    // from the constructor.
    auto self = std::static_pointer_cast<LinkQuendlesAPViewController>(shared_from_this());
    std::shared_ptr<Button> setting;
    auto strip = buttonStrip(root, setting);
    setting->setTitle(screenText("去设置"));
    setting->addTarget(self, &LinkQuendlesAPViewController::openWiFiSettings, ControlEvents::TouchUpInside);
    settingButton_ = setting;
    settingButtonSuperView_ = strip;
    // Placed 54 points from the right edge and 44 wide, which leaves a margin of 10; the flexible
    // left margin keeps it at that edge. It is added last and so lies above the labels.
    auto qrcode = Button::make(ButtonType::Custom, {root->bounds().size.width - 54, 20, 44, 44});
    qrcode->setAutoresizingMask(AutoresizingMask::FlexibleLeftMargin);
    qrcode->setImage(imageNamed("QRCode"));
    qrcode->addTarget(self, &LinkQuendlesAPViewController::pressedTheQRCodeButton,
                      ControlEvents::TouchUpInside);
    root->addSubview(qrcode);
    qrcodeButton_ = qrcode;
    setView(root);
}

void LinkQuendlesAPViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // The weak pointers are locked without a check here and below, which relies on loadView having
    // built these views and the root still holding them.
    qrcodeButton_.lock()->setBackgroundColor(colorWithHex(0x1C1A1D));
    view()->setBackgroundColor(colorWithHex(0x1C1A1D));
    step1TitleLabel_.lock()->setText(screenText("1. 选取Wi-Fi"));
    step1DetailLabel_.lock()->setText(screenText("iPhone / 设置 / Wi-Fi / 选取quendle-xxxx"));
    step2TitleLabel_.lock()->setText(screenText("2. 输入密码"));
    step2DetailLabel_.lock()->setText(screenText("请输入位于电视端右下角的密码"));
    settingButton_.lock()->setBackgroundImage(imageFromColor(colorWithHex(0x00D8FF)));
    // Both pictures take the same width; every other field goes to one constraint. For screen type
    // 2 the pictures become 202 wide and the separator keeps 19 above it.
    const Spacing spacing = spacingForScreenType(screenType());
    step1PictureWidth_->setConstant(spacing.pictureWidth);
    step2PictureWidth_->setConstant(spacing.pictureWidth);
    step1TitleAndDetailSpace_->setConstant(spacing.step1TitleToDetail);
    step1PictureTopSpace_->setConstant(spacing.step1PictureTop);
    seperatorTopSapce_->setConstant(spacing.separatorTop);
    seperatorBottomSpace_->setConstant(spacing.separatorBottom);
    step2DetailTopSpace_->setConstant(spacing.step2DetailTop);
    step2PicttureTopSpace_->setConstant(spacing.step2PictureTop);

    auto self = std::static_pointer_cast<LinkQuendlesAPViewController>(shared_from_this());
    // This discoverer is set up but not started. viewDidAppear calls startDiscover, which puts a
    // new one in its place, so searching begins only once the screen is shown.
    discoverer_ = std::make_shared<QuendleDiscoverer>();
    discoverer_->setDelegate(std::static_pointer_cast<QuendleDiscovererDelegate>(self));
    if (auto navigation = navigationController()) navigation->setNavigationBarHidden(true);
    std::weak_ptr<LinkQuendlesAPViewController> weak = self;
    const auto reachability = ApplicationManager::sharedManager()->networkReachability();
    // Limited to notifications from the application's own reachability object and delivered on the
    // main queue, where the restart is scheduled. The weak pointer keeps the stored observer from
    // holding the screen alive.
    networkObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::Reachability::kReachabilityChangedNotification, reachability,
        platform::DispatchQueue::main(), [weak](const platform::Notification&) {
            if (auto screen = weak.lock()) screen->scheduleRestart();
        });
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(self, &LinkQuendlesAPViewController::didBecomeActive,
                       kApplicationDidBecomeActiveNotification);
    center.addObserver(self, &LinkQuendlesAPViewController::willResignActive,
                       kApplicationWillResignActiveNotification);
    // Where the platform cannot open the Wi-Fi settings address, the whole strip is hidden, so no
    // dead button remains.
    settingButtonSuperView_.lock()->setHidden(!Application::shared()->canOpenURL(kWiFiSettingsURL));
}

void LinkQuendlesAPViewController::startDiscover(
    const std::shared_ptr<LinkQuendlesAPViewController>& screen) {
    // The delayed restart passes the result of locking a weak pointer, which is null once the
    // screen is gone. That is why this is a static function taking a pointer and not a plain
    // method.
    if (!screen) return;
    // Cleared first, because the delayed request that led here has now been used up.
    screen->pendingRestart_ = false;
    // A fresh search that reports every box again, also one found before from another network.
    if (screen->discoverer_) screen->discoverer_->stop();
    screen->discoverer_ = std::make_shared<QuendleDiscoverer>();
    screen->discoverer_->setDelegate(std::static_pointer_cast<QuendleDiscovererDelegate>(screen));
    screen->discoverer_->start();
    ++screen->discoveryStarts_;
}

void LinkQuendlesAPViewController::scheduleRestart() {
    // Dropping the earlier request restarts the one-second wait, so a burst of events leads to one
    // search. Events at 0.0, 0.4 and 0.9 s give a single start at about 1.9 s.
    cancelRestart();
    std::weak_ptr<LinkQuendlesAPViewController> weak =
        std::static_pointer_cast<LinkQuendlesAPViewController>(shared_from_this());
    pendingRestart_ = true;
    // The block holds the screen weakly, so a waiting restart does not keep a closed screen alive
    // for another second.
    platform::RunLoop::main()->performAfterDelay(this, kRestartSelector, 1.0,
                                                 [weak] { startDiscover(weak.lock()); });
}

void LinkQuendlesAPViewController::cancelRestart() {
    platform::RunLoop::main()->cancelPerformRequests(this, kRestartSelector);
    pendingRestart_ = false;
}

void LinkQuendlesAPViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // Starts at once, without the delay, since there is no burst of events to wait out here.
    startDiscover(std::static_pointer_cast<LinkQuendlesAPViewController>(shared_from_this()));
}

void LinkQuendlesAPViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    // Otherwise a restart requested just before the screen went away would begin a new search a
    // second later.
    cancelRestart();
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(this, kApplicationDidBecomeActiveNotification);
    center.removeObserver(this, kApplicationWillResignActiveNotification);
}

void LinkQuendlesAPViewController::didBecomeActive(const platform::Notification& /*notification*/) {
    scheduleRestart();
}

void LinkQuendlesAPViewController::willResignActive(const platform::Notification& /*notification*/) {
    // Withdraws only a restart that is still waiting; the current discoverer is left as it is.
    // Becoming active again schedules a new one.
    cancelRestart();
}

void LinkQuendlesAPViewController::quendleDiscoverer(QuendleDiscoverer& /*discoverer*/,
                                                     const std::shared_ptr<Quendle>& found) {
    // The box's access-point name is trusted as the reply gives it (the discovery protocol has no
    // authentication).
    const auto answeredOn = found ? found->SSID() : std::nullopt;
    // Both tests must pass: the name has the form of a box's access point, and the phone is on
    // that very network. A null box or one without a name cannot equal the phone's network name
    // and goes on to the restart.
    if (Quendle::isValideQuendleAP(answeredOn) && answeredOn == SSID()) {
        // Stopped before the handover, and the return skips the restart below, so this answer does
        // not set off another search.
        if (discoverer_) discoverer_->stop();
        if (auto root = remoteControlRootOperations()) root->transitToInitialization();
        return;
    }
    // The box was reached over some other network. A new discoverer reports it again, so this
    // repeats about a second after each answer until the phone has joined the access point.
    scheduleRestart();
}

void LinkQuendlesAPViewController::pressedTheQRCodeButton(Control& /*sender*/) {
    auto board = moreStoryboard();
    auto download =
        board ? board->instantiateViewControllerWithIdentifier("DownloadAppViewController") : nullptr;
    // Covers both a missing storyboard and a storyboard without that scene; the screen then stays
    // as it was.
    if (!download) {
        QLogError("No DownloadAppViewController in the More storyboard");
        return;
    }
    // The scan-to-download screen lies over this one as its child and fades in.
    auto self = std::static_pointer_cast<ViewController>(shared_from_this());
    // No old child is given, so nothing is removed and this guide stays in place underneath. The
    // 0.2 is the length of the fade in seconds.
    swapChildViewController(*self, nullptr, download, view(), 0.2);
}

void LinkQuendlesAPViewController::openWiFiSettings(Control& /*sender*/) {
    openURLInBackground(kWiFiSettingsURL);
}

}  // namespace quendle
