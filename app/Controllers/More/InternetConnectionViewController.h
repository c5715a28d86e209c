// InternetConnectionViewController: the box's own Wi-Fi networks ("网络连接").
// It lists what the box's scan found, joins the box to a chosen network and
// leads to the forget screen of a saved one; on a wired box it shows a notice
// instead.
//
// Two ways in, told apart by `sourceType`: 0 pushed from the settings hub, 1
// the root of the application's home Wi-Fi window, whose back button posts
// LeftBarButtonItemOfInternetViewControllerPressedNotification and which keeps
// the orientations of the screen it covers (`savedInterfaceOrientation`).
//
// The class counts its live screens: a screen counts itself when its view loads
// and stops counting when it ends. Only a screen that counted itself counts
// down, so a screen made but never shown leaves the count alone. The home Wi-Fi
// window opens only while the count is 0.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/controllers/ViewController.h"

namespace quendle {

inline constexpr const char* LeftBarButtonItemOfInternetViewControllerPressedNotification =
    "LeftBarButtonItemOfInternetViewControllerPressedNotification";

class InternetConnectionViewController : public platform::ui::ViewController {
public:
    static constexpr const char* kSceneIdentifier = "InternetConnectionViewController";

    // A new screen from the "More" storyboard (none when the scene cannot be
    // made).
    static std::shared_ptr<InternetConnectionViewController> getInstance();
    // Screens whose view loaded and that have not ended yet.
    static int64_t instanceCount();

    InternetConnectionViewController() = default;
    ~InternetConnectionViewController() override;

    int64_t sourceType() const { return sourceType_; }
    void setSourceType(int64_t type) { sourceType_ = type; }
    unsigned savedInterfaceOrientation() const { return savedInterfaceOrientation_; }
    void setSavedInterfaceOrientation(unsigned mask) { savedInterfaceOrientation_ = mask; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    unsigned supportedInterfaceOrientations() const override;

    // The home Wi-Fi window's back button.
    void dismissWiFiConfirueViewController();

private:
    int64_t sourceType_ = 0;
    unsigned savedInterfaceOrientation_ = 0;
    bool counted_ = false;
};

// Registers the network scene in the "More" storyboard.
void registerInternetConnectionScenes();

}  // namespace quendle
