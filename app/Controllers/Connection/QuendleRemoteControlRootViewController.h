// QuendleRemoteControlRootViewController: the screen at the bottom of the application's window from
// the first connection screen on (the first child of the Connect storyboard's navigation
// controller). It shows one content controller at a time, filling its view: a connecting screen,
// the log-out screen, or the pad of this phone's role (trackpad on the main phone, the secondary
// phone's pad otherwise). Games' pads and the mirrored screen are presented over the content by the
// ApplicationObserver it owns (a fresh one at every link) and answers as delegate.
//
// Its operations are how every other part returns to the connection road, logs out, relinks,
// switches boxes or reaches the pads; they may be called from any thread, and the screen work moves
// to the main thread. A content change first dismisses whatever the container presents.
#pragma once

#include <memory>

#include "app/Controllers/Connection/Screens/RemoteControlRootOperations.h"
#include "app/Controllers/Remote/DumbPadViewController.h"
#include "app/Models/Application/ApplicationObserver.h"
#include "platform/ui/controllers/ViewController.h"

namespace platform {
class Notification;
}

namespace quendle {

inline constexpr const char* ConnectingSegue = "ConnectingSegue";
inline constexpr const char* PreferencesIsOOBEDone = "PreferencesIsOOBEDone";

class QuendleRemoteControlRootViewController : public platform::ui::ViewController,
                                               public ApplicationObserverDelegate,
                                               public RemoteControlRootOperations,
                                               public RemoteApplicationObserverOwner {
public:
    ~QuendleRemoteControlRootViewController() override;

    void viewDidLoad() override;
    void prepareForSegue(platform::ui::StoryboardSegue& segue) override;

    // ---------------------------------------------------------------- operations
    void transitToInitialization() override;
    void transitToLogoutViewController() override;
    void reLinkQuendle() override;
    void switchToQuendle(const std::shared_ptr<Quendle>& quendle) override;
    void transitToTrackPadOrDumbViewController() override;
    // A connecting screen, unless one is shown already.
    void switchToDirectConnectingAP() override;

    std::shared_ptr<RemoteApplicationShakePolicy> remoteApplicationObserver() const override {
        return observer_;
    }
    const std::shared_ptr<ApplicationObserver>& applicationObserver() const { return observer_; }
    void useNewApplicationObserver();
    // Replaces the content (main thread); a nil controller changes nothing.
    void changeContentViewControllerToViewController(
        const std::shared_ptr<platform::ui::ViewController>& next);
    std::shared_ptr<platform::ui::ViewController> currentViewController() const { return current_.lock(); }

    // ---------------------------------------------------------------- observer delegate
    std::shared_ptr<platform::ui::ViewController> sourceViewControllerForApplicationObserver(
        ApplicationObserver& observer) override;
    bool shouldStartObservingForApplicationObserver(ApplicationObserver& observer) override;
    bool shouldJoinGameForApplicationObserver(ApplicationObserver& observer) override;

    void heartbeatStteDidChangeNotification(const platform::Notification& notification);

private:
    std::shared_ptr<QuendleRemoteControlRootViewController> me() {
        return std::static_pointer_cast<QuendleRemoteControlRootViewController>(shared_from_this());
    }
    // Runs `work` with this controller on the main thread (at once when already there).
    void onMain(std::function<void(QuendleRemoteControlRootViewController&)> work);
    void swapContent(const std::shared_ptr<platform::ui::ViewController>& next);
    void showConnectingScreen(const std::shared_ptr<Quendle>& destination);

    std::shared_ptr<ApplicationObserver> observer_;
    std::weak_ptr<platform::ui::ViewController> current_;
};

}  // namespace quendle
