// How the logs end: the shared sink outlives the exit handlers, flushAllLogs writes out both logs
// without any other wait, and the background clean-up is an application background task ended by
// its completion or by the expiry of the background time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/Libraries/Logging/Log.h"
#include "app/Libraries/Logging/LogFlush.h"
#include "app/Libraries/Logging/LogManager.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "platform/console/Console.h"
#include "platform/runtime/DispatchSemaphore.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "platform/ui/Application.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {
namespace {

std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class LogLifetimeTest : public ::testing::Test {
protected:
    LogLifetimeTest() {
        platform::Console::setSink([this](const std::string& line) {
            std::lock_guard lock(consoleMutex);
            console.push_back(line);
        });
        platform::ui::Application::resetShared();
    }
    ~LogLifetimeTest() override {
        platform::ui::Application::resetShared();
        platform::Console::setSink(nullptr);
    }
    bool consoleHas(const std::string& part) {
        std::lock_guard lock(consoleMutex);
        for (const auto& line : console)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

    platform::testing::TestEnvironment env;
    platform::TemporaryAppContainer container;
    std::mutex consoleMutex;
    std::vector<std::string> console;
};

TEST_F(LogLifetimeTest, FlushAllLogsWritesBothLogsOut) {
    EXPECT_TRUE(flushAllLogs());  // nothing made yet: nothing to do, nothing made
    EXPECT_EQ(LoggingClient::sharedClientIfMade(), nullptr);

    LogManager::Options options;
    options.logsDirectory = container.container().cachesPath() + "/Logs";
    options.fileBaseName = "Demo";
    options.console = false;
    LogManager manager(options);
    auto client = LoggingClient::sharedClient();
    EXPECT_EQ(LoggingClient::sharedClientIfMade(), client);
    for (int i = 0; i < 200; ++i) {
        client->print("sink line " + std::to_string(i), "-[Exit test]", i);
        QLogInfo("framework line %d", i);
    }
    ASSERT_TRUE(flushAllLogs());

    const auto sink = lines(client->filePath());
    ASSERT_EQ(sink.size(), 200u);
    EXPECT_NE(sink.back().find("-[Exit test] [LINE 199] sink line 199"), std::string::npos);
    const auto framework = lines(manager.fileLoggerInstance()->currentLogFilePath());
    ASSERT_EQ(framework.size(), 200u);
    EXPECT_NE(framework.back().find("framework line 199"), std::string::npos);
}

// Lines live in per-thread blocks until the writer has written them: a thread may end first, and a
// line larger than a block takes the heap.
TEST_F(LogLifetimeTest, LinesOfEndedThreadsAndOversizedLinesAreWrittenWhole) {
    auto client = LoggingClient::create({container.container().documentsPath(), "Demo"});
    client->setType(LoggingClient::kFile);
    const std::string huge(100 * 1024, 'h');
    std::thread([&] {
        for (int i = 0; i < 2000; ++i) client->print("short " + std::to_string(i), "-[Ended thread]", 1);
        client->print(huge, "-[Ended thread]", 2);
    }).join();
    ASSERT_TRUE(client->flush());
    const auto written = lines(client->filePath());
    ASSERT_EQ(written.size(), 2001u);
    EXPECT_NE(written[1999].find("[LINE 1] short 1999"), std::string::npos);
    EXPECT_NE(written[2000].find("[LINE 2] " + huge), std::string::npos);
}

TEST_F(LogLifetimeTest, BackgroundCleanUpIsATaskEndedByItsCompletion) {
    auto client = LoggingClient::create({container.container().documentsPath(), "Demo"});
    auto app = platform::ui::Application::shared();
    app->enterBackground();
    EXPECT_GE(app->openBackgroundTaskCount(), 1u);  // also the shared sink's, when a test made it
    ASSERT_TRUE(env.runUntil([&] { return app->openBackgroundTaskCount() == 0; }));
    env.advance(200);  // past the background time: nothing left to expire
    EXPECT_FALSE(consoleHas("was not ended"));
}

TEST_F(LogLifetimeTest, BackgroundCleanUpTaskEndsAtExpiryWhenTheCleanUpIsSlow) {
    auto client = LoggingClient::create({container.container().documentsPath(), "Demo"});
    std::ofstream(container.container().documentsPath() + "/Demo/old.log") << "x";
    auto release = platform::DispatchSemaphore::create(0);
    std::atomic<bool> walked{false};
    client->setCreationDateSource([&](const std::string&) -> std::optional<platform::Date> {
        release->wait();  // a slow disk: the walk stays here until the test lets it go
        walked = true;
        return std::nullopt;
    });
    auto app = platform::ui::Application::shared();
    app->enterBackground();
    // Only this sink's task stays open (the shared sink's, when a test made it, ends by itself).
    ASSERT_TRUE(env.runUntil([&] { return app->openBackgroundTaskCount() == 1; }));
    env.advance(platform::ui::kBackgroundTaskAllowance + 1);
    EXPECT_EQ(app->openBackgroundTaskCount(), 0u);
    EXPECT_FALSE(consoleHas("was not ended"));

    // The completion that comes later ends nothing twice.
    release->signal();
    ASSERT_TRUE(env.runUntil([&] { return walked.load(); }));
    std::atomic<bool> done{false};
    client->cleanDiskWithCompletion([&] { done = true; });
    release->signal();
    ASSERT_TRUE(env.runUntil([&] { return done.load(); }));
    env.runPending();
    EXPECT_EQ(app->openBackgroundTaskCount(), 0u);
}

// Timers and worker threads may log while the process runs its exit handlers: the shared sink must
// still be there for them, and flushAllLogs in the way out leaves the last line on disk.
TEST(LogLifetimeDeathTest, SharedSinkOutlivesExitAndTheLastLineIsWritten) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from the start: the parent's marker path reaches it unchanged.
    platform::TemporaryAppContainer container;
    ::setenv("QUENDLE_LOG_EXIT_MARKER", (container.root() + "/exit-path").c_str(), 0);
    const std::string marker = std::getenv("QUENDLE_LOG_EXIT_MARKER");
    EXPECT_EXIT(
        {
            auto client = LoggingClient::sharedClient();
            client->setType(LoggingClient::kFile);
            std::thread([] {
                for (int i = 0;; ++i) {
                    LoggingClient::sharedClient()->print("tick", "-[Timer fire]", i);
                    std::this_thread::yield();
                }
            }).detach();
            client->print("last words", "-[Exit test]", 1);
            flushAllLogs();
            std::ofstream(marker) << client->filePath() << "\n" << container.root() << "\n";
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv("QUENDLE_LOG_EXIT_MARKER");
    std::ifstream in(marker);
    std::string path, childRoot;
    std::getline(in, path);
    std::getline(in, childRoot);
    ASSERT_FALSE(path.empty());
    bool found = false;
    for (const auto& line : lines(path)) found = found || line.find("-[Exit test] [LINE 1] last words") != std::string::npos;
    EXPECT_TRUE(found);
    std::error_code ignored;
    std::filesystem::remove_all(childRoot, ignored);  // the child's container, left by its exit
}

}  // namespace
}  // namespace quendle
