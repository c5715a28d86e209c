/*
 * The splash view is built in code, and control passes on through the stored completion once the
 * screen has appeared. The completion therefore has to be set before that moment.
 */
#include "app/Controllers/Onboarding/SplashViewController.h"

#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/Storyboard.h"

namespace quendle {

using namespace platform::ui;

void SplashViewController::loadView() {
    auto root = View::make(Screen::mainScreen()->bounds());
    auto picture = ImageView::make(imageNamed("Splash.png"));
    picture->setFrame(root->bounds());
    picture->setContentMode(ContentMode::Center);
    picture->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    picture->setAccessibilityIdentifier("splash");
    root->addSubview(picture);
    imageView = picture;
    setView(root);
}

void SplashViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    view()->setBackgroundColor(viewControllerBackgroundColor());
}

void SplashViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // This runs on every appearance, not just the first, so the completion must bear repeated
    // calls. An unset one is skipped.
    if (completion_) completion_();
}

}  // namespace quendle
