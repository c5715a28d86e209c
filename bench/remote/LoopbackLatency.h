// Helpers of the remote-control benchmarks: percentiles of latency samples and the bare
// sendto / recvfrom reference on loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Value.h"

namespace bench_remote {

inline double percentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())))];
}

inline sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    return address;
}

// Bare sendto / recvfrom on loopback, one datagram at a time: a receiver thread stamps each
// arrival; the times from each send to its arrival.
inline std::vector<double> bareLatencies(int samples, const platform::Data& bytes) {
    const int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = loopback(0);
    ::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);
    std::atomic<double> arrival{0};
    std::atomic<int> received{0};
    std::thread drain([&] {
        char buffer[2048];
        for (int i = 0; i < samples; ++i) {
            ::recvfrom(receiver, buffer, sizeof buffer, 0, nullptr, nullptr);
            arrival.store(platform::Clock::uptime());
            received.fetch_add(1);
        }
    });
    std::vector<double> times;
    for (int i = 0; i < samples; ++i) {
        const double t0 = platform::Clock::uptime();
        ::sendto(sender, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
        while (received.load() == i) std::this_thread::yield();
        times.push_back(arrival.load() - t0);
    }
    drain.join();
    ::close(receiver);
    ::close(sender);
    return times;
}

}  // namespace bench_remote
