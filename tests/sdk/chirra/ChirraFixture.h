// A Chirra SDK test: virtual clock, a fresh container (its pasteboards and application folder), a
// main bundle with the application's identifier, the application launched with a delegate that
// hands every link to the SDK, the shared application directory linking it to a simulated
// messenger installed in the process, and the platform version of the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "sdk/chirra/Api/ZQApi.h"
#include "sim/messenger/ChirraMessenger.h"

namespace chirratest {

inline constexpr const char* kAppId = "wxq1234567";
inline constexpr const char* kBundleId = "com.quendle.companion";

struct Recorder : chirra::ZQApiDelegate {
    std::vector<std::shared_ptr<chirra::BaseReq>> reqs;
    std::vector<std::shared_ptr<chirra::BaseResp>> resps;
    void onReq(const std::shared_ptr<chirra::BaseReq>& r) override { reqs.push_back(r); }
    void onResp(const std::shared_ptr<chirra::BaseResp>& r) override { resps.push_back(r); }
};

class ChirraTest : public ::testing::Test {
protected:
    explicit ChirraTest(std::string systemVersion = "8.4");
    ~ChirraTest() override;

    // Installs the simulated messenger (replacing an earlier one); without schemes it is absent.
    sim::ChirraMessenger& installMessenger(sim::ChirraMessenger::Options options = {});
    void registerApp() { ASSERT_TRUE(chirra::ZQApi::registerApp(std::string(kAppId), std::string("Quendle"))); }
    // Lets every switch between the applications run.
    void settle() { env.runPending(); }
    std::vector<std::string> opened() const;
    std::string bundlePath() const;

    platform::testing::TestEnvironment env;
    platform::TemporaryAppContainer container;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::unique_ptr<sim::ChirraMessenger> messenger;
    std::vector<std::string> log;
};

}  // namespace chirratest
