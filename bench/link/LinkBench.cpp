// The box link's two costs, each against a reference measured in the same run.
//
//   flood:     100,000 foreign datagrams (no magic, or a request's command) sent to the discovery
//              socket, paced so that the kernel drops none. Reported: the main thread's CPU time per
//              datagram with the discoverer's receive filter (on its own queue) against a socket whose
//              filter runs on the main queue, and how many foreign datagrams reached a delegate.
//   heartbeat: the keep-alive round trip of the linked LinkManager against the simulated box on
//              loopback, on the real clock (the tick's send on the link's task queue to the reply's
//              notification on the main thread), p50 and p99, against a bare UDP echo (blocking
//              sendto / recvfrom) on loopback whose round trips alternate with the link's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "app/Libraries/Discovery/QuendleDiscoverer.h"
#include "app/Libraries/Settings/AppSettings.h"
#include "app/Libraries/Wire/WireLog.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkBaseMessage.h"
#include "app/Models/Connection/LinkManager.h"
#include "platform/net/UdpSocket.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Thread.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "sim/box/SimulatedBox.h"

namespace {

using platform::Data;
using platform::Value;
using SteadyClock = std::chrono::steady_clock;

constexpr int kFloodDatagrams = 100000;
constexpr int kBatch = 200;

void appendBE32(Data& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

Data discoveryReply(const std::string& serial) {
    Value body;
    body.set("serialnum", serial);
    body.set("heartaddr", 1);
    const std::string json = *body.toJSON();
    Data out;
    for (uint32_t word : {0x5A5AA5A5u, 1u, 0u, 0x00020001u, static_cast<uint32_t>(json.size())})
        appendBE32(out, word);
    out.insert(out.end(), json.begin(), json.end());
    return out;
}

// Half without a magic, half a well-formed discovery request (a phone's, not a box's reply).
std::vector<Data> foreignDatagrams() {
    std::vector<Data> out;
    std::mt19937 rng(7);
    for (int i = 0; i < 64; ++i) {
        Data d(48);
        for (auto& b : d) b = static_cast<uint8_t>(rng());
        d[0] = 0x11;
        out.push_back(d);
        Data request;
        for (uint32_t word : {0x5A5AA5A5u, 1u, static_cast<uint32_t>(i), 0x00010001u, 0u})
            appendBE32(request, word);
        out.push_back(request);
    }
    return out;
}

// Receive-queue bytes and drops of the UDP socket bound to `port`, from /proc/net/udp.
std::pair<long, long> socketQueue(uint16_t port) {
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, st, queues;
        fields >> slot >> local >> remote >> st >> queues;
        if (std::stoul(local.substr(local.find(':') + 1), nullptr, 16) != port) continue;
        const long rx = std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
        std::string token, last;
        while (fields >> token) last = token;
        return {rx, std::stol(last)};
    }
    return {0, 0};
}

double threadCpuSeconds(pthread_t thread) {
    clockid_t id;
    pthread_getcpuclockid(thread, &id);
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A main thread serving the main run loop while the benchmark thread floods.
struct MainThread {
    std::atomic<bool> ready{false};
    pthread_t handle{};
    std::thread thread{[this] {
        platform::Thread::adoptMainRole();
        handle = pthread_self();
        ready = true;
        platform::RunLoop::main()->run();
        platform::Thread::releaseMainRole();
    }};
    MainThread() {
        while (!ready) std::this_thread::yield();
    }
    ~MainThread() {
        platform::DispatchQueue::main()->async([] { platform::RunLoop::main()->stop(); });
        thread.join();
    }
};

struct FloodResult {
    double mainCpuPerDatagram = 0;  // seconds
    long delivered = 0;             // datagrams that reached a delegate, the closing marker included
    long drops = 0;
};

// Sends the flood to 127.0.0.1:`port`, in batches that the socket reads before the next one, then
// one valid reply as a marker; returns when `markerSeen` holds.
FloodResult flood(uint16_t port, pthread_t mainThread, const std::function<long()>& delivered) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    const auto datagrams = foreignDatagrams();
    const long dropsBefore = socketQueue(port).second;
    const double cpuBefore = threadCpuSeconds(mainThread);
    for (int sent = 0; sent < kFloodDatagrams;) {
        for (int i = 0; i < kBatch && sent < kFloodDatagrams; ++i, ++sent) {
            const Data& d = datagrams[static_cast<size_t>(sent) % datagrams.size()];
            ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        while (socketQueue(port).first > 0) std::this_thread::yield();
    }
    const Data marker = discoveryReply("QD-MARKER");
    ::sendto(fd, marker.data(), marker.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    while (delivered() == 0) std::this_thread::yield();
    // What the main thread still had queued has run once the marker was delivered (FIFO).
    FloodResult result;
    result.mainCpuPerDatagram = (threadCpuSeconds(mainThread) - cpuBefore) / kFloodDatagrams;
    result.delivered = delivered();
    result.drops = socketQueue(port).second - dropsBefore;
    ::close(fd);
    return result;
}

struct CountingDiscovererDelegate : quendle::QuendleDiscovererDelegate {
    std::atomic<long> found{0};
    void quendleDiscoverer(quendle::QuendleDiscoverer&, const std::shared_ptr<quendle::Quendle>&) override {
        ++found;
    }
};

struct CountingSocketDelegate : platform::UdpSocketDelegate {
    std::atomic<long> received{0};
    void udpSocketDidReceiveData(platform::UdpSocket&, const Data&, const platform::SocketAddress&) override {
        ++received;
    }
};

void BM_DiscoveryFlood(benchmark::State& state) {
    quendle::wire::setWireLogHandler([](auto, auto, auto, auto, auto) {});
    // The discoverer's own requests go to a loopback port that nobody reads.
    const int sink = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &any.sin_addr);
    ::bind(sink, reinterpret_cast<sockaddr*>(&any), sizeof any);
    socklen_t length = sizeof any;
    ::getsockname(sink, reinterpret_cast<sockaddr*>(&any), &length);
    quendle::AppSettings::setOverride(quendle::AppSettings::Key::DiscoveryBroadcastAddress,
                                      Value("127.0.0.1"));
    quendle::AppSettings::setOverride(quendle::AppSettings::Key::DiscoveryPort, Value(ntohs(any.sin_port)));

    MainThread main;
    FloodResult filtered, reference;
    for (auto _ : state) {
        const auto t0 = SteadyClock::now();
        {
            auto discoverer = std::make_shared<quendle::QuendleDiscoverer>();
            auto delegate = std::make_shared<CountingDiscovererDelegate>();
            discoverer->setDelegate(delegate);
            discoverer->start();
            auto socket = discoverer->broadcastSocket();
            while (socket->localPort() == 0) std::this_thread::yield();
            filtered = flood(socket->localPort(), main.handle, [&] { return delegate->found.load(); });
            discoverer->stop();
        }
        {
            // The same validity test run on the main queue, as a socket without a filter queue does.
            auto delegate = std::make_shared<CountingSocketDelegate>();
            auto socket = platform::UdpSocket::create(delegate, platform::DispatchQueue::main());
            socket->setReceiveFilter(
                [](const Data& data, const platform::SocketAddress&) {
                    return quendle::BroadcastResponse::isValidResponseWithData(data);
                },
                nullptr);
            socket->bindToPort(0, "127.0.0.1");
            socket->beginReceiving();
            reference = flood(socket->localPort(), main.handle, [&] { return delegate->received.load(); });
            socket->setDelegate({});
            socket->close();
        }
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - t0).count());
    }
    state.counters["main_ns_per_datagram"] = filtered.mainCpuPerDatagram * 1e9;
    state.counters["ref_main_ns_per_datagram"] = reference.mainCpuPerDatagram * 1e9;
    state.counters["ratio"] =
        reference.mainCpuPerDatagram > 0 ? filtered.mainCpuPerDatagram / reference.mainCpuPerDatagram : 0;
    state.counters["foreign_delivered"] = static_cast<double>(filtered.delivered - 1);
    state.counters["kernel_drops"] = static_cast<double>(filtered.drops + reference.drops);
    quendle::AppSettings::clearOverrides();
    quendle::wire::setWireLogHandler(nullptr);
    ::close(sink);
}
BENCHMARK(BM_DiscoveryFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Voluntary context switches of the whole process so far.
long voluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

// Processor time (seconds) the kernel has charged so far to this process's threads named `name`.
double threadsRunTime(const std::string& name) {
    double total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string taskName;
        std::getline(comm, taskName);
        if (taskName != name) continue;
        std::ifstream stat(task.path() / "schedstat");
        double ns = 0;
        stat >> ns;
        total += ns * 1e-9;
    }
    return total;
}

double percentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1,
                            static_cast<size_t>(p * static_cast<double>(samples.size())))];
}

// A bare echo on loopback: one thread answers every datagram with its own bytes, both sides
// blocking in the kernel as the link's threads do.
class EchoPeer {
public:
    explicit EchoPeer(size_t size) : datagram_(size, 'x') {
        address_.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &address_.sin_addr);
        ::bind(server_, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
        socklen_t length = sizeof address_;
        ::getsockname(server_, reinterpret_cast<sockaddr*>(&address_), &length);
        echo_ = std::thread([this] {
            char buffer[2048];
            for (;;) {
                sockaddr_in from{};
                socklen_t fromLength = sizeof from;
                const ssize_t n = ::recvfrom(server_, buffer, sizeof buffer, 0,
                                             reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (n <= 0) return;  // the empty datagram that ends it
                ::sendto(server_, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from),
                         fromLength);
            }
        });
    }
    ~EchoPeer() {
        ::sendto(client_, "", 0, 0, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
        echo_.join();
        ::close(server_);
        ::close(client_);
    }
    // One round trip, in seconds.
    double roundTrip() {
        char buffer[2048];
        const auto t0 = SteadyClock::now();
        ::sendto(client_, datagram_.data(), datagram_.size(), 0, reinterpret_cast<sockaddr*>(&address_),
                 sizeof address_);
        ::recv(client_, buffer, sizeof buffer, 0);
        return std::chrono::duration<double>(SteadyClock::now() - t0).count();
    }

private:
    int server_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    int client_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address_{};
    std::vector<char> datagram_;
    std::thread echo_;
};

void BM_HeartbeatRoundTrip(benchmark::State& state) {
    constexpr int kSamples = 2000;
    // The real clock: the round trip is timed as it runs, without the virtual clock's settle step.
    platform::testing::TestEnvironment::Options options;
    options.virtualClock = false;
    platform::testing::TestEnvironment env(options);
    platform::TemporaryAppContainer container;
    sim::BoxProfile profile;
    profile.discoveryPort = 0;
    profile.remoteControlPort = 0;
    profile.serveDiscovery = false;
    sim::SimulatedBox box(profile);
    box.start();

    Value body;
    body.set("serialnum", "QD-BENCH");
    body.set("heartaddr", static_cast<uint64_t>(box.profile().heartbeatPort));
    const std::string json = *body.toJSON();
    Data reply;
    for (uint32_t word : {0x5A5AA5A5u, 1u, 0u, 0x00020001u, static_cast<uint32_t>(json.size())})
        appendBE32(reply, word);
    reply.insert(reply.end(), json.begin(), json.end());
    quendle::BroadcastResponse response(reply, std::string("HomeNetwork"));
    response.setHost(std::string("127.0.0.1"));

    std::atomic<long> replies{0};
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        quendle::ScreenMirrorStateDidChangeNotification, nullptr, nullptr,
        [&](const platform::Notification&) { ++replies; });
    auto link = quendle::LinkManager::shared();
    link->linkToQuendle(std::make_shared<quendle::Quendle>(response));
    env.runUntil([&] { return link->heartbeatState() == quendle::HeartbeatStateLinked; });

    // Each sample sends the keep-alive the way the link's tick does (on its task queue, through its
    // socket, the same bytes), timed from the send to the moment the main thread has run the reply's
    // notification.
    // The link's own tick still runs once a second; a sample it overlaps is left out.
    const auto keepAlive = quendle::HeartBeatRequest::heartbeatRequestWithRemoteAppInfo({}).toData(0);
    const uint16_t port = box.profile().heartbeatPort;
    auto keepAlives = [&] {
        size_t n = 0;
        for (const auto& d : box.recorder().received(sim::BoxChannel::Heartbeat))
            if (d.command() == quendle::LinkCommandHeartbeat) ++n;
        return n;
    };
    // The reference's round trips alternate with the link's, so that both meet the same load on
    // the machine (measured one after the other, a burst of other work lands on one of them only).
    EchoPeer echoPeer(keepAlive.size());
    std::vector<double> times, echo, switches;
    double ioThreadTime = 0;
    for (auto _ : state) {
        const double ioThreadBefore = threadsRunTime("platform.net");
        times.clear();
        echo.clear();
        switches.clear();
        double total = 0;
        for (int i = 0; i < kSamples; ++i) {
            box.recorder().clear();
            const long switchesBefore = voluntarySwitches();
            const long before = replies.load();
            std::atomic<SteadyClock::rep> sentAt{0};
            link->taskQueue()->async([&link, &keepAlive, &sentAt, port] {
                sentAt = SteadyClock::now().time_since_epoch().count();
                if (auto socket = link->heartbeatUDPSocket())
                    socket->sendData(keepAlive, "127.0.0.1", port, -1, quendle::LinkManager::kTagKeepAlive);
            });
            // The main thread sleeps until the reply's block has run (the wait returns once a block
            // was handled), as the application's main loop sleeps until its next timer. It used to
            // poll in 200 us slices: on the virtual machines measured, a thread parked with a
            // deadline that close is woken about 6 us later than one parked with a far one, a cost
            // the application never pays and the echo reference (a plain blocking recv) neither.
            while (replies.load() == before) platform::RunLoop::main()->runForRealTime(0.05);
            const auto t0 = SteadyClock::time_point(SteadyClock::duration(sentAt.load()));
            const double t = std::chrono::duration<double>(SteadyClock::now() - t0).count();
            total += t;
            const long switched = voluntarySwitches() - switchesBefore;
            if (keepAlives() == 1 && replies.load() == before + 1) {
                times.push_back(t);
                switches.push_back(static_cast<double>(switched));
            }
            echo.push_back(echoPeer.roundTrip());
        }
        ioThreadTime = threadsRunTime("platform.net") - ioThreadBefore;
        state.SetIterationTime(total);
    }
    // For comparison: the echo's round trips back to back, where its two threads stay warm; the
    // link's round trips never run like that.
    std::vector<double> burst;
    for (int i = 0; i < kSamples; ++i) burst.push_back(echoPeer.roundTrip());
    state.counters["echo_burst_p50_us"] = percentile(burst, 0.50) * 1e6;
    state.counters["figure_burst"] = percentile(times, 0.50) * 1e6;
    state.counters["reference_burst"] = percentile(burst, 0.50) * 1e6;
    state.counters["ratio_burst"] = percentile(times, 0.50) / percentile(burst, 0.50);
    state.counters["p50_us"] = percentile(times, 0.50) * 1e6;
    state.counters["p99_us"] = percentile(times, 0.99) * 1e6;
    state.counters["echo_p50_us"] = percentile(echo, 0.50) * 1e6;
    state.counters["echo_p99_us"] = percentile(echo, 0.99) * 1e6;
    state.counters["ratio_p50"] = percentile(times, 0.50) / percentile(echo, 0.50);
    state.counters["ratio_p99"] = percentile(times, 0.99) / percentile(echo, 0.99);
    state.counters["samples"] = static_cast<double>(times.size());
    // The socket layer's I/O thread's processor time per round trip (the box's side and the link's
    // read, and whatever the loop does beside them): the work between the wake-ups, which the
    // machine's load hardly moves.
    state.counters["io_thread_us_per_round_trip"] = ioThreadTime / kSamples * 1e6;
    // Threads that went to sleep during a round trip (the process's voluntary context switches),
    // each one a wake-up on the path or beside it: a count that moves far less with the machine's
    // load than the times do.
    state.counters["sleeps_per_round_trip"] = percentile(switches, 0.50);
    // The summary's row: p50 against the bare echo (goal: at most 3x).
    state.counters["figure"] = percentile(times, 0.50) * 1e6;
    state.counters["reference"] = percentile(echo, 0.50) * 1e6;
    state.counters["ratio"] = percentile(times, 0.50) / percentile(echo, 0.50);
    state.counters["goal_max"] = 3.0;
    state.SetLabel("us p50");

    platform::NotificationCenter::defaultCenter().removeObserver(token);
    link->clearup();
    env.runUntil([&] { return link->heartbeatState() == quendle::HeartbeatStateUnlinked; }, 1.0);
    box.stop();
}
BENCHMARK(BM_HeartbeatRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
