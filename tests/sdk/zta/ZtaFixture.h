// A ZTA test: virtual clock, a fresh container, a main bundle with the application's identifier
// and version, the time zone fixed at GMT, Wi-Fi joined, and the simulated report endpoint on a
// free loopback port as the module's endpoint. The module is reset before and after.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/device/WiFi.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "sdk/chirra/ZTA/ZQOZTA.h"
#include "sdk/chirra/ZTA/ZQOZTAStore.h"
#include "sim/ztaserver/ZtaServer.h"
#include "tests/support/HeldPort.h"

namespace ztatest {

class ZtaTest : public ::testing::Test {
protected:
    ZtaTest();
    ~ZtaTest() override;

    void online();
    void cellular();
    void offline();
    // Lets the module's queues run and waits (in real time) for `n` reports at the server.
    bool waitForRequests(size_t n);
    void drain() { chirra::zta::ZQOZTA::drainForTesting(); }
    // The events table as (status, send_count, parsed content) rows, oldest first.
    struct Row {
        int status = 0, sendCount = 0;
        platform::Value event;
    };
    std::vector<Row> rows();
    // An event with the given id and time (a custom event).
    static std::shared_ptr<chirra::zta::ZQOZTACustomEvent> custom(const std::string& id, uint32_t ts = 0);
    std::string bundlePath() const;

    platform::testing::TestEnvironment env;
    platform::TemporaryAppContainer container;
    std::shared_ptr<platform::StaticWiFiProvider> wifi;
    // The server's port, held for the whole test: a test that stops the server and starts it
    // again on the same port finds it nobody else's (tests/support/HeldPort.h).
    testsupport::HeldPort heldPort;
    ztaserver::ZtaServer server;
};

}  // namespace ztatest
