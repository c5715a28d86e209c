// The two programs together: quendle-box serves a box on loopback, and quendle, pointed at it by
// its settings (environment), lists it, links to it when its row is tapped (heartbeat state 3),
// introduces itself on the control port, and says goodbye when it is stopped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/HangBound.h"
#include "tests/tools/quendle/PastTutorial.h"
#include "tests/tools/quendle/ProgramTestSupport.h"
#include "tests/support/TestPaths.h"

namespace {

// A program with only the settings given here, its standard error read with its output.
testsupport::ChildProcess program(const std::string& path, std::vector<std::string> args,
                                  std::vector<std::string> environment) {
    testsupport::ChildProcess::Options options;
    options.environment = std::move(environment);
    options.inheritQuendleSettings = false;
    options.mergeStandardError = true;
    return testsupport::ChildProcess(path, std::move(args), std::move(options));
}

// The box's control port: a listener on 127.0.0.1 that keeps what its first peer sends.
class ControlPort {
public:
    ControlPort() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 4);
    }
    ~ControlPort() {
        if (peer_ >= 0) close(peer_);
        close(listener_);
    }
    int port() const {
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
        return ntohs(bound.sin_port);
    }
    // Accepts and reads until `text` has arrived or `seconds` pass.
    bool waitFor(const std::string& text, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (received_.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{peer_ >= 0 ? peer_ : listener_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            if (peer_ < 0) {
                peer_ = accept(listener_, nullptr, nullptr);
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(peer_, buffer, sizeof buffer);
            if (n <= 0) return false;
            received_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

private:
    int listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int peer_ = -1;
    std::string received_;
};

TEST(QuendleLinkProgram, FindsTheSimulatedBoxLinksAndSaysGoodbye) {
    // The control channel is served by the stand-in below, which shows what the phone writes on it.
    auto box = program(testsupport::testPath("QUENDLE_BOX_PATH"),
                {"--discovery-port", "0", "--remote-port", "0", "--remote-display-port", "0", "--no-control", "--serial", "QD-E2E",
                 "--run-for", testsupport::runForArgument(40)},
                {});
    ASSERT_TRUE(box.started());
    std::smatch ports;
    ASSERT_TRUE(
        box.waitForOutput(std::regex("discovery (\\d+) heartbeat (\\d+) remote control (\\d+)"), testsupport::kHangSeconds, &ports))
        << box.output();

    ControlPort control;
    const std::string container =
        std::filesystem::temp_directory_path() / ("quendle-e2e-" + std::to_string(getpid()));
    testsupport::copyPastTutorialContainer(container);  // the connection screen comes at once
    auto app = program(testsupport::testPath("QUENDLE_PATH"),
                       {"--run-for", testsupport::runForArgument(30), "--script",
                        testsupport::writeTapBoxScript(container + "-script")},
                {"QUENDLE_CONTAINER=" + container, "QUENDLE_DISCOVERY_ADDRESS=127.255.255.255",
                 "QUENDLE_DISCOVERY_PORT=" + ports[1].str(), "QUENDLE_REMOTE_CONTROL_PORT=" + ports[3].str(),
                 "QUENDLE_CONTROL_PORT=" + std::to_string(control.port()), "QUENDLE_WIFI_SSID=HomeNetwork"});
    ASSERT_TRUE(app.started());
    EXPECT_TRUE(app.waitForOutput(
        std::regex("found box <Quendle: serialNumber = QD-E2E; host = 127\\.0\\.0\\.1"), testsupport::kHangSeconds))
        << app.output();
    ASSERT_TRUE(app.waitForOutput(std::regex("linked to 127\\.0\\.0\\.1 \\(heartbeat state 3\\)"), testsupport::kHangSeconds))
        << app.output();
    EXPECT_TRUE(control.waitFor("com.kavrin.connmgr", testsupport::kHangSeconds));
    // At state 3 the hub also made the remote-control channel (the phone is on Wi-Fi).
    EXPECT_TRUE(app.waitForOutput(std::regex("Remote control manager has been reborn\\."), testsupport::kHangSeconds))
        << app.output();
    EXPECT_TRUE(box.waitForOutput(std::regex("keep-alive seq \\d+ from 127\\.0\\.0\\.1"), testsupport::kHangSeconds))
        << box.output();

    EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
    EXPECT_TRUE(box.waitForOutput(std::regex("disconnect seq \\d+ from 127\\.0\\.0\\.1"), testsupport::kHangSeconds))
        << box.output();
    EXPECT_EQ(app.output().find("12345678"), std::string::npos);  // the box's default access-point password
    EXPECT_EQ(box.stop(SIGTERM), 0);
    std::filesystem::remove_all(container);
    std::filesystem::remove_all(container + "-script");
}

TEST(QuendleLinkProgram, DoesNotSearchBeyondLoopbackUnlessAllowed) {
    const std::string container =
        std::filesystem::temp_directory_path() / ("quendle-e2e-n-" + std::to_string(getpid()));
    testsupport::copyPastTutorialContainer(container);
    auto app = program(testsupport::testPath("QUENDLE_PATH"), {"--run-for", "2"},
                {"QUENDLE_CONTAINER=" + container, "QUENDLE_DISCOVERY_ADDRESS=255.255.255.255"});
    ASSERT_TRUE(app.started());
    EXPECT_TRUE(app.waitForOutput(
        std::regex("not searching: the discovery address 255\\.255\\.255\\.255 is outside loopback"), testsupport::kHangSeconds))
        << app.output();
    EXPECT_TRUE(app.waitForOutput(std::regex("stopped after"), testsupport::kHangSeconds)) << app.output();
    // The program still closes its stores after that line: its container goes once it has ended.
    EXPECT_EQ(app.wait(), 0) << app.output();
    std::filesystem::remove_all(container);
}

}  // namespace
