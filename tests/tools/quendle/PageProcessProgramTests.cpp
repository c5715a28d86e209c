// quendle showing a share page whose script never ends, with a budget far longer than the run: the
// page keeps its page process busy while the application stays its own. SIGTERM ends the
// application at once, and the page process does not outlive it.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/HangBound.h"
#include "tests/tools/quendle/PastTutorial.h"
#include "tests/tools/quendle/ProgramTestSupport.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;

// A page process of `parent`: its pid and the CPU seconds it has used; 0 when there is none.
std::pair<pid_t, double> pageProcessOf(pid_t parent) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        if (stat.substr(open + 1, close - open - 1) != "quendle-page") continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        long long ppid = 0, skip = 0, utime = 0, stime = 0;
        rest >> state >> ppid;
        for (int i = 0; i < 9; ++i) rest >> skip;
        rest >> utime >> stime;
        if (ppid == parent && state != "Z") return {std::stoi(name), double(utime + stime) / double(sysconf(_SC_CLK_TCK))};
    }
    return {0, 0};
}

TEST(PageProcessProgramTest, SigtermWhileAPageRunsEndsTheApplicationAndItsPageProcessAtOnce) {
    // The page process, orphaned, comes to this process: whether it still lives is ours to see.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const fs::path folder = testsupport::programTestFolder("quendle-page-process");
    const fs::path phone = fs::temp_directory_path() / ("qpp-" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::create_directories(phone / "Pasteboards");
    fs::create_directories(phone / "Applications");
    const std::string picture = testsupport::testPath("QUENDLE_SOURCE_DIR") + "/tests/platform/ui/render/goldens/rotation.png";
    std::ofstream(folder / "box.txt") << "wait-connect\nsleep 2\npush share 1 - " << picture
                                      << " {\"title\": \"Lap record\", \"url\": \"http://127.0.0.1/lap\"}\n";
    std::ofstream(folder / "phone.txt") << "wait-for screen DeviceConnectingViewController\n"
                                           "wait-for text quendle_0001\ntap-box quendle_0001\n"
                                           "wait-for screen TrackpadViewController\n"
                                           "wait-for screen VQWebViewController\nwait 120\n";
    ChildProcess lumo(testsupport::testPath("QUENDLE_LUMOSERVER_PATH"), {"--port", "0", "--share-page", "finish,hostile=loop"},
                      testsupport::quiet());
    std::smatch address;
    ASSERT_TRUE(lumo.waitForOutput(std::regex("lumo server on (http://127\\.0\\.0\\.1:\\d+)"), 10, &address))
        << lumo.output();
    const std::string lumoURL = address[1].str();
    ChildProcess box(testsupport::testPath("QUENDLE_BOX_PATH"),
                     {"--discovery-port", "0", "--remote-port", "0", "--control-port", "0", "--remote-display-port", "0",
                      "--run-for", "200", "--commands", (folder / "box.txt").string()},
                     testsupport::quiet());
    const auto ports = testsupport::waitForBoxPorts(box);
    ASSERT_EQ(ports.size(), 5u);
    const std::vector<std::string> phoneEnvironment = {"QUENDLE_PASTEBOARDS=" + (phone / "Pasteboards").string(),
                                                       "QUENDLE_APPLICATIONS=" + (phone / "Applications").string()};
    ChildProcess messenger(testsupport::testPath("QUENDLE_MESSENGER_PATH"), {"--as", "lumo", "--run-for", "200"},
                           testsupport::quiet(phoneEnvironment));
    ASSERT_TRUE(messenger.waitForOutput(std::regex("installed as"))) << messenger.output();
    const std::string data = (folder / "data").string();
    testsupport::copyPastTutorialContainer(data);
    std::vector<std::string> environment = {
        "QUENDLE_DISCOVERY_ADDRESS=127.255.255.255", "QUENDLE_DISCOVERY_PORT=" + ports[1],
        "QUENDLE_REMOTE_CONTROL_PORT=" + ports[3], "QUENDLE_CONTROL_PORT=" + ports[4],
        // The page's script loops for far longer than the test runs.
        "QUENDLE_PAGE_SCRIPT_BUDGET=300"};
    environment.insert(environment.end(), phoneEnvironment.begin(), phoneEnvironment.end());
    for (auto& setting : testsupport::lumoServiceSettings(lumoURL)) environment.push_back(std::move(setting));
    auto app = std::make_unique<ChildProcess>(testsupport::testPath("QUENDLE_PATH"),
                                              std::vector<std::string>{"--data-dir", data, "--script",
                                                                       (folder / "phone.txt").string(), "--ssid",
                                                                       "HomeNetwork", "--run-for", "150"},
                                              testsupport::quiet(environment));
    const pid_t appPid = app->pid();

    // Wait until the share page's process is busy with its script.
    std::pair<pid_t, double> page{0, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        page = pageProcessOf(appPid);
        if (page.first != 0 && page.second >= 1.0) break;
        app->waitForOutput(std::regex("a^"), 0.05);
        lumo.waitForOutput(std::regex("a^"), 0.01);
        box.waitForOutput(std::regex("a^"), 0.01);
        messenger.waitForOutput(std::regex("a^"), 0.01);
    }
    ASSERT_NE(page.first, 0) << app->output();
    ASSERT_GE(page.second, 1.0) << app->output();

    const auto stopped = std::chrono::steady_clock::now();
    const int status = app->stop(SIGTERM, 30);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    EXPECT_EQ(status, 0) << app->output();
    EXPECT_LT(took, 3.0) << app->output();
    // The page process is gone with the application (reaped here, its subreaper): its end, on a
    // signal the kernel sends when the application ends, is waited for up to the hang bound.
    EXPECT_TRUE(testsupport::pollUntil(
        [&] {
            return ::waitpid(page.first, nullptr, WNOHANG) == page.first ||
                   (::kill(page.first, 0) != 0 && errno == ESRCH);
        },
        std::chrono::milliseconds(10)));
    fs::remove_all(folder);
    fs::remove_all(phone);
}

}  // namespace
