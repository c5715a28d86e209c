#include "app/Controllers/More/InternetConnectionViewController.h"

#include <mutex>

#include "app/Controllers/More/MoreStoryboard.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controls/Button.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;

namespace {

std::mutex& countMutex() {
    static std::mutex m;
    return m;
}

int64_t& liveCount() {
    static int64_t count = 0;
    return count;
}

}  // namespace

std::shared_ptr<InternetConnectionViewController> InternetConnectionViewController::getInstance() {
    if (!MoreStoryboard::hasScene(kSceneIdentifier)) registerInternetConnectionScenes();
    auto storyboard = moreStoryboard();
    if (!storyboard) {
        MoreStoryboard::registerStoryboard();
        storyboard = moreStoryboard();
    }
    if (!storyboard) return nullptr;
    return std::dynamic_pointer_cast<InternetConnectionViewController>(
        storyboard->instantiateViewControllerWithIdentifier(kSceneIdentifier));
}

int64_t InternetConnectionViewController::instanceCount() {
    std::lock_guard lock(countMutex());
    return liveCount();
}

InternetConnectionViewController::~InternetConnectionViewController() {
    QLogInfo("");
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (counted_) {
        std::lock_guard lock(countMutex());
        --liveCount();
    }
}

void InternetConnectionViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setTitle(mainBundleText("网络连接"));
    view()->setBackgroundColor(viewControllerBackgroundColor());
    {
        std::lock_guard lock(countMutex());
        ++liveCount();
        counted_ = true;
    }
}

void InternetConnectionViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (sourceType_ == 1) {
        double side = kNavigationBarHeight;
        if (auto nav = navigationController()) side = nav->navigationBar()->frame().size.height;
        auto back = Button::make(ButtonType::Custom, Rect{0, 0, side, side});
        back->setBackgroundColor(Color::clear());
        auto image = imageNamed("BackButton.png");
        back->setImage(image);
        // The arrow stays at the left edge of the square.
        back->setContentEdgeInsets(EdgeInsets{0, 0, 0, side - image.size().width});
        std::weak_ptr<InternetConnectionViewController> weak =
            std::static_pointer_cast<InternetConnectionViewController>(shared_from_this());
        back->addTarget(
            weak.lock(),
            [weak](Control&, const Event*) {
                if (auto self = weak.lock()) self->dismissWiFiConfirueViewController();
            },
            ControlEvents::TouchUpInside);
        navigationItem()->setLeftBarButtonItem(BarButtonItem::makeWithCustomView(back));
    }
}

unsigned InternetConnectionViewController::supportedInterfaceOrientations() const {
    return sourceType_ == 1 ? savedInterfaceOrientation_ : InterfaceOrientationMaskPortrait;
}

void InternetConnectionViewController::dismissWiFiConfirueViewController() {
    platform::NotificationCenter::defaultCenter().post(
        LeftBarButtonItemOfInternetViewControllerPressedNotification);
}

void registerInternetConnectionScenes() {
    MoreStoryboard::addScene(
        InternetConnectionViewController::kSceneIdentifier,
        SceneDefinition{[] { return std::make_shared<InternetConnectionViewController>(); }, nullptr, {}});
}

}  // namespace quendle
