// The simulated box's logger: tests hand the box a logger that holds their own lines, and replace
// it before those lines go away, while the box's threads keep logging.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/box/BoxContext.h"
#include "tests/support/HangBound.h"

namespace {

using namespace std::chrono_literals;

TEST(BoxContextLogger, AReplacedLoggerIsNeitherRunningNorCalledAgain) {
    sim::BoxContext context{sim::BoxProfile{}};
    std::mutex m;
    std::condition_variable changed;
    bool inside = false, release = false;
    std::atomic<int> calls{0};
    context.setLogger(
        [&](const std::string&) {
            ++calls;
            std::unique_lock lock(m);
            inside = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        },
        false);

    // A box thread's line, held inside the logger.
    std::thread boxThread([&] { context.log("heartbeat"); });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::duration<double>(testsupport::kHangSeconds),
                                     [&] { return inside; }));
    }
    auto replaced = std::async(std::launch::async, [&] { context.setLogger(nullptr, false); });
    // The replacement waits for the line on its way. (Were it not to, it would be back at once.)
    EXPECT_EQ(replaced.wait_for(100ms), std::future_status::timeout) << "replaced while the old logger ran";
    {
        std::lock_guard lock(m);
        release = true;
    }
    changed.notify_all();
    EXPECT_EQ(replaced.wait_for(std::chrono::duration<double>(testsupport::kHangSeconds)),
              std::future_status::ready);
    boxThread.join();

    context.log("after");
    EXPECT_EQ(calls.load(), 1);
}

TEST(BoxContextLogger, ALoggerMayLogAndReplaceItself) {
    sim::BoxContext context{sim::BoxProfile{}};
    std::vector<std::string> lines;
    context.setLogger(
        [&](const std::string& line) {
            lines.push_back(line);
            if (lines.size() == 1) context.log("from inside");
            if (lines.size() == 2) context.setLogger(nullptr, false);
        },
        false);
    context.log("first");
    context.log("not seen");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("first"), std::string::npos);
    EXPECT_NE(lines[1].find("from inside"), std::string::npos);
}

}  // namespace
