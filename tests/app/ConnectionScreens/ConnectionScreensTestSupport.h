// Shared set-up of the connection screens' tests: one simulated box (heartbeat and control server)
// on loopback, the phone on a scripted Wi-Fi network, a launched application with a window, and
// helpers to link the box, read what reached its Wi-Fi module and find the alert on screen.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/AlertKit/RVAlertController.h"
#include "app/Libraries/Settings/AppSettings.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkManager.h"
#include "platform/device/WiFi.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/UITestFixture.h"
#include "sim/box/SimulatedBox.h"
#include "sim/boxcontrol/BoxState.h"
#include "sim/boxcontrol/ControlServer.h"

namespace quendle::testing {

// A box profile on loopback with ephemeral ports; no discovery unless asked.
inline sim::BoxProfile screensProfile(std::string serial, std::string host = "127.0.0.1") {
    sim::BoxProfile profile;
    profile.serialNumber = std::move(serial);
    profile.host = std::move(host);
    profile.discoveryPort = 0;
    profile.heartbeatPort = 0;
    profile.remoteControlPort = 0;
    profile.serveDiscovery = false;
    return profile;
}

class ConnectionScreensFixture : public platform::ui::testing::UITestFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // The box model of a simulated box, as a discovery reply would make it (no "apName" when the
    // profile leaves it out).
    static std::shared_ptr<Quendle> boxModel(const sim::BoxProfile& profile, const std::string& phoneSSID);
    // Links `simulated` through the heartbeat link and waits for the control channel.
    void linkBox();
    // The Wi-Fi module frames of one command that reached the box, their JSON in order.
    std::vector<platform::Value> wifiFrames(uint32_t command) const;
    // The alert windows' controllers shown now, and their titles.
    static std::vector<std::shared_ptr<RVAlertController>> shownAlerts();
    static std::vector<std::string> shownAlertTitles();
    // Taps the button with the title on the one shown alert and lets it close.
    void tapAlertButton(const std::string& title);
    void settle(double seconds = 0.5) { user.step(seconds); }

    std::shared_ptr<platform::StaticWiFiProvider> wifi =
        std::make_shared<platform::StaticWiFiProvider>("en0", std::string("HomeNetwork"));
    sim::SimulatedBox simulated{screensProfile("QD-SCREENS")};
    std::shared_ptr<sim::ControlServer> control = std::make_shared<sim::ControlServer>(uint16_t{0});
    std::shared_ptr<LinkManager> link = LinkManager::shared();
    std::shared_ptr<Quendle> box;
    std::shared_ptr<platform::ui::Window> window;

private:
    class WindowDelegate;
    std::shared_ptr<WindowDelegate> delegate_;
};

}  // namespace quendle::testing
