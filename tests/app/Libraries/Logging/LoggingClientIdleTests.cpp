// A sink whose type is 0 starts no writer thread and writes nothing. Its own test binary, so that
// no other test has started the (process-wide) writer thread before.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/Libraries/Logging/LoggingClient.h"
#include "platform/console/Console.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"

namespace quendle {
namespace {

TEST(LoggingClientIdle, TypeZeroStartsNoThreadAndWritesNothing) {
    platform::testing::TestEnvironment env;
    platform::TemporaryAppContainer container;
    int consoleLines = 0;
    platform::Console::setSink([&](const std::string&) { ++consoleLines; });

    auto client = LoggingClient::create({container.container().documentsPath(), "Demo"});
    client->setType(0);
    for (int i = 0; i < 10; ++i) client->print("nothing", "-[Idle test]", i);
    env.runPending();

    EXPECT_FALSE(LoggingClient::isWorkingThreadStarted());
    EXPECT_FALSE(client->hasObservedType());
    EXPECT_TRUE(client->filePath().empty());
    EXPECT_TRUE(std::filesystem::is_empty(container.container().documentsPath() + "/Demo"));
    EXPECT_EQ(consoleLines, 0);
    platform::Console::setSink(nullptr);
}

}  // namespace
}  // namespace quendle
