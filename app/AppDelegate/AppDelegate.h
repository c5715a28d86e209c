// AppDelegate: the application's entry into the platform's life cycle.
//
// Launch, in this order (each step numbered for `Options::stepObserver`):
//    1 the main-thread watchdog starts with the stall report as its handler
//    2 the logging set-up installs its loggers
//    3 the application log sink, the persisted state (read or made), a log line with its description
//    4 the persisted state once more (no effect)
//    5 the hub (Wi-Fi reachability and the 1 s Wi-Fi-name poll; no channel yet)
//    6 the appearance values
//    7 the do-not-disturb queue
//    8 the analytics SDK, on this thread
//    9 the crash-report SDK, its four calls on a background queue
//   10 the window: screen bounds, white, key and visible
//   11 the first screen: the tutorial (source type 0) on the first launch, else the splash screen;
//      either ends with the hand-over that makes the Connect storyboard's navigation controller the
//      window's root
//   12 no background task, no pending return to the connection screen
//   13 registration with the Chirra SDK ("<brand><product>" as description)
//   14 the Lumo session, kept for the life of the process
//   15 returns true
//
// Life cycle: entering the background begins a background task named "AppDelegate"; coming back in
// time ends it; when the time runs out the link is cleared (the box gets the disconnect datagram),
// the task ends and the next activation asks the root container for a new connection screen.
// Termination clears the link. Every callback first writes a log line naming itself.
//
// URLs opened into the application go first to the Chirra SDK, then (when it refuses) to the Lumo
// session, each with the opening application, so that an SDK can refuse a reply that comes from
// anyone but its messenger.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace lumo {
class KavrinOAuth;
}

namespace quendle {

class MainThreadWatchdog;

class AppDelegate : public platform::ui::ApplicationDelegate, public std::enable_shared_from_this<AppDelegate> {
public:
    static constexpr int kLaunchSteps = 15;
    static constexpr const char* kBackgroundTaskName = "AppDelegate";

    struct Options {
        // The watchdog started in step 1 (none: the process-wide one).
        std::shared_ptr<MainThreadWatchdog> watchdog;
        // Hears each launch step as it begins (tests).
        std::function<void(int step)> stepObserver;
    };

    AppDelegate();
    explicit AppDelegate(Options options);

    bool didFinishLaunching(platform::ui::Application& app, const platform::Value::Dictionary& launchOptions) override;
    void willResignActive(platform::ui::Application& app) override;
    void didEnterBackground(platform::ui::Application& app) override;
    void willEnterForeground(platform::ui::Application& app) override;
    void didBecomeActive(platform::ui::Application& app) override;
    void willTerminate(platform::ui::Application& app) override;
    bool openURL(platform::ui::Application& app, const std::string& url, const std::string& sourceApplication) override;
    std::shared_ptr<platform::ui::Window> window() const override { return window_; }

    // The hand-over the first screen runs: the Connect storyboard's initial controller becomes the
    // window's root.
    void showConnectStoryboard();

    platform::ui::BackgroundTaskIdentifier backgroundTaskIdentifier() const { return backgroundTask_; }
    bool shouldShowDeviceConnectionWhenApplicationDidBecomeActiveFromBackground() const { return showConnection_; }
    const std::shared_ptr<lumo::KavrinOAuth>& kavrinOAuth() const { return kavrinOAuth_; }

private:
    void step(int number);
    void endBackgroundTask(platform::ui::Application& app);

    Options options_;
    std::shared_ptr<platform::ui::Window> window_;
    std::shared_ptr<lumo::KavrinOAuth> kavrinOAuth_;
    platform::ui::BackgroundTaskIdentifier backgroundTask_ = platform::ui::kBackgroundTaskInvalid;
    bool showConnection_ = false;
};

// The application's storyboards (tutorial, splash, Connect), registered once.
void registerApplicationScenes();

}  // namespace quendle
