// A Lumo SDK test: virtual clock, a fresh container (Documents, pasteboards, application folder),
// a main bundle whose name holds a space, the application launched and attached to the shared
// application directory, the simulated open platform on a free loopback port with every server
// setting aimed at it, and the SDK's process-wide state forgotten before and after.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "sim/lumoserver/LumoServer.h"
#include "sim/messenger/LumoMessenger.h"

namespace lumotest {

inline constexpr const char* kBundleId = "com.quendle.companion";
inline constexpr const char* kAppId = "100000000";
inline constexpr const char* kProtocolScheme = "kavrinapi.quendle.reqContent";

class LumoTest : public ::testing::Test {
protected:
    LumoTest();
    ~LumoTest() override;

    // Installs an application of the messenger family in this process answering `schemes`;
    // links to it are recorded in `opened`.
    void installPeer(const std::string& bundleId, const std::vector<std::string>& schemes);
    // Installs a simulated application of the messenger family (replacing one of the same bundle id)
    // that opens its answers into this application.
    sim::LumoMessenger& installMessenger(sim::LumoMessenger::Options options);
    // Opens `url` into this application as `sender` and answers what the URL handler answered.
    bool openFrom(const std::string& sender, const std::string& url);
    // Waits (real time) until the server has seen `count` requests.
    bool waitForRequests(size_t count, double seconds = platform::testing::TestEnvironment::kHangSeconds);
    // Waits (real time) until the configuration a session asks for at launch (two requests) has
    // been answered and its replies taken.
    bool waitForLaunchConfiguration(double seconds = platform::testing::TestEnvironment::kHangSeconds);
    std::string bundlePath() const;

    platform::testing::TestEnvironment env;
    platform::TemporaryAppContainer container;
    lumoserver::LumoServer server;
    std::vector<std::pair<std::string, std::string>> opened;  // (bundle id, url)
    std::vector<std::string> log;
    std::vector<std::unique_ptr<sim::LumoMessenger>> messengers;
};

}  // namespace lumotest
