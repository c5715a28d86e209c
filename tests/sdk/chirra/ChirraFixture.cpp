/*
 * Builds and tears down the process-wide state that a Chirra test runs in. The constructor
 * replaces the device identity, clears what the SDK remembers, writes a main bundle into the
 * temporary container and launches an application whose delegate passes each link to ZQApi with
 * the recorder. A messenger added by installMessenger sends and receives links through the same
 * application directory, so exchanges run both ways within the process. The destructor undoes the
 * shared state before the members it refers to go away.
 */
#include "ChirraFixture.h"

#include "platform/apps/ApplicationDirectory.h"
#include "platform/console/Console.h"
#include "platform/device/Device.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"
#include "platform/ui/Application.h"
#include "sdk/chirra/Api/ChirraApiUtil.h"
#include "sdk/chirra/Api/ChirraSettings.h"
#include "sdk/chirra/Api/WapAuthHandler.h"
#include "sdk/chirra/Api/ZMApiRegister.h"

namespace chirratest {

namespace {

// Holds the recorder weakly, as the fixture owns it; once it is gone lock() gives null and the SDK
// gets no delegate.
struct LinkDelegate : platform::ui::ApplicationDelegate {
    std::weak_ptr<Recorder> recorder;
    bool openURL(platform::ui::Application&, const std::string& url, const std::string& source) override {
        return chirra::ZQApi::handleOpenURL(url, recorder.lock(), source);
    }
};

}  // namespace

ChirraTest::ChirraTest(std::string systemVersion) {
    auto identity = platform::Device::defaultIdentity();
    identity.systemVersion = std::move(systemVersion);
    platform::Device::setIdentity(identity);
    // Comes after the new identity, so that facts cached from the previous system version are not
    // used.
    chirra::ChirraApiUtil::resetCachedPlatformFacts();
    chirra::ChirraSettings::set(chirra::ChirraSettings{});
    chirra::ZQApi::resetForTesting();

    platform::Console::setSink([this](const std::string& line) { log.push_back(line); });

    const std::string bundle = bundlePath();
    platform::createDirectoryAtPath(bundle, true);
    platform::Value info = platform::Value::Dictionary{{"CFBundleIdentifier", kBundleId},
                                                       {"CFBundleName", "Quendle"},
                                                       {"CFBundleDisplayName", "Quendle TV"}};
    platform::PropertyList::writePropertyList(info, bundle + "/Info.plist", platform::PropertyListFormat::XML);
    platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(bundle));

    platform::ui::Application::resetShared();
    platform::apps::ApplicationDirectory::resetShared();
    auto app = platform::ui::Application::shared();
    auto delegate = std::make_shared<LinkDelegate>();
    delegate->recorder = recorder;
    app->launch(delegate);
    platform::apps::attachApplication(app, {kBundleId, {kAppId}}, false);
}

// The login flow is cancelled and pending work run while the application and directory still
// exist. The console sink holds this fixture, so it is removed before log is destroyed.
ChirraTest::~ChirraTest() {
    chirra::WapAuthHandler::shareWapAuthHandlerInstance()->onCancelOAuthWebView();
    env.runPending();
    chirra::ZMApiRegister::resetForTesting();
    platform::apps::ApplicationDirectory::resetShared();
    platform::ui::Application::resetShared();
    platform::Bundle::setMainBundle(nullptr);
    platform::Device::resetIdentity();
    chirra::ChirraApiUtil::resetCachedPlatformFacts();
    chirra::ZQApi::resetForTesting();
    platform::Console::setSink({});
}

std::string ChirraTest::bundlePath() const { return container.container().root() + "/Quendle.app"; }

sim::ChirraMessenger& ChirraTest::installMessenger(sim::ChirraMessenger::Options options) {
    auto directory = platform::apps::ApplicationDirectory::shared();
    // The directory's handler keeps a plain pointer to the messenger, so the old entry goes before
    // the object it points to is replaced.
    if (messenger) directory->uninstall(messenger->options().bundleId);
    messenger = std::make_unique<sim::ChirraMessenger>(
        options, [directory](const std::string& sender, const std::string& url) { return directory->openFrom(sender, url); });
    if (!options.schemes.empty()) {
        sim::ChirraMessenger* m = messenger.get();
        directory->installInProcess({options.bundleId, options.schemes},
                                    [m](const std::string& url, const std::string& sender) { m->handleURL(url, sender); });
    }
    return *messenger;
}

std::vector<std::string> ChirraTest::opened() const { return platform::ui::Application::shared()->openedURLs(); }

}  // namespace chirratest
