// Runs in a process of its own: the request counters are process-wide and must start at 0.
#include <gtest/gtest.h>

#include "app/Models/Connection/LinkBaseMessage.h"

namespace quendle {
namespace {

TEST(LinkSequence, BothCountersStartAtZeroAndCountApart) {
    EXPECT_EQ(BroadcastRequest().sequence(), 0u);
    EXPECT_EQ(BroadcastRequest().sequence(), 1u);
    EXPECT_EQ(HeartBeatRequest(LinkCommandConnect, std::nullopt).sequence(), 0u);
    EXPECT_EQ(HeartBeatRequest(LinkCommandHeartbeat, std::nullopt).sequence(), 1u);
    EXPECT_EQ(BroadcastRequest().sequence(), 2u);
}

}  // namespace
}  // namespace quendle
