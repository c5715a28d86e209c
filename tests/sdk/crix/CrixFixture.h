// A crash SDK test: virtual clock, a fresh container, the simulated server on a free loopback
// port, the SDK's settings pointing at it and its log captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "sim/crixserver/CrixServer.h"
#include "tests/support/HeldPort.h"

namespace crixtest {

inline constexpr const char* kRequestKey = "Qn4dLe7x";
inline constexpr const char* kReplyKey = "Vr2kWp9s";

class CrixTest : public ::testing::Test {
protected:
    CrixTest();
    ~CrixTest() override;

    // Forgets the SDK's shared state, as a new process on the same container would.
    void newProcess();
    // Pumps in real time until the server has seen `count` requests and the SDK has taken the
    // replies, then lets queued work finish.
    bool waitForRequests(size_t count);
    void settle();
    std::vector<std::string> log() const;
    void clearLog();
    bool logged(const std::string& text) const;
    std::string folder() const;

    platform::testing::TestEnvironment env;
    platform::TemporaryAppContainer container;
    // The server's port, held for the whole test: a test that stops the server and starts it
    // again on the same port finds it nobody else's (tests/support/HeldPort.h).
    testsupport::HeldPort heldPort;
    crixserver::CrixServer server{kRequestKey, kReplyKey};

private:
    mutable std::mutex logMutex_;
    std::vector<std::string> log_;
};

}  // namespace crixtest
