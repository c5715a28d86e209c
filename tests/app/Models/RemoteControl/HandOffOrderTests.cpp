// Under load the hand-offs keep each thread's order: eight threads post to the main queue, send
// remote-control packets and log lines at once, and each thread's runs, packets and lines arrive
// in the order it made them.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Models/RemoteControl/RemoteControlManager.h"
#include "app/Models/RemoteControl/RemoteControlMessages.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "tests/app/Models/RemoteControl/RemoteTestSupport.h"

namespace quendle {
namespace {

TEST(HandOffOrder, EightThreadsKeepTheirOrderOfMainQueueRunsPacketsAndLogLines) {
    platform::testing::TestEnvironment env;
    platform::TemporaryAppContainer container;
    testing::SinkBoxes boxes;
    sim::SimulatedBox& box = boxes.add("127.0.0.1");
    testing::makeCurrentBox("127.0.0.1");
    auto channel = RemoteControlManager::create();
    auto log = LoggingClient::create({container.container().documentsPath(), "Order"});
    log->setType(LoggingClient::kFile);

    // Few enough packets that the sink's receive buffer never overflows on a slow machine.
    constexpr int kThreads = 8, kEach = 16;
    std::vector<std::vector<int>> runs(kThreads);  // touched on the main thread only
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                platform::DispatchQueue::main()->async([&runs, t, i] { runs[t].push_back(i); });
                channel->sendMessage(RemoteKeycodeMessage::keyCodeMessageWithKeyAction(0, t * 1000 + i));
                log->print("item " + std::to_string(i), "-[Order test]", t);
            }
        });
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(env.runUntil([&] {
        size_t ran = 0;
        for (const auto& r : runs) ran += r.size();
        return ran == kThreads * kEach && testing::packets(box).size() == kThreads * kEach;
    })) << "packets: " << testing::packets(box).size();
    ASSERT_TRUE(log->flush());

    std::vector<int> expected(kEach);
    for (int i = 0; i < kEach; ++i) expected[i] = i;
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(runs[t], expected) << "main-queue runs of thread " << t;

    std::vector<int> nextPacket(kThreads, 0);
    for (const auto& datagram : testing::packets(box)) {
        ASSERT_TRUE(datagram.remote && datagram.remote->wellFormed);
        const int code = static_cast<int>(datagram.remote->keyCode);
        EXPECT_EQ(code % 1000, nextPacket[code / 1000]++) << "packets of thread " << code / 1000;
    }

    std::ifstream in(log->filePath());
    const std::regex shape(R"(.* -\[Order test\] \[LINE (\d)\] item (\d+))");
    std::vector<int> nextLine(kThreads, 0);
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        const int t = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), nextLine[t]++) << "lines of thread " << t;
    }
    EXPECT_EQ(lines, kThreads * kEach);
}

}  // namespace
}  // namespace quendle
