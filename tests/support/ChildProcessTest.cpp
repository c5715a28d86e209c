// The test programs' process helper: what a program wrote right before it ended is in its output
// once a wait has returned its status, however short the wait was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/HangBound.h"

namespace {

// Waits that give up at once, until the program has ended (bounded only against a hang): no wait
// reads for longer than it takes to take in what the pipe holds.
int statusByShortWaits(testsupport::ChildProcess& program) {
    int status = -1;
    testsupport::pollUntil([&] { return (status = program.wait(0)) >= 0; });
    return status;
}

TEST(ChildProcessTest, TheLastLinesAreReadWhenAShortWaitSeesTheEnd) {
    struct Case {
        const char* name;
        const char* script;
        int status = 3;
    };
    const Case cases[] = {
        {"a line, then the exit", "echo first; echo last; exit 3"},
        // More than one read's worth.
        {"a long last write", "head -c 20000 /dev/zero | tr '\\0' x; echo; echo last; exit 3"},
        // More than the pipe holds: the program ends only once waits that give up at once read it.
        {"more than the pipe holds", "head -c 300000 /dev/zero | tr '\\0' x; echo; echo last; exit 3"},
        // Ended by a signal right after its line.
        {"a signal after the line", "echo last; kill -9 $$", 128 + 9},
        // A process left behind holds the pipe open: the wait neither hangs nor loses the line.
        {"a process left behind", "(sleep 3 2>/dev/null &) ; echo last; exit 3"},
    };
    for (const auto& c : cases) {
        testsupport::ChildProcess program("/bin/sh", {"-c", c.script});
        EXPECT_EQ(statusByShortWaits(program), c.status) << c.name;
        EXPECT_NE(program.output().find("last\n"), std::string::npos) << c.name << ": " << program.output();
    }
}

// A process the program left behind holds the pipe open: the wait ends with the program.
TEST(ChildProcessTest, AWaitEndsWithTheProgramNotWithItsPipe) {
    testsupport::ChildProcess program("/bin/sh", {"-c", "(sleep 5 2>/dev/null &) ; echo last; exit 3"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(program.wait(30), 3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_NE(program.output().find("last\n"), std::string::npos) << program.output();
}

}  // namespace
