// Speed of two companion paths of the analytics SDK, each against a reference in the same run:
//   - one echo probe (non-blocking connect, time-outs, 22 bytes out, 1 + 21 back, compare) against
//     a bare connect, send and receive of the same 22 bytes to the same echo peer (goal: time
//     ratio at most 1.3);
//   - appending a 200-byte text to the log folder holding 50 files against a plain
//     open-append-close of the same text to one file (goal: throughput at least 0.25 of the
//     reference, i.e. time ratio at most 4).
// Counters: figure and reference in microseconds (medians), ratio, goal_max.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"
#include "sdk/fenwix/FenwixAppLog.h"
#include "sdk/fenwix/FenwixSpeed.h"
#include "sdk/fenwix/FenwixTesting.h"
#include "sim/probes/Probes.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(benchmark::State& state, std::vector<double>& figures, std::vector<double>& references, double goalMax,
            const char* label) {
    const double figure = median(figures), reference = median(references);
    state.counters["figure"] = figure;
    state.counters["reference"] = reference;
    state.counters["ratio"] = figure / reference;
    state.counters["goal_max"] = goalMax;
    state.SetLabel(label);
}

void bareEcho(uint16_t port, const platform::Data& packet) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    uint8_t answer[22];
    ::recv(fd, answer, sizeof answer, MSG_WAITALL);
    ::close(fd);
}

void BM_EchoProbe(benchmark::State& state) {
    probes::EchoServer echo;
    echo.start(0);
    fenwix::FenwixUrlSpeedTracker tracker;
    fenwix::FenwixIPSource target;
    target.ip = "127.0.0.1";
    target.port = echo.port();
    target.protocolType = 1;
    const platform::Data packet = fenwix::speedEchoPacket(0);
    std::vector<double> figures, references;
    for (auto _ : state) {
        auto t0 = Clock::now();
        platform::Error error;
        benchmark::DoNotOptimize(tracker.testIPConnection(&target, &error));
        auto t1 = Clock::now();
        bareEcho(echo.port(), packet);
        auto t2 = Clock::now();
        figures.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        references.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    echo.stop();
    report(state, figures, references, 1.3, "echo probe vs bare connect/send/recv, us");
}
BENCHMARK(BM_EchoProbe)->Iterations(400)->Unit(benchmark::kMicrosecond);

void BM_AppLogAppend(benchmark::State& state) {
    platform::testing::TestEnvironment env;
    platform::TemporaryAppContainer container;
    fenwix::testing::resetSharedState();
    auto handler = fenwix::FenwixAppLogUploadHandler::getDefaultHandler();
    for (int i = 1; i <= 50; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "%05d", i);
        platform::writeFileAtomically(platform::stringByAppendingPathComponent(handler->dirPath(), name),
                                      std::string_view("seed"));
    }
    handler->maxFileSize = 1 << 20;  // stay on the last file: no rotation inside the measure
    const std::string text(200, 'l');
    const std::string plain = platform::stringByAppendingPathComponent(container.container().documentsPath(), "plain");
    std::vector<double> figures, references;
    for (auto _ : state) {
        auto t0 = Clock::now();
        handler->appString(text);
        auto t1 = Clock::now();
        const int fd = ::open(plain.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        benchmark::DoNotOptimize(::write(fd, text.data(), text.size()));
        ::close(fd);
        auto t2 = Clock::now();
        figures.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        references.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    report(state, figures, references, 4.0, "app-log append (50 files) vs plain append, us");
    fenwix::testing::resetSharedState();
}
BENCHMARK(BM_AppLogAppend)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
