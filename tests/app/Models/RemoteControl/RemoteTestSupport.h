// Test helpers for the remote-control channel and its users: simulated boxes whose remote-control
// sinks share one port on different loopback addresses, and the current box pointed at one of them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Libraries/Settings/AppSettings.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkBaseMessage.h"
#include "sim/box/SimulatedBox.h"
#include "tests/support/ReservedPort.h"

namespace quendle::testing {

// A box model as discovery makes it from an empty reply, at `host` (none: no address yet).
inline std::shared_ptr<Quendle> makeCurrentBox(std::optional<std::string> host) {
    BroadcastResponse response(wire::Bytes{}, std::string("HomeNetwork"));
    auto box = std::make_shared<Quendle>(response);
    box->setHost(std::move(host));
    Quendle::setCurrentQuendle(box);
    return box;
}

// Boxes that only run their remote-control sink, all on one reserved port (the setting
// RemoteControlPort points there while the fixture lives). A port the kernel gave the first box
// would be free only on the first box's address, for any program to be given on the next one's.
class SinkBoxes {
public:
    ~SinkBoxes() {
        for (auto& box : boxes_) box->stop();
        AppSettings::clearOverrides();
        Quendle::setCurrentQuendle(nullptr);
    }

    sim::SimulatedBox& add(const std::string& host) {
        sim::BoxProfile profile;
        profile.host = host;
        profile.serveDiscovery = false;
        profile.serveHeartbeat = false;
        profile.remoteControlPort = port();
        auto box = std::make_unique<sim::SimulatedBox>(profile);
        platform::Error error;
        EXPECT_TRUE(box->start(&error)) << error.localizedDescription();
        if (boxes_.empty())
            AppSettings::setOverride(AppSettings::Key::RemoteControlPort, platform::Value(static_cast<int64_t>(port())));
        boxes_.push_back(std::move(box));
        return *boxes_.back();
    }

    uint16_t port() const { return reserved_.port(); }

private:
    const testsupport::ReservedUdpPort reserved_;
    std::vector<std::unique_ptr<sim::SimulatedBox>> boxes_;
};

inline std::vector<sim::ReceivedDatagram> packets(sim::SimulatedBox& box) {
    return box.recorder().received(sim::BoxChannel::RemoteControl);
}

}  // namespace quendle::testing
