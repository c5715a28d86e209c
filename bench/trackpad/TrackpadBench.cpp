// The trackpad's two costs, each against references measured in the same run.
//
//   latency: from the touch frame that ends recognition to the key's arrival at the simulated box's
//            remote-control sink (its receive time), p50 and p99: the touch-up of a tap (23) and
//            the move that completes a pan step (22 or 21). Beside them `sendMessage` of the same
//            key packet to the same sink and a bare sendto / recvfrom pair on loopback.
//            Goal: within 1.2x of `sendMessage` at p99.
//   move:    main-thread time per one-finger move frame through the gesture view (hit test, the
//            four recognisers, the mark, the indicator), against a bare hit test of the same tree.
//            Goal: under 20 us a move.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "app/Libraries/Settings/AppSettings.h"
#include "app/Libraries/Wire/WireLog.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkBaseMessage.h"
#include "app/Models/RemoteControl/RemoteControlManager.h"
#include "app/Models/RemoteControl/RemoteControlMessages.h"
#include "app/Views/Trackpad/TrackpadInteractionView.h"
#include "bench/remote/LoopbackLatency.h"
#include "platform/core/Clock.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/ui/gestures/GestureArena.h"
#include "sim/box/SimulatedBox.h"

namespace {

using namespace platform::ui;
using bench_remote::bareLatencies;
using bench_remote::percentile;
using quendle::RemoteControlManager;
using quendle::RemoteKeycodeMessage;

// Presses go to the channel (releases, delayed on the main queue, never run here).
class Sender : public quendle::TrackpadInteractionViewDelegate {
public:
    std::shared_ptr<RemoteControlManager> channel;
    int presses = 0;
    void trackpadInteractionView(quendle::TrackpadInteractionView&, int64_t code, int64_t action) override {
        if (action != 0) return;
        ++presses;
        if (channel) channel->sendMessage(RemoteKeycodeMessage::keyCodeMessageWithKeyAction(0, code));
    }
};

struct Pad {
    std::shared_ptr<Window> window;
    std::shared_ptr<quendle::TrackpadInteractionView> view;
    double time = 1000;  // touch time stamps, 120 Hz apart
    int64_t finger = 0;
    TouchPtr touch;

    Pad() {
        Application::resetShared();
        GestureArena::resetForTesting();
        window = Window::make({0, 0, 375, 667});
        window->makeKeyAndVisible();
        view = quendle::TrackpadInteractionView::make({0, 0, 375, 667});
        window->addSubview(view);
    }
    void frame(TouchPhase phase, Point p) {
        time += 1.0 / 120;
        if (phase == TouchPhase::Began)
            touch = Touch::make(++finger, p, time, window);
        else
            touch->moveTo(p);
        touch->setPhase(phase);
        touch->setTimestamp(time);
        window->sendEvent(*Event::make(time, {touch}));
    }
};

// Waits (spinning) until the sink has taken one datagram, and gives its receive time.
double arrivalOfOne(sim::SimulatedBox& box) {
    for (;;) {
        const auto got = box.recorder().received(sim::BoxChannel::RemoteControl);
        if (!got.empty()) return got.front().arrival;
        std::this_thread::yield();
    }
}

void BM_TouchToDatagram(benchmark::State& state) {
    constexpr int kSamples = 500;
    platform::testing::TestEnvironment env(platform::testing::TestEnvironment::Options{false, {}});
    quendle::wire::setWireLogHandler([](auto, auto, auto, auto, auto) {});
    sim::BoxProfile profile;
    profile.serveDiscovery = false;
    profile.serveHeartbeat = false;
    profile.remoteControlPort = 0;
    sim::SimulatedBox box(profile);
    box.start();
    quendle::BroadcastResponse response(quendle::wire::Bytes{}, std::string("HomeNetwork"));
    response.setHost(std::string("127.0.0.1"));
    quendle::Quendle::setCurrentQuendle(std::make_shared<quendle::Quendle>(response));
    quendle::AppSettings::setOverride(quendle::AppSettings::Key::RemoteControlPort,
                                      platform::Value(static_cast<int64_t>(box.profile().remoteControlPort)));
    auto sender = std::make_shared<Sender>();
    sender->channel = RemoteControlManager::create();
    Pad pad;
    pad.view->setDelegate(sender);

    std::vector<double> tap, step, send;
    for (auto _ : state) {
        double total = 0;
        for (int i = 0; i < kSamples; ++i) {
            pad.frame(TouchPhase::Began, {180, 300});
            box.recorder().clear();
            const double t0 = platform::Clock::uptime();
            pad.frame(TouchPhase::Ended, {180, 300});
            tap.push_back(arrivalOfOne(box) - t0);
            total += tap.back();
            pad.time += 0.5;  // no double tap

            box.recorder().clear();
            const double t1 = platform::Clock::uptime();
            sender->channel->sendMessage(RemoteKeycodeMessage::keyCodeMessageWithKeyAction(0, 23));
            send.push_back(arrivalOfOne(box) - t1);
        }
        // Pan steps: strokes across the pad, back and forth, 4 points a frame.
        for (int stroke = 0; step.size() < static_cast<size_t>(kSamples); ++stroke) {
            const bool right = stroke % 2 == 0;
            double x = right ? 20 : 355;
            pad.frame(TouchPhase::Began, {x, 300});
            for (int k = 0; k < 80; ++k) {
                x += right ? 4 : -4;
                box.recorder().clear();
                const int before = sender->presses;
                const double t0 = platform::Clock::uptime();
                pad.frame(TouchPhase::Moved, {x, 300});
                if (sender->presses != before) step.push_back(arrivalOfOne(box) - t0);
            }
            pad.frame(TouchPhase::Ended, {x, 300});
            pad.time += 0.5;
        }
        state.SetIterationTime(total);
    }
    auto bare = bareLatencies(kSamples, RemoteKeycodeMessage::keyCodeMessageWithKeyAction(0, 23).toData({}));
    for (const auto& [name, samples] : {std::pair{"tap", &tap}, std::pair{"step", &step},
                                        std::pair{"send", &send}, std::pair{"bare", &bare}}) {
        state.counters[std::string(name) + "_p50_us"] = percentile(*samples, 0.50) * 1e6;
        state.counters[std::string(name) + "_p99_us"] = percentile(*samples, 0.99) * 1e6;
    }
    state.counters["tap_vs_send_p99"] = percentile(tap, 0.99) / percentile(send, 0.99);
    state.counters["step_vs_send_p99"] = percentile(step, 0.99) / percentile(send, 0.99);

    pad.view->setDelegate(nullptr);
    sender->channel.reset();
    box.stop();
    quendle::AppSettings::clearOverrides();
    quendle::Quendle::setCurrentQuendle(nullptr);
    quendle::wire::setWireLogHandler(nullptr);
}
BENCHMARK(BM_TouchToDatagram)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Main-thread time per move frame of one finger dragged back and forth across the pad.
void BM_MoveFrame(benchmark::State& state) {
    platform::testing::TestEnvironment env;
    Pad pad;
    pad.frame(TouchPhase::Began, {20, 300});
    double x = 20, dx = 3;
    for (auto _ : state) {
        x += dx;
        if (x > 355 || x < 20) dx = -dx;
        pad.frame(TouchPhase::Moved, {x, 300 + dx});
    }
    pad.frame(TouchPhase::Ended, {x, 300});
}
BENCHMARK(BM_MoveFrame);

void BM_BareHitTest(benchmark::State& state) {
    platform::testing::TestEnvironment env;
    Pad pad;
    double x = 20;
    for (auto _ : state) {
        x = x > 355 ? 20 : x + 3;
        benchmark::DoNotOptimize(pad.window->hitTest({x, 300}, nullptr));
    }
}
BENCHMARK(BM_BareHitTest);

}  // namespace

BENCHMARK_MAIN();
