// The test programs' process helper: what a program wrote right before it ended is in its output
// once a wait has returned its status, however short the wait was; a wait for a line that gives up
// at once still reads, so a program that writes more than the pipe holds is never held by it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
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

// A test that looks for a line with waits that give up at once (or whose search of a long output
// takes the whole wait) reads on: the program, which writes more than the pipe holds before the
// line, gets to write the line, and the line is found while the program still runs.
TEST(ChildProcessTest, WaitsForALineThatGiveUpAtOnceStillRead) {
    using testsupport::ChildProcess;
    const std::regex last("\\nlast\\n");
    struct Case {
        const char* name;
        std::function<bool(ChildProcess&)> shortWait;
        // The program stays after its line: only reading lets it get there.
        ChildProcess program{"/bin/sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' x; echo; echo last; exec sleep 30"}};
        bool found = false;
    };
    Case cases[] = {
        {"a wait for a line", [&](ChildProcess& p) { return p.waitForOutput(last, 0.0); }},
        {"a wait for a line after a point", [&](ChildProcess& p) { return p.waitForOutputAfter(100, last, 0.0); }},
    };
    // All at once, so that a wait that never reads costs the hang bound once.
    testsupport::pollUntil([&] {
        bool all = true;
        for (auto& c : cases) all = (c.found = c.found || c.shortWait(c.program)) && all;
        return all;
    });
    for (const auto& c : cases) EXPECT_TRUE(c.found) << c.name << ": read " << c.program.output().size() << " bytes";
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
