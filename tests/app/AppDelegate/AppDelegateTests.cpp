// The application delegate: the launch in its fixed order with the SDKs set up, the first
// screen by the first-launch flag and the hand-over to the Connect storyboard, the background task
// and its expiry, and the URL routing with the opening application passed on.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <numeric>

#include "app/AppDelegate/AppDelegate.h"
#include "app/AppDelegate/SDKSetUp.h"
#include "platform/console/Console.h"
#include "sdk/crix/CrixCrashData.h"
#include "app/Controllers/Connection/DeviceConnectingViewController.h"
#include "app/Controllers/Connection/QuendleRemoteControlRootViewController.h"
#include "app/Controllers/Onboarding/SplashViewController.h"
#include "app/Controllers/Onboarding/TutorialViewController.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Libraries/Watchdog/MainThreadWatchdog.h"
#include "app/Models/Application/ApplicationData.h"
#include "app/Models/Application/ChirraGlue/ZQApiManager.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkScope.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/KeptFile.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/testing/UITestFixture.h"
#include "sdk/fenwix/AnalyticsInterface.h"
#include "sdk/crix/CrashReporter.h"
#include "sdk/crix/CrixCrashHandler.h"
#include "sdk/crix/CrixLog.h"
#include "sdk/crix/CrixModel.h"
#include "sdk/crix/CrixTesting.h"
#include "sdk/lumo/KavrinOpenApi/KavrinOAuth.h"
#include "app/AppDelegate/BundleSettings.h"
#include "platform/storage/Pasteboard.h"
#include "platform/storage/PropertyList.h"
#include "sdk/chirra/Api/ZQApi.h"

namespace quendle {
namespace {

using namespace platform::ui;

struct AppDelegateTest : platform::ui::testing::UITestFixture {
    platform::TemporaryAppContainer container;
    // A period no test reaches: the watchdog runs, but never reports here.
    std::shared_ptr<MainThreadWatchdog> watchdog = std::make_shared<MainThreadWatchdog>(MainThreadWatchdog::Options{1e6, 3});
    std::vector<int> steps;
    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<ViewControllerBase> firstScreen;  // the window's root once the first screen is chosen

    AppDelegateTest() {
        // The hub's poll and the loggers belong to the process; they outlive each test.
        allowLeftovers();
        // The connection screen searches only on loopback: with the product's broadcast address it
        // sends nothing at all here.
        LinkScope::setLoopbackOnly(true);
        crixsdk::testing::resetSharedState();
        fenwix::AnalyticsInterface::resetSetUp();
    }
    ~AppDelegateTest() override {
        watchdog->shutdown();
    }

    void launch(bool firstLaunch) {
        ApplicationData::sharedData()->setFirstLaunching(firstLaunch);
        AppDelegate::Options options;
        options.watchdog = watchdog;
        options.stepObserver = [this](int step) {
            steps.push_back(step);
            if (step == 12) firstScreen = delegate->window()->rootViewController();
        };
        delegate = std::make_shared<AppDelegate>(options);
        Application::shared()->launch(delegate);
        env.runPending();
        user.flush();
    }

    std::shared_ptr<ViewControllerBase> windowRoot() const { return delegate->window()->rootViewController(); }
    std::shared_ptr<QuendleRemoteControlRootViewController> connectRoot() const {
        return std::dynamic_pointer_cast<QuendleRemoteControlRootViewController>(remoteControlRootViewController());
    }
    // The root container's content when it is a connecting screen, else none.
    std::shared_ptr<DeviceConnectingViewController> connectingScreen() const {
        auto root = connectRoot();
        return root ? std::dynamic_pointer_cast<DeviceConnectingViewController>(root->currentViewController())
                    : nullptr;
    }
};

TEST_F(AppDelegateTest, LaunchRunsItsStepsInOrderAndSetsTheSDKsUp) {
    launch(false);
    std::vector<int> expected(AppDelegate::kLaunchSteps);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(steps, expected);
    EXPECT_TRUE(watchdog->isStarted());

    // The crash SDK, installed from a background queue with its own log off; the callback stored last.
    ASSERT_TRUE(env.runUntil([] { return crixsdk::crixExceptionCallback.load() != nullptr; }));
    EXPECT_EQ(crixsdk::crixExceptionCallback.load(), &crashCallback);
    EXPECT_TRUE(crixsdk::CrashReporter::sharedInstance()->isInstalled());
    EXPECT_EQ(crixsdk::crixLogLevel.load(), 0);
    const std::string crixKey = crixsdk::CrixModelBase::getDefualtAnaModel()->appId;
    EXPECT_EQ(crixKey.size(), 16u);

    // The same key to both SDKs; the channel; the messengers' registrations.
    EXPECT_EQ(fenwix::AnalyticsInterface::appKey(), crixKey);
    EXPECT_EQ(fenwix::AnalyticsInterface::channelId(), "Xov");
    EXPECT_TRUE(fenwix::AnalyticsInterface::isEnabled());
    EXPECT_EQ(chirra::ZQApi::registeredAppId(), bundle::chirraAppId());
    const auto board = platform::Pasteboard::pasteboardWithName("chirra_register", false);
    ASSERT_TRUE(board);
    const auto records = platform::PropertyList::propertyListWithData(*board->dataForPasteboardType("content"));
    ASSERT_TRUE(records);
    EXPECT_EQ((*records)[bundle::chirraAppId()]["appDescriptionSDK"],
              platform::Value(Quendle::brandName() + Quendle::productName()));
    ASSERT_NE(delegate->kavrinOAuth(), nullptr);
    EXPECT_EQ(delegate->kavrinOAuth()->appId(), bundle::lumoAppId());
    EXPECT_EQ(delegate->kavrinOAuth()->sessionDelegate(), nullptr);
    EXPECT_EQ(delegate->backgroundTaskIdentifier(), kBackgroundTaskInvalid);
    EXPECT_TRUE(delegate->window()->isKeyWindow());
}

// From the launch on, what any store says of its kept files (the SDKs', whose own logs are off,
// included) is written to the application's log.
TEST_F(AppDelegateTest, StoresSayWhatBefallsTheirFilesInTheApplicationLog) {
    launch(false);
    std::vector<std::string> console;
    std::mutex mutex;
    platform::Console::setSink([&](const std::string& line) {
        std::lock_guard lock(mutex);
        console.push_back(line);
    });
    auto client = LoggingClient::sharedClient();
    const std::string line = "ERROR: analytics store: /nowhere/.analytics.db cannot be opened now (a probe)";
    auto seen = [&] {
        client->flush();
        std::lock_guard lock(mutex);
        return std::count(console.begin(), console.end(), line);
    };
    platform::sayKeptFileLine(line);
    EXPECT_EQ(seen(), 1);
    // With the application's log off the line goes nowhere: it is the application's log that takes
    // it, not the console behind its back.
    client->setType(0);
    platform::sayKeptFileLine(line);
    client->setType(3);
    EXPECT_EQ(seen(), 1);
    platform::Console::setSink(nullptr);
}

TEST_F(AppDelegateTest, FirstLaunchShowsTheTutorialLaterOnesTheSplashThenTheConnectStoryboard) {
    launch(true);
    auto tutorial = std::dynamic_pointer_cast<TutorialViewController>(windowRoot());
    ASSERT_NE(tutorial, nullptr);
    EXPECT_EQ(tutorial, firstScreen);
    EXPECT_EQ(tutorial->sourceType(), 0u);
    Application::resetShared();
    steps.clear();

    // The splash hands over once it has appeared: the root changes on the next turn of the main
    // queue, which the launch here has let run.
    launch(false);
    EXPECT_NE(std::dynamic_pointer_cast<SplashViewController>(firstScreen), nullptr);
    auto nav = std::dynamic_pointer_cast<NavigationController>(windowRoot());
    ASSERT_NE(nav, nullptr);
    ASSERT_NE(connectRoot(), nullptr);
    EXPECT_NE(connectingScreen(), nullptr);
    // Every screen answers the application's defaults: the status bar shows light content over the
    // dark screens, asked of the window's root as the platform asks it.
    EXPECT_EQ(nav->interfaceAnswerer().preferredStatusBarStyle(), platform::ui::StatusBarStyle::LightContent);
    EXPECT_EQ(connectingScreen()->preferredStatusBarStyle(), platform::ui::StatusBarStyle::LightContent);
}

TEST_F(AppDelegateTest, BackInTimeEndsTheTaskExpiryClearsTheLinkAndTheNextActivationShowsANewConnectionScreen) {
    launch(false);
    user.step(0.1);
    auto root = connectRoot();
    ASSERT_NE(root, nullptr);
    auto app = Application::shared();
    const auto first = connectingScreen();
    ASSERT_NE(first, nullptr);

    user.sendToBackground();
    EXPECT_NE(delegate->backgroundTaskIdentifier(), kBackgroundTaskInvalid);
    EXPECT_EQ(app->openBackgroundTaskCount(), 1u);
    user.step(60);
    user.bringToForeground();
    EXPECT_EQ(delegate->backgroundTaskIdentifier(), kBackgroundTaskInvalid);
    EXPECT_EQ(app->openBackgroundTaskCount(), 0u);
    EXPECT_EQ(connectingScreen(), first);

    user.sendToBackground();
    user.step(kBackgroundTaskAllowance + 1);
    EXPECT_TRUE(delegate->shouldShowDeviceConnectionWhenApplicationDidBecomeActiveFromBackground());
    EXPECT_EQ(delegate->backgroundTaskIdentifier(), kBackgroundTaskInvalid);
    EXPECT_EQ(app->openBackgroundTaskCount(), 0u);
    user.bringToForeground();
    user.flush();
    const auto second = connectingScreen();
    EXPECT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_FALSE(delegate->shouldShowDeviceConnectionWhenApplicationDidBecomeActiveFromBackground());
    user.sendToBackground();
    user.bringToForeground();
    user.flush();
    EXPECT_EQ(connectingScreen(), second);
}

// The crash callback writes what the SDK knows of the crash to the console: an exception with its
// name, reason and stack, else the signal's type and stack and, when the SDK saved one, its log.
TEST(CrashCallback, WritesTheCapturedCrashToTheConsole) {
    std::vector<std::string> lines;
    const auto previous = platform::Console::setSink([&](const std::string& line) { lines.push_back(line); });
    auto data = crixsdk::CrixCrashData::expData();
    struct Case {
        std::shared_ptr<platform::Exception> exception;
        std::string type, log;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {std::make_shared<platform::Exception>("NSRangeException", "index 3 beyond bounds"), "", "",
         {"enter the callback handler", "sdk catch an NSException: \nNSRangeException:index 3 beyond bounds\nRetrace stack:\n"}},
        {nullptr, "SIGSEGV", "the saved log",
         {"enter the callback handler", "sdk catch an exception: \nType:SIGSEGV \nTrace stack:\nempty stack",
          "sdk save a crash log: \nthe saved log"}},
        {nullptr, "SIGABRT", "",
         {"enter the callback handler", "sdk catch an exception: \nType:SIGABRT \nTrace stack:\nempty stack"}},
    };
    for (const auto& c : cases) {
        lines.clear();
        data->exp = c.exception;
        data->type = c.type;
        data->crashlog = c.log;
        EXPECT_EQ(crashCallback(), 1);
        ASSERT_EQ(lines.size(), c.expected.size()) << c.type;
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.expected[i], 0), 0u) << lines[i];
    }
    crixsdk::CrixCrashData::resetShared();
    platform::Console::setSink(previous);
}

// What reaches the application's Chirra manager: the messenger's authorisation answers by code.
struct ChirraAnswers : ZQApiManagerDelegate {
    std::vector<std::string> codes;
    void managerDidRecvAuthResponse(const std::shared_ptr<chirra::SendAuthResp>& resp) override {
        codes.push_back(resp->code.value_or(""));
    }
};

TEST_F(AppDelegateTest, URLsGoToChirraFirstThenLumoEachWithTheOpeningApplication) {
    launch(false);
    auto answers = std::make_shared<ChirraAnswers>();
    ZQApiManager::sharedManager()->setDelegate(answers);
    const std::string chirraReply = bundle::chirraAppId() + "://oauth?code=c1&state=s";
    struct Case {
        std::string url, sender;
        bool handled;
        std::vector<std::string> chirraCodes;  // what the manager's delegate has heard by then
    };
    // The Lumo session made at launch has no delegate: it takes no log-in reply.
    const Case cases[] = {
        {chirraReply, "com.chirra.messenger", true, {"c1"}},
        {chirraReply, "com.example.stranger", false, {"c1"}},  // not the messenger: Chirra refuses it
        {"kavrin100000000://bzapp/x/0?generalpastboard=1", "com.lumo.messenger", false, {"c1"}},
        {chirraReply, "", false, {"c1"}},  // an opener the platform does not name is no messenger
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " from " + c.sender);
        EXPECT_EQ(user.openURL(c.url, c.sender), c.handled);
        EXPECT_EQ(answers->codes, c.chirraCodes);
    }
    // With a delegate the Lumo session takes its messenger's answers that Chirra passed on (a
    // share's answer), and still not a stranger's.
    auto lumoDelegate = std::make_shared<lumo::KavrinSessionDelegate>();
    delegate->kavrinOAuth()->setSessionDelegate(lumoDelegate);
    EXPECT_TRUE(user.openURL("kavrin100000000://bzapp/x/1", "com.lumo.messenger"));
    EXPECT_FALSE(user.openURL("kavrin100000000://bzapp/x/1", "com.example.stranger"));
    EXPECT_EQ(answers->codes, std::vector<std::string>{"c1"});
    delegate->kavrinOAuth()->setSessionDelegate(nullptr);
    ZQApiManager::sharedManager()->setDelegate(nullptr);
}

}  // namespace
}  // namespace quendle
