// quendle-box as a program: it starts on ephemeral ports, answers a discovery broadcast, logs what
// it received and leaves cleanly on SIGTERM.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace {

// quendle-box with its standard output read by the test.
class BoxProcess : public testsupport::ChildProcess {
public:
    explicit BoxProcess(std::vector<std::string> args) : ChildProcess(QUENDLE_BOX_PATH, std::move(args)) {}
};

TEST(QuendleBoxProgram, AnswersABroadcastLogsItAndStopsOnSigterm) {
    BoxProcess box({"--discovery-port", "0", "--remote-port", "0", "--control-port", "0", "--serial", "QD-PROGRAM",
                    "--ap-password", "secret-ap-word"});
    ASSERT_TRUE(box.started());
    std::smatch ports;
    ASSERT_TRUE(box.waitForOutput(std::regex("discovery (\\d+) heartbeat (\\d+)"), 5.0, &ports)) << box.output();
    const int discoveryPort = std::stoi(ports[1]);

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    const timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(discoveryPort));
    inet_pton(AF_INET, "127.255.255.255", &to.sin_addr);
    const uint8_t request[20] = {0x5A, 0x5A, 0xA5, 0xA5, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0};
    ASSERT_EQ(sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 20);
    uint8_t reply[2048];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    close(fd);
    ASSERT_GT(n, 20);
    char host[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_NE(std::string(reinterpret_cast<char*>(reply) + 20, static_cast<size_t>(n) - 20).find("\"QD-PROGRAM\""),
              std::string::npos);

    EXPECT_TRUE(box.waitForOutput(std::regex("discovery request #1 seq 0 from 127\\.0\\.0\\.1"), 5.0)) << box.output();
    EXPECT_EQ(box.stop(SIGTERM), 0);
    box.waitForOutput(std::regex("stopped"), 2.0);
    EXPECT_NE(box.output().find("stopping on SIGTERM"), std::string::npos) << box.output();
    EXPECT_EQ(box.output().find("secret-ap-word"), std::string::npos);
}

// A phone's stream port, bound on loopback, with a blocking receive of at most two seconds.
struct UdpPort {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    UdpPort() {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &any.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
        const timeval timeout{2, 0};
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
    ASSERT_TRUE(box.waitForOutput(std::regex("acknowledgements to 127\\.0\\.0\\.1:(\\d+)"), 5.0, &ack)) << box.output();
    const int ackPort = std::stoi(ack[1]);

    const auto hello = phone.receive();
    ASSERT_GE(hello.size(), 43u);
    EXPECT_EQ(hello[0], 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(&hello[24]), "127.0.0.1");
    std::vector<uint8_t> linkAck(68, 0);
    linkAck[0] = 5;
    phone.sendTo(linkAck, ackPort);

    // 5000 bytes make three units of two packets each: sequences 0 to 5.
    std::vector<bool> seen(6, false);
    for (int i = 0; i < 50 && std::find(seen.begin(), seen.end(), false) != seen.end(); ++i) {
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
    EXPECT_TRUE(box.waitForOutput(std::regex("every packet acknowledged"), 5.0)) << box.output();
    EXPECT_EQ(box.stop(SIGINT), 0);
    unlink(path);
}

TEST(QuendleBoxProgram, RefusesBadOptionsAndRunsForTheTimeAsked) {
    BoxProcess bad({"--host", "192.168.0.2"});
    ASSERT_TRUE(bad.started());
    EXPECT_EQ(bad.stop(0), 2);

    BoxProcess brief({"--discovery-port", "0", "--remote-port", "0", "--control-port", "0", "--run-for", "0.2"});
    ASSERT_TRUE(brief.started());
    EXPECT_TRUE(brief.waitForOutput(std::regex("stopping after 0.2 s[\\s\\S]*stopped"), 5.0)) << brief.output();
    EXPECT_EQ(brief.stop(0), 0);
}

}  // namespace
