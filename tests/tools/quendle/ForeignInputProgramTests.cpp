// quendle given input it must refuse: datagrams that are not the link protocol's, sent by a
// stranger to its discovery and heartbeat sockets, are logged and dropped while the program runs on;
// a setting that cannot be used stops it before it starts anything. Run from an address-sanitizer
// build, the first test also shows that the logged lines read no freed memory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sim/box/SimulatedBox.h"
#include "tests/support/ChildProcess.h"
#include "tests/tools/quendle/PastTutorial.h"
#include "tests/tools/quendle/ProgramTestSupport.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

// A UDP socket on 127.0.0.1 that sends whatever it is given.
class Stranger {
public:
    Stranger() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~Stranger() { close(fd_); }
    void send(const std::vector<uint8_t>& bytes, const platform::SocketAddress& to) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(to.port);
        inet_pton(AF_INET, to.host.c_str(), &address.sin_addr);
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }

private:
    int fd_ = socket(AF_INET, SOCK_DGRAM, 0);
};

// A TCP port that takes connections and says nothing: the box's control channel.
class SilentListener {
public:
    SilentListener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd_, 4);
    }
    ~SilentListener() { close(fd_); }
    int port() const {
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
        return ntohs(bound.sin_port);
    }

private:
    int fd_ = socket(AF_INET, SOCK_STREAM, 0);
};

// Where the latest datagram of a channel came from: one of quendle's sockets.
std::optional<platform::SocketAddress> latestSender(sim::SimulatedBox& box, sim::BoxChannel channel) {
    const auto received = box.recorder().received(channel);
    if (received.empty()) return std::nullopt;
    return received.back().from;
}

std::optional<platform::SocketAddress> waitForSender(sim::SimulatedBox& box, sim::BoxChannel channel,
                                                     double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (auto from = latestSender(box, channel)) return from;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

size_t count(const std::string& text, const std::regex& pattern) {
    return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern),
                                             std::sregex_iterator()));
}

const std::vector<uint8_t> kShort = {0x5A, 0x5A, 0xA5, 0xA5, 0, 0, 0};  // 7 bytes: less than a header
const std::vector<uint8_t> kBadMagic = {0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 1, 0, 0, 0, 1,
                                        0, 2, 0, 1, 0, 0, 0, 0};  // a whole header, wrong magic
const std::regex kShortLine(
    "Waring \\| LinkBaseMessage isValidResponseWithData line \\d+ [^|]+\\| --- VarereVA Response data small "
    "than the hearder\n");
const std::regex kBadMagicLine(
    "Waring \\| LinkBaseMessage isValidResponseWithData line \\d+ [^|]+\\| --- VarereVA Response data header "
    "is deadbeef instead of 5a5aa5a5\n");

// Waits until each pattern has matched the program's output at least `times` times.
bool waitForLines(testsupport::ChildProcess& app, const std::vector<std::regex>& patterns, size_t times,
                  double seconds) {
    const auto logged = [&] {
        for (const auto& pattern : patterns)
            if (count(app.output(), pattern) < times) return false;
        return true;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!logged() && std::chrono::steady_clock::now() < end) app.waitForOutput(std::regex("(?!)"), 0.1);
    return logged();
}

// Sends both strangers' datagrams to the socket that last wrote on `channel` until the program has
// logged each pattern `times` times in all (a search that restarts opens a new socket, so a
// datagram may reach a socket that has just been closed; then the next round goes to the new one).
bool sendUntilLogged(sim::SimulatedBox& box, sim::BoxChannel channel, testsupport::ChildProcess& app,
                     const std::vector<std::regex>& patterns, size_t times) {
    Stranger stranger;
    for (int round = 0; round < 10; ++round) {
        const auto to = waitForSender(box, channel, testsupport::kHangSeconds);
        if (!to) return false;
        stranger.send(kShort, *to);
        stranger.send(kBadMagic, *to);
        if (waitForLines(app, patterns, times, 2.0)) return true;
    }
    return false;
}

TEST(QuendleForeignInput, StrangersDatagramsAtTheDiscoveryAndHeartbeatSocketsAreLoggedAndDropped) {
    sim::BoxProfile profile;
    profile.discoveryPort = 0;
    profile.heartbeatPort = 0;
    profile.remoteControlPort = 0;
    profile.serialNumber = "QD-STRANGER";
    sim::SimulatedBox box(profile);
    sim::link::ReplyFaults silent;
    silent.silent = true;
    box.discovery().setFaults(silent);  // the search goes on until the test lets the box answer
    ASSERT_TRUE(box.start());
    SilentListener control;

    const std::string container = fs::temp_directory_path() / ("quendle-foreign-" + std::to_string(getpid()));
    testsupport::copyPastTutorialContainer(container);  // the connection screen comes at once
    testsupport::ChildProcess::Options options;
    options.inheritQuendleSettings = false;
    options.mergeStandardError = true;
    options.environment = {"QUENDLE_CONTAINER=" + container,
                           "QUENDLE_DISCOVERY_ADDRESS=127.255.255.255",
                           "QUENDLE_DISCOVERY_PORT=" + std::to_string(box.profile().discoveryPort),
                           "QUENDLE_REMOTE_CONTROL_PORT=" + std::to_string(box.profile().remoteControlPort),
                           "QUENDLE_CONTROL_PORT=" + std::to_string(control.port()),
                           "QUENDLE_WIFI_SSID=HomeNetwork"};
    // The box's row is tapped once the box answers: the link's heartbeat socket is what the second
    // half sends to.
    testsupport::ChildProcess app(
        testsupport::testPath("QUENDLE_PATH"),
        {"--run-for", testsupport::runForArgument(40), "--script",
         testsupport::writeTapBoxScript(container + "-script")},
        options);
    ASSERT_TRUE(app.started());

    // The discovery socket (the sender of the requests the box hears) reads them with the codec.
    EXPECT_TRUE(sendUntilLogged(box, sim::BoxChannel::Discovery, app, {kShortLine, kBadMagicLine}, 1))
        << app.output();

    // Now the box answers; the heartbeat socket is the sender of the link's requests. It refuses
    // datagrams from anywhere but the box's heartbeat port before reading them, with a line each.
    box.discovery().setFaults({});
    EXPECT_TRUE(app.waitForOutput(std::regex("found box <Quendle: serialNumber = QD-STRANGER")))
        << app.output();
    EXPECT_TRUE(sendUntilLogged(box, sim::BoxChannel::Heartbeat, app,
                                {std::regex("Waring \\| LinkManager [^\n]*, 7 bytes\n"),
                                 std::regex("Waring \\| LinkManager [^\n]*, 20 bytes\n")},
                                1))
        << app.output();
    // A reply with a wrong magic from the heartbeat port itself goes through the codec.
    sim::link::ReplyFaults badMagic;
    badMagic.magic = 0xDEADBEEF;
    box.heartbeat().setFaults(badMagic);
    EXPECT_TRUE(waitForLines(app, {kBadMagicLine}, 2, testsupport::kHangSeconds)) << app.output();
    box.heartbeat().setFaults({});
    EXPECT_TRUE(app.waitForOutput(std::regex("linked to 127\\.0\\.0\\.1 \\(heartbeat state 3\\)")))
        << app.output();

    EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
    EXPECT_EQ(app.output().find("AddressSanitizer"), std::string::npos) << app.output();
    box.stop();
    fs::remove_all(container);
    fs::remove_all(container + "-script");
}

TEST(QuendleForeignInput, ABadSettingIsAnErrorNamingItAndTheProgramExitsWithTwo) {
    const std::string container =
        fs::temp_directory_path() / ("quendle-badsetting-" + std::to_string(getpid()));
    struct Case {
        const char* variable;
        std::string value;
        std::string said;  // empty: the variable and its value, quoted
    };
    const Case table[] = {
        {"QUENDLE_DISCOVERY_PORT", "70000", ""},
        {"QUENDLE_CONTROL_PORT", "abc", ""},
        {"QUENDLE_DISCOVERY_ADDRESS", "127.0.0.1.5", ""},
        // Keys are secrets: the variable is named, the value is not shown.
        {"QUENDLE_FENWIX_STORE_KEY", "abc", "QUENDLE_FENWIX_STORE_KEY is 3 characters long, not 8"},
        {"QUENDLE_CRIX_REQUEST_KEY", "Qn4dL\xc3\xa9" "7",
         "QUENDLE_CRIX_REQUEST_KEY holds characters other than printable ASCII"},
    };
    for (const auto& [variable, value, said] : table) {
        testsupport::ChildProcess::Options options;
        options.inheritQuendleSettings = false;
        options.mergeStandardError = true;
        options.environment = {"QUENDLE_CONTAINER=" + container, std::string(variable) + "=" + value};
        testsupport::ChildProcess app(testsupport::testPath("QUENDLE_PATH"), {"--run-for", "5"}, options);
        ASSERT_TRUE(app.started());
        EXPECT_EQ(app.wait(), 2) << app.output();
        const std::string expected = said.empty() ? std::string(variable) + "=\"" + value + "\"" : said;
        EXPECT_NE(app.output().find("quendle: bad setting: " + expected), std::string::npos) << app.output();
        if (!said.empty()) {
            EXPECT_EQ(app.output().find(value), std::string::npos) << app.output();
        }
        EXPECT_EQ(app.output().find("started"), std::string::npos) << app.output();
    }
    fs::remove_all(container);
}

}  // namespace
