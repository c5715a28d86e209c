/*
 * Shows eight round buttons that each send a key code, and runs a motion feed while the screen is
 * up. loadView creates the buttons and viewDidLoad gives them pictures and codes and creates the
 * sensor manager. The appearance methods and the home Wi-Fi handlers use that manager without a
 * null check, so the view must be loaded before they run. Buttons and feed both look up the
 * remote-control channel through RemoteChannels instead of storing it here.
 */
#include "app/Controllers/Remote/SensorPadViewController.h"

#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Models/Remote/RemoteChannels.h"
#include "app/Models/RemoteControl/RemoteControlManager.h"
#include "app/Models/RemoteControl/RemoteControlMessages.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/Storyboard.h"

namespace quendle {

using namespace platform::ui;
using platform::Notification;
using platform::NotificationCenter;

// Returns null when the storyboard is unavailable or its scene is of another class, so callers
// must check.
std::shared_ptr<SensorPadViewController> SensorPadViewController::newInstance() {
    auto storyboard = sensorPadStoryboard();
    if (!storyboard) return nullptr;
    return std::dynamic_pointer_cast<SensorPadViewController>(
        storyboard->instantiateViewControllerWithIdentifier("SensorPadViewController"));
}

SensorPadViewController::~SensorPadViewController() {
    // The subscriptions last across disappearances and end here.
    NotificationCenter::defaultCenter().removeObserver(this);
}

// The scene: OK in the middle of the four arrows, back, menu and home in a row
// below.
namespace {

// The gap is measured between centres: 70 with buttons 60 wide leaves 10 points between OK and
// each arrow.
constexpr double kPadButton = 60, kPadGap = 70;

// The pad's view: the arrows around OK and the three system keys, placed by the view's own size.
// Wide: the arrows in the left half, the keys in a column on the right. Tall: the arrows above, the
// keys in a row at the bottom.
class MotionPadView : public View {
public:
    explicit MotionPadView(const Rect& frame) : View(frame) {}
    // The place indexes the table in layoutSubviews without a range check, so it must stay within
    // 0 to 7.
    std::vector<std::pair<std::weak_ptr<View>, int>> buttons;  // button, place (0 OK .. 7 menu)
    // Runs again when the size changes. It moves centres and leaves the button sizes alone.
    void layoutSubviews() override {
        View::layoutSubviews();
        const Size s = bounds().size;
        const bool wide = s.width > s.height;
        // A wide 800 x 400 view puts OK at (256, 200); a tall 400 x 800 one puts it at (200, 320).
        // A square counts as tall.
        const double cx = wide ? s.width * 0.32 : s.width / 2, cy = wide ? s.height / 2 : s.height * 0.4;
        // At 800 x 400 the keys stand at x 624, with menu at y 116, home at 200 and back at 284.
        // At 400 x 800 they lie at y 710, with back at x 88, home at 200 and menu at 312, since
        // step is 112.
        const double keysX = s.width * 0.78, keysY = s.height - 90, step = 2 * kPadGap * 0.8;
        const platform::ui::Point places[] = {
            {cx, cy},           {cx, cy - kPadGap}, {cx, cy + kPadGap}, {cx - kPadGap, cy}, {cx + kPadGap, cy},
            wide ? platform::ui::Point{keysX, cy + kPadGap * 1.2} : platform::ui::Point{cx - step, keysY},
            wide ? platform::ui::Point{keysX, cy} : platform::ui::Point{cx, keysY},
            wide ? platform::ui::Point{keysX, cy - kPadGap * 1.2} : platform::ui::Point{cx + step, keysY},
        };
        for (const auto& [weak, place] : buttons)
            if (auto b = weak.lock()) b->setCenter(places[place]);
    }
};

}  // namespace

unsigned SensorPadViewController::supportedInterfaceOrientations() const {
    return platform::ui::InterfaceOrientationMaskLandscape;
}

void SensorPadViewController::loadView() {
    const auto bounds = Screen::mainScreen()->bounds();
    auto root = View::create<MotionPadView>(bounds);
    auto background = View::make(bounds);
    background->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    root->addSubview(background);
    backgroundView = background;
    struct Item {
        std::weak_ptr<Button>* outlet;
        const char* id;
        const char* title;
    };
    // The order of this list is the layout: an item's position becomes its place number, so
    // reordering it moves buttons on screen. It must follow the places table above, from OK at 0
    // to menu at 7.
    const Item items[] = {
        {&okayButton, "okayButton", "OK"},     {&upButton, "upButton", "▲"},       {&downButton, "downButton", "▼"},
        {&leftButton, "leftButton", "◀"},      {&rightButton, "rightButton", "▶"}, {&backButton, "backButton", "BACK"},
        {&homeButton, "homeButton", "HOME"},   {&menuButton, "menuButton", "MENU"},
    };
    int place = 0;
    for (const auto& item : items) {
        auto b = Button::make(ButtonType::Custom, {{0, 0}, {kPadButton, kPadButton}});
        b->setAccessibilityIdentifier(item.id);
        if (*item.title) b->setTitle(std::string(item.title));
        b->setBackgroundColor(platform::ui::Color::rgba(0.30, 0.29, 0.32));
        // Half the side turns the square into a circle.
        b->layer()->setCornerRadius(kPadButton / 2);
        b->setClipsToBounds(true);
        root->addSubview(b);
        root->buttons.emplace_back(b, place++);
        *item.outlet = b;
    }
    // The buttons were all created at the origin and joined the list after the view was made, so a
    // layout pass is needed to spread them out.
    root->setNeedsLayout();
    setView(root);
}

void SensorPadViewController::viewDidLoad() {
    view()->setBackgroundColor(viewControllerBackgroundColor());
    if (auto bg = backgroundView.lock()) bg->setBackgroundColor(platform::ui::Color::rgba(0, 0, 0, 0));
    struct Keyed {
        std::weak_ptr<Button>* outlet;
        const char* image;
        int64_t keyCode;
    };
    const Keyed keyed[] = {{&backButton, "MotionPadBack", 4},
                           {&menuButton, "MotionPadMenu", 82},
                           {&homeButton, "MotionPadHomeButton", 3},
                           {&okayButton, "MotionPadOK", 23},
                           {&upButton, nullptr, 19},
                           {&leftButton, nullptr, 21},
                           {&downButton, nullptr, 20},
                           {&rightButton, nullptr, 22}};
    // The view owns the buttons and the controller owns the view, so a strong capture in the
    // actions would be a cycle.
    std::weak_ptr<SensorPadViewController> weak =
        std::static_pointer_cast<SensorPadViewController>(shared_from_this());
    for (const auto& k : keyed) {
        auto b = k.outlet->lock();
        if (!b) continue;
        // A key with its picture shows the picture alone: the picture is the key's label. A key
        // without one (the arrows, or a bundle without the image) keeps its title.
        if (const auto picture = k.image ? imageNamed(k.image) : platform::graphics::Image()) {
            b->setTitle(std::nullopt);
            b->setBackgroundImage(picture, ControlState::Normal);
            // The pressed picture is found by name, such as MotionPadOK_Pressed, and is looked for
            // only when the normal one exists.
            b->setBackgroundImage(imageNamed(std::string(k.image) + "_Pressed"), ControlState::Highlighted);
        }
        // Copied because the action outlives the local table.
        const int64_t code = k.keyCode;
        b->addAction(
            [weak, code](Control&, const Event*) {
                if (auto s = weak.lock()) s->sendKeyCode(code);
            },
            ControlEvents::TouchUpInside);
    }
    // The manager gets a function, not a channel, so the lookup happens whenever it calls the
    // function.
    sensorManager_ = SensorManager::create([] { return RemoteChannels::remoteControlManager(); });
    sensorManager_->setDelegate(std::static_pointer_cast<SensorPadViewController>(shared_from_this()));
}

// With no channel the press is dropped, not queued for later.
void SensorPadViewController::sendKeyCode(int64_t keyCode) {
    if (auto channel = RemoteChannels::remoteControlManager())
        channel->sendMessage(RemoteKeycodeMessage::keyCodeMessageWithKeyAction(0, keyCode));
}

void SensorPadViewController::viewDidAppear(bool) {
    // This setting belongs to the whole application, so viewDidDisappear must undo it or the phone
    // would stay awake on other screens.
    Application::shared()->setIdleTimerDisabled(true);
    // Appearing can happen repeatedly, and a second registration could deliver each notification
    // twice.
    if (!subscribed_) {
        subscribed_ = true;
        auto self = std::static_pointer_cast<SensorPadViewController>(shared_from_this());
        auto& center = NotificationCenter::defaultCenter();
        center.addObserver(self, &SensorPadViewController::applicationObserverDidPresentHomeWiFi,
                           ApplicationObserverDidPresentHomeWiFiNotification);
        center.addObserver(self, &SensorPadViewController::applicationObserverDidDismissHomeWiFi,
                           ApplicationObserverDidDismissHomeWiFiNotification);
    }
    sensorManager_->startSensor();
}

// The feed stops as the screen starts to leave; viewDidAppear starts it again if the screen
// returns.
void SensorPadViewController::viewWillDisappear(bool) { sensorManager_->stopSensor(); }

void SensorPadViewController::viewDidDisappear(bool) { Application::shared()->setIdleTimerDisabled(false); }

// Pauses the feed alone: the idle timer stays disabled, so the phone does not lock while the home
// Wi-Fi window is shown.
void SensorPadViewController::applicationObserverDidPresentHomeWiFi(const Notification&) {
    sensorManager_->stopSensor();
}

void SensorPadViewController::applicationObserverDidDismissHomeWiFi(const Notification&) {
    sensorManager_->startSensor();
}

}  // namespace quendle
