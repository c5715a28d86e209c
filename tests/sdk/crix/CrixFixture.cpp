/*
 * Builds and tears down the surroundings of a crash SDK test. The constructor pins process-wide
 * state such as time zone and random seed, starts the server, and only then points the settings at
 * its port. Console lines go through a sink into a log that the query methods read under the same
 * mutex. The destructor drains requests and resets the SDK before it stops the server and undoes
 * the global settings.
 */
#include "CrixFixture.h"

#include "platform/console/Console.h"
#include "platform/core/Random.h"
#include "platform/device/WiFi.h"
#include "platform/locale/TimeZone.h"
#include "platform/net/Reachability.h"
#include "platform/storage/FileManager.h"
#include "sdk/crix/CrixLog.h"
#include "sdk/crix/CrixNetRequest.h"
#include "sdk/crix/CrixSettings.h"
#include "sdk/crix/CrixTesting.h"

namespace crixtest {

CrixTest::CrixTest() {
    platform::TimeZone::setDefault(platform::TimeZone::forSecondsFromGMT(0));
    platform::Random::seed(27);
    platform::WiFi::setProvider(nullptr);
    platform::Reachability::setCellularAvailable(false);
    // EXPECT rather than ASSERT, whose return statement does not compile in a constructor; after a
    // failed start the set-up still goes on.
    EXPECT_TRUE(server.start(heldPort.port()));
    crixsdk::CrixSettings settings;
    settings.server = "127.0.0.1:" + std::to_string(server.port());
    settings.requestKey = kRequestKey;
    settings.replyKey = kReplyKey;
    settings.timeoutSeconds = 120;
    crixsdk::CrixSettings::set(settings);
    platform::Console::setSink([this](const std::string& line) {
        std::lock_guard lock(logMutex_);
        log_.push_back(line);
    });
    crixsdk::crixLogLevel = 5;
    crixsdk::testing::resetSharedState();
}

CrixTest::~CrixTest() {
    // The result is ignored, so teardown goes on even if a request is still running when the limit
    // expires.
    env.runUntil([] { return crixsdk::CrixNetRequestQueue::defaultQueue()->runningCount() == 0; }, 5.0);
    env.runPending();
    crixsdk::testing::resetSharedState();
    server.stop();
    env.runPending();
    // The sink captured this, so it must go before the log and its mutex are destroyed, right
    // after this body.
    platform::Console::setSink(nullptr);
    crixsdk::crixLogLevel = 0;
    crixsdk::CrixSettings::reset();
    platform::TimeZone::resetDefault();
    platform::Random::unseed();
    platform::Reachability::setCellularAvailable(false);
    platform::WiFi::setProvider(nullptr);
}

void CrixTest::newProcess() {
    env.runUntil([] { return crixsdk::CrixNetRequestQueue::defaultQueue()->runningCount() == 0; }, 5.0);
    env.runPending();
    crixsdk::testing::resetSharedState();
}

bool CrixTest::waitForRequests(size_t count) {
    // More requests than count also pass. Only this wait decides the result; the drain below
    // cannot change it.
    const bool seen = env.runUntil([&] { return server.requestCount() >= count; });
    env.runUntil([] { return crixsdk::CrixNetRequestQueue::defaultQueue()->runningCount() == 0; }, 10.0);
    env.runPending();
    return seen;
}

void CrixTest::settle() {
    env.runUntil([] { return crixsdk::CrixNetRequestQueue::defaultQueue()->runningCount() == 0; }, 10.0);
    env.runPending();
}

std::vector<std::string> CrixTest::log() const {
    std::lock_guard lock(logMutex_);
    return log_;
}

void CrixTest::clearLog() {
    std::lock_guard lock(logMutex_);
    log_.clear();
}

bool CrixTest::logged(const std::string& text) const {
    // log() locks and returns a copy, so the search runs unlocked; holding the non-recursive mutex
    // here would deadlock.
    for (const auto& line : log())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

std::string CrixTest::folder() const {
    return platform::stringByAppendingPathComponent(container.container().documentsPath(), ".crix");
}

}  // namespace crixtest
