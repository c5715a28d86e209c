// An analytics SDK test: virtual clock, a fresh container, the simulated analytics server on a free
// loopback port, the SDK's settings pointing at it, its log captured and every shared object
// forgotten before and after.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device/WiFi.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "sim/analyticsserver/AnalyticsServer.h"
#include "tests/support/HeldPort.h"

namespace fenwixtest {

inline constexpr const char* kRequestKey = "Fw7kQm2d";
inline constexpr const char* kReplyKey = "Hx4pRt8n";

class FenwixTest : public ::testing::Test {
protected:
    FenwixTest();
    ~FenwixTest() override;

    // Forgets the SDK's shared state, as a new process on the same container would.
    void newProcess();
    // Pumps in real time until the server has seen `count` requests and the SDK has taken the
    // replies, then lets queued work finish.
    bool waitForRequests(size_t count);
    void settle();
    // Moves virtual time in steps, letting requests started on the way complete.
    void advance(double seconds);
    bool logged(const std::string& text) const;
    // How many log lines hold `text`.
    int loggedCount(const std::string& text) const;
    // Off Wi-Fi on the cellular network, or back on Wi-Fi.
    void setCellular(bool cellular);
    // No network at all.
    void setOffline();
    // Starts the SDK as the application does.
    void startSdk();
    // The daily heartbeat already sent today and a device identifier already known, so that the
    // companions stay quiet (done for every test); `wakeCompanions` forgets both.
    void quietCompanions();
    void wakeCompanions(bool heartbeat = true, bool zorid = true);

    platform::testing::TestEnvironment env;
    platform::TemporaryAppContainer container;
    // The server's port, held for the whole test: a test that stops the server and starts it
    // again on the same port finds it nobody else's (tests/support/HeldPort.h).
    testsupport::HeldPort heldPort;
    analyticsserver::AnalyticsServer server{kRequestKey, kReplyKey};

private:
    mutable std::mutex logMutex_;
    std::vector<std::string> log_;
    std::shared_ptr<platform::StaticWiFiProvider> wifi_;
};

}  // namespace fenwixtest
