// LogoutViewController: the screen after the user disconnected the phone from its box, or after the
// box refused it: the game has ended, no device is connected, the phone's Wi-Fi name (following
// every change), and "重新连接", which asks the root container for a new connection flow.
//
// DisconnectToast: a banner with a tips label and a logout button, shown at the top of a view; the
// button runs `tapCallBack` (when set) and hides the banner. Made by the view factory
// "DisconnectToast" (`viewWithOwner`).
#pragma once

#include <functional>
#include <memory>

#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/layout/LayoutConstraint.h"

namespace quendle {

// The top space of the logout screen's content by screen type (0 to 3); none for other values.
std::optional<double> logoutTopSpaceForScreenType(int64_t type);

class LogoutViewController : public platform::ui::ViewController {
public:
    ~LogoutViewController() override;

    std::shared_ptr<platform::ui::Label> tipsLabel() const { return tipsLabel_.lock(); }
    std::shared_ptr<platform::ui::Button> reconnectButton() const { return reconnectButton_.lock(); }
    std::shared_ptr<platform::ui::Label> currentWiFiLabel() const { return currentWiFiLabel_.lock(); }
    const std::shared_ptr<platform::ui::LayoutConstraint>& topConstraints() const { return topConstraints_; }

    void reconnect(platform::ui::Control& sender);
    void SSIDDidChangeNotification(const platform::Notification& notification);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

private:
    std::weak_ptr<platform::ui::Label> tipsLabel_, currentWiFiLabel_;
    std::weak_ptr<platform::ui::Button> reconnectButton_;
    std::weak_ptr<platform::ui::ImageView> iconImageView_;
    std::shared_ptr<platform::ui::LayoutConstraint> topConstraints_;
};

class DisconnectToast : public platform::ui::View {
public:
    static constexpr const char* kNibName = "DisconnectToast";
    // Loads the view factory "DisconnectToast" with the owner; none when it is not registered.
    static std::shared_ptr<DisconnectToast> viewWithOwner(const std::shared_ptr<platform::Object>& owner);
    // Registers the view factory (done with the scenes).
    static void registerNib();

    std::function<void()> tapCallBack;
    std::shared_ptr<platform::ui::Label> tipsLabel() const { return tipsLabel_.lock(); }
    std::shared_ptr<platform::ui::Button> logoutButton() const { return logoutButton_.lock(); }

    // Puts the banner at the top of `view` (its width, 60 points high) and fades it in over 0.2 s.
    void showInTargetView(const std::shared_ptr<platform::ui::View>& view);
    // Fades it out over 0.2 s from where it stands and removes it.
    void hide();
    void touchUpInsideLogoutButton(platform::ui::Control& sender);
    void handleToastTapped();

    std::string className() const override { return "DisconnectToast"; }
    explicit DisconnectToast(const platform::ui::Rect& frame);  // use viewWithOwner

private:
    std::weak_ptr<platform::ui::Label> tipsLabel_;
    std::weak_ptr<platform::ui::Button> logoutButton_;
};

}  // namespace quendle
