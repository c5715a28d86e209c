// What the console writes to standard error, write by write: a packet socket in its place keeps
// each write a packet of its own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/console/Console.h"

namespace {

// The writes one writeLine makes, each as it was written.
std::vector<std::string> writesOf(const std::string& message) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(pair[0], STDERR_FILENO);
    platform::Console::writeLine(message);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(pair[0]);
    std::vector<std::string> writes;
    std::string packet(1 << 16, '\0');
    for (ssize_t n; (n = ::recv(pair[1], packet.data(), packet.size(), MSG_DONTWAIT)) > 0;)
        writes.emplace_back(packet.data(), static_cast<size_t>(n));
    ::close(pair[1]);
    return writes;
}

// A pipe takes a write of up to PIPE_BUF bytes whole, and another writer's line can land inside a
// longer one: a text of many lines (a stall report's thread dump) goes out in pieces no longer than
// that, each ending at a line end, so other lines fall between its lines. Only a single line longer
// than that is cut, and nothing is lost either way.
TEST(Console, ALongTextGoesOutInPiecesThatAPipeTakesWhole) {
    std::string dump = "the main thread was held";
    for (int frame = 0; frame < 300; ++frame)
        dump += "\n  frame " + std::to_string(frame) + " " + std::string(40 + frame % 50, 'x');
    const struct {
        const char* what;
        std::string message;
        bool linesWhole;
    } cases[] = {
        {"a short line", "one line", true},
        {"a thread dump of 300 lines", dump, true},
        {"one line of 10,000 bytes", std::string(10000, 'y'), false},
    };
    for (const auto& c : cases) {
        const auto writes = writesOf(c.message);
        ASSERT_FALSE(writes.empty()) << c.what;
        std::string all;
        for (const auto& w : writes) {
            EXPECT_LE(w.size(), size_t{PIPE_BUF}) << c.what;
            if (c.linesWhole) {
                EXPECT_EQ(w.back(), '\n') << c.what;
            }
            all += w;
        }
        ASSERT_GE(all.size(), c.message.size() + 1) << c.what;
        EXPECT_EQ(all.substr(all.size() - c.message.size() - 1), c.message + "\n") << c.what;
        if (c.message.size() > PIPE_BUF) {
            EXPECT_GT(writes.size(), 1u) << c.what;
        }
    }
}

}  // namespace
