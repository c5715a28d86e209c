// quendle as the application, sharing through the SDK's web share page when that page is a hostile
// one: quendle-box pushes a game's share once the phone has linked, quendle-messenger plays the
// installed Lumo messenger, quendle-lumoserver serves the configuration (which sends shares to the
// web page) and one hostile share page (sim/lumoserver/SharePages.h) per test. Two runs go at once:
// in one the user taps 关闭 once the page has been at work 3 s (a page whose script never ends:
// once it has also been stopped at its budget), is back on the trackpad within 4 s, and the script
// then ends the program with status 0; in the other SIGTERM, sent while the page is at work, ends
// the program at once. Each run's --run-for only stops a hang.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "sim/lumoserver/SharePages.h"
#include "tests/support/ChildProcess.h"
#include "tests/tools/quendle/PastTutorial.h"
#include "tests/tools/quendle/ProgramTestSupport.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::ChildProcess;

// Each run's --run-for, and how long the test waits for both: a bound on a hang, never reached.
constexpr int kRunFor = 120;
// "At once": what ending takes when nothing holds the main thread, with room for a loaded machine.
constexpr double kEndsAtOnce = 10;
constexpr double kBackOnTheTrackpad = 4;

// The pages whose scripts never end: each is stopped at its budget with a line.
const std::set<std::string> kEndlessScripts = {"loop", "tags", "result", "throw", "indexof", "foreach", "rearm", "timers"};

// One program run against its own box, server and messenger.
struct ProgramRun {
    std::unique_ptr<ChildProcess> lumo, box, messenger, app;
    int status = -1;
    Clock::time_point tapped{}, back{}, windowShown{}, signalled{}, ended{};
};

struct HostileSharePageTest : ::testing::TestWithParam<const char*> {
    fs::path folder = testsupport::programTestFolder("quendle-webshare");
    fs::path shortFolder = fs::temp_directory_path() / ("qws-" + std::to_string(getpid()));
    const std::string picture = testsupport::testPath("QUENDLE_SOURCE_DIR") + "/tests/platform/ui/render/goldens/rotation.png";
    HostileSharePageTest() {
        const bool endless = kEndlessScripts.count(GetParam()) > 0;
        fs::create_directories(folder);
        fs::create_directories(shortFolder);
        std::ofstream(folder / "box.txt") << "wait-connect\nsleep 2\npush share 1 - " << picture
                                          << " {\"title\": \"Lap record\", \"url\": \"http://127.0.0.1/lap\"}\n";
        const std::string toTheWindow = "wait-for screen DeviceConnectingViewController\n"
                                        "wait-for text quendle_0001\ntap-box quendle_0001\n"
                                        "wait-for screen TrackpadViewController\n"
                                        "wait-for screen VQWebViewController\n";
        std::ofstream(folder / "close.txt")
            << toTheWindow << "wait 3\n"
            << (endless ? "wait-for log ran past its budget of 0.5 s of CPU time\n" : "")
            << "tap 关闭\nwait-for screen TrackpadViewController\nquit\n";
        std::ofstream(folder / "stay.txt") << toTheWindow;
        // A local file whose script, were it ever to run, would reach the messenger.
        std::ofstream(folder / "local.html") << "<title>local</title><script>location.href = 'mlumo://local-file-ran';</script>";
    }
    ~HostileSharePageTest() override {
        fs::remove_all(folder);
        fs::remove_all(shortFolder);
    }

    // Starts the peers and the application of one run; `script` is "close" or "stay".
    ProgramRun start(const std::string& page, const std::string& name, const std::string& script) {
        ProgramRun run;
        const std::string plan = "finish,hostile=" + page + ",file=file://" + (folder / "local.html").string();
        run.lumo = std::make_unique<ChildProcess>(
            testsupport::testPath("QUENDLE_LUMOSERVER_PATH"), std::vector<std::string>{"--port", "0", "--share-page", plan}, testsupport::quiet());
        std::smatch address;
        EXPECT_TRUE(run.lumo->waitForOutput(std::regex("lumo server on (http://127\\.0\\.0\\.1:\\d+)"), &address))
            << run.lumo->output();
        const std::string lumoURL = address[1].str();
        run.box = std::make_unique<ChildProcess>(
            testsupport::testPath("QUENDLE_BOX_PATH"),
            std::vector<std::string>{"--discovery-port", "0", "--remote-port", "0", "--control-port", "0",
                                     "--remote-display-port", "0", "--run-for", std::to_string(kRunFor + 30),
                                     "--commands", (folder / "box.txt").string()},
            testsupport::quiet());
        const auto ports = testsupport::waitForBoxPorts(*run.box);
        if (ports.size() != 5u) return run;
        const std::string data = (folder / ("data-" + name)).string();
        testsupport::copyPastTutorialContainer(data);
        // The simulated phone of this run: its pasteboards and installed applications (a short path:
        // the applications are reached by sockets named in it).
        const fs::path phone = shortFolder / name;
        fs::create_directories(phone / "Pasteboards");
        fs::create_directories(phone / "Applications");
        const std::vector<std::string> phoneEnvironment = {"QUENDLE_PASTEBOARDS=" + (phone / "Pasteboards").string(),
                                                           "QUENDLE_APPLICATIONS=" + (phone / "Applications").string()};
        run.messenger = std::make_unique<ChildProcess>(
            testsupport::testPath("QUENDLE_MESSENGER_PATH"), std::vector<std::string>{"--as", "lumo", "--run-for", std::to_string(kRunFor + 30)},
            testsupport::quiet(phoneEnvironment));
        EXPECT_TRUE(run.messenger->waitForOutput(std::regex("installed as"))) << run.messenger->output();
        std::vector<std::string> environment = {
            "QUENDLE_DISCOVERY_ADDRESS=127.255.255.255", "QUENDLE_DISCOVERY_PORT=" + ports[1],
            "QUENDLE_REMOTE_CONTROL_PORT=" + ports[3], "QUENDLE_CONTROL_PORT=" + ports[4],
            "QUENDLE_PAGE_SCRIPT_BUDGET=0.5"};
        environment.insert(environment.end(), phoneEnvironment.begin(), phoneEnvironment.end());
        for (auto& setting : testsupport::lumoServiceSettings(lumoURL)) environment.push_back(std::move(setting));
        auto options = testsupport::quiet(environment);
        options.silentStandardInput = true;  // a read of the program's standard input waits
        run.app = std::make_unique<ChildProcess>(
            testsupport::testPath("QUENDLE_PATH"),
            std::vector<std::string>{"--data-dir", data, "--script", (folder / (script + ".txt")).string(), "--ssid",
                                     "HomeNetwork", "--run-for", std::to_string(kRunFor)},
            options);
        return run;
    }
};

// Reads what each program wrote so far (a full pipe would hold its writer).
void drain(ProgramRun& run) {
    for (auto* child : {run.lumo.get(), run.box.get(), run.messenger.get()})
        if (child) child->waitForOutput(std::regex("a^"), 0.005);
}

size_t countOf(const std::string& text, const std::regex& pattern) {
    return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

double seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

TEST_P(HostileSharePageTest, TheUserClosesTheWindowAndTheProgramEndsOnTime) {
    const std::string page = GetParam();
    ProgramRun closed = start(page, "closed", "close");
    ProgramRun stopped = start(page, "stopped", "stay");
    ASSERT_TRUE(closed.app && stopped.app);

    const std::regex window("== screen \\d+: [^\\n]*VQWebViewController");
    const std::regex tap("-- line \\d+: tap 关闭");
    // The script's wait for the trackpad held once its next line, the last, starts.
    const std::regex trackpad("-- line \\d+: quit");
    size_t tapAt = std::string::npos;
    const auto deadline = Clock::now() + std::chrono::seconds(kRunFor);
    while (Clock::now() < deadline && (closed.status < 0 || stopped.status < 0)) {
        drain(closed);
        drain(stopped);
        if (closed.status < 0) {
            closed.status = closed.app->wait(0.02);
            const std::string& out = closed.app->output();
            std::smatch m;
            if (tapAt == std::string::npos && std::regex_search(out, m, tap)) {
                tapAt = static_cast<size_t>(m.position(0));
                closed.tapped = Clock::now();
            }
            if (tapAt != std::string::npos && closed.back == Clock::time_point{} &&
                std::regex_search(out.begin() + static_cast<std::ptrdiff_t>(tapAt), out.end(), trackpad))
                closed.back = Clock::now();
        }
        if (stopped.status < 0) {
            if (stopped.windowShown == Clock::time_point{}) {
                if (stopped.app->waitForOutput(window, 0.02)) stopped.windowShown = Clock::now();
            } else if (stopped.signalled == Clock::time_point{}) {
                // The page has had a second at work: the signal comes while it runs.
                stopped.app->waitForOutput(std::regex("a^"), 0.02);
                if (seconds(stopped.windowShown, Clock::now()) >= 1) {
                    stopped.signalled = Clock::now();
                    stopped.status = stopped.app->stop(SIGTERM, kEndsAtOnce);
                    stopped.ended = Clock::now();
                }
            } else {
                stopped.status = stopped.app->wait(0.02);
            }
        }
    }
    drain(closed);
    drain(stopped);
    const std::string& out = closed.app->output();
    // The outputs as a failure shows them (made only when a check fails).
    const auto shown = [&] { return testsupport::withoutThreadDumps(out); };
    const auto stoppedShown = [&] { return testsupport::withoutThreadDumps(stopped.app->output()); };

    // The user left the window in time and the script ended the program.
    EXPECT_EQ(closed.status, 0) << shown();
    EXPECT_NE(out.find("quendle: stopped by the script"), std::string::npos) << shown();
    ASSERT_NE(closed.tapped, Clock::time_point{}) << shown();
    ASSERT_NE(closed.back, Clock::time_point{}) << shown();
    EXPECT_LE(seconds(closed.tapped, closed.back), kBackOnTheTrackpad) << shown();
    EXPECT_EQ(out.find("reached nothing"), std::string::npos) << shown();
    // What the page made the program write stays small.
    EXPECT_LT(out.size(), 4u << 20);
    // The share reached the hostile page.
    EXPECT_TRUE(closed.lumo->waitForOutput(std::regex("GET /open/connect/widget/mobile/lumoshare/index.html -> 200")))
        << closed.lumo->output();

    // SIGTERM while the page worked ended the program at once.
    ASSERT_NE(stopped.signalled, Clock::time_point{})
        << stoppedShown() << "\nthe box:\n" << stopped.box->output() << "\nthe Lumo server:\n" << stopped.lumo->output();
    EXPECT_EQ(stopped.status, 0) << stoppedShown();
    EXPECT_NE(stopped.app->output().find("stopped by SIGTERM"), std::string::npos) << stoppedShown();
    EXPECT_LE(seconds(stopped.signalled, stopped.ended), kEndsAtOnce);
    std::printf("%s: back on the trackpad %.2f s after the tap; SIGTERM ended the program in %.2f s\n", page.c_str(),
                seconds(closed.tapped, closed.back), seconds(stopped.signalled, stopped.ended));

    // By class.
    if (kEndlessScripts.count(page)) {
        EXPECT_TRUE(std::regex_search(out, std::regex("page script: http://127\\.0\\.0\\.1:\\d+/open/connect/widget/mobile/"
                                                      "lumoshare/index.html ran past its budget of 0.5 s of CPU time")))
            << shown();
    }
    const std::string& messenger = closed.messenger->output();
    // Links into the messenger: the first, then one per user action or one each 2 s.
    const size_t links = countOf(messenger, std::regex("open mlumo://hostile/"));
    if (page == "applinks") {
        EXPECT_GE(links, 1u) << messenger;
        EXPECT_LE(links, 8u) << messenger;
    } else {
        EXPECT_EQ(links, 0u) << messenger;
    }
    // Refused page commands cost a line now and then.
    if (page == "commands") {
        EXPECT_LE(countOf(out, std::regex("VQWebViewKit: page command refused")), 12u) << shown();
    }
    // No local file's script ran.
    EXPECT_EQ(messenger.find("local-file-ran"), std::string::npos) << messenger;
}

INSTANTIATE_TEST_SUITE_P(Classes, HostileSharePageTest, ::testing::ValuesIn(lumoserver::kHostileSharePages),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
