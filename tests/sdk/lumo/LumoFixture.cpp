/*
 * Builds and tears down the surroundings of an SDK test. The constructor clears the SDK's
 * process-wide state, starts the simulated server and aims the settings at it, then writes a
 * bundle and launches the application in a fresh directory; the order matters because later steps
 * read what earlier ones set. Peers and messengers are installed in that shared directory, and
 * links they open come back through the application's delegate to the SDK. The destructor lets
 * pending work run before it undoes the shared parts.
 */
#include "LumoFixture.h"

#include "platform/apps/ApplicationDirectory.h"
#include "platform/console/Console.h"
#include "platform/device/Device.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"
#include "platform/ui/Application.h"
#include "sdk/lumo/KavrinOpenApi/ConfigManager.h"
#include "sdk/lumo/KavrinOpenApi/KavrinOAuth.h"
#include "sdk/lumo/KavrinOpenApi/LumoSettings.h"
#include "sdk/lumo/KavrinOpenApi/VQDataReport.h"
#include "sdk/lumo/KavrinOpenApi/VqApiTool.h"
#include "sdk/lumo/LumoApi/LumoApiDatastore.h"

namespace lumotest {

namespace {

// Runs before and after each test, since these objects outlive the fixture and would carry a
// log-in or settings into the next one.
void forgetSdkState() {
    lumo::ConfigManager::resetForTesting();
    lumo::OpenApi::resetForTesting();
    lumo::VQOError::resetForTesting();
    lumo::LumoApiDatastore::instance().resetForTesting();
    lumo::LumoApiHandover::install({});
    lumo::VQDataReport::setAnalyticsComponent(nullptr);
    lumo::VQOSDKReachability::resetSharedForTesting();
    lumo::LumoSettings::reset();
}

// Passes incoming links to the SDK and returns its verdict, which is what openFrom() hands back to
// a test.
struct LinkDelegate : platform::ui::ApplicationDelegate {
    bool openURL(platform::ui::Application&, const std::string& url, const std::string& source) override {
        return lumo::KavrinOAuth::HandleOpenURL(url, source);
    }
};

}  // namespace

LumoTest::LumoTest() {
    forgetSdkState();
    // Port 0 asks the system for a free one, so server.url() is usable only from here on and the
    // settings have to be filled in afterwards.
    EXPECT_TRUE(server.start(0));
    lumo::LumoSettings settings;
    settings.connectBase = settings.shareBase = settings.reportBase = settings.cgiBase = settings.checkBase =
        server.url();
    settings.openApiBase = server.url() + "/";
    settings.openApiPlainBase = server.url() + "/api/";
    lumo::LumoSettings::set(settings);

    auto identity = platform::Device::defaultIdentity();
    platform::Device::setIdentity(identity);
    // The sink captures this fixture, so the destructor has to replace it before the log vector is
    // gone.
    platform::Console::setSink([this](const std::string& line) { log.push_back(line); });

    const std::string bundle = bundlePath();
    platform::createDirectoryAtPath(bundle, true);
    // The second entry declares kavrin100000000, the scheme a log-in requires; the
    // undeclared-scheme test writes a list without it.
    platform::Value::Array urlTypes{
        platform::Value::Dictionary{{"CFBundleURLName", "kavrinApiIdentifier"},
                                    {"CFBundleURLSchemes", platform::Value::Array{kProtocolScheme}}},
        platform::Value::Dictionary{{"CFBundleURLName", "lumo"},
                                    {"CFBundleURLSchemes", platform::Value::Array{std::string("kavrin") + kAppId}}}};
    platform::Value info = platform::Value::Dictionary{{"CFBundleIdentifier", kBundleId},
                                                       {"CFBundleName", "Quendle Remote"},
                                                       {"CFBundleDisplayName", "Quendle"},
                                                       {"CFBundleVersion", "1.0 b"},
                                                       {"CFBundleURLTypes", urlTypes}};
    platform::PropertyList::writePropertyList(info, bundle + "/Info.plist", platform::PropertyListFormat::XML);
    platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(bundle));

    platform::ui::Application::resetShared();
    platform::apps::ApplicationDirectory::resetShared();
    auto app = platform::ui::Application::shared();
    app->launch(std::make_shared<LinkDelegate>());
    // The schemes repeat those in the Info.plist above: the directory routes links by this list,
    // so the two should be changed together.
    platform::apps::attachApplication(app, {kBundleId, {std::string("kavrin") + kAppId, kProtocolScheme}}, false);
}

LumoTest::~LumoTest() {
    // Gives callbacks already under way a moment to finish while the server, settings and
    // application still exist.
    env.runUntil([] { return false; }, 0.05);
    // Replies still held back are let go before stop(), so the server does not shut down with
    // requests waiting on it.
    server.releaseHanging();
    forgetSdkState();
    platform::apps::ApplicationDirectory::resetShared();
    platform::ui::Application::resetShared();
    platform::Bundle::setMainBundle(nullptr);
    platform::Device::resetIdentity();
    platform::Console::setSink({});
    server.stop();
}

std::string LumoTest::bundlePath() const { return container.container().root() + "/Quendle.app"; }

void LumoTest::installPeer(const std::string& bundleId, const std::vector<std::string>& schemes) {
    auto directory = platform::apps::ApplicationDirectory::shared();
    // The handler copies the bundle id but refers to the fixture for opened; the directory is
    // reset in the destructor while that member still exists.
    directory->installInProcess({bundleId, schemes}, [this, bundleId](const std::string& url, const std::string&) {
        opened.emplace_back(bundleId, url);
    });
}

sim::LumoMessenger& LumoTest::installMessenger(sim::LumoMessenger::Options options) {
    auto directory = platform::apps::ApplicationDirectory::shared();
    auto messenger = std::make_unique<sim::LumoMessenger>(
        options, [directory](const std::string& sender, const std::string& url) {
            return directory->openFrom(sender, url);
        });
    // Removes an application with the same bundle id first, so a second call in one test replaces
    // the messenger that answers.
    directory->uninstall(messenger->bundleId());
    // Taken before the move. The vector owns the object and moving the pointer does not move the
    // messenger itself, so m and the returned reference hold until the fixture ends, even when the
    // vector grows.
    sim::LumoMessenger* m = messenger.get();
    messengers.push_back(std::move(messenger));
    directory->installInProcess({m->bundleId(), m->schemes()},
                                [m](const std::string& url, const std::string& sender) { m->handleURL(url, sender); });
    return *m;
}

bool LumoTest::openFrom(const std::string& sender, const std::string& url) {
    return platform::ui::Application::shared()->receiveURL(url, sender);
}

bool LumoTest::waitForRequests(size_t count, double seconds) {
    return env.runUntil([&] { return server.requestCount() >= count; }, seconds);
}

// Call it after creating a session. The request count is checked first because nothing is pending
// before the session has asked, and an empty queue alone would end the wait too early. Each of the
// two waits gets the full time limit.
bool LumoTest::waitForLaunchConfiguration(double seconds) {
    return waitForRequests(2, seconds) &&
           env.runUntil([] { return lumo::ConfigManager::GetInstance()->pendingRequestCount() == 0; }, seconds);
}

}  // namespace lumotest
