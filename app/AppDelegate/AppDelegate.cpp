/*
 * Runs the application's launch and then follows its moves between foreground and background.
 * Launch prepares logging, saved state and managers before it makes the window, then shows a first
 * screen whose completion leads to showConnectStoryboard(). Two fields link the later callbacks:
 * backgroundTask_ holds the task still to be ended, and showConnection_ carries an expired
 * background stay over to the next activation. The delegate must be owned by a shared_ptr, since
 * launch and backgrounding both call shared_from_this().
 */
#include "app/AppDelegate/AppDelegate.h"

#include <cstdio>
#include <mutex>

#include "app/AppDelegate/AppearanceManager.h"
#include "app/AppDelegate/BundleSettings.h"
#include "app/AppDelegate/SDKSetUp.h"
#include "app/Controllers/Connection/ConnectScenes.h"
#include "app/Controllers/Connection/Screens/RemoteControlRootOperations.h"
#include "app/Controllers/More/MoreScenes.h"
#include "app/Controllers/Onboarding/OnboardingScenes.h"
#include "app/Controllers/Onboarding/SplashViewController.h"
#include "app/Controllers/Onboarding/TutorialViewController.h"
#include "app/Controllers/Remote/RemoteDisplay/RemoteDisplayViewController.h"
#include "app/Controllers/Remote/RemoteScenes.h"
#include "app/Controllers/Remote/RemoteDisplay/SlaveRemoteDispalyViewController.h"
#include "app/Controllers/Remote/VideoDisplay/QualcommRemoteDisplayViewController.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIViewController+Quendle.h"
#include "app/Libraries/Logging/LogManager.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Libraries/Watchdog/MainThreadWatchdog.h"
#include "app/Models/Application/ApplicationData.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Application/ChirraGlue/ZQApiManager.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkManager.h"
#include "app/Models/More/DoNotDisturbManager.h"
#include "app/Models/RemoteControl/RemoteControlManager.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/storage/KeptFile.h"
#include "platform/ui/Screen.h"
#include "sdk/crix/CrashReporter.h"
#include "sdk/lumo/KavrinOpenApi/KavrinOAuth.h"
#include "sdk/lumo/LumoApi/LumoApi.h"
#include "sdk/chirra/Api/ZQApi.h"

namespace quendle {

using namespace platform::ui;

namespace {

// Callers pass the method name as text because __func__ inside a lambda would give only the call
// operator's name. An empty message logs just the place.
void logLine(const char* function, int64_t line, std::string_view message = {}) {
    LoggingClient::sharedClient()->print(message, function, line);
}

}  // namespace

void registerApplicationScenes() {
    static std::once_flag once;
    // call_once makes repeated calls harmless, and a second thread arriving meanwhile waits until
    // the registration is done.
    std::call_once(once, [] {
        registerOnboardingScenes();
        registerConnectScenes();
        registerRemoteScenes();
        registerMoreScenes();
        RemoteDisplayViewController::registerPage();
        SlaveRemoteDispalyViewController::registerPage();
        QualcommRemoteDisplayViewController::registerPage();
    });
}

AppDelegate::AppDelegate() : AppDelegate(Options{}) {}

AppDelegate::AppDelegate(Options options) : options_(std::move(options)) {
    // The look and every screen's answers (light status bar) are in place before any screen exists.
    AppearanceManager::sharedManager();
    installQuendleInterfaceAnswers();
}

void AppDelegate::step(int number) {
    // Called before the step's work, so the last number heard names the step that was under way if
    // launch stops.
    if (options_.stepObserver) options_.stepObserver(number);
}

bool AppDelegate::didFinishLaunching(Application& /*app*/, const platform::Value::Dictionary& /*launchOptions*/) {
    static constexpr const char* kFunction = "-[AppDelegate application:didFinishLaunchingWithOptions:]";
    step(1);
    auto watchdog = options_.watchdog ? options_.watchdog : MainThreadWatchdog::sharedWatchdog();
    // Starts ahead of the other set-up, so a stall in a later launch step can be noticed too.
    watchdog->startWithHandler(MainThreadWatchdog::stallReportHandler());

    step(2);
    LogManager::initTheLogSystem();

    step(3);
    logLine(kFunction, __LINE__);
    LoggingClient::sharedClient();
    // What any store (the SDKs' included) says of its kept files reaches the application's log,
    // whatever the stores' own logs are set to.
    platform::setKeptFileLog([](const std::string& line) { LoggingClient::sharedClient()->print(line); });
    // Fetched after the kept-file log is set, so what the store reports from here on reaches the
    // application's log. Step 11 uses the same object to choose the first screen.
    auto data = ApplicationData::sharedData();
    logLine(kFunction, __LINE__, data->UUIDDescription());

    step(4);
    ApplicationData::sharedData();

    step(5);
    RemoteControlManager::installInApplicationManager();
    // Touch packets scale by the phone's own screen, whatever its size (`--screen`).
    RemoteControlManager::setMainScreenBoundsProvider([] {
        // The bounds are read at each call rather than captured once, so a changed screen size is
        // picked up.
        const Rect bounds = Screen::mainScreen()->bounds();
        return RemoteControlManager::ScreenBounds{bounds.size.width, bounds.size.height};
    });
    ApplicationManager::sharedManager();

    step(6);
    AppearanceManager::setUp();

    step(7);
    DoNotDisturbManager::sharedManager();

    step(8);
    setUpAnalytics();

    step(9);
    setUpCrashReporter(crixsdk::CrashReporter::sharedInstance());

    step(10);
    window_ = Window::make(Screen::mainScreen()->bounds());
    // The screens' own ground: what shows around a page while the interface turns, or between
    // two screens, is never a white flash.
    window_->setBackgroundColor(viewControllerBackgroundColor());
    // The window has no root controller until step 11, so its background colour is what it has to
    // show until then.
    window_->makeKeyAndVisible();

    step(11);
    // Must come before the storyboards below are instantiated, since this call registers them.
    registerApplicationScenes();
    // A strong pointer here would form a cycle: the delegate owns the window, the window its root
    // controller, and the controller this completion.
    std::weak_ptr<AppDelegate> weak = shared_from_this();
    // The screen that runs it may be inside a touch or an appearance call: the window's root
    // changes on the next turn of the main queue, not under it.
    auto handOver = [weak] {
        platform::DispatchQueue::main()->async([weak] {
            // If the delegate is gone by the time the queue runs this, nothing happens.
            if (auto self = weak.lock()) self->showConnectStoryboard();
        });
    };
    std::shared_ptr<ViewController> first;
    if (data->firstLaunching()) {
        auto tutorial = std::dynamic_pointer_cast<TutorialViewController>(
            tutorialStoryboard()->instantiateInitialViewController());
        tutorial->setSourceType(0);
        tutorial->setCompletion(handOver);
        first = tutorial;
    } else {
        auto splash =
            std::dynamic_pointer_cast<SplashViewController>(splashStoryboard()->instantiateInitialViewController());
        splash->setCompletion(handOver);
        first = splash;
    }
    // The completion is set before the window takes the controller, so a screen that finishes at
    // once still has its hand-over to run.
    window_->setRootViewController(first);

    step(12);
    backgroundTask_ = kBackgroundTaskInvalid;
    showConnection_ = false;

    step(13);
    chirra::ZQApi::registerApp(bundle::chirraAppId(), Quendle::brandName() + Quendle::productName());

    step(14);
    // The share half takes the session's registrations (the messenger's plug-in record among them).
    lumo::LumoApi::installHandover();
    kavrinOAuth_ = lumo::KavrinOAuth::initWithAppId(bundle::lumoAppId(), nullptr);

    step(15);
    return true;
}

void AppDelegate::showConnectStoryboard() {
    auto board = connectStoryboard();
    auto root = board ? board->instantiateInitialViewController() : nullptr;
    // If the storyboard, its controller or the window is missing, the current root stays in place.
    if (root && window_) window_->setRootViewController(root);
}

void AppDelegate::willResignActive(Application& /*app*/) {
    logLine("-[AppDelegate applicationWillResignActive:]", __LINE__);
}

void AppDelegate::didEnterBackground(Application& app) {
    static constexpr const char* kFunction = "-[AppDelegate applicationDidEnterBackground:]";
    logLine(kFunction, __LINE__);
    std::weak_ptr<AppDelegate> weak = shared_from_this();
    // The second argument runs only if the background time expires. It holds the delegate weakly,
    // so a pending task does not keep it alive.
    const auto task = app.beginBackgroundTask(kBackgroundTaskName, [weak] {
        auto self = weak.lock();
        if (!self) return;
        logLine("-[AppDelegate applicationDidEnterBackground:]_block_invoke", __LINE__,
                "App\u2019s remaining background time reaches 0.");
        // The order matters: the link is cleared while the task still grants running time, because
        // the system may suspend the application once the task ends. The flag is left for
        // didBecomeActive().
        self->showConnection_ = true;
        LinkManager::shared()->clearup();
        self->endBackgroundTask(*Application::shared());
    });
    if (task != kBackgroundTaskInvalid) {
        char text[96];
        // %f writes a very large double in full, up to 309 digits before the point; snprintf cuts
        // the text to 95 characters and a terminator.
        std::snprintf(text, sizeof text, "Background time remaining %f seconds.", app.backgroundTimeRemaining());
        logLine(kFunction, __LINE__, text);
    } else {
        logLine(kFunction, __LINE__, "Running in the background is not possible.");
    }
    // Kept so that either the expiry handler or willEnterForeground() can end the task; a refused
    // task is stored as the invalid identifier, which endBackgroundTask() ignores.
    backgroundTask_ = task;
}

void AppDelegate::endBackgroundTask(Application& app) {
    // Both the expiry handler and the return to the foreground come here. Whichever is first ends
    // the task and resets the identifier, so the other finds nothing to do.
    if (backgroundTask_ == kBackgroundTaskInvalid) return;
    app.endBackgroundTask(backgroundTask_);
    backgroundTask_ = kBackgroundTaskInvalid;
}

void AppDelegate::willEnterForeground(Application& app) {
    logLine("-[AppDelegate applicationWillEnterForeground:]", __LINE__);
    endBackgroundTask(app);
}

void AppDelegate::didBecomeActive(Application& /*app*/) {
    logLine("-[AppDelegate applicationDidBecomeActive:]", __LINE__);
    // An ordinary activation stops here; the flag is set only when the background time ran out and
    // the link was cleared.
    if (!showConnection_) return;
    // Reset before the transition, so one expiry leads to one new connection screen, not one at
    // every later activation.
    showConnection_ = false;
    // When the root controller is absent or of another type the cast gives null and no transition
    // is made.
    if (auto root = std::dynamic_pointer_cast<RemoteControlRootOperations>(remoteControlRootViewController()))
        root->transitToInitialization();
}

void AppDelegate::willTerminate(Application& /*app*/) {
    logLine("-[AppDelegate applicationWillTerminate:]", __LINE__);
    LinkManager::shared()->clearup();
}

bool AppDelegate::openURL(Application& /*app*/, const std::string& url, const std::string& sourceApplication) {
    logLine("-[AppDelegate application:openURL:sourceApplication:annotation:]", __LINE__);
    // The first handler to accept ends the search; if both refuse, the caller gets false.
    if (chirra::ZQApi::handleOpenURL(url, ZQApiManager::sharedManager(), sourceApplication)) return true;
    return lumo::KavrinOAuth::HandleOpenURL(url, sourceApplication);
}

}  // namespace quendle
