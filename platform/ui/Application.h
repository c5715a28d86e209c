// Application: the running application's singleton: life cycle, windows, status bar, background
// tasks, local notifications, links and the interface orientation.
//
// Life cycle (each step calls the delegate, then posts the notification):
//   launch:          didFinishLaunching ("UIApplicationDidFinishLaunchingNotification"), then
//                    didBecomeActive ("UIApplicationDidBecomeActiveNotification"); state Active
//   enterBackground: willResignActive (Inactive), didEnterBackground (Background)
//   enterForeground: willEnterForeground (Inactive), didBecomeActive (Active)
//   terminate:       willTerminate
// Background tasks begun with beginBackgroundTask may run 180 s after entering the background
// (on the clock); then each task still open has its expiration handler called on the main queue.
//
// Links: `canOpenURL` answers from a registry of openable schemes (the other applications and
// system pages a phone would have); `openURL` records the link and answers whether it would have
// opened. Nothing is opened for real. Both are safe from any thread.
//
// Windows: the application knows every visible window (held weakly), in front-to-back order by
// level; the key window takes typed text.
#pragma once

#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/core/Object.h"
#include "platform/core/Value.h"
#include "platform/ui/PageLinkGate.h"
#include "platform/ui/Responder.h"
#include "platform/ui/ViewControllerBase.h"

namespace platform::ui {

inline constexpr const char* kApplicationDidFinishLaunchingNotification = "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* kApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* kApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
inline constexpr const char* kApplicationWillChangeStatusBarOrientationNotification =
    "UIApplicationWillChangeStatusBarOrientationNotification";
inline constexpr const char* kApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";
inline constexpr const char* kApplicationStatusBarOrientationUserInfoKey = "UIApplicationStatusBarOrientationUserInfoKey";
inline constexpr const char* kLocalNotificationDefaultSoundName = "UILocalNotificationDefaultSoundName";

enum class ApplicationState { Active = 0, Inactive = 1, Background = 2 };

using BackgroundTaskIdentifier = uint64_t;
inline constexpr BackgroundTaskIdentifier kBackgroundTaskInvalid = 0;
// How long background tasks may run after the application enters the background.
inline constexpr double kBackgroundTaskAllowance = 180.0;
// The status bar's height when shown, and how long a 90-degree rotation animates.
inline constexpr double kStatusBarHeight = 20.0;
inline constexpr double kOrientationAnimationDuration = 0.4;

struct LocalNotification {
    std::string alertBody;
    std::string alertAction;
    std::string soundName;  // kLocalNotificationDefaultSoundName for the default sound
    Date fireDate{0};
    int64_t applicationIconBadgeNumber = 0;
    Value::Dictionary userInfo;
};

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool didFinishLaunching(Application& /*app*/, const Value::Dictionary& /*launchOptions*/) { return true; }
    virtual void willResignActive(Application& /*app*/) {}
    virtual void didEnterBackground(Application& /*app*/) {}
    virtual void willEnterForeground(Application& /*app*/) {}
    virtual void didBecomeActive(Application& /*app*/) {}
    virtual void willTerminate(Application& /*app*/) {}
    // A link handed to this application (its own scheme). Returns whether it was handled.
    virtual bool openURL(Application& /*app*/, const std::string& /*url*/,
                         const std::string& /*sourceApplication*/) {
        return false;
    }
    virtual void didReceiveLocalNotification(Application& /*app*/, const LocalNotification& /*notification*/) {}
    // The application's main window (the platform keeps it in the delegate).
    virtual std::shared_ptr<Window> window() const { return nullptr; }
};

// The other applications on the phone: which links they take, and the way a link reaches them.
class LinkRouter {
public:
    virtual ~LinkRouter() = default;
    virtual bool canOpen(const std::string& url) const = 0;
    // Hands the link to the application that owns its scheme; false when none takes it.
    virtual bool open(const std::string& url) = 0;
    // Whether the link goes to the opening application itself (one of its own schemes): no switch
    // to another application takes place, so the opener stays in front.
    virtual bool opensInSelf(const std::string& /*url*/) const { return false; }
};

class Application : public Responder {
public:
    static std::shared_ptr<Application> shared();
    // Forgets the delegate, windows, records and state (test fixture).
    static void resetShared();

    // Builds the application with `delegate`, launches it and runs the main run loop until the
    // process exits. Returns the process status.
    static int main(int argc, char** argv, std::shared_ptr<ApplicationDelegate> delegate);
    // The launch steps alone (tests and ApplicationMain): delegate, didFinishLaunching, active.
    void launch(std::shared_ptr<ApplicationDelegate> delegate, const Value::Dictionary& options = {});

    const std::shared_ptr<ApplicationDelegate>& delegate() const { return delegate_; }
    ApplicationState applicationState() const { return state_; }
    bool isLaunched() const { return launched_; }

    // ---------------------------------------------------------------- life cycle
    void enterBackground();
    void enterForeground();
    void terminate();

    // ---------------------------------------------------------------- background tasks
    BackgroundTaskIdentifier beginBackgroundTask(std::string name, std::function<void()> expirationHandler);
    BackgroundTaskIdentifier beginBackgroundTask(std::function<void()> expirationHandler) {
        return beginBackgroundTask({}, std::move(expirationHandler));
    }
    void endBackgroundTask(BackgroundTaskIdentifier task);
    // Seconds left in the background; a very large value while in the foreground.
    double backgroundTimeRemaining() const;
    size_t openBackgroundTaskCount() const { return tasks_.size(); }
    // Ends the background time now, as if it had run out (a program's scripted user): each open task
    // hears its expiration handler. Nothing happens in the foreground.
    void expireBackgroundTimeNow();

    // ---------------------------------------------------------------- idle timer, status bar
    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool on) { idleTimerDisabled_ = on; }
    bool isStatusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool hidden, bool animated = false);
    StatusBarStyle statusBarStyle() const { return statusBarStyle_; }
    void setStatusBarStyle(StatusBarStyle style, bool animated = false);
    int64_t statusBarOrientation() const;
    // The status bar's frame in screen coordinates (zero when hidden).
    Rect statusBarFrame() const;
    double statusBarOrientationAnimationDuration() const { return kOrientationAnimationDuration; }
    bool isNetworkActivityIndicatorVisible() const { return networkActivity_; }
    void setNetworkActivityIndicatorVisible(bool on) { networkActivity_ = on; }
    int64_t applicationIconBadgeNumber() const { return badge_; }
    void setApplicationIconBadgeNumber(int64_t n) { badge_ = n; }

    // ---------------------------------------------------------------- local notifications
    void presentLocalNotificationNow(const LocalNotification& n);
    void scheduleLocalNotification(const LocalNotification& n);
    void cancelAllLocalNotifications();
    std::vector<LocalNotification> presentedLocalNotifications() const;
    std::vector<LocalNotification> scheduledLocalNotifications() const;

    // ---------------------------------------------------------------- links
    // Schemes (case-insensitive, without ':') that canOpenURL answers yes for.
    void registerOpenableScheme(const std::string& scheme);
    void unregisterOpenableScheme(const std::string& scheme);
    bool canOpenURL(const std::string& url) const;
    bool openURL(const std::string& url);
    // A link a page asks to open (a page view's navigation to a scheme that is not a page's): it goes
    // as openURL sends it when the page link gate lets it (one per user action, else one each
    // kPageLinkInterval); false when refused.
    bool openPageLink(const std::string& url);
    PageLinkGate& pageLinkGate() { return pageLinks_; }
    // Whether `url` would be opened by this application itself (the link router says so): a link
    // into no other application.
    bool opensInSelf(const std::string& url) const;
    // The last kMaxOpenedURLs links opened, oldest first (a page may open links of this application
    // itself for as long as it runs).
    static constexpr size_t kMaxOpenedURLs = 32;
    std::vector<std::string> openedURLs() const;
    // A link opened into this application from outside (the scripted user): the delegate's openURL.
    bool handleOpenURL(const std::string& url, const std::string& sourceApplication = {});
    // With a router, links to other applications' schemes go to them, and this application moves
    // to the background (on the main queue) as the phone switches to the other one.
    void setLinkRouter(std::shared_ptr<LinkRouter> router);
    // A link another application opened into this one (main thread): a switch back - from the
    // background, will-enter-foreground, the link, did-become-active; in the foreground, the link.
    bool receiveURL(const std::string& url, const std::string& sourceApplication);

    // ---------------------------------------------------------------- windows
    std::shared_ptr<Window> keyWindow() const { return keyWindow_.lock(); }
    // Visible windows, back to front (the last is front-most).
    std::vector<std::shared_ptr<Window>> windows() const;
    // The window a touch at `screenPoint` goes to, front-most first by level, and the view hit.
    std::shared_ptr<View> hitTest(Point screenPoint, const Event* event, std::shared_ptr<Window>* window = nullptr) const;
    // Delivers a touch frame to the windows of its touches; a finger coming down is a user action
    // (the page link gate lets a link go for it).
    void sendEvent(const Event& event);
    // Lays out every visible window (the frame driver's flush).
    void layoutWindows();

    std::shared_ptr<Responder> nextResponder() const override;

    // ---------------------------------------------------------------- orientation
    // Turns the interface to `orientation` (1-4) when the key window's root controller allows it
    // (or `force`), with a size transition of 0.4 s (0.8 s for a half turn) when animated.
    // Returns whether the interface turned.
    bool rotateInterface(int64_t orientation, bool animated = true, bool force = false);
    // Asks the key window's controller on top again, as a phone does after a presentation, a
    // dismissal, a push or a pop: when the interface's orientation is not among its supported ones,
    // the interface turns to its preferred one (whatever shouldAutorotate says); otherwise it
    // follows the device when the device's orientation is supported and the controller autorotates.
    // Returns whether the interface turned.
    bool attemptRotationToDeviceOrientation(bool animated = true);
    // The last size transition's coordinator (tests).
    std::shared_ptr<TransitionCoordinator> lastTransitionCoordinator() const { return lastCoordinator_; }

    // Sends an action: calls `action` (the target/action pair's call); present for symmetry with
    // the platform's sendAction route.
    bool sendAction(const std::function<void()>& action) {
        if (!action) return false;
        action();
        return true;
    }

private:
    friend class Window;
    Application() = default;
    void windowBecameVisible(const std::shared_ptr<Window>& w);
    void windowHidden(Window* w);
    void setKeyWindow(const std::shared_ptr<Window>& w);
    void scheduleExpiry();
    void comeToForeground(const std::function<void()>& whileInactive);
    void expireTasks();

    std::shared_ptr<ApplicationDelegate> delegate_;
    ApplicationState state_ = ApplicationState::Inactive;
    bool launched_ = false;
    bool idleTimerDisabled_ = false;
    bool statusBarHidden_ = false;
    bool networkActivity_ = false;
    int64_t badge_ = 0;
    StatusBarStyle statusBarStyle_ = StatusBarStyle::Default;
    std::vector<std::weak_ptr<Window>> windows_;
    std::weak_ptr<Window> keyWindow_;
    uint64_t windowOrder_ = 0;

    struct Task {
        std::string name;
        std::function<void()> expiration;
        bool expired = false;
    };
    std::map<BackgroundTaskIdentifier, Task> tasks_;
    BackgroundTaskIdentifier nextTask_ = 1;
    double backgroundSince_ = -1;  // up-time the application entered the background
    uint64_t expiryDeadline_ = 0;
    uint64_t generation_ = 0;

    mutable std::mutex linkMutex_;
    std::set<std::string> schemes_;
    std::shared_ptr<LinkRouter> router_;
    std::deque<std::string> opened_;
    void recordOpenedLocked(const std::string& url);
    PageLinkGate pageLinks_;
    std::vector<LocalNotification> presented_, scheduled_;
    std::shared_ptr<TransitionCoordinator> lastCoordinator_;
};

}  // namespace platform::ui
