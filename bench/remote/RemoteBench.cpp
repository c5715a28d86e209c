// The remote-control path's two costs, each against a reference measured in the same run.
//
//   latency: from `sendMessage` of a key packet to the datagram's arrival at the simulated box's
//            remote-control sink (its receive time), p50 and p99 over 2000 packets; beside it a
//            bare sendto of the same bytes to the same sink, and a bare sendto / recvfrom pair
//            (blocking receiver thread) on loopback.
//   sensor:  the accelerometer feed's CPU time per sample (process CPU, every thread: sampling
//            timer, operation queue, packet, socket layer) at its real 50 Hz for 2 s, against a
//            bare 50 Hz hand-off (a sleeping thread waking a worker through a condition variable)
//            and, for the runtime's share, a bare dispatch timer; and the per-sample work driven
//            back to back against a bare sendto of a 24-byte datagram. A raw socket drains the
//            datagrams throughout.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/Libraries/Settings/AppSettings.h"
#include "app/Libraries/Wire/WireLog.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkBaseMessage.h"
#include "app/Models/Remote/SensorManager.h"
#include "app/Models/RemoteControl/RemoteControlManager.h"
#include "app/Models/RemoteControl/RemoteControlMessages.h"
#include "bench/remote/LoopbackLatency.h"
#include "platform/core/Clock.h"
#include "platform/motion/MotionManager.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchTimer.h"
#include "platform/runtime/Thread.h"
#include "sim/box/SimulatedBox.h"

namespace {

using quendle::RemoteControlManager;
using quendle::RemoteKeycodeMessage;
using bench_remote::bareLatencies;
using bench_remote::loopback;
using bench_remote::percentile;

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void pointCurrentBoxAt(const std::string& host, uint16_t port) {
    quendle::BroadcastResponse response(quendle::wire::Bytes{}, std::string("HomeNetwork"));
    response.setHost(host);
    quendle::Quendle::setCurrentQuendle(std::make_shared<quendle::Quendle>(response));
    quendle::AppSettings::setOverride(quendle::AppSettings::Key::RemoteControlPort,
                                      platform::Value(static_cast<int64_t>(port)));
}

// Waits (spinning) until the sink has taken one datagram, and gives its receive time.
double arrivalOfOne(sim::SimulatedBox& box) {
    for (;;) {
        const auto got = box.recorder().received(sim::BoxChannel::RemoteControl);
        if (!got.empty()) return got.front().arrival;
        std::this_thread::yield();
    }
}

void BM_SendMessageLatency(benchmark::State& state) {
    constexpr int kSamples = 2000;
    quendle::wire::setWireLogHandler([](auto, auto, auto, auto, auto) {});
    sim::BoxProfile profile;
    profile.serveDiscovery = false;
    profile.serveHeartbeat = false;
    profile.remoteControlPort = 0;
    sim::SimulatedBox box(profile);
    box.start();
    const uint16_t port = box.profile().remoteControlPort;
    pointCurrentBoxAt("127.0.0.1", port);
    auto channel = RemoteControlManager::create();

    const int raw = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in sinkAddress = loopback(port);
    const platform::Data keyBytes = RemoteKeycodeMessage::keyCodeMessageWithKeyAction(0, 3).toData({});

    std::vector<double> viaChannel, viaSendto;
    for (auto _ : state) {
        viaChannel.clear();
        viaSendto.clear();
        double total = 0;
        for (int i = 0; i < kSamples; ++i) {
            box.recorder().clear();
            double t0 = platform::Clock::uptime();
            channel->sendMessage(RemoteKeycodeMessage::keyCodeMessageWithKeyAction(0, 3));
            viaChannel.push_back(arrivalOfOne(box) - t0);
            total += viaChannel.back();

            box.recorder().clear();
            t0 = platform::Clock::uptime();
            ::sendto(raw, keyBytes.data(), keyBytes.size(), 0, reinterpret_cast<const sockaddr*>(&sinkAddress),
                     sizeof sinkAddress);
            viaSendto.push_back(arrivalOfOne(box) - t0);
        }
        state.SetIterationTime(total);
    }
    const auto bare = bareLatencies(kSamples, keyBytes);
    state.counters["p50_us"] = percentile(viaChannel, 0.50) * 1e6;
    state.counters["p99_us"] = percentile(viaChannel, 0.99) * 1e6;
    state.counters["sendto_sink_p50_us"] = percentile(viaSendto, 0.50) * 1e6;
    state.counters["sendto_sink_p99_us"] = percentile(viaSendto, 0.99) * 1e6;
    state.counters["bare_p50_us"] = percentile(bare, 0.50) * 1e6;
    state.counters["bare_p99_us"] = percentile(bare, 0.99) * 1e6;
    state.counters["ratio_p50"] = percentile(viaChannel, 0.50) / percentile(bare, 0.50);
    state.counters["ratio_p99"] = percentile(viaChannel, 0.99) / percentile(bare, 0.99);
    state.counters["ratio_sink_p50"] = percentile(viaChannel, 0.50) / percentile(viaSendto, 0.50);
    // The summary's row: p99 against a bare sendto of the same bytes to the same sink, timed in
    // turn with the channel's packets (the sink's own receive path is in both).
    state.counters["figure"] = percentile(viaChannel, 0.99) * 1e6;
    state.counters["reference"] = percentile(viaSendto, 0.99) * 1e6;
    state.counters["ratio"] = percentile(viaChannel, 0.99) / percentile(viaSendto, 0.99);
    state.counters["goal_max"] = 1.5;
    state.SetLabel("us p99");

    ::close(raw);
    channel.reset();
    box.stop();
    quendle::AppSettings::clearOverrides();
    quendle::Quendle::setCurrentQuendle(nullptr);
    quendle::wire::setWireLogHandler(nullptr);
}
BENCHMARK(BM_SendMessageLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The bare form of a 50 Hz hand-off: a thread that sleeps to each 20 ms mark and wakes a worker
// through a condition variable. Process CPU per tick over `ticks` ticks.
double bareHandOffCpuPerTick(int ticks) {
    std::mutex mutex;
    std::condition_variable wake;
    int pending = 0;
    bool stop = false;
    std::thread worker([&] {
        std::unique_lock lock(mutex);
        while (!stop) {
            wake.wait(lock, [&] { return pending > 0 || stop; });
            if (pending > 0) --pending;
        }
    });
    const double cpu0 = processCpuSeconds();
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < ticks; ++i) {
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
        {
            std::lock_guard lock(mutex);
            ++pending;
        }
        wake.notify_one();
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    wake.notify_one();
    worker.join();
    return (processCpuSeconds() - cpu0) / ticks;
}

// A raw receiver that drains whatever reaches its port.
struct Drain {
    int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    uint16_t port = 0;
    std::atomic<long> count{0};
    std::atomic<bool> stop{false};
    std::thread thread;

    Drain() {
        sockaddr_in address = loopback(0);
        ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        timeval timeout{0, 100000};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        thread = std::thread([this] {
            char buffer[2048];
            while (!stop.load()) {
                if (::recv(socket, buffer, sizeof buffer, 0) > 0) count.fetch_add(1);
            }
        });
    }
    ~Drain() {
        stop = true;
        thread.join();
        ::close(socket);
    }
};

void BM_SensorPathCpu(benchmark::State& state) {
    constexpr int kBackToBack = 20000;
    quendle::wire::setWireLogHandler([](auto, auto, auto, auto, auto) {});
    platform::Thread::adoptMainRole();
    Drain drain;
    pointCurrentBoxAt("127.0.0.1", drain.port);
    auto channel = RemoteControlManager::create();
    auto feed = quendle::SensorManager::create([channel] { return channel; });
    const platform::AccelerometerData sample{{0.1, -0.98, 0.12}, 0};

    double perSample50Hz = 0, perSampleBackToBack = 0, perSend = 0, samples50Hz = 0, idle = 0, perTick = 0, handOff = 0;
    for (auto _ : state) {
        // The process at rest for 2 s (the same threads, the feed stopped).
        double cpu0 = processCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        idle = processCpuSeconds() - cpu0;

        // The references of the 50 Hz figure, measured before anything floods the receiver.
        handOff = bareHandOffCpuPerTick(100);

        // The runtime's share: a bare 50 Hz dispatch timer with an empty handler for 2 s.
        std::atomic<long> ticks{0};
        cpu0 = processCpuSeconds();
        auto timer = platform::DispatchTimer::start(platform::DispatchQueue::global(), 0.02, 0.02, [&ticks] { ++ticks; });
        std::this_thread::sleep_for(std::chrono::seconds(2));
        timer->cancel();
        perTick = (processCpuSeconds() - cpu0) / std::max(1.0, static_cast<double>(ticks.load()));

        // The real feed at 50 Hz for 2 s.
        const long before = drain.count.load();
        cpu0 = processCpuSeconds();
        feed->startSensor();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        feed->stopSensor();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        samples50Hz = static_cast<double>(drain.count.load() - before);
        perSample50Hz = (processCpuSeconds() - cpu0) / std::max(1.0, samples50Hz);

        // The per-sample work back to back.
        cpu0 = processCpuSeconds();
        for (int i = 0; i < kBackToBack; ++i) feed->notifyAccelerometerData(sample);
        perSampleBackToBack = (processCpuSeconds() - cpu0) / kBackToBack;

        // The reference: a bare sendto per sample to the same receiver.
        const int raw = ::socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in address = loopback(drain.port);
        const platform::Data bytes(24, 0);
        cpu0 = processCpuSeconds();
        for (int i = 0; i < kBackToBack; ++i) {
            ::sendto(raw, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
        perSend = (processCpuSeconds() - cpu0) / kBackToBack;
        ::close(raw);
    }
    state.counters["samples_in_2s"] = samples50Hz;
    state.counters["cpu_us_per_sample_50Hz"] = perSample50Hz * 1e6;
    state.counters["idle_cpu_us_per_2s"] = idle * 1e6;
    state.counters["timer_cpu_us_per_tick"] = perTick * 1e6;
    state.counters["cpu_us_per_sample"] = perSampleBackToBack * 1e6;
    state.counters["sendto_cpu_us"] = perSend * 1e6;
    state.counters["ratio"] = perSampleBackToBack / perSend;
    state.counters["handoff_cpu_us_per_tick"] = handOff * 1e6;
    state.counters["ratio_50Hz"] = perSample50Hz / handOff;

    feed.reset();
    channel.reset();
    quendle::AppSettings::clearOverrides();
    quendle::Quendle::setCurrentQuendle(nullptr);
    quendle::wire::setWireLogHandler(nullptr);
}
BENCHMARK(BM_SensorPathCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
