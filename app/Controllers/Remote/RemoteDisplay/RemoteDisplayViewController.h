// RemoteDisplayViewController: the default mirrored-screen page. The box's screen, decoded by the
// streaming library, drawn into the page's GL view at every display-link tick while the application
// is active, with the touch layer over the picture and the controls overlay on top.
//
// The page opens the library when the remote-display heartbeat starts a connection attempt (so each
// attempt begins with a fresh link-up), retries a lost heartbeat 5 s later while the box is linked,
// and closes the library when it leaves, in every application state. Before each open it sets the
// stream's ports and the host the stream must come from (the linked box).
//
// Mirroring runs only while the phone is on a box's own access point. Main thread only; the heartbeat
// calls back on its own queue and the page moves that work to the main thread.
#pragma once

#include <memory>
#include <optional>

#include "app/Models/Remote/RemoteMotion.h"
#include "app/Models/Remote/SensorManager.h"
#include "app/Views/Remote/RemoteDisplay/RemoteDisplayControlsView.h"
#include "app/Views/Remote/RemoteDisplay/RemoteDisplayInteractionView.h"
#include "platform/media/gl/GLViewController.h"

namespace platform {
class Notification;
}

namespace quendle {

class RemoteDisplayViewController : public platform::media::GLViewController,
                                    public RemoteMotionDelegate,
                                    public RemoteDisplayControlsViewDelegate,
                                    public SensorManagerDelegate {
public:
    static constexpr const char* kClassName = "RemoteDisplayViewController";
    static constexpr double kReconnectDelay = 5.0;

    // Registers the scene with the "RemoteDisplay" storyboard and the page with RemoteDisplayPages
    // (once).
    static void registerPage();
    static std::shared_ptr<RemoteDisplayViewController> newInstance();
    ~RemoteDisplayViewController() override;

    std::shared_ptr<RemoteDisplayInteractionView> interactionView() const { return interactionView_.lock(); }
    // None when the toolbar is switched off.
    const std::shared_ptr<RemoteDisplayControlsView>& controlsView() const { return controlsView_; }
    const std::shared_ptr<RemoteMotion>& remoteMotion() const { return remoteMotion_; }
    const std::shared_ptr<SensorManager>& sensorManager() const { return sensorManager_; }
    bool started() const { return started_; }

    void connectIfRequired();
    void disconnectIfRequired();
    void startRemoteDisplay();
    // `leaving`: the page goes away, so the library closes whatever the application's state.
    void stopRemoteDisplay(bool leaving = false);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool prefersStatusBarHidden() const override { return true; }
    unsigned supportedInterfaceOrientations() const override;
    bool shouldAutorotate() const override;
    void viewWillTransitionToSize(platform::ui::Size size,
                                  const std::shared_ptr<platform::ui::TransitionCoordinator>& coordinator) override;

    void glkViewDrawInRect(platform::media::GLView& view, const platform::ui::Rect& rect) override;
    // The shape of the box's screen in the stream, none before its first picture since the library
    // opened.
    static std::optional<platform::ui::Size> screenShape();
    void remoteMotionWillConnectToHost(RemoteMotion& motion, const std::string& host, uint16_t port) override;
    void remoteMotionDidDisconnectWithError(RemoteMotion& motion, const std::optional<platform::Error>& error) override;
    void remoteDisplayControlsViewDidTurnUpVolume(RemoteDisplayControlsView& view) override;
    void remoteDisplayControlsViewDidTurnDownVolume(RemoteDisplayControlsView& view) override;

    void applicationDidBecomeActive(const platform::Notification& notification);
    void applicationWillResignActive(const platform::Notification& notification);
    void SSIDStateDidChange(const platform::Notification& notification);
    void assistiveActiveNotification(const platform::Notification& notification);
    void interactiveViewActiveNotification(const platform::Notification& notification);
    void applicationObserverDidPresentHomeWiFi(const platform::Notification& notification);
    void applicationObserverDidDismissHomeWiFi(const platform::Notification& notification);

    RemoteDisplayViewController() = default;

private:
    std::shared_ptr<RemoteDisplayViewController> self();
    const std::shared_ptr<RemoteMotion>& makeRemoteMotion();
    const std::shared_ptr<platform::media::GLContext>& context();
    void dropRemoteMotion();

    std::weak_ptr<RemoteDisplayInteractionView> interactionView_;
    std::shared_ptr<RemoteDisplayControlsView> controlsView_;
    std::shared_ptr<platform::media::GLContext> context_;
    std::shared_ptr<RemoteMotion> remoteMotion_;
    std::shared_ptr<SensorManager> sensorManager_;
    bool started_ = false;
};

}  // namespace quendle
