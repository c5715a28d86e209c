/*
 * Brings the process-wide state of the platform and the SDK to known values before a test, puts it
 * back afterwards, and gives tests ways to wait for the SDK's work. The constructor points the
 * settings at the started server before it forgets the shared objects, so objects made later see
 * the new settings. Waiting uses two kinds of time: `settle` lets requests finish without moving
 * the virtual clock, and `advance` moves that clock and settles after each step. `newProcess` and
 * the two companion methods end in the same reset, so what must outlive them has to be persisted
 * first.
 */
#include "FenwixFixture.h"

#include "platform/console/Console.h"
#include "platform/core/Random.h"
#include "platform/device/Telephony.h"
#include "platform/locale/TimeZone.h"
#include "platform/net/Reachability.h"
#include "sdk/fenwix/AnalyticsInterface.h"
#include "sdk/fenwix/FenwixLog.h"
#include "sdk/fenwix/FenwixModel.h"
#include "sdk/fenwix/FenwixNetRequest.h"
#include "sdk/fenwix/FenwixSettings.h"
#include "sdk/fenwix/FenwixTesting.h"
#include "sdk/fenwix/FenwixZorid.h"

namespace fenwixtest {

namespace {
bool idle() { return fenwix::FenwixNetRequestQueue::defaultQueue()->runningCount() == 0; }
}  // namespace

FenwixTest::FenwixTest() {
    platform::TimeZone::setDefault(platform::TimeZone::forSecondsFromGMT(0));
    platform::Random::seed(29);
    wifi_ = std::make_shared<platform::StaticWiFiProvider>("en0", std::string("HomeNetwork"));
    platform::WiFi::setProvider(wifi_);
    platform::Reachability::setCellularAvailable(false);
    platform::Telephony::reset();
    EXPECT_TRUE(server.start(heldPort.port()));
    fenwix::FenwixSettings settings;
    settings.strategyServer = "127.0.0.1:" + std::to_string(server.port());
    settings.eventServer = settings.strategyServer;
    settings.requestKey = kRequestKey;
    settings.storeKey = kReplyKey;
    fenwix::FenwixSettings::set(settings);
    // The sink takes the lock because lines can come from other threads. It captures `this`, so
    // the destructor removes it before the members are destroyed.
    platform::Console::setSink([this](const std::string& line) {
        std::lock_guard lock(logMutex_);
        log_.push_back(line);
    });
    fenwix::fenwixLogLevel = 5;
    fenwix::testing::resetSharedState();
    quietCompanions();
}

void FenwixTest::quietCompanions() {
    fenwix::FenwixBundleUtil::saveZorid(std::string("Z-FIXTURE"));
    auto model = fenwix::FenwixAnaModel::getDefualtFenwixAnaModel();
    model->setKey("crix_heartbeat", platform::Value(fenwix::FenwixDeviceUtil::getDayTimeStr()));
    model->unSetKey("ana_ver_hash");  // still a first launch
    // The reset below drops the model held in memory, so the keys have to be written out first.
    model->persistAllKey();
    fenwix::testing::resetSharedState();
}

void FenwixTest::wakeCompanions(bool heartbeat, bool zorid) {
    auto model = fenwix::FenwixAnaModel::getDefualtFenwixAnaModel();
    if (heartbeat) model->unSetKey("crix_heartbeat");
    if (zorid) {
        model->unSetKey("ana_zorid");
        // The keychain copy must go as well: `getZorid` restores the key-store value from it.
        std::optional<platform::Error> ignored;
        fenwix::FenwixKeychain::deleteItemForUsername(std::string(fenwix::kZoridAccount),
                                                      std::string(fenwix::kZoridService), &ignored);
    }
    model->persistAllKey();
    fenwix::testing::resetSharedState();
}

FenwixTest::~FenwixTest() {
    // Running requests are drained while the server still answers; the reset and the stop come
    // after that.
    env.runUntil(idle, 5.0);
    env.runPending();
    fenwix::testing::resetSharedState();
    fenwix::AnalyticsInterface::stopRecordingUserActions();
    server.stop();
    env.runPending();
    platform::Console::setSink(nullptr);
    fenwix::fenwixLogLevel = 0;
    fenwix::FenwixSettings::reset();
    platform::TimeZone::resetDefault();
    platform::Random::unseed();
    platform::Reachability::setCellularAvailable(false);
    platform::WiFi::setProvider(nullptr);
    platform::Telephony::reset();
}

void FenwixTest::newProcess() {
    settle();
    fenwix::testing::resetSharedState();
}

bool FenwixTest::waitForRequests(size_t count) {
    const bool seen = env.runUntil([&] { return server.requestCount() >= count; });
    // Settles even when the count was not reached, so a failed wait leaves no request running into
    // the next step.
    settle();
    return seen;
}

void FenwixTest::settle() {
    // One pass is not enough: a finished request can queue work that starts another.
    for (int i = 0; i < 3; ++i) {
        env.runPending();
        env.runUntil(idle, 10.0);
    }
    env.runPending();
}

void FenwixTest::advance(double seconds) {
    const double step = 1.0;
    // The last step is cut to the remainder, so 2.5 s runs as 1, 1 and 0.5. The small tolerance
    // avoids an extra, near-empty step.
    for (double done = 0; done + 1e-9 < seconds; done += step) {
        env.advance(std::min(step, seconds - done));
        settle();
    }
}

bool FenwixTest::logged(const std::string& text) const { return loggedCount(text) > 0; }

int FenwixTest::loggedCount(const std::string& text) const {
    std::lock_guard lock(logMutex_);
    int count = 0;
    // A line counts once, however often it holds the text.
    for (const auto& line : log_) count += line.find(text) != std::string::npos;
    return count;
}

void FenwixTest::setCellular(bool cellular) {
    wifi_->setSSID(cellular ? std::nullopt : std::optional<std::string>("HomeNetwork"));
    platform::Reachability::setCellularAvailable(cellular);
    fenwix::FenwixNetworkUtil::resetProbe();
}

void FenwixTest::setOffline() {
    wifi_->setSSID(std::nullopt);
    platform::Reachability::setCellularAvailable(false);
    fenwix::FenwixNetworkUtil::resetProbe();
}

void FenwixTest::startSdk() {
    fenwix::AnalyticsInterface::setAppKey(std::string("QuendleAppKey0001"));
    fenwix::AnalyticsInterface::enableAnalytics(std::nullopt, std::nullopt);
    fenwix::AnalyticsInterface::setChannelId(std::string("Xov"));
}

}  // namespace fenwixtest
