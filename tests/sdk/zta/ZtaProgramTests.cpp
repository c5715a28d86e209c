// quendle against quendle-ztaserver, as a user sees the analytics: the endpoint prints the session
// event of the launch, then "onBackground_ZQ" in the same session when the script sends the
// application to the background; a second launch goes on from the event index the first one saved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;

TEST(ZtaProgramTest, TheEndpointPrintsTheLaunchSessionAndEachMoveToTheBackground) {
    const fs::path folder = fs::temp_directory_path() / ("quendle-zta-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string script = (folder / "script.txt").string();
    std::ofstream(script) << "wait 2\nbackground\nwait 1\nquit\n";

    ChildProcess server(testsupport::testPath("QUENDLE_ZTASERVER_PATH"), {"--port", "0"});
    std::smatch url;
    ASSERT_TRUE(server.waitForOutput(std::regex("zta report endpoint (http://127\\.0\\.0\\.1:\\d+/mstat/report)"), &url))
        << server.output();
    ChildProcess::Options options;
    options.inheritQuendleSettings = false;
    options.mergeStandardError = true;
    // Only loopback: the endpoint found above; the other reporting servers at a closed port.
    options.environment = {"QUENDLE_ZTA_REPORT_URL=" + url[1].str(), "QUENDLE_DISCOVERY_ADDRESS=127.255.255.255",
                           "QUENDLE_FENWIX_STRATEGY_SERVER=127.0.0.1:1", "QUENDLE_FENWIX_EVENT_SERVER=127.0.0.1:1",
                           "QUENDLE_CRIX_SERVER=127.0.0.1:1"};
    const std::vector<std::string> args = {"--data-dir", (folder / "data").string(), "--script", script, "--run-for", "30"};

    // The launch's session event first, then the background event of that session (the key is
    // the bridge's prefix and the messenger application id).
    const std::regex firstRun("et=2 session si=(\\d+) idx=1 ky=QDLZQ\\S+\\n(?:.*\\n)*?"
                              "et=1000 ei=onBackground_ZQ si=\\1 idx=2 ky=QDLZQ");
    {
        ChildProcess app(testsupport::testPath("QUENDLE_PATH"), args, options);
        EXPECT_EQ(app.wait(), 0) << app.output();
    }
    EXPECT_TRUE(server.waitForOutput(firstRun)) << server.output();

    // The index saved when the application ended, plus one hundred, goes on in the next process.
    {
        ChildProcess app(testsupport::testPath("QUENDLE_PATH"), args, options);
        EXPECT_EQ(app.wait(), 0) << app.output();
    }
    EXPECT_TRUE(server.waitForOutput(std::regex("et=2 session si=\\d+ idx=103 ky=QDLZQ\\S+\\n(?:.*\\n)*?"
                                                "et=1000 ei=onBackground_ZQ si=\\d+ idx=104 ")))
        << server.output();
    fs::remove_all(folder);
}

// A second endpoint on the port of a running one refuses to start, as its usage says, instead of
// sharing the port and taking part of the reports.
TEST(ZtaProgramTest, ASecondEndpointOnAPortInUseCannotBind) {
    ChildProcess first(testsupport::testPath("QUENDLE_ZTASERVER_PATH"), {"--port", "0"});
    std::smatch port;
    ASSERT_TRUE(first.waitForOutput(std::regex("zta report endpoint http://127\\.0\\.0\\.1:(\\d+)/"), &port))
        << first.output();
    const std::string taken = port[1].str();
    ChildProcess::Options options;
    options.mergeStandardError = true;
    ChildProcess second(testsupport::testPath("QUENDLE_ZTASERVER_PATH"), {"--port", taken}, options);
    EXPECT_EQ(second.wait(), 1) << second.output();
    EXPECT_NE(second.output().find("cannot bind 127.0.0.1:" + taken), std::string::npos) << second.output();
}

}  // namespace
