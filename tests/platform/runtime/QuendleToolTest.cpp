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
    double seconds = 0;         // from its start to its end
    double afterStartUp = -1;   // from its start-up line to its end; -1 without the line
};

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Starts quendle with `args`, on a data folder of its own (not the user's, nor that of a copy of the
// test running beside it); once it has printed its start-up line, sends `sig` (0: none). Waits for
// it to end.
ToolRun runQuendle(std::vector<std::string> args, int sig) {
    const std::filesystem::path data =
        std::filesystem::temp_directory_path() / ("quendle-tool-test-" + std::to_string(getpid()));
    args.insert(args.begin(), {"--data-dir", data.string()});
    const auto start = std::chrono::steady_clock::now();
    testsupport::ChildProcess quendle(testsupport::testPath("QUENDLE_PATH"), std::move(args));
    EXPECT_TRUE(quendle.started());
    // Loading and starting can take seconds under the sanitizers on a busy machine: what follows
    // the start-up line is the run itself.
    const bool up = quendle.waitForOutput(std::regex("quendle: started"));
    const auto upAt = std::chrono::steady_clock::now();
    ToolRun run;
    if (sig) {
        EXPECT_TRUE(up);
        run.status = quendle.stop(sig);
    } else {
        run.status = quendle.wait();
    }
    run.seconds = since(start);
    if (up) run.afterStartUp = since(upAt);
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
    const ToolRun run = runQuendle({"--run-for", "0.2"}, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("stopped after 0.2 s"), std::string::npos) << run.output;
    EXPECT_GE(run.seconds, 0.2);
    // Ended by its time, not by the wait's limit: the start-up is not counted, its end is.
    EXPECT_GE(run.afterStartUp, 0.0) << run.output;
    EXPECT_LT(run.afterStartUp, 10.0);

    const ToolRun bad = runQuendle({"--run-for", "soon"}, 0);
    EXPECT_EQ(bad.status, 2);
}

}  // namespace
