/*
 * Puts a simulated box, a window and the application's link together for the connection screens'
 * tests, and takes them apart again. SetUp leaves the box running and the window empty; a test
 * then shows its screen, and calls linkBox first if that needs a linked box. The link, the
 * application manager, the settings and the Wi-Fi provider are shared by the whole process, so
 * TearDown has to put them back for the next test. The remaining helpers read what the box
 * received and work the alerts on screen.
 */
#include "tests/app/ConnectionScreens/ConnectionScreensTestSupport.h"

#include "app/AlertKit/RVAlertController+Quendle.h"
#include "app/Libraries/Wire/ByteOrder.h"
#include "app/Models/Connection/LinkBaseMessage.h"
#include "platform/ui/testing/Finder.h"
#include "tests/app/Models/DefaultTCP/LinkSettling.h"

namespace quendle::testing {

using platform::Value;

// Holds the window, so that the screens find the root container where the application keeps it.
class ConnectionScreensFixture::WindowDelegate : public platform::ui::ApplicationDelegate {
public:
    std::shared_ptr<platform::ui::Window> window() const override { return window_; }
    std::shared_ptr<platform::ui::Window> window_;
};

void ConnectionScreensFixture::SetUp() {
    // The provider is in place before startFetchingSSID below, so the poll reads the test's
    // network name.
    platform::WiFi::setProvider(wifi);
    simulated.attach(control);
    ASSERT_TRUE(simulated.start());
    AppSettings::setOverride(AppSettings::Key::ControlPort, Value(static_cast<int64_t>(control->port())));
    ApplicationManager::sharedManager()->startFetchingSSID();
    // A name remembered from an earlier test could make a list link by itself. A test that wants
    // one stores it after SetUp.
    platform::UserDefaults::standardUserDefaults()->removeObjectForKey(
        LastConnectedQuendleAPNameUserDefaultsKey);
    env.runPending();
    delegate_ = std::make_shared<WindowDelegate>();
    platform::ui::Application::shared()->launch(delegate_);
    window = makeWindow();
    delegate_->window_ = window;
}

void ConnectionScreensFixture::TearDown() {
    // The screens go first, so that they do not react to the link being cleared below.
    window->setRootViewController(nullptr);
    // shownAlerts returns its own list of owning pointers, so dismissing an alert cannot disturb
    // the loop.
    for (const auto& alert : shownAlerts()) alert->dismissFromPresentingViewControllerAnimated(false);
    user.step(0.5);
    link->clearup();
    // The box is still running here. The result is not checked: after two seconds the teardown
    // goes on either way.
    env.runUntil(
        [&] { return link->heartbeatState() == HeartbeatStateUnlinked && !link->heartbeatUDPSocket(); }, 2.0);
    ApplicationManager::sharedManager()->clean();
    ApplicationManager::sharedManager()->stopFetchingSSID();
    simulated.stop();
    AppSettings::clearOverrides();
    platform::WiFi::setProvider(nullptr);
    allowLeftovers();  // the link's and the channel's timers
    UITestFixture::TearDown();
}

// Encodes the profile as a discovery reply and parses it with BroadcastResponse, so the model is
// made from the same kind of data as a discovered one, but with no network traffic.
std::shared_ptr<Quendle> ConnectionScreensFixture::boxModel(const sim::BoxProfile& profile,
                                                            const std::string& phoneSSID) {
    Value::Dictionary reply{{"serialnum", profile.serialNumber},
                            {"brand", profile.brand},
                            {"producer", profile.producer},
                            {"type", 3},
                            {"heartaddr", static_cast<uint64_t>(profile.heartbeatPort)}};
    if (!profile.omittedKeys.count("apName")) {
        reply["apName"] = profile.apName;
        reply["apPassword"] = profile.apPassword;
    }
    const std::string body = Value(std::move(reply)).toJSON().value_or("{}");
    platform::Data datagram;
    // Five big-endian words make a 20-byte header whose last word is the length of the JSON body:
    // a body of 100 bytes gives a datagram of 120.
    for (uint32_t word : {0x5A5AA5A5u, 1u, 0u, 0x00020001u, static_cast<uint32_t>(body.size())})
        wire::appendU32BE(datagram, word);
    datagram.insert(datagram.end(), body.begin(), body.end());
    BroadcastResponse response(wire::Bytes(datagram.data(), datagram.size()), phoneSSID);
    // The reply itself carries no host, so it is set separately.
    response.setHost(profile.host);
    return std::make_shared<Quendle>(response);
}

// Returns once the heartbeat is linked, the control connection's manager exists and the traffic
// that linking starts has settled, so that it does not mix with what the test does next.
void ConnectionScreensFixture::linkBox() {
    box = boxModel(simulated.profile(), "HomeNetwork");
    link->linkToQuendle(box);
    ASSERT_TRUE(env.runUntil([&] { return link->heartbeatState() == HeartbeatStateLinked; }));
    ASSERT_TRUE(ApplicationManager::sharedManager()->defaultTCPManager());
    ASSERT_TRUE(quendle::testing::waitForLinkingToSettle(env, *control, *box));  // what linking starts
}

std::vector<Value> ConnectionScreensFixture::wifiFrames(uint32_t command) const {
    std::vector<Value> out;
    // A matching frame without JSON is kept as a null value, so the size of the result is still
    // the number of frames received.
    for (const auto& frame : control->received(sim::kWifiModule))
        if (frame.wifiCommand == command) out.push_back(frame.json.value_or(Value()));
    return out;
}

std::vector<std::shared_ptr<RVAlertController>> ConnectionScreensFixture::shownAlerts() {
    std::vector<std::shared_ptr<RVAlertController>> out;
    // An alert counts as shown when it is the root of one of the alert manager's windows and that
    // window is not hidden.
    for (const auto& window : RVAlertWindowManager::sharedManager()->windows()) {
        auto root = std::dynamic_pointer_cast<RVAlertController>(window->rootViewController());
        if (root && !window->isHidden()) out.push_back(root);
    }
    return out;
}

std::vector<std::string> ConnectionScreensFixture::shownAlertTitles() {
    std::vector<std::string> out;
    for (const auto& alert : shownAlerts()) out.push_back(alert->title());
    return out;
}

void ConnectionScreensFixture::tapAlertButton(const std::string& title) {
    user.step(0.5);  // the alert's fade-in ends first
    ASSERT_TRUE(user.tap(platform::ui::testing::byText(title)));
    // Gives the alert's dismissal and whatever the button started time to run before the test
    // looks.
    user.step(0.5);
}

}  // namespace quendle::testing
