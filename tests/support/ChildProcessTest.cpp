// The test programs' process helper: what a program wrote right before it ended is in its output
// once a wait has returned its status, however short the wait was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "tests/support/ChildProcess.h"

namespace {

// Waits that give up at once, until the program has ended: no read happens before the exit.
int statusByShortWaits(testsupport::ChildProcess& program) {
    int status = -1;
    for (int i = 0; i < 5000 && status < 0; ++i) {
        status = program.wait(0);
        if (status < 0) ::usleep(1000);
    }
    return status;
}

TEST(ChildProcessTest, TheLastLinesAreReadWhenAShortWaitSeesTheEnd) {
    struct Case {
        const char* name;
        const char* script;
    };
    const Case cases[] = {
        {"a line, then the exit", "echo first; echo last; exit 3"},
        // More than one read's worth.
        {"a long last write", "head -c 20000 /dev/zero | tr '\\0' x; echo; echo last; exit 3"},
        // A process left behind holds the pipe open: the wait neither hangs nor loses the line.
        {"a process left behind", "(sleep 3 2>/dev/null &) ; echo last; exit 3"},
    };
    for (const auto& c : cases) {
        testsupport::ChildProcess program("/bin/sh", {"-c", c.script});
        EXPECT_EQ(statusByShortWaits(program), 3) << c.name;
        EXPECT_NE(program.output().find("last\n"), std::string::npos) << c.name << ": " << program.output();
    }
}

}  // namespace
