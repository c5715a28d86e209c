// quendle as the application, sharing through the SDK's web share page when that page is a hostile
// one: quendle-box pushes a game's share once the phone has linked, quendle-messenger plays the
// installed Lumo messenger, quendle-lumoserver serves the configuration (which sends shares to the
// web page) and a share page whose scripts never end. Each run stops the page within its budget,
// lets the user close the share window, and ends on its own at --run-for with status 0. The runs
// of all the hostile pages go at once, each with its own box, server, messenger and phone.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "sim/lumoserver/SharePages.h"
#include "tests/support/ChildProcess.h"
#include "tests/tools/quendle/PastTutorial.h"
#include "tests/tools/quendle/ProgramTestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;

struct WebShareProgramTest : ::testing::Test {
    fs::path folder = testsupport::programTestFolder("quendle-webshare");
    fs::path shortFolder = fs::temp_directory_path() / ("qws-" + std::to_string(getpid()));
    WebShareProgramTest() {
        fs::create_directories(folder);
        fs::create_directories(shortFolder);
    }
    ~WebShareProgramTest() override {
        fs::remove_all(folder);
        fs::remove_all(shortFolder);
    }
};

// One hostile page's run: its server, its box, its messenger and the application.
struct HostileRun {
    std::string page;
    std::unique_ptr<ChildProcess> lumo, box, messenger, app;
    int status = -1;
};

TEST_F(WebShareProgramTest, AHostileSharePageNeverHoldsTheApplication) {
    constexpr int kRunFor = 30;
    const std::string picture = QUENDLE_SOURCE_DIR "/tests/platform/ui/render/goldens/rotation.png";
    {
        std::ofstream(folder / "box.txt") << "wait-connect\nsleep 2\npush share 1 - " << picture
                                          << " {\"title\": \"Lap record\", \"url\": \"http://127.0.0.1/lap\"}\n";
        std::ofstream(folder / "phone.txt") << "wait-for screen DeviceConnectingViewController\n"
                                               "wait-for text quendle_0001\ntap-box quendle_0001\n"
                                               "wait-for screen TrackpadViewController\n"
                                               "wait-for screen VQWebViewController\nwait 3\n"
                                               "tap 关闭\nwait-for screen TrackpadViewController\n";
    }
    std::vector<HostileRun> runs;
    for (const char* page : lumoserver::kHostileSharePages) {
        HostileRun run;
        run.page = page;
        run.lumo = std::make_unique<ChildProcess>(
            QUENDLE_LUMOSERVER_PATH, std::vector<std::string>{"--port", "0", "--share-page", std::string("finish,hostile=") + page},
            testsupport::quiet());
        std::smatch address;
        ASSERT_TRUE(run.lumo->waitForOutput(std::regex("lumo server on (http://127\\.0\\.0\\.1:\\d+)"), 10, &address))
            << run.lumo->output();
        const std::string lumoURL = address[1].str();
        run.box = std::make_unique<ChildProcess>(
            QUENDLE_BOX_PATH,
            std::vector<std::string>{"--discovery-port", "0", "--remote-port", "0", "--control-port", "0",
                                     "--remote-display-port", "0", "--run-for", std::to_string(kRunFor + 30),
                                     "--commands", (folder / "box.txt").string()},
            testsupport::quiet());
        const auto ports = testsupport::waitForBoxPorts(*run.box);
        ASSERT_EQ(ports.size(), 5u);
        const std::string data = (folder / (std::string("data-") + page)).string();
        testsupport::copyPastTutorialContainer(data);
        // The simulated phone of this run: its pasteboards and installed applications (a short path:
        // the applications are reached by sockets named in it).
        const fs::path phone = shortFolder / page;
        fs::create_directories(phone / "Pasteboards");
        fs::create_directories(phone / "Applications");
        const std::vector<std::string> phoneEnvironment = {"QUENDLE_PASTEBOARDS=" + (phone / "Pasteboards").string(),
                                                           "QUENDLE_APPLICATIONS=" + (phone / "Applications").string()};
        run.messenger = std::make_unique<ChildProcess>(
            QUENDLE_MESSENGER_PATH, std::vector<std::string>{"--as", "lumo", "--run-for", std::to_string(kRunFor + 30)},
            testsupport::quiet(phoneEnvironment));
        ASSERT_TRUE(run.messenger->waitForOutput(std::regex("installed as"), 10)) << run.messenger->output();
        std::vector<std::string> environment = {
            "QUENDLE_DISCOVERY_ADDRESS=127.255.255.255", "QUENDLE_DISCOVERY_PORT=" + ports[1],
            "QUENDLE_REMOTE_CONTROL_PORT=" + ports[3], "QUENDLE_CONTROL_PORT=" + ports[4],
            "QUENDLE_PAGE_SCRIPT_BUDGET=0.5"};
        environment.insert(environment.end(), phoneEnvironment.begin(), phoneEnvironment.end());
        for (auto& setting : testsupport::lumoServiceSettings(lumoURL)) environment.push_back(std::move(setting));
        run.app = std::make_unique<ChildProcess>(
            QUENDLE_PATH,
            std::vector<std::string>{"--data-dir", data, "--script", (folder / "phone.txt").string(), "--ssid",
                                     "HomeNetwork", "--run-for", std::to_string(kRunFor)},
            testsupport::quiet(environment));
        runs.push_back(std::move(run));
    }

    // Every program's output is read while they run (a full pipe would hold its writer).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunFor + 60);
    for (bool running = true; running && std::chrono::steady_clock::now() < deadline;) {
        running = false;
        for (auto& run : runs) {
            if (run.status < 0) run.status = run.app->wait(0.05);
            running = running || run.status < 0;
            run.lumo->waitForOutput(std::regex("a^"), 0.01);
            run.box->waitForOutput(std::regex("a^"), 0.01);
            run.messenger->waitForOutput(std::regex("a^"), 0.01);
        }
    }
    for (auto& run : runs) {
        SCOPED_TRACE(run.page);
        EXPECT_EQ(run.status, 0) << run.app->output();
        // The user closed the share window and was back on the trackpad.
        EXPECT_NE(run.app->output().find("quendle: script done"), std::string::npos) << run.app->output();
        // The share reached the web share page, whose scripts were stopped at their budget: unless
        // the user closed the window first, which a busy machine may let come before the page's
        // process has had half a second of CPU time (the page runs beside the application now).
        EXPECT_TRUE(run.lumo->waitForOutput(std::regex("GET /open/connect/widget/mobile/lumoshare/index.html -> 200"), 1))
            << run.lumo->output();
        if (run.app->output().find("page script error: RangeError: execution timeout") != std::string::npos) {
            EXPECT_TRUE(std::regex_search(run.app->output(),
                                          std::regex("page script: http://127\\.0\\.0\\.1:\\d+/open/connect/widget/mobile/"
                                                     "lumoshare/index.html ran past its budget of 0.5 s of CPU time")))
                << run.app->output();
        }
    }
}

}  // namespace
