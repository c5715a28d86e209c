#include "pelvaro/link/RECEIVER.h"
#include "pelvaro/link/pelvaro_log.h"
#include "pelvaro/link/udp.h"
#include "sim/stream/StreamSender.h"
#include "tests/support/ReservedPort.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sim::Bytes;
using sim::StreamSender;

// Collects the library's log texts while alive.
class LogCapture {
public:
    LogCapture() { pelvaro_set_log_hook(&LogCapture::hook, this); }
    ~LogCapture() { pelvaro_set_log_hook(nullptr, nullptr); }
    bool contains(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& line : lines_) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    static void hook(void* self, const char* text) {
        auto* capture = static_cast<LogCapture*>(self);
        std::lock_guard<std::mutex> lock(capture->mutex_);
        capture->lines_.emplace_back(text);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

Bytes dataPacket(int32_t sequence, const Bytes& payload, uint32_t pair = 0xFFFFFFFF) {
    Bytes d(24 + payload.size(), 0);
    d[0] = 2;
    auto put = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) d[at + i] = uint8_t(v >> (8 * i));
    };
    put(4, uint32_t(sequence));
    put(8, 32);
    put(12, pair);
    put(16, uint32_t(payload.size()));
    std::copy(payload.begin(), payload.end(), d.begin() + 24);
    return d;
}

class ReceiverTest : public ::testing::Test {
protected:
    ReceiverTest() { rx.params().ENABLE_DEBUG_LOG = 0; }
    ~ReceiverTest() override {
        rx.terminate();
        if (linking.valid()) linking.wait();
        rx.close();
    }

    // Starts linkUp on a free port and returns that port once it is bound.
    int startLinkUp() {
        linking = std::async(std::launch::async, [this] { return rx.linkUp(0); });
        const auto deadline = Clock::now() + 10s;
        while (rx.localPort() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return rx.localPort();
    }

    std::unique_ptr<StreamSender> makeSender(int port, StreamSender::Options options = {}) {
        options.phonePort = port;
        options.ackPort = 0;
        auto sender = std::make_unique<StreamSender>(options);
        EXPECT_TRUE(sender->open());
        return sender;
    }

    // Links a sender from 127.0.0.1 and returns it.
    std::unique_ptr<StreamSender> linkSender(StreamSender::Options options = {}) {
        const int port = startLinkUp();
        auto sender = makeSender(port, options);
        rx.setAckPort(sender->ackPort());
        EXPECT_TRUE(sender->linkUp(3000));
        EXPECT_EQ(linking.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(linking.get(), 0);
        // The sender repeats its hello every 100 ms until it hears the acknowledgement: on a loaded
        // machine a second one is already waiting in the socket and would be the next datagram read
        // (each hello left before linkUp returned, so the socket holds all there are).
        unsigned char stray[1500];
        while (recv(rx.receiveSocket(), stray, sizeof stray, MSG_DONTWAIT) > 0) {
        }
        return sender;
    }

    // Reads until n payloads were delivered or the time is up.
    std::vector<Bytes> receive(size_t n, std::chrono::milliseconds limit = 3000ms) {
        std::vector<Bytes> out;
        unsigned char buffer[1400];
        const auto deadline = Clock::now() + limit;
        while (out.size() < n && Clock::now() < deadline) {
            bool delivered = false;
            const int length = rx.recvData(buffer, &delivered);
            if (delivered) out.emplace_back(buffer, buffer + length);
        }
        return out;
    }

    RECEIVER rx;
    std::future<int> linking;
};

TEST_F(ReceiverTest, LinkUpVersionTable) {
    struct Case {
        uint8_t version[3];
        int result;
        const char* line;
    };
    const Case cases[] = {
        {{0, 0, 0}, 0, nullptr},
        {{1, 1, 7}, 0, "Pelvaro Version (VDP-TX: 1.1.7) is match\n"},
        {{1, 2, 0}, -1, "!!!!! PELVARO VERSION (VDP-TX: 1.2.0) IS NOT MATCH !!!!!\n"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        const int port = startLinkUp();
        StreamSender::Options options;
        std::memcpy(options.version, c.version, 3);
        auto sender = makeSender(port, options);
        rx.setAckPort(sender->ackPort());
        sender->sendHello();
        ASSERT_EQ(linking.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(linking.get(), c.result);
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line)) << c.line;
        }
        EXPECT_FALSE(c.line == nullptr && log.contains("VDP-TX")) << "0.0.0 prints no version line";
        if (c.result == 0) {
            EXPECT_TRUE(log.contains("Linked up. Client IP gotten 127.0.0.1\n"));
            EXPECT_TRUE(sender->waitForAck([](const sim::StreamAck& a) { return a.type == 5; }, 5000));
        } else {
            EXPECT_FALSE(log.contains("Linked up."));
        }
        rx.close();
    }
}

TEST_F(ReceiverTest, HelloAndDataMustComeFromTheLinkedHost) {
    ASSERT_EQ(rx.setExpectedHost("127.0.0.3"), 0);
    EXPECT_EQ(rx.setExpectedHost("not-an-address"), -1);
    const int port = startLinkUp();

    StreamSender::Options other;        // a host that is not the linked box
    auto stranger = makeSender(port, other);
    StreamSender::Options spoof;        // claims the box's address from elsewhere
    spoof.helloAddress = "127.0.0.3";
    auto spoofer = makeSender(port, spoof);
    StreamSender::Options box;
    box.sourceHost = "127.0.0.3";
    auto sender = makeSender(port, box);

    rx.setAckPort(sender->ackPort());
    stranger->sendHello();
    spoofer->sendHello();
    EXPECT_EQ(linking.wait_for(300ms), std::future_status::timeout) << "neither hello is taken";
    sender->sendHello();
    ASSERT_EQ(linking.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(linking.get(), 0);
    EXPECT_TRUE(sender->waitForAck([](const sim::StreamAck& a) { return a.type == 5; }, 5000));

    stranger->sendRaw(dataPacket(0, Bytes(8, 0xBB)));
    sender->sendRaw(dataPacket(0, Bytes(8, 0xAA)));
    auto got = receive(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], Bytes(8, 0xAA));
    EXPECT_TRUE(stranger->acks().empty() && spoofer->acks().empty()) << "ACKs go to the linked host only";
    rx.setExpectedHost(nullptr);
}

TEST_F(ReceiverTest, ReadsOnlyWhenFewerThanTwoPacketsAreReady) {
    auto sender = linkSender();
    sender->sendRaw(Bytes{9, 9, 9});                                   // not data
    sender->sendRaw(Bytes{2, 0, 0});                                   // data shorter than its header
    sender->sendRaw(dataPacket(1, Bytes(3, 1)));
    sender->sendRaw(dataPacket(2, Bytes(3, 2)));
    sender->sendRaw(dataPacket(0, Bytes(3, 0)));
    unsigned char buffer[1400];
    bool delivered = true;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rx.recvData(buffer, &delivered), 0);
        EXPECT_FALSE(delivered) << "packet 0 has not been read yet";
    }
    EXPECT_EQ(rx.recvData(buffer, &delivered), 3);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(buffer[0], 0);

    sender->sendRaw(dataPacket(3, Bytes(3, 3)));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(rx.recvData(buffer, &delivered), 3);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(rx.core().highestSeen(), 2) << "two were ready: the socket was not read";
    EXPECT_EQ(rx.recvData(buffer, &delivered), 3);
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(rx.core().highestSeen(), 3);
}

TEST_F(ReceiverTest, ReorderedLossyPairsArriveInOrderAndAcksReportProgress) {
    StreamSender::Options options;
    options.loss = 0.05;
    options.reorder = 0.05;
    options.duplicate = 0.02;
    options.seed = 7;
    auto sender = linkSender(options);
    std::vector<Bytes> units;
    for (int i = 0; i < 300; ++i) {
        Bytes content(16 + (i * 37) % 1900, uint8_t(i));
        sender->queueUnit(uint8_t(i % 4), content, uint8_t(i));
        units.push_back(content);
    }
    auto got = receive(600, 10000ms);
    ASSERT_EQ(got.size(), 600u);
    for (int i = 0; i < 300; ++i) {
        Bytes unit = got[2 * i];
        unit.insert(unit.end(), got[2 * i + 1].begin(), got[2 * i + 1].end());
        ASSERT_EQ(unit.size(), units[i].size() + 12) << i;
        EXPECT_TRUE(std::equal(units[i].begin(), units[i].end(), unit.begin())) << i;
        EXPECT_EQ(unit[unit.size() - 4], i % 4) << i;
    }
    // Keep reading while the last ACKs settle.
    auto reader = std::async(std::launch::async, [this] { receive(1, 500ms); });
    EXPECT_TRUE(sender->waitAllAcked(2000));
    reader.wait();
    int drops = 0;
    for (const auto& t : sender->transmissions()) drops += t.fate == sim::PacketFate::Drop;
    EXPECT_GT(drops, 0) << "the run did lose packets";
}

TEST_F(ReceiverTest, AnEarlierStreamsReportBeforeTheLinkUpIsNotThisStreamsProgress) {
    // The phone's receiver of the previous stream, not yet closed when the box starts this one,
    // reports all 40 packets of its own stream received, on the ACK port the new sender now holds.
    const int port = startLinkUp();
    auto sender = makeSender(port);
    rx.setAckPort(sender->ackPort());
    uint8_t stale[68] = {3, 16};
    stale[12] = 40;
    const int previous = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in box{};
    box.sin_family = AF_INET;
    box.sin_port = htons(uint16_t(sender->ackPort()));
    box.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(previous, stale, sizeof stale, 0, reinterpret_cast<sockaddr*>(&box), sizeof box);
    close(previous);
    ASSERT_TRUE(sender->waitForAck([](const sim::StreamAck& a) { return a.firstMissing == 40; }, 3000));

    ASSERT_TRUE(sender->linkUp(3000));
    ASSERT_EQ(linking.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(linking.get(), 0);
    for (int i = 0; i < 20; ++i) sender->queueUnit(0, Bytes(64, uint8_t(i)), uint8_t(i));
    const auto got = receive(40);
    ASSERT_EQ(got.size(), 40u) << "this stream's packets were taken as received and never sent";
    EXPECT_EQ(got[38][0], 19);
}

TEST_F(ReceiverTest, LinkAcksBeforeDataAndAForcedAckAbout200msApart) {
    auto sender = linkSender();
    // Until eight link acks and two forced acks came (some 700 ms; longer on a loaded machine).
    const auto enough = [&] {
        int link = 0, forcedAcks = 0;
        for (const auto& a : sender->acks()) {
            link += a.type == 5;
            forcedAcks += a.type == 3;
        }
        return link >= 8 && forcedAcks >= 2;
    };
    const auto deadline = Clock::now() + 10s;
    while (!enough() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    int linkAcks = 0;
    std::vector<int64_t> forced;
    for (const auto& a : sender->acks()) {
        ASSERT_EQ(a.raw.size(), 68u);
        if (a.type == 5) ++linkAcks;
        if (a.type == 3) {
            EXPECT_EQ(a.flags, 16);
            EXPECT_EQ(a.firstMissing, 0);
            EXPECT_EQ(a.bitmap, 0u);
            EXPECT_EQ(a.bandwidth, 30000u);
            forced.push_back(a.receivedUs);
        }
    }
    EXPECT_GE(linkAcks, 8) << "one every 50 ms";
    ASSERT_GE(forced.size(), 2u);
    for (size_t i = 1; i < forced.size(); ++i) {
        EXPECT_GE(forced[i] - forced[i - 1], 150000);
        EXPECT_LE(forced[i] - forced[i - 1], 400000);
    }
}

TEST_F(ReceiverTest, TerminateEndsTheWaitForAHello) {
    startLinkUp();
    const auto start = Clock::now();
    rx.terminate();
    ASSERT_EQ(linking.wait_for(1500ms), std::future_status::ready);
    EXPECT_EQ(linking.get(), -1);
    EXPECT_LT(Clock::now() - start, 1200ms);
    rx.close();

    // A request made before linkUp starts is not lost.
    const auto again = Clock::now();
    EXPECT_EQ(rx.linkUp(0), -1);
    EXPECT_LT(Clock::now() - again, 1200ms);
    rx.close();

    rx.resetTerminate();
    auto sender = linkSender();
    sender->sendRaw(dataPacket(0, Bytes(5, 7)));
    EXPECT_EQ(receive(1).size(), 1u);
}

// A receiving endpoint on a port left to the kernel gets one no other socket holds, however many
// sockets that allow sharing hold ports beside it (as the receivers of other programs do); one
// on a fixed port still shares it, so that a receiver reopened at once binds it again.
TEST(UdpEndpoint, APortOfItsOwnWhenAnyWillDoAndAFixedPortShared) {
    std::set<int> held;
    std::vector<int> sharing;
    for (int i = 0; i < 600; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        socklen_t length = sizeof any;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length);
        held.insert(ntohs(any.sin_port));
        sharing.push_back(fd);
    }
    // Each open has a few hundredths' chance of a held port if it shares: 300 of them find one.
    std::vector<udp_endpoint> endpoints(300);
    for (auto& endpoint : endpoints) {
        ASSERT_EQ(udp_open(&endpoint, nullptr, 0), 0);
        EXPECT_TRUE(held.insert(udp_local_port(&endpoint)).second) << udp_local_port(&endpoint);
    }
    for (auto& endpoint : endpoints) udp_close(&endpoint);
    for (int fd : sharing) ::close(fd);

    // A fixed port nobody else is given: one the kernel never hands out, claimed among the tests.
    const testsupport::ReservedUdpPort reserved;
    const int port = reserved.port();
    udp_endpoint first, reopened;
    ASSERT_EQ(udp_open(&first, nullptr, port), 0);
    EXPECT_EQ(udp_local_port(&first), port);
    EXPECT_EQ(udp_open(&reopened, nullptr, port), 0);
    EXPECT_EQ(udp_local_port(&reopened), port);
    udp_close(&reopened);
    udp_close(&first);
}

} // namespace
