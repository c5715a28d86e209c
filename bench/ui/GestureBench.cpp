// A two-finger drag sampled at 120 Hz through four recognisers (tap, long press, pan, pinch) and
// the view, against the same frames delivered to a view without recognisers, in the same run.
// Goal: at most twice the view-only time per frame, well under a millisecond.
#include <benchmark/benchmark.h>

#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/ui/gestures/GestureArena.h"
#include "platform/ui/gestures/LongPressGestureRecognizer.h"
#include "platform/ui/gestures/PanGestureRecognizer.h"
#include "platform/ui/gestures/PinchGestureRecognizer.h"
#include "platform/ui/gestures/TapGestureRecognizer.h"

namespace {

using namespace platform::ui;

// Times synthetic two-finger gestures sent through a window into a view that adds up the touches
// its four handlers receive, two for an event carrying both fingers. Both benchmarks call one
// driver, which resets the shared application and gesture arena, builds the window, optionally
// attaches recognisers, replays the gesture once per iteration, and resets the shared state again,
// so one run's state does not carry into the next.
class CountingView : public View {
public:
    explicit CountingView(const Rect& frame) : View(frame) {}
    void touchesBegan(const TouchSet& t, const Event&) override { seen += t.size(); }
    void touchesMoved(const TouchSet& t, const Event&) override { seen += t.size(); }
    void touchesEnded(const TouchSet& t, const Event&) override { seen += t.size(); }
    void touchesCancelled(const TouchSet& t, const Event&) override { seen += t.size(); }
    size_t seen = 0;
};

// One gesture: both fingers down, 120 frames of moving apart and along, both up.
void twoFingerDrag(benchmark::State& state, bool withRecognizers) {
    platform::testing::TestEnvironment env;
    Application::resetShared();
    GestureArena::resetForTesting();
    auto window = Window::make({0, 0, 375, 667});
    window->makeKeyAndVisible();
    auto view = View::create<CountingView>(Rect{0, 0, 375, 667});
    window->addSubview(view);
    if (withRecognizers) {
        auto tap = TapGestureRecognizer::make();
        auto press = LongPressGestureRecognizer::make();
        auto pan = PanGestureRecognizer::make();
        auto pinch = PinchGestureRecognizer::make();
        // Tap has to wait for the other three to fail, so the run also covers the arena's failure
        // dependencies.
        tap->requireGestureRecognizerToFail(press);
        tap->requireGestureRecognizerToFail(pan);
        tap->requireGestureRecognizerToFail(pinch);
        for (auto r : std::vector<std::shared_ptr<GestureRecognizer>>{tap, press, pan, pinch}) {
            // Recognition must not cancel the view's touches, or this run would deliver fewer
            // moves to the view than the one without recognisers.
            r->setCancelsTouchesInView(false);
            view->addGestureRecognizer(r);
        }
    }
    const double dt = 1.0 / 120;
    // Simulated time: it advances by arithmetic alone, so the loop does not sleep between frames.
    double t = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        auto a = Touch::make(1, {100, 300}, t, window);
        auto b = Touch::make(2, {200, 300}, t, window);
        a->setPhase(TouchPhase::Began);
        b->setPhase(TouchPhase::Began);
        window->sendEvent(*Event::make(t, {a, b}));
        for (int k = 1; k <= 120; ++k) {
            t += dt;
            // The gap between the fingers is 100 + k and their midpoint is at x = 150 + k, so
            // pinch and pan both see movement: at k = 120 the fingers are at x = 160 and 380, 220
            // apart.
            a->moveTo({100 - k * 0.5 + k, 300 + k * 0.25});
            b->moveTo({200 + k * 0.5 + k, 300 + k * 0.25});
            a->setPhase(TouchPhase::Moved);
            b->setPhase(TouchPhase::Moved);
            a->setTimestamp(t);
            b->setTimestamp(t);
            window->sendEvent(*Event::make(t, {a, b}));
        }
        t += dt;
        a->setPhase(TouchPhase::Ended);
        b->setPhase(TouchPhase::Ended);
        window->sendEvent(*Event::make(t, {a, b}));
        // One began, 120 moved and one ended event; keep this in step with the loop above. An
        // iteration's time covers all 122, so divide by that for the cost of a frame.
        frames += 122;
        t += 1;  // the next gesture well after this one
    }
    benchmark::DoNotOptimize(view->seen);
    // kIsRate divides the total by the elapsed time when the result is reported.
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    window.reset();
    Application::resetShared();
    GestureArena::resetForTesting();
}

void BM_TwoFingerDragViewOnly(benchmark::State& state) { twoFingerDrag(state, false); }
void BM_TwoFingerDragFourRecognizers(benchmark::State& state) { twoFingerDrag(state, true); }
BENCHMARK(BM_TwoFingerDragViewOnly);
BENCHMARK(BM_TwoFingerDragFourRecognizers);

}  // namespace

BENCHMARK_MAIN();
