// The connecting road's cost on top of the link layer, each against a reference measured in the
// same run, against the simulated box on loopback.
//
//   flow:      the Connect storyboard's first connecting screen has appeared; the box is found in
//              the screen's list, its row is tapped (the link asked for) and the trackpad appears.
//   reference: a bare discoverer finds the same box and the link layer alone links to it (state 3).
// Both run the same way: virtual time moves on in 50 ms steps (broadcasts, heartbeats, animations)
// while the box's replies arrive in real time. Reported: the real time of each (median of the
// runs), the virtual time the flow took (its animations and timers), and the real time the screens
// add. Goal: the screens add no more than their animations (virtual time) plus 20 ms of real time.
// A step waits until the process is quiet, so the instant the link reaches state 3 holds all the
// work the flow starts there in real time: the screen swap, the trackpad's build, the control
// channel's connection and the box's information request.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/Controllers/Trackpad/TrackpadViewController.h"
#include "app/Libraries/Discovery/QuendleDiscoverer.h"
#include "tests/app/Connection/ConnectionTestSupport.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int kRuns = 5;

double seconds(SteadyClock::time_point from) {
    return std::chrono::duration<double>(SteadyClock::now() - from).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct FoundDelegate : quendle::QuendleDiscovererDelegate {
    std::shared_ptr<quendle::Quendle> found;
    void quendleDiscoverer(quendle::QuendleDiscoverer&, const std::shared_ptr<quendle::Quendle>& q) override {
        if (!found) found = q;
    }
};

// The connection test fixture run outside a test runner: one road per instance.
struct Road : quendle::testing::ConnectionFixture {
    void TestBody() override {}
    // One 50 ms step with the trackpad up: what a step costs once nothing is being set up.
    double stepSeconds = 0;

    // Real seconds from the connecting screen shown to the trackpad; <0 when it never came.
    double flow(double& virtualSeconds, double& discoverSeconds) {
        startBox();
        showConnect();
        const double v0 = platform::Clock::uptime();
        const auto t0 = SteadyClock::now();
        auto found = discoverBox();
        if (!found) return -1;
        discoverSeconds = seconds(t0);
        link->linkToQuendle(found);  // the user's tap on the row
        if (!advanceUntil([&] { return content<quendle::TrackpadViewController>() != nullptr; })) return -1;
        const double t = seconds(t0);
        virtualSeconds = platform::Clock::uptime() - v0;
        const auto s0 = SteadyClock::now();
        user.step(0.05);
        stepSeconds = seconds(s0);
        return t;
    }

    // Real seconds from a bare discoverer's start to the link's state 3.
    double reference(double& discoverSeconds) {
        startBox();
        quendle::ApplicationManager::sharedManager()->startFetchingSSID();
        user.step(0.1);
        const auto t0 = SteadyClock::now();
        auto discoverer = std::make_shared<quendle::QuendleDiscoverer>();
        auto delegate = std::make_shared<FoundDelegate>();
        discoverer->setDelegate(delegate);
        discoverer->start();
        if (!advanceUntil([&] { return delegate->found != nullptr; })) return -1;
        discoverer->stop();
        discoverSeconds = seconds(t0);
        link->linkToQuendle(delegate->found);
        if (!advanceUntil([&] { return link->heartbeatState() == quendle::HeartbeatStateLinked; })) return -1;
        return seconds(t0);
    }
};

void BM_ConnectingScreenToTrackpad(benchmark::State& state) {
    std::vector<double> flows, references, virtuals, flowFinds, referenceFinds, steps;
    bool failed = false;
    for (auto _ : state) {
        for (int i = 0; i < kRuns; ++i) {
            {
                Road road;
                double found = 0;
                references.push_back(road.reference(found));
                referenceFinds.push_back(found);
                road.TearDown();
            }
            {
                Road road;
                double v = 0, found = 0;
                flows.push_back(road.flow(v, found));
                virtuals.push_back(v);
                steps.push_back(road.stepSeconds);
                flowFinds.push_back(found);
                road.TearDown();
            }
            failed = failed || flows.back() < 0 || references.back() < 0;
        }
        state.SetIterationTime(median(flows));
    }
    if (failed) {
        state.SkipWithError("the box was not reached");
        return;
    }
    const double figure = median(flows) * 1e3, reference = median(references) * 1e3;
    const double animations = median(virtuals) * 1e3;
    state.counters["figure"] = figure;
    state.counters["reference"] = reference;
    state.counters["ratio"] = figure / reference;
    // The goal as a ratio: the reference plus 20 ms, over the reference. The animations run on the
    // virtual clock and cost no real time here; they are reported beside it.
    state.counters["goal_max"] = (reference + 20.0) / reference;
    state.counters["added_ms"] = figure - reference;
    state.counters["virtual_ms"] = animations;
    // Where the time goes: finding the box, then from the tap to the trackpad (or state 3).
    state.counters["find_ms"] = median(flowFinds) * 1e3;
    state.counters["trackpad_step_ms"] = median(steps) * 1e3;
    state.counters["ref_find_ms"] = median(referenceFinds) * 1e3;
    state.SetLabel("ms real, median of 5");
}
BENCHMARK(BM_ConnectingScreenToTrackpad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
