// quendle-box as a program: it starts on ephemeral ports, answers a discovery broadcast, logs what
// it received and leaves cleanly on SIGTERM.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/PlainBind.h"
#include "tests/support/TestPaths.h"

namespace {

// quendle-box with its standard output read by the test.
class BoxProcess : public testsupport::ChildProcess {
public:
    explicit BoxProcess(std::vector<std::string> args, Options options = {})
        : ChildProcess(testsupport::testPath("QUENDLE_BOX_PATH"), std::move(args), std::move(options)) {}
};

// Standard error in the output, and no QUENDLE_* settings of the caller.
testsupport::ChildProcess::Options withErrors(std::vector<std::string> environment = {}) {
    testsupport::ChildProcess::Options options;
    options.environment = std::move(environment);
    options.inheritQuendleSettings = false;
    options.mergeStandardError = true;
    return options;
}

// Sends a discovery request to the broadcast address on `port`; the reply's JSON body and the
// address it came from (empty texts when none came).
std::pair<std::string, std::string> discover(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return {};
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    const timeval timeout{static_cast<time_t>(testsupport::kHangSeconds), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.255.255.255", &to.sin_addr);
    const uint8_t request[20] = {0x5A, 0x5A, 0xA5, 0xA5, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0};
    sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    uint8_t reply[2048];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    close(fd);
    if (n <= 20) return {};
    char host[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
    return {std::string(reinterpret_cast<char*>(reply) + 20, static_cast<size_t>(n) - 20), host};
}

const std::vector<std::string> kEphemeralPorts = {"--discovery-port", "0", "--remote-port", "0",
                                                  "--control-port", "0", "--remote-display-port", "0"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A file in /tmp with this content, removed with the object.
struct TempFile {
    std::string path = "/tmp/quendle-box-test-XXXXXX";
    explicit TempFile(const std::string& content) {
        const int fd = mkstemp(path.data());
        if (fd >= 0) {
            const auto size = static_cast<ssize_t>(content.size());
            if (write(fd, content.data(), content.size()) != size) path.clear();
            close(fd);
        }
    }
    ~TempFile() { unlink(path.c_str()); }
};

// The local addresses ("host:port") of the sockets of process `pid` of one kind ("udp", "tcp").
std::set<std::string> boundAddresses(pid_t pid, const std::string& kind) {
    std::set<std::string> inodes;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (!error && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::set<std::string> addresses;
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/" + kind);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeouts, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeouts >> inode;
        if (!inodes.count(inode)) continue;
        // "0700007F:1F90": the address as the machine stores it (little-endian here), the port.
        in_addr address{static_cast<in_addr_t>(std::stoul(local.substr(0, 8), nullptr, 16))};
        char host[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &address, host, sizeof host);
        addresses.insert(std::string(host) + ":" + std::to_string(std::stoul(local.substr(9), nullptr, 16)));
    }
    return addresses;
}

TEST(QuendleBoxProgram, AnswersABroadcastLogsItAndStopsOnSigterm) {
    BoxProcess box({"--discovery-port", "0", "--remote-port", "0", "--control-port", "0", "--remote-display-port", "0", "--serial", "QD-PROGRAM",
                    "--ap-password", "secret-ap-word"});
    ASSERT_TRUE(box.started());
    std::smatch ports;
    ASSERT_TRUE(box.waitForOutput(std::regex("discovery (\\d+) heartbeat (\\d+)"), &ports)) << box.output();
    const auto [reply, host] = discover(std::stoi(ports[1]));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_NE(reply.find("\"QD-PROGRAM\""), std::string::npos) << reply;

    EXPECT_TRUE(box.waitForOutput(std::regex("discovery request #1 seq 0 from 127\\.0\\.0\\.1"))) << box.output();
    EXPECT_EQ(box.stop(SIGTERM), 0);
    box.waitForOutput(std::regex("stopped"), 2.0);
    EXPECT_NE(box.output().find("stopping on SIGTERM"), std::string::npos) << box.output();
    EXPECT_EQ(box.output().find("secret-ap-word"), std::string::npos);
}

// A phone's stream port, bound on loopback, with a blocking receive bounded only against a hang.
struct UdpPort {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    UdpPort() {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &any.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
        const timeval timeout{static_cast<time_t>(testsupport::kHangSeconds), 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~UdpPort() { close(fd); }
    int port() const {
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
        return ntohs(bound.sin_port);
    }
    std::vector<uint8_t> receive() {
        std::vector<uint8_t> buffer(2048);
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buffer;
    }
    void sendTo(const std::vector<uint8_t>& bytes, int port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
};

TEST(QuendleBoxProgram, SendsAStreamFileOnceThePhoneAnswersTheHello) {
    char path[] = "/tmp/quendle-box-stream-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    std::vector<uint8_t> content(5000, 0x5A);
    ASSERT_EQ(write(file, content.data(), content.size()), 5000);
    close(file);

    UdpPort phone;
    BoxProcess box({"--no-discovery", "--no-heartbeat", "--no-remote", "--no-control", "--stream", path, "--stream-port",
                    std::to_string(phone.port()), "--stream-ack-port", "0"});
    ASSERT_TRUE(box.started());
    std::smatch ack;
    ASSERT_TRUE(box.waitForOutput(std::regex("acknowledgements to 127\\.0\\.0\\.1:(\\d+)"), &ack)) << box.output();
    const int ackPort = std::stoi(ack[1]);

    const auto hello = phone.receive();
    ASSERT_GE(hello.size(), 43u);
    EXPECT_EQ(hello[0], 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(&hello[24]), "127.0.0.1");
    std::vector<uint8_t> linkAck(68, 0);
    linkAck[0] = 5;
    phone.sendTo(linkAck, ackPort);

    // 5000 bytes make three units of two packets each: sequences 0 to 5. Read until each came,
    // bounded by time, not by a count of datagrams: the hellos the box repeated until the phone
    // answered and its resends of what is not acknowledged come in between, more of them the
    // longer the phone was held up.
    std::vector<bool> seen(6, false);
    const auto deadline = testsupport::hangDeadline();
    while (std::find(seen.begin(), seen.end(), false) != seen.end() && std::chrono::steady_clock::now() < deadline) {
        const auto packet = phone.receive();
        if (packet.size() < 24 || packet[0] != 2) continue;
        const uint32_t sequence = packet[4] | packet[5] << 8 | packet[6] << 16 | uint32_t{packet[7]} << 24;
        if (sequence < seen.size()) seen[sequence] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 6);
    std::vector<uint8_t> done(68, 0);
    done[0] = 3;
    done[12] = 6;   // first missing: past the last packet
    phone.sendTo(done, ackPort);
    EXPECT_TRUE(box.waitForOutput(std::regex("every packet acknowledged"))) << box.output();
    EXPECT_EQ(box.stop(SIGINT), 0);
    unlink(path);
}

TEST(QuendleBoxProgram, RefusesBadOptionsAndRunsForTheTimeAsked) {
    BoxProcess bad({"--host", "192.168.0.2"});
    ASSERT_TRUE(bad.started());
    EXPECT_EQ(bad.stop(0), 2);

    BoxProcess brief({"--discovery-port", "0", "--remote-port", "0", "--control-port", "0", "--remote-display-port", "0", "--run-for", "0.2"});
    ASSERT_TRUE(brief.started());
    EXPECT_TRUE(brief.waitForOutput(std::regex("stopping after 0.2 s[\\s\\S]*stopped"))) << brief.output();
    EXPECT_EQ(brief.stop(0), 0);
}

// Options checked before anything binds: each of these ends the program at once with the reason,
// before a box comes up.
TEST(QuendleBoxProgram, RefusesBadFilesAndValuesBeforeAnythingBinds) {
    TempFile passwordFile("file-word\n");
    const std::string dir = testing::TempDir();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--stream", dir}, 1, "--stream " + dir + ": is a directory"},
        {{"--stream", "/nonexistent/quendle.zvc"}, 1, "--stream /nonexistent/quendle.zvc: No such file"},
        {{"--stream", "/dev/null"}, 1, "--stream /dev/null: is empty"},
        {{"--ap-password-file", "/nonexistent/word"}, 1,
         "--ap-password-file /nonexistent/word: No such file"},
        {{"--ap-password-file", passwordFile.path, "--ap-password", "x"}, 2, "not both"},
        {{"--uiver", "201"}, 2, "--uiver wants four hexadecimal digits"},
        {{"--uiver", "02010"}, 2, "--uiver"},
        {{"--uiver", "02g1"}, 2, "--uiver"},
        {{"--uiver", "+201"}, 2, "--uiver"},
        {{"--uiver", ""}, 2, "--uiver"},
        {{"--host", "127.0.0.250", "--boxes", "6"}, 2, "--boxes 6 from 127.0.0.250 runs past"},
        {{"--host", "127.0.0.255"}, 2, "--boxes 1 from 127.0.0.255 runs past"},
        {{"--app-info", "sometimes"}, 2, "--app-info wants every or changes"},
    };
    for (const auto& c : cases) {
        BoxProcess box(kEphemeralPorts + c.args, withErrors());
        ASSERT_TRUE(box.started());
        EXPECT_EQ(box.wait(), c.status) << box.output();
        EXPECT_NE(box.output().find(c.message), std::string::npos) << box.output();
        EXPECT_EQ(box.output().find("listening"), std::string::npos) << box.output();
    }
    for (const std::string uiver : {"0201", "aB9f"}) {
        const std::vector<std::string> args = {"--uiver", uiver, "--run-for", "0.1"};
        BoxProcess box(kEphemeralPorts + args, withErrors());
        EXPECT_EQ(box.wait(), 0) << box.output();
    }
}

// Boxes told their address bind every port there and nowhere else, so that boxes on other
// addresses never meet them; the discovery port is bound at the loopback broadcast address too,
// which only broadcasts reach. The numbers the boxes share, picked by the program, are held on
// every address while they run (by a socket that reads nothing), so that no program beside them is
// given one for an address of theirs.
TEST(QuendleBoxProgram, BindsEveryPortOnItsOwnAddressOnly) {
    BoxProcess box(kEphemeralPorts + std::vector<std::string>{"--host", "127.0.0.7", "--boxes", "2"}, withErrors());
    ASSERT_TRUE(box.started());
    std::map<std::string, std::vector<std::string>> portsOf;  // discovery, heartbeat, remote control, control
    for (const std::string host : {"127.0.0.7", "127.0.0.8"}) {
        std::smatch ports;
        ASSERT_TRUE(box.waitForOutput(std::regex("\\[box " + std::regex_replace(host, std::regex("\\."), "\\.") +
                                                 "\\][^\\n]* ports: discovery (\\d+) heartbeat (\\d+) "
                                                 "remote control (\\d+) control (\\d+)"),
                                      &ports))
            << box.output();
        portsOf[host] = {ports[1].str(), ports[2].str(), ports[3].str(), ports[4].str()};
    }
    const std::string discovery = portsOf["127.0.0.7"][0], control = portsOf["127.0.0.7"][3];
    EXPECT_EQ(portsOf["127.0.0.8"][0], discovery) << "boxes of one program share the discovery port";
    EXPECT_EQ(portsOf["127.0.0.8"][3], control) << "... and the control port";
    const auto udp = boundAddresses(box.pid(), "udp");
    const auto tcp = boundAddresses(box.pid(), "tcp");
    EXPECT_EQ(udp.count("127.255.255.255:" + discovery), 1u);
    for (const auto& addresses : {udp, tcp}) {
        for (const auto& address : addresses) {
            const bool own = address.rfind("127.0.0.7:", 0) == 0 || address.rfind("127.0.0.8:", 0) == 0;
            const bool discoveryHold = address == "127.255.255.255:" + discovery || address == "0.0.0.0:" + discovery;
            EXPECT_TRUE(own || discoveryHold) << address;
        }
    }
    for (const std::string host : {"127.0.0.8", "127.0.0.9"}) {
        EXPECT_FALSE(testsupport::bindsPlainly(SOCK_DGRAM, host, uint16_t(std::stoi(discovery)))) << host << ":" << discovery;
        EXPECT_FALSE(testsupport::bindsPlainly(SOCK_STREAM, host, uint16_t(std::stoi(control)))) << host << ":" << control;
    }
    for (const auto& [host, ports] : portsOf) {
        for (size_t part = 0; part < 3; ++part) EXPECT_EQ(udp.count(host + ":" + ports[part]), 1u) << host << " " << part;
        EXPECT_EQ(tcp.count(host + ":" + ports[3]), 1u) << host;
    }
    EXPECT_EQ(box.stop(SIGTERM), 0);
}

// The access point's password off the command line: from a file (its first line) or from the
// environment; the command line wins over the environment.
TEST(QuendleBoxProgram, TakesTheAccessPointPasswordFromAFileOrTheEnvironment) {
    TempFile passwordFile("file-word\r\nsecond line\n");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> environment;
        std::string password;
    };
    const std::vector<Case> cases = {
        {{"--ap-password-file", passwordFile.path}, {}, "file-word"},
        {{}, {"QUENDLE_BOX_AP_PASSWORD=env-word"}, "env-word"},
        {{"--ap-password-file", passwordFile.path}, {"QUENDLE_BOX_AP_PASSWORD=env-word"}, "file-word"},
        {{}, {}, "12345678"},
    };
    for (const auto& c : cases) {
        BoxProcess box(kEphemeralPorts + c.args, withErrors(c.environment));
        ASSERT_TRUE(box.started());
        std::smatch ports;
        ASSERT_TRUE(box.waitForOutput(std::regex("discovery (\\d+) heartbeat"), &ports)) << box.output();
        const auto [reply, host] = discover(std::stoi(ports[1]));
        EXPECT_NE(reply.find("\"apPassword\":\"" + c.password + "\""), std::string::npos) << reply;
        EXPECT_EQ(box.stop(SIGTERM), 0);
        EXPECT_EQ(box.output().find(c.password), std::string::npos) << box.output();
    }
}

}  // namespace
