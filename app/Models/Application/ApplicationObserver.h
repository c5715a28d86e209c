// ApplicationObserver: turns the box's foreground application into what the linked phone shows.
//
// Each heartbeat reply that carries the box's foreground application reaches the observer
// (RemoteTopApplicationChangedNotofication, main thread). From the application's mode it decides the
// pad type: the root container's own pad (trackpad or the secondary phone's pad), or presented over
// it the mirrored screen, the joystick pad or the motion pad; a game that needs the phone on the
// box's own access point while the phone is elsewhere sends the user back to a connecting screen
// (pad type 4). A secondary phone is asked before it joins a multiplayer game. The observer also
// shows the alerts of the link's failures, offers a secondary phone to become the main one when the
// main phone leaves, and shows the box's home Wi-Fi list in a window of its own while the box has
// no home network.
//
// The mirrored page is shown and taken down by MirrorPagePresenter, for the application's reason
// here and for the box's mirror word in the remote manager; while the page shows for the mirror word
// alone, the observer's own pads wait under it and catch up once it has gone.
//
// The root container owns one observer at a time (a new one at every link) and is its delegate; the
// operations it asks of the root container go to the delegate when the delegate implements
// RemoteControlRootOperations, else to the root container of the application's window.
//
// Threads: reports, link states, alerts and the home Wi-Fi window are handled on the main thread;
// the link's key-value changes and failures arrive on the link's queue and move there first. A
// mutex guards the pad type, the processing and waiting flags and the window; it is never held
// while another object is called (notifications, the root container, presentations), so an
// observer of the window's notifications may call back in.
//
// While a report is handled, including the animations it started, further reports are dropped, and
// so are reports while the home Wi-Fi window shows or while the observer may not act (a connecting
// screen shows). A box may report its application only when it changes, so a dropped report is
// not left to a repetition: the link's current record is handled once the handling ends or the
// window goes (when a report was dropped meanwhile), and when the observer is made or the root
// container shows a pad (`dealWithCurrentRemoteApplicationInfo`).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/Controllers/Remote/DumbPadViewController.h"
#include "app/Controllers/Remote/SensorPadViewController.h"  // the home Wi-Fi window's notification names
#include "app/Models/Connection/RemoteApplicationInfomation.h"
#include "platform/core/Object.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/ViewController.h"

namespace platform {
class Notification;
class NotificationObserver;
}  // namespace platform

namespace quendle {

class RVAlertController;
class RemoteControlRootOperations;

enum PadType : int32_t {
    PadTypeNone = 0,            // the root container's own pad; nothing presented over it
    PadTypeMirror = 1,          // the mirrored screen, presented
    PadTypeJoystick = 2,        // the joystick pad, presented
    PadTypeSensor = 3,          // the motion pad, presented
    PadTypeInitialization = 4,  // the phone must join the box's access point: a connecting screen
};

// The pad type of the box's application mode; mode -1 follows the reply's mirror flag.
PadType padTypeForApplicationMode(int64_t appMode, bool oldShowScreenMirror);

class ApplicationObserver;

class ApplicationObserverDelegate {
public:
    virtual ~ApplicationObserverDelegate() = default;
    // The controller over which pads, the mirrored screen and alerts are presented.
    virtual std::shared_ptr<platform::ui::ViewController> sourceViewControllerForApplicationObserver(
        ApplicationObserver& observer) = 0;
    // Whether the observer acts on notifications now.
    virtual bool shouldStartObservingForApplicationObserver(ApplicationObserver& observer) = 0;
    // Whether a game's pad may be shown now.
    virtual bool shouldJoinGameForApplicationObserver(ApplicationObserver& observer) = 0;
};

// The screen shown in the home Wi-Fi window: the box settings' network list. Until that screen's
// module installs these, no window is shown.
struct HomeWiFiListScreen {
    // A new screen marked as the window's (source type 1) keeping the given orientations.
    std::function<std::shared_ptr<platform::ui::ViewController>(unsigned orientations)> make;
    // Live screens of that class; the window opens only while there are none.
    std::function<int64_t()> instanceCount;
};

class ApplicationObserver : public platform::Object, public RemoteApplicationShakePolicy {
public:
    static constexpr int32_t kNoCancelledApplication = INT32_MIN;
    // How long a home Wi-Fi window waits while a report is being handled.
    static constexpr double kHomeWiFiDelay = 1.0;

    // A new observer, registered for its notifications and the link's key-value changes.
    static std::shared_ptr<ApplicationObserver> make();
    ~ApplicationObserver() override;

    static void setHomeWiFiListScreen(HomeWiFiListScreen screen);
    // The root container (held weakly).
    std::shared_ptr<ApplicationObserverDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<ApplicationObserverDelegate>& delegate) { delegate_ = delegate; }

    PadType padType() const;
    // Stores any value; 5 or more (unsigned) is logged with the call stack.
    void setPadType(int32_t type);
    bool isProcessing() const;
    int32_t asyncTaskNumber() const { return asyncTaskNumber_.load(); }
    int32_t cancelledLastRemoteAppID() const;
    std::shared_ptr<platform::ui::Window> homeWiFiWindow() const;
    std::shared_ptr<RVAlertController> disconnectAlertController() const { return disconnectAlert_.lock(); }
    std::shared_ptr<RVAlertController> establishHeartbeatTimoutAlertController() const {
        return timeoutAlert_.lock();
    }
    std::shared_ptr<RVAlertController> joinGameAlertController() const { return joinGameAlert_.lock(); }
    std::shared_ptr<RVAlertController> changeModeAlertController() const { return changeModeAlert_.lock(); }

    bool supportShake() const override;
    void dealWithRemoteApplicationInfo(const RemoteApplicationInfomation& info);
    // On the next turn of the main queue: the link's current record, while linked and allowed to act.
    void dealWithCurrentRemoteApplicationInfo();
    std::shared_ptr<platform::ui::ViewController> sourceViewController();
    void dismissHomeWiFiList();

    // Notification handlers.
    void quendleHomeNetworkStateDidUpdate(const platform::Notification& notification);
    void remoteTopApplicationDidChanged(const platform::Notification& notification);
    void heartbeatStateDidChangeNotification(const platform::Notification& notification);
    void leftBarButtonItemOfInternetViewControllerPresedNotification(
        const platform::Notification& notification);
    void heartBeatExceptionNotification(const platform::Notification& notification);
    // The mirrored page has gone: a change left waiting under it is handled now.
    void mirrorPageDidHide(const platform::Notification& notification);
    void observeValueForKey(const std::string& key, platform::Object& object,
                            const platform::KeyValueChange& change, void* context) override;

private:
    ApplicationObserver() = default;
    void start();
    std::shared_ptr<ApplicationObserver> self() {
        return std::static_pointer_cast<ApplicationObserver>(shared_from_this());
    }
    // The delegate's permission to act; logs a missing delegate.
    bool mayObserve();
    std::shared_ptr<RemoteControlRootOperations> root();
    void handle(const RemoteApplicationInfomation& info);
    void finish();
    // Ends a handling: the pad type when given, not processing; catches up with a dropped report.
    void endHandling(std::optional<int32_t> type);
    void resetAfterLeavingGame();
    // Marks a change that waits for the mirrored page (shown for the box's mirror word) to go.
    void waitForThePage();
    void showPad(PadType type);
    void showJoinPrompt(const RemoteApplicationInfomation& info, PadType type);
    void masterConnectedDidChange(bool connected);
    void controllerModeDidChange(int64_t mode);
    void homeNetworkStateDidUpdate(int64_t state);
    void showHomeWiFiList();
    void showFailureAlert(const platform::Error& error);

    std::weak_ptr<ApplicationObserverDelegate> delegate_;
    mutable std::mutex mutex_;  // padType_, isProcessing_, the report flags, homeWiFiWindow_
    int32_t padType_ = PadTypeNone;
    bool isProcessing_ = false;
    bool missedReport_ = false;  // a report was dropped while handling or while the window showed
    bool waitingForPage_ = false;  // a change waits for the mirrored page to go
    std::optional<RemoteApplicationInfomation> lastReport_;  // the latest report handled
    std::shared_ptr<platform::ui::Window> homeWiFiWindow_;
    std::atomic<int32_t> asyncTaskNumber_{0};
    std::atomic<int32_t> cancelledLastRemoteAppID_{kNoCancelledApplication};
    std::weak_ptr<RVAlertController> disconnectAlert_, timeoutAlert_, joinGameAlert_, changeModeAlert_;
    bool observingLink_ = false;
};

}  // namespace quendle
