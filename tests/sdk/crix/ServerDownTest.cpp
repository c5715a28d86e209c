// Several runs of the application on one container while the server is away, then one with it
// back: the records are kept, capped, and all go up once it answers.
#include <gtest/gtest.h>

#include <regex>

#include "platform/storage/AppContainer.h"
#include "sim/crixserver/CrixServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HeldPort.h"
#include "tests/support/TestPaths.h"

namespace {

TEST(ServerDown, RecordsWaitUnderTheCapAndAllGoUpOnceTheServerAnswers) {
    platform::TemporaryAppContainer container;
    const testsupport::HeldPort held;  // refuses until the server comes back on it
    const uint16_t port = held.port();

    testsupport::ChildProcess::Options options;
    options.inheritQuendleSettings = false;
    options.environment = {
        "QUENDLE_CONTAINER=" + container.root(), "QUENDLE_CRIX_SERVER=127.0.0.1:" + std::to_string(port),
        "QUENDLE_CRIX_CRASH_CAP=3", "QUENDLE_CRIX_REQUEST_KEY=Qn4dLe7x", "QUENDLE_CRIX_REPLY_KEY=Vr2kWp9s"};
    const char* kinds[] = {"SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE"};
    const char* expected[] = {"stored 1", "stored 2", "stored 3", "stored 3"};
    for (int run = 0; run < 4; ++run) {
        testsupport::ChildProcess child(testsupport::testPath("CRIX_RUN_ONCE_PATH"), {"--crash", kinds[run]}, options);
        ASSERT_TRUE(child.started());
        EXPECT_TRUE(child.waitForOutput(std::regex(expected[run]))) << run << ": " << child.output();
        EXPECT_EQ(child.wait(), 0);
    }

    crixserver::CrixServer back("Qn4dLe7x", "Vr2kWp9s");
    ASSERT_TRUE(back.start(port));
    testsupport::ChildProcess child(testsupport::testPath("CRIX_RUN_ONCE_PATH"), {}, options);
    EXPECT_TRUE(child.waitForOutput(std::regex("stored 0"))) << child.output();
    EXPECT_EQ(child.wait(), 0);
    size_t crashes = 0;
    for (const auto& request : back.requests())
        if (request.crashes) crashes += request.crashes->list.size();
    EXPECT_EQ(crashes, 3u);
}

}  // namespace
