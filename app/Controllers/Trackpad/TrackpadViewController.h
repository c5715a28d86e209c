// TrackpadViewController: the home pad of the phone that controls the box. Three full-screen views,
// back to front: the background with its guide animation, the gesture view and the control bar.
// Keys from the gesture view go out as reported; the bar's back button sends 4 and its process
// management entry asks the box for its task manager and sends 82; a shake sends 3 (each a press
// only). The phone's volume keys turn the box's volume (settings requests 20 and 21). On loading
// it compares the application's protocol version with the box's and shows a toast when either is
// behind. It owns the coordinator of remote text entry from loading (master phone) or from the
// next connection of the control channel until the channel goes down.
//
// The guide animation follows the last `idle` report of the gesture view or the bar.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/Models/Remote/QDMotionManager.h"
#include "app/Models/Remote/VolumeObserver.h"
#include "app/Views/Trackpad/TrackpadBackgroundView.h"
#include "app/Views/Trackpad/TrackpadControlsView.h"
#include "app/Views/Trackpad/TrackpadInteractionView.h"
#include "app/Views/Trackpad/TrackpadToast.h"
#include "platform/ui/controllers/ViewController.h"

namespace platform {
class Notification;
}

namespace quendle {

class RemoteManager;

// The bundle's property-list key of the application's protocol version.
inline constexpr const char* kQuendleComunicationProtocolKey = "quendleComunicationProtocol";

class TrackpadViewController : public platform::ui::ViewController,
                               public TrackpadInteractionViewDelegate,
                               public TrackpadControlsViewDelegate,
                               public MotionManagerDelegate,
                               public VolumeObserverDelegate {
public:
    static std::shared_ptr<TrackpadViewController> newInstance();
    ~TrackpadViewController() override;

    const std::shared_ptr<TrackpadBackgroundView>& backgroundView();
    const std::shared_ptr<TrackpadInteractionView>& interactionView();
    const std::shared_ptr<TrackpadControlsView>& controlsView();
    // Made on access when none is held.
    const std::shared_ptr<RemoteManager>& remoteManager();
    void setRemoteManager(std::shared_ptr<RemoteManager> manager) { remoteManager_ = std::move(manager); }
    // Whether a coordinator is held now (never makes one).
    bool hasRemoteManager() const { return remoteManager_ != nullptr; }
    const std::shared_ptr<QDMotionManager>& motionManager();
    const std::shared_ptr<VolumeObserver>& volumeObserver();
    // The version toast while it shows.
    std::shared_ptr<TrackpadToast> versionToast() const { return toast_.lock(); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void trackpadInteractionView(TrackpadInteractionView& view, int64_t keyCode, int64_t action) override;
    void trackpadControlsViewDidTapLeftButton(TrackpadControlsView& view) override;
    void trackpadControlsViewDidSelectMenuAtIndex(TrackpadControlsView& view, int64_t index) override;
    void motionManagerDidFinishShake(QDMotionManager& manager) override;
    void volumeObserverDidTurnUp(VolumeObserver& observer) override;
    void volumeObserverDidTurnDown(VolumeObserver& observer) override;

    void defaultTCPManagerDidConnect(const platform::Notification& notification);
    void defaultTCPManagerDidDisconnect(const platform::Notification& notification);
    void applicationDidDisconnect(const platform::Notification& notification);
    void observeValueForKey(const std::string& key, platform::Object& object,
                            const platform::KeyValueChange& change, void* context) override;

    void doShaking();
    void checkVersions();
    // The message for the application's version `application` against the box's `box`: none when
    // either is empty or they are equal. Runs of digits compare as numbers ("10" is newer than "2").
    static std::optional<std::string> versionMessage(const std::string& application, const std::string& box);

private:
    void sendKey(int64_t keyCode, int64_t action);
    void dropRemoteManager();

    std::shared_ptr<TrackpadBackgroundView> backgroundView_;
    std::shared_ptr<TrackpadInteractionView> interactionView_;
    std::shared_ptr<TrackpadControlsView> controlsView_;
    std::shared_ptr<RemoteManager> remoteManager_;
    std::shared_ptr<QDMotionManager> motionManager_;
    std::shared_ptr<VolumeObserver> volumeObserver_;
    std::weak_ptr<TrackpadToast> toast_;
    bool observingIdle_ = false;
};

}  // namespace quendle
