// SensorPadViewController: the motion pad. While on screen it streams the
// accelerometer to the box through its own feed, keeps the phone from dimming
// or locking, hides the status bar, and offers eight buttons that each send one
// key press (no release): back 4, menu 82, home 3, OK 23 and the arrows 19 up,
// 21 left, 20 down, 22 right. The feed stops while the home Wi-Fi window is
// shown and before the screen goes. Initial scene of the storyboard
// "SensorPad".
#pragma once

#include <cstdint>
#include <memory>

#include "app/Models/Remote/SensorManager.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/Button.h"

namespace platform {
class Notification;
}

namespace quendle {

inline constexpr const char* ApplicationObserverDidPresentHomeWiFiNotification =
    "ApplicationObserverDidPresentHomeWiFiNotification";
inline constexpr const char* ApplicationObserverDidDismissHomeWiFiNotification =
    "ApplicationObserverDidDismissHomeWiFiNotification";

class SensorPadViewController : public platform::ui::ViewController, public SensorManagerDelegate {
public:
    static std::shared_ptr<SensorPadViewController> newInstance();
    ~SensorPadViewController() override;

    // Outlets of the scene.
    std::weak_ptr<platform::ui::View> backgroundView;
    std::weak_ptr<platform::ui::Button> backButton, menuButton, homeButton, okayButton, upButton, leftButton,
        downButton, rightButton;

    const std::shared_ptr<SensorManager>& sensorManager() const { return sensorManager_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool prefersStatusBarHidden() const override { return true; }
    // Held sideways, like the joystick pad: presenting it turns the interface.
    unsigned supportedInterfaceOrientations() const override;

    void applicationObserverDidPresentHomeWiFi(const platform::Notification& notification);
    void applicationObserverDidDismissHomeWiFi(const platform::Notification& notification);

    // One key press for a button of the screen.
    void sendKeyCode(int64_t keyCode);

private:
    std::shared_ptr<SensorManager> sensorManager_;
    bool subscribed_ = false;
};

}  // namespace quendle
