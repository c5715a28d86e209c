// Shared set-up of the settings tests: the phone linked to a simulated box on loopback (heartbeat
// responder and the stateful control server), the hub's control channel to it, and helpers that
// read the settings requests the box received and move the virtual clock while the box answers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/Libraries/Settings/AppSettings.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkManager.h"
#include "platform/core/Clock.h"
#include "platform/device/WiFi.h"
#include "platform/ui/testing/UITestFixture.h"
#include "sim/box/SimulatedBox.h"
#include "sim/boxcontrol/ControlServer.h"
#include "tests/app/Models/Connection/LinkTestSupport.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "platform/runtime/Thread.h"
#include "platform/storage/AppContainer.h"
#include "tests/app/Models/DefaultTCP/LinkSettling.h"

namespace quendle::testing {

// One temporary application container for the whole program; the application log on the console.
class SettingsTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        container_ = std::make_unique<platform::TemporaryAppContainer>();
        LoggingClient::sharedClient()->setType(LoggingClient::kConsole);
    }
    void TearDown() override { LoggingClient::sharedClient()->flush(); }

private:
    std::unique_ptr<platform::TemporaryAppContainer> container_;
};

inline sim::BoxProfile settingsBoxProfile() {
    sim::BoxProfile profile;
    profile.serialNumber = "QD-SETTINGS";
    profile.discoveryPort = 0;
    profile.heartbeatPort = 0;
    profile.remoteControlPort = 0;
    profile.serveDiscovery = false;
    profile.serveRemoteControl = false;
    return profile;
}

// An upgrade reply as the box sends it: {"ret": 0, "version", "size", "retInt"}.
inline sim::ScriptedReply upgradeReply(int64_t retInt, std::string version = "10160101",
                                       int64_t size = 100 * 1024 * 1024) {
    return sim::ScriptedReply::withJson(platform::Value(platform::Value::Dictionary{
        {"ret", 0}, {"retInfo", ""}, {"version", std::move(version)}, {"size", size}, {"retInt", retInt}}));
}

class LinkedBoxTest : public platform::ui::testing::UITestFixture {
protected:
    void SetUp() override {
        platform::WiFi::setProvider(wifi);
        control->setContinuousInterval(1.0);
        simulated.attach(control);
        ASSERT_TRUE(simulated.start());
        AppSettings::setOverride(AppSettings::Key::ControlPort,
                                 platform::Value(static_cast<int64_t>(control->port())));
        box = makeQuendle(simulated.profile().host, simulated.profile().heartbeatPort,
                          {{"serialnum", simulated.profile().serialNumber}, {"type", 3}});
        link->linkToQuendle(box);
        ASSERT_TRUE(env.runUntil([&] { return link->heartbeatState() == HeartbeatStateLinked; }));
        frames.channel = ApplicationManager::sharedManager()->defaultTCPManager();
        ASSERT_TRUE(frames.channel.lock());
        // What linking starts (client information, device information) is answered and taken
        // before each test starts from a clean record.
        ASSERT_TRUE(quendle::testing::waitForLinkingToSettle(env, *control, *box));
        frames.rebase(env);
        control->clearRecord();
    }
    void TearDown() override {
        link->clearup();
        env.runUntil(
            [&] { return link->heartbeatState() == HeartbeatStateUnlinked && !link->heartbeatUDPSocket(); },
            2.0);
        ApplicationManager::sharedManager()->clean();
        simulated.stop();
        AppSettings::clearOverrides();
        platform::WiFi::setProvider(nullptr);
        allowLeftovers();  // the link's and the channel's timers
        UITestFixture::TearDown();
    }

    // The numbers of the settings requests the box received since the record was cleared.
    std::vector<uint32_t> requestNumbers() const {
        std::vector<uint32_t> out;
        for (const auto& r : control->settingRequests()) out.push_back(r.number);
        return out;
    }
    size_t requestsNumbered(uint32_t number) const {
        size_t n = 0;
        for (const auto& r : control->settingRequests()) n += r.number == number;
        return n;
    }
    // Lets every request sent so far be answered and its completion run, and so on for the
    // requests those completions send (time stands still); requests of the `silent` numbers get no
    // answer.
    void settle(std::vector<uint32_t> silent = {}) {
        frames.settle(env, [&] {
            size_t asked = 0;
            for (auto n : requestNumbers()) asked += std::find(silent.begin(), silent.end(), n) == silent.end();
            return control->sent("SETTING").size() >= asked;
        });
    }
    // Lets what is on its way between the phone and the box arrive (time stands still): every
    // frame the phone wrote read by the box and handled there (answered, or its answer held back
    // on the box's clock), every frame the box wrote taken by the phone and its completions run,
    // and so on for what those send.
    void letFramesLand() {
        env.runPending();
        for (int round = 0; round < 10; ++round) {
            frames.waitFor(env, frames.requests);
            simulated.context()->queue()->sync([] {});
            frames.waitFor(env, frames.answers);
            env.runPending();
            if (!frames.inFlight()) return;
        }
    }
    // Moves the virtual clock in steps of `step` seconds (the box's continuous replies and the
    // screens' timers run on it) until `condition` holds or `seconds` have passed. Before each
    // step what is on its way between the phone and the box lands: the clock moves on only once
    // the box has had its say, however slow the machine, so the steps a condition takes do not
    // depend on its load.
    bool advanceUntil(const std::function<bool()>& condition, double seconds = 6.0, double step = 0.5) {
        for (double t = 0;; t += step) {
            letFramesLand();
            if (env.runUntil(condition, 0.3)) return true;
            if (t >= seconds) return false;
            env.advance(step);
        }
    }

    // Moves the virtual clock by `seconds` in steps short against the heartbeat's time-out, letting
    // the box's keep-alive replies land after each: they travel in real time, so one long jump
    // would reach the time-out before any of them arrived and drop the link.
    void advanceLinked(double seconds, double step = 0.5) {
        for (double left = seconds; left > 1e-9; left -= step) {
            env.advance(std::min(step, left));
            waitForKeepAlive(env, *link, step);
        }
    }

    std::shared_ptr<platform::StaticWiFiProvider> wifi =
        std::make_shared<platform::StaticWiFiProvider>("en0", std::string("HomeNetwork"));
    sim::SimulatedBox simulated{settingsBoxProfile()};
    std::shared_ptr<sim::ControlServer> control = std::make_shared<sim::ControlServer>(uint16_t{0});
    std::shared_ptr<LinkManager> link = LinkManager::shared();
    std::shared_ptr<Quendle> box;
    ControlFrames frames{*control};  // on the control channel the test began with
};

}  // namespace quendle::testing
