// The connection road in one process: the application's window with the Connect storyboard, the
// phone's Wi-Fi name from a test provider, and a simulated box on loopback (discovery, heartbeat,
// remote-control sink, control server) that the settings point at. Timers and animations run on
// the virtual clock; the box's replies are I/O and are waited for in real time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/Controllers/Connection/ConnectScenes.h"
#include "app/Controllers/Connection/DeviceConnectingViewController.h"
#include "app/Controllers/Connection/QuendleRemoteControlRootViewController.h"
#include "app/Controllers/More/InternetConnectionViewController.h"
#include "app/Controllers/Remote/RemoteScenes.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Libraries/Settings/AppSettings.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkManager.h"
#include "app/Models/Connection/LinkScope.h"
#include "app/Models/Remote/RemoteChannels.h"
#include "app/Models/RemoteControl/RemoteControlManager.h"
#include "platform/core/Clock.h"
#include "platform/device/WiFi.h"
#include "platform/media/SystemSound.h"
#include "platform/motion/MotionSampleSource.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/testing/UITestFixture.h"
#include "sim/box/SimulatedBox.h"
#include "sim/boxcontrol/ControlServer.h"
#include "tests/app/Models/Connection/LinkTestSupport.h"
#include "tests/support/WaitFor.h"

namespace quendle::testing {

class WindowDelegate : public platform::ui::ApplicationDelegate {
public:
    std::shared_ptr<platform::ui::Window> window() const override { return window_; }
    std::shared_ptr<platform::ui::Window> window_;
};

struct ConnectionFixture : platform::ui::testing::UITestFixture {
    platform::TemporaryAppContainer container;
    std::shared_ptr<platform::StaticWiFiProvider> wifi =
        std::make_shared<platform::StaticWiFiProvider>("en0", std::string("HomeNetwork"));
    std::shared_ptr<sim::ControlServer> control = std::make_shared<sim::ControlServer>(uint16_t{0});
    std::unique_ptr<sim::SimulatedBox> box;
    std::shared_ptr<WindowDelegate> delegate = std::make_shared<WindowDelegate>();
    std::shared_ptr<LinkManager> link = LinkManager::shared();

    // The box reports its application in every reply, or with QUENDLE_TEST_BOX_APP_INFO=changes
    // only when it changes (CTest runs the flows both ways).
    static sim::AppInfoReporting appInfoReporting() {
        const char* mode = std::getenv("QUENDLE_TEST_BOX_APP_INFO");
        return mode && std::string(mode) == "changes" ? sim::AppInfoReporting::Changes
                                                      : sim::AppInfoReporting::Every;
    }

    static sim::BoxProfile profile() {
        sim::BoxProfile p;
        p.discoveryPort = 0;
        p.heartbeatPort = 0;
        p.remoteControlPort = 0;
        p.controlPort = 0;
        p.serialNumber = "QD-CONNECT";
        return p;
    }

    ConnectionFixture() {
        // The hub's Wi-Fi poll and the link belong to the process and outlive each test.
        allowLeftovers();
        LinkScope::setLoopbackOnly(true);
        platform::WiFi::setProvider(wifi);
        platform::MotionSensors::setSource(
            std::make_shared<platform::StaticMotionSampleSource>(platform::Acceleration{0, -1, 0}));
        platform::media::resetPlayedSystemSounds();
        platform::UserDefaults::resetStandardUserDefaults();
        registerConnectScenes();
        registerRemoteScenes();
        registerInternetConnectionScenes();
    }

    void startBox(const std::function<void(sim::BoxProfile&)>& change = {}) {
        auto p = profile();
        if (change) change(p);
        box = std::make_unique<sim::SimulatedBox>(p);
        box->heartbeat().setAppInfoReporting(appInfoReporting());
        box->attach(control);
        ASSERT_TRUE(box->start());
        AppSettings::setOverride(AppSettings::Key::ControlPort, platform::Value(int64_t{control->port()}));
        AppSettings::setOverride(AppSettings::Key::RemoteControlPort,
                                 platform::Value(int64_t{box->profile().remoteControlPort}));
        AppSettings::setOverride(AppSettings::Key::DiscoveryBroadcastAddress,
                                 platform::Value("127.255.255.255"));
        AppSettings::setOverride(AppSettings::Key::DiscoveryPort,
                                 platform::Value(int64_t{box->profile().discoveryPort}));
    }

    // The application with the Connect storyboard in its window; the first connecting screen has
    // appeared.
    void showConnect() {
        // The hub's poll restarted on this test's clock.
        ApplicationManager::sharedManager()->startFetchingSSID();
        platform::ui::Application::shared()->launch(delegate);
        delegate->window_ = makeWindow();
        auto board = connectStoryboard();
        ASSERT_TRUE(board);
        delegate->window_->setRootViewController(board->instantiateInitialViewController());
        user.step(0.1);
    }

    void TearDown() override {
        if (delegate->window_) delegate->window_->setRootViewController(nullptr);
        link->clearup();
        user.step(0.5);
        env.runUntil([&] { return !link->heartbeatUDPSocket(); }, 2.0);
        if (box) box->stop();
        AppSettings::clearOverrides();
        platform::WiFi::setProvider(nullptr);
        platform::MotionSensors::setSource(nullptr);
        LinkScope::setLoopbackOnly(false);
        UITestFixture::TearDown();
    }

    std::shared_ptr<QuendleRemoteControlRootViewController> root() const {
        return std::dynamic_pointer_cast<QuendleRemoteControlRootViewController>(
            remoteControlRootViewController());
    }
    template <class T>
    std::shared_ptr<T> content() const {
        auto r = root();
        return r ? std::dynamic_pointer_cast<T>(r->currentViewController()) : nullptr;
    }
    std::shared_ptr<DeviceConnectingViewController> screen() const {
        return content<DeviceConnectingViewController>();
    }
    // Lets the discoverer broadcast (virtual time) until the screen's list holds the box (I/O).
    std::shared_ptr<Quendle> discoverBox() {
        std::shared_ptr<Quendle> found;
        env.runUntil(
            [&] {
                user.step(0.05);
                auto s = screen();
                auto d = s ? s->discoverer() : nullptr;
                if (d && !d->discoveredQuendles().empty()) found = d->discoveredQuendles().front();
                return found != nullptr;
            },
            5.0);
        return found;
    }
    // Waits (real time, pumping) for the link to reach a state; virtual time stands still.
    ::testing::AssertionResult waitLink(HeartbeatState state) {
        return waitFor([&] { return link->heartbeatState() == state; });
    }
    // The same while virtual time moves on (heartbeats, discovery, animations), no faster than real
    // time: the box answers in real time, and a clock that ran ahead would reach the link's
    // time-outs before a slow machine's replies had come.
    bool advanceUntil(const std::function<bool()>& condition, double timeout = testsupport::kHangSeconds) {
        auto last = std::chrono::steady_clock::now();
        return env.runUntil(
            [&] {
                const auto now = std::chrono::steady_clock::now();
                user.step(std::min(0.25, std::chrono::duration<double>(now - last).count()));
                last = now;
                return condition();
            },
            timeout);
    }
    // Moves the frames on by `seconds` in half-second steps, letting the box's keep-alive replies
    // land after each: one long run of frames would reach the link's time-out before any arrived.
    void stepLinked(double seconds, double step = 0.5) {
        for (double left = seconds; left > 1e-9; left -= step) {
            user.step(std::min(step, left));
            waitForKeepAlive(env, *link, step);
        }
    }
    // Waits for what the box or the phone's other threads make true, the screens kept laid out.
    ::testing::AssertionResult waitFor(const std::function<bool()>& condition) {
        return testsupport::waitFor(
            env,
            [&] {
                user.flush();
                return condition();
            },
            "the condition");
    }
};

}  // namespace quendle::testing
