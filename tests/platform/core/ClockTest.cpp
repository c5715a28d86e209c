// The virtual clock: reads, deadlines in order at their own due time, and hand-over to and from
// the real clock.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "tests/support/HangBound.h"

using platform::Clock;
using platform::Date;

namespace {

struct ClockTest : ::testing::Test {
    platform::testing::TestEnvironment env;
};

TEST_F(ClockTest, AllTimeScalesMoveTogetherUnderTheVirtualClock) {
    ASSERT_TRUE(Clock::isVirtual());
    const double up = Clock::uptime();
    const Date wall = Clock::now();
    EXPECT_DOUBLE_EQ(up, 1000.0);
    EXPECT_DOUBLE_EQ(wall.secondsSince1970, 1445324645.0);
    EXPECT_EQ(Clock::wallMillis(), 1445324645000);
    EXPECT_DOUBLE_EQ(Clock::absoluteTime(), 1445324645.0 - 978307200.0);

    env.advance(2.5);
    EXPECT_DOUBLE_EQ(Clock::uptime(), up + 2.5);
    EXPECT_DOUBLE_EQ(Clock::mediaTime(), up + 2.5);
    EXPECT_EQ(Clock::wallMillis(), 1445324647500);
    EXPECT_EQ(Clock::wallMicros(), 1445324647500000);
    EXPECT_DOUBLE_EQ(env.elapsed(), 2.5);
    EXPECT_DOUBLE_EQ(Clock::uptimeForDate(Clock::dateAfter(3)), Clock::uptime() + 3);
}

TEST_F(ClockTest, DeadlinesFireInOrderEachAtItsOwnTime) {
    std::mutex m;
    std::vector<std::pair<int, double>> fired;
    const double t0 = Clock::uptime();
    auto record = [&](int id) {
        return [&, id] {
            std::lock_guard lk(m);
            fired.emplace_back(id, Clock::uptime() - t0);
        };
    };
    // Registered out of order; two share a due time and keep registration order.
    Clock::schedule(t0 + 3, record(3));
    Clock::schedule(t0 + 1, record(1));
    Clock::schedule(t0 + 2, record(21));
    Clock::schedule(t0 + 2, record(22));
    const auto cancelled = Clock::schedule(t0 + 1.5, record(99));
    EXPECT_TRUE(Clock::cancel(cancelled));
    EXPECT_FALSE(Clock::cancel(cancelled));

    env.advance(1.999);
    {
        std::lock_guard lk(m);
        ASSERT_EQ(fired.size(), 1u);
    }
    env.advance(10);
    std::lock_guard lk(m);
    const std::vector<std::pair<int, double>> expected{{1, 1.0}, {21, 2.0}, {22, 2.0}, {3, 3.0}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(Clock::uptime(), t0 + 11.999);
}

TEST_F(ClockTest, ADeadlineInThePastFiresWithoutAdvancing) {
    std::atomic<bool> fired{false};
    Clock::schedule(Clock::uptime() - 5, [&] { fired = true; });
    env.runPending();
    EXPECT_TRUE(fired);
}

TEST(ClockHandOver, PendingDeadlinesKeepTheirRemainingDelayAcrossClocks) {
    std::atomic<int> fired{0};
    Clock::DeadlineId id;
    {
        platform::testing::TestEnvironment env;
        id = Clock::schedule(Clock::uptime() + 1000.0, [&] { ++fired; });
        env.advance(400);
    }
    // Back on the real clock: 600 s remain, so it has not fired and can still be cancelled.
    EXPECT_FALSE(Clock::isVirtual());
    EXPECT_EQ(fired.load(), 0);
    EXPECT_TRUE(Clock::cancel(id));
}

TEST(ClockReal, RealClockIsMonotonicAndNearTheSystemTime) {
    ASSERT_FALSE(Clock::isVirtual());
    const double a = Clock::uptime();
    const double b = Clock::uptime();
    EXPECT_LE(a, b);
    EXPECT_GT(Clock::now().secondsSince1970, 1.6e9);
    // A real deadline fires on the scheduler thread.
    std::atomic<bool> fired{false};
    Clock::schedule(Clock::uptime() + 0.01, [&] { fired = true; });
    // Looked for until a hang: a loaded machine may keep the scheduler thread from running a while.
    EXPECT_TRUE(testsupport::pollUntil([&] { return fired.load(); }));
}

}  // namespace
