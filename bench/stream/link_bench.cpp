// Packet rate of the stream receiver on loopback against a bare recvfrom loop on the same socket,
// both fed by the same two sender threads with 1400-byte payloads. The senders keep a fixed number of
// packets in flight (counted in process, not by the link's ACKs) so that nothing is lost on the
// way and both loops see the same offered load.
#include "pelvaro/link/RECEIVER.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace {

constexpr int kPayload = 1400;
constexpr int kInFlight = 48;
constexpr int kBatch = 16;
constexpr int kSenders = 2;

double g_receiverRate = 0;   // packets per second of the receiver's latest run

struct Feeder {
    int sock = -1;
    sockaddr_in phone{};
    std::atomic<int64_t> sent{0};
    std::atomic<int64_t> consumed{0};
    std::atomic<bool> running{false};
    std::thread threads[kSenders];

    void start() {
        running.store(true);
        for (auto& thread : threads) thread = std::thread([this] { send(); });
    }

    // Each sender claims a batch of sequence numbers, so batches of two senders may interleave; the
    // window is wide enough for that.
    void send() {
        std::vector<uint8_t> datagram(24 + kPayload, 0x3C);
        std::memset(datagram.data(), 0, 24);
        datagram[0] = 2;
        const uint32_t length = kPayload;
        std::memcpy(&datagram[16], &length, 4);   // little-endian host
        const uint32_t noPair = 0xFFFFFFFF;
        std::memcpy(&datagram[12], &noPair, 4);
        // Batched sends keep the sender well ahead of either reading loop.
        std::vector<std::vector<uint8_t>> batch(kBatch, datagram);
        mmsghdr messages[kBatch];
        iovec vectors[kBatch];
        while (running.load(std::memory_order_relaxed)) {
            int64_t first = sent.load(std::memory_order_relaxed);
            if (first + kBatch - consumed.load(std::memory_order_acquire) > kInFlight) {
                std::this_thread::yield();
                continue;
            }
            if (!sent.compare_exchange_weak(first, first + kBatch)) continue;
            for (int i = 0; i < kBatch; ++i) {
                const uint32_t sequence = uint32_t(first + i);
                std::memcpy(&batch[i][4], &sequence, 4);
                vectors[i] = iovec{batch[i].data(), batch[i].size()};
                messages[i] = mmsghdr{};
                messages[i].msg_hdr.msg_name = &phone;
                messages[i].msg_hdr.msg_namelen = sizeof phone;
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            int done = 0;
            while (done < kBatch) {
                const int n = sendmmsg(sock, messages + done, unsigned(kBatch - done), 0);
                if (n > 0) done += n;
            }
        }
    }
    void stop() {
        running.store(false);
        for (auto& thread : threads) {
            if (thread.joinable()) thread.join();
        }
    }
};

struct Link {
    RECEIVER rx;
    Feeder feeder;
    int ackSock = -1;

    Link() {
        rx.params().ENABLE_DEBUG_LOG = 0;
        auto linking = std::async(std::launch::async, [this] { return rx.linkUp(0); });
        while (rx.localPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        feeder.sock = socket(AF_INET, SOCK_DGRAM, 0);
        ackSock = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(ackSock, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t len = sizeof local;
        getsockname(ackSock, reinterpret_cast<sockaddr*>(&local), &len);
        rx.setAckPort(ntohs(local.sin_port));
        feeder.phone.sin_family = AF_INET;
        feeder.phone.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        feeder.phone.sin_port = htons(uint16_t(rx.localPort()));
        uint8_t hello[64] = {4};
        std::memcpy(hello + 24, "127.0.0.1", 10);
        hello[40] = hello[41] = 1;
        sendto(feeder.sock, hello, sizeof hello, 0, reinterpret_cast<sockaddr*>(&feeder.phone), sizeof feeder.phone);
        linking.get();
    }
    ~Link() {
        feeder.stop();
        rx.close();
        close(feeder.sock);
        close(ackSock);
    }
};

Link& link() {
    static Link instance;
    return instance;
}

using Clock = std::chrono::steady_clock;

// Packets per second of a run.
double finish(benchmark::State& state, Clock::time_point start) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double rate = seconds > 0 ? double(state.iterations()) / seconds : 0;
    state.counters["packets/s"] = rate;
    state.counters["Mbit/s"] = rate * kPayload * 8 / 1e6;
    return rate;
}

void BM_ReceiverRecvData(benchmark::State& state) {
    Link& l = link();
    unsigned char buffer[kPayload];
    l.feeder.start();
    const auto start = Clock::now();
    for (auto _ : state) {
        bool delivered = false;
        while (!delivered) l.rx.recvData(buffer, &delivered);
        l.feeder.consumed.fetch_add(1, std::memory_order_release);
    }
    g_receiverRate = finish(state, start);
    l.feeder.stop();
}

// Same socket, same sender, nothing but the read.
void BM_BareRecvfrom(benchmark::State& state) {
    Link& l = link();
    unsigned char buffer[2000];
    const int sock = l.rx.receiveSocket();
    l.feeder.start();
    const auto start = Clock::now();
    for (auto _ : state) {
        sockaddr_in source{};
        socklen_t len = sizeof source;
        while (recvfrom(sock, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&source), &len) <= 0) {
        }
        l.feeder.consumed.fetch_add(1, std::memory_order_release);
    }
    const double bareRate = finish(state, start);
    l.feeder.stop();
    state.counters["receiver/bare"] = bareRate > 0 ? g_receiverRate / bareRate : 0;
}

// The receiver runs first: once the bare loop has taken packets, the link's sequence has gaps.
BENCHMARK(BM_ReceiverRecvData)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BareRecvfrom)->UseRealTime()->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
