// The application executable: it starts, announces itself, and ends cleanly on SIGTERM, SIGINT or
// after --run-for.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestPaths.h"

namespace {

struct ToolRun {
    int status = -1;  // exit code, 128 + signal, or -1 when it did not end
    std::string output;
};

// Starts quendle with `args`, on a data folder of its own (not the user's, nor that of a copy of the
// test running beside it); once it has printed its start-up line, sends `sig` (0: none). Waits for
// it to end.
ToolRun runQuendle(std::vector<std::string> args, int sig) {
    const std::filesystem::path data =
        std::filesystem::temp_directory_path() / ("quendle-tool-test-" + std::to_string(getpid()));
    args.insert(args.begin(), {"--data-dir", data.string()});
    testsupport::ChildProcess quendle(testsupport::testPath("QUENDLE_PATH"), std::move(args));
    EXPECT_TRUE(quendle.started());
    ToolRun run;
    if (sig) {
        EXPECT_TRUE(quendle.waitForOutput(std::regex("started")));
        run.status = quendle.stop(sig, 10);
    } else {
        run.status = quendle.wait();
    }
    run.output = quendle.output();
    std::filesystem::remove_all(data);
    return run;
}

TEST(QuendleTool, EndsCleanlyOnTerminationSignals) {
    for (int sig : {SIGTERM, SIGINT}) {
        const ToolRun run = runQuendle({}, sig);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("quendle: started"), std::string::npos);
        EXPECT_NE(run.output.find(sig == SIGINT ? "stopped by SIGINT" : "stopped by SIGTERM"),
                  std::string::npos)
            << run.output;
    }
}

TEST(QuendleTool, RunForEndsAfterTheGivenTimeAndBadArgumentsAreRefused) {
    const auto t0 = std::chrono::steady_clock::now();
    const ToolRun run = runQuendle({"--run-for", "0.2"}, 0);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("stopped after 0.2 s"), std::string::npos) << run.output;
    EXPECT_GE(took, 0.2);
    // The timed end shows in its line; start-up alone can take seconds under the sanitizers on a
    // busy machine, so the bound only says the program did not run to the wait's limit.
    EXPECT_LT(took, 10.0);

    const ToolRun bad = runQuendle({"--run-for", "soon"}, 0);
    EXPECT_EQ(bad.status, 2);
}

}  // namespace
