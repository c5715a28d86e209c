// View and layer animations on the virtual media clock.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/Clock.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UITestFixture.h"

namespace platform::ui {
namespace {

// Puts one 100 by 100 view at the window's origin. Presentation values can be sampled at a future
// media time without moving the clock, while completions need env to advance or run its queue.
class AnimationTest : public testing::UITestFixture {
protected:
    void SetUp() override {
        window = makeWindow();
        view = View::make({0, 0, 100, 100});
        window->addSubview(view);
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<View> view;
};

// With a 0.5 s delay and a 1 s duration, the model changes inside the call, the presentation moves
// from 0.5 s to 1.5 s, and the completion comes at 1.5 s.
TEST_F(AnimationTest, ModelAtOncePresentationHalfwayCompletionAfterDelayPlusDuration) {
    std::vector<bool> done;
    double t0 = Clock::mediaTime();
    View::animate(1.0, 0.5, AnimationOptions::CurveLinear,
                  [&] {
                      view->setFrame({100, 200, 50, 50});
                      view->setAlpha(0);
                  },
                  [&](bool finished) { done.push_back(finished); });
    EXPECT_EQ(view->frame(), (Rect{100, 200, 50, 50})) << "model values are set at once";
    EXPECT_EQ(view->alpha(), 0);
    // During the delay the old values show (backwards fill).
    EXPECT_EQ(view->presentationFrameAt(t0 + 0.25), (Rect{0, 0, 100, 100}));
    // One second after the start is 0.5 s into the linear run, so values are halfway: x from 0 to
    // 100 is 50, y from 0 to 200 is 100, and width from 100 to 50 is 75.
    Rect half = view->presentationFrameAt(t0 + 1.0);
    EXPECT_NEAR(half.origin.x, 50, 1e-9);
    EXPECT_NEAR(half.origin.y, 100, 1e-9);
    EXPECT_NEAR(half.size.width, 75, 1e-9);
    EXPECT_NEAR(view->presentationAlphaAt(t0 + 1.0), 0.5, 1e-9);
    // Stops 1 ms short of the end at 0.5 + 1.0 s, so the next 1 ms step pins the moment of
    // completion.
    env.advance(1.499);
    EXPECT_TRUE(done.empty());
    env.advance(0.001);
    EXPECT_EQ(done, std::vector<bool>{true});
    EXPECT_EQ(view->presentationFrame(), view->frame());
    // A finished animation takes itself off the layer, after which the presentation is simply the
    // model.
    EXPECT_EQ(view->layer()->animationKeys().size(), 0u);
}

TEST_F(AnimationTest, CurvesShapeTheMiddle) {
    // The clock stands still until the advance near the end, so t0 is the start time of all three
    // animations, which run side by side on different properties.
    double t0 = Clock::mediaTime();
    View::animate(1.0, 0, AnimationOptions::CurveEaseIn, [&] { view->setAlpha(0); });
    double easeIn = view->presentationAlphaAt(t0 + 0.5);
    EXPECT_GT(easeIn, 0.5) << "ease-in moves slowly first";
    // The center goes from (50, 50) to the origin while the size is still 100, so half the way is
    // a middle x of 25.
    View::animate(1.0, 0, AnimationOptions::CurveEaseInOut, [&] { view->setCenter({0, 0}); });
    double x = view->presentationFrameAt(t0 + 0.5).midX();
    EXPECT_NEAR(x, 25, 1e-6) << "ease-in-out is symmetric: halfway at half time";
    View::animateWithSpring(1.0, 0, 0.3, 0, AnimationOptions::None, [&] { view->setBounds({0, 0, 200, 200}); });
    double maxWidth = 0;
    // Samples the whole second in steps of 0.01 s, since the overshoot past 200 is a passing peak
    // that a single sample could miss.
    for (double t = 0; t <= 1.0; t += 0.01) maxWidth = std::max(maxWidth, view->presentationFrameAt(t0 + t).size.width);
    EXPECT_GT(maxWidth, 200) << "an under-damped spring overshoots";
    env.advance(1.0);
    EXPECT_EQ(view->presentationFrame().size.width, 200);
}

TEST_F(AnimationTest, ZeroDurationCompletionIsQueuedNotReentered) {
    int calls = 0;
    // Captured by reference: a completion run from within animate would still see true and fail
    // the check.
    bool insideAnimate = true;
    View::animate(0, [&] { view->setAlpha(0.5); },
                  [&](bool finished) {
                      EXPECT_FALSE(insideAnimate);
                      EXPECT_TRUE(finished);
                      ++calls;
                  });
    insideAnimate = false;
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(view->alpha(), 0.5);
    // Runs what is queued without needing time to pass, which is enough for a completion with no
    // duration to wait for.
    env.runPending();
    EXPECT_EQ(calls, 1);
    // Nothing changed inside a timed block: also queued, also once.
    View::animate(0.3, [] {}, [&](bool) { ++calls; });
    EXPECT_EQ(calls, 1);
    env.runPending();
    EXPECT_EQ(calls, 2);
}

// Follows two animations of the same property. The second displaces the first, whose completion is
// queued with false, while the second runs its full second and reports true.
TEST_F(AnimationTest, ReplacedAnimationFinishesFalseAndTheNewOneTrue) {
    std::vector<std::string> events;
    View::animate(1.0, [&] { view->setAlpha(0); }, [&](bool f) { events.push_back(f ? "first true" : "first false"); });
    // Half of the default ease-in-out run takes alpha from 1 to 0.5 on screen, while the model has
    // been 0 since the call.
    env.advance(0.5);
    // BeginFromCurrentState makes the new run start at the displayed 0.5. Starting from the model
    // would make the view jump to 0 first.
    View::animate(1.0, 0, AnimationOptions::BeginFromCurrentState | AnimationOptions::CurveLinear,
                  [&] { view->setAlpha(1); }, [&](bool f) { events.push_back(f ? "second true" : "second false"); });
    EXPECT_TRUE(events.empty()) << "even a stop is never reported inside the call that caused it";
    env.runPending();
    EXPECT_EQ(events, std::vector<std::string>{"first false"});
    // From the value on screen when replaced (ease-in-out at half time: 0.5), not from the old model.
    EXPECT_NEAR(view->presentationAlpha(), 0.5, 1e-9);
    env.advance(1.0);
    EXPECT_EQ(events, (std::vector<std::string>{"first false", "second true"}));
    view->layer()->removeAllAnimations();

    // Removing before the end reports false; removing an animation that already ended changes nothing.
    bool finished = true;
    View::animate(1.0, [&] { view->setCenter({10, 10}); }, [&](bool f) { finished = f; });
    env.advance(0.2);
    // setCenter is animated under the key "position", so that is the name to remove it by. Once it
    // is gone, the presentation falls back to the model center at once.
    view->layer()->removeAnimationForKey("position");
    env.runPending();
    EXPECT_FALSE(finished);
    EXPECT_EQ(view->presentationFrame(), view->frame());
}

TEST_F(AnimationTest, AnimatingViewsTakeNoTouchesUnlessAllowed) {
    View::animate(1.0, [&] { view->setAlpha(0.5); });
    // The point lies inside the view, but while the view animates the hit falls through to the
    // window behind it. When the animation ends, the same point finds the view again.
    EXPECT_EQ(window->hitTest({10, 10}, nullptr), window);
    env.advance(1.0);
    EXPECT_EQ(window->hitTest({10, 10}, nullptr), view);
    View::animate(1.0, 0, AnimationOptions::AllowUserInteraction, [&] { view->setAlpha(1); });
    EXPECT_EQ(window->hitTest({10, 10}, nullptr), view);
    env.advance(1.0);
}

TEST_F(AnimationTest, LayerTimingPausesAndResumesWhereItStopped) {
    auto layer = view->layer();
    auto a = BasicAnimation::make("opacity");
    a->fromValue = 0.0;
    a->toValue = 1.0;
    a->setDuration(2.0);
    a->setTimingFunction(TimingFunction::named(TimingFunction::Name::Linear));
    bool stopped = false;
    // didStop stores its flag, so stopped turns true on a natural end and stays false if the
    // animation is removed early.
    a->didStop = [&](bool f) { stopped = f; };
    layer->addAnimation(a, "fade");
    env.advance(0.5);
    // 0.5 s of a 2 s linear fade from 0 to 1 gives 0.25.
    EXPECT_NEAR(std::get<double>(*layer->presentationValue("opacity")), 0.25, 1e-9);
    // Pause: speed 0 with the time offset at the current local time.
    double t = layer->convertTime(Clock::mediaTime());
    // The local time t has to be read before this: at speed 0 the media clock no longer
    // contributes and local time is just the offset. Setting that offset to t holds the fade at
    // 0.25.
    layer->setSpeed(0);
    layer->setTimeOffset(t);
    env.advance(3.0);
    EXPECT_NEAR(std::get<double>(*layer->presentationValue("opacity")), 0.25, 1e-9) << "paused";
    EXPECT_FALSE(stopped);
    // Resume.
    double p = layer->timeOffset();
    // The paused time p is saved first, because the offset that holds it is about to be cleared.
    layer->setSpeed(1);
    layer->setTimeOffset(0);
    layer->setBeginTime(0);
    // The begin time must be 0 while convertTime is read, so that it returns the plain media time.
    // Beginning at now minus p then makes local time p again, and the three paused seconds are
    // left out.
    layer->setBeginTime(layer->convertTime(Clock::mediaTime()) - p);
    EXPECT_NEAR(std::get<double>(*layer->presentationValue("opacity")), 0.25, 1e-9) << "continues from the pause";
    // 0.5 s of the 2 s were played before the pause, so 1.5 s remain after resuming.
    env.advance(1.499);
    EXPECT_FALSE(stopped);
    env.advance(0.001);
    EXPECT_TRUE(stopped);
}

TEST_F(AnimationTest, RepeatAutoreverseAndSpeedOfTheAnimationItself) {
    auto layer = view->layer();
    auto a = BasicAnimation::make("cornerRadius");
    a->fromValue = 0.0;
    a->toValue = 10.0;
    a->setDuration(1.0);
    a->setTimingFunction(TimingFunction::named(TimingFunction::Name::Linear));
    a->setAutoreverses(true);
    a->setRepeatCount(2);
    a->setSpeed(2);
    int stops = 0;
    // Adding the flag counts ends that finished, so an early stop would leave the count at 0.
    a->didStop = [&](bool f) { stops += f; };
    double t0 = Clock::mediaTime();
    layer->addAnimation(a, "r");
    // Active time runs at twice the media rate: 4 s of animation take 2 s.
    EXPECT_NEAR(std::get<double>(*layer->presentationValueAt("cornerRadius", t0 + 0.25)), 5, 1e-9);
    EXPECT_NEAR(std::get<double>(*layer->presentationValueAt("cornerRadius", t0 + 0.75)), 5, 1e-9);
    EXPECT_NEAR(std::get<double>(*layer->presentationValueAt("cornerRadius", t0 + 1.25)), 5, 1e-9);
    env.advance(1.999);
    EXPECT_EQ(stops, 0);
    env.advance(0.001);
    EXPECT_EQ(stops, 1);
}

}  // namespace
}  // namespace platform::ui

namespace platform::ui {
namespace {

TEST_F(AnimationTest, ShapeLayerAndFrameAnimations) {
    auto shape = ShapeLayer::make();
    view->layer()->addSublayer(shape);
    shape->setPath(BezierPath::roundedRect({0, 0, 40, 20}, 5));
    shape->setStrokeColor(Color::rgba(1, 0, 0));
    shape->setFillColor(std::nullopt);
    EXPECT_EQ(shape->path().boundingBox(), (Rect{0, 0, 40, 20}));
    EXPECT_EQ(shape->path().segments().back().kind, PathSegment::Kind::Close);
    auto stroke = BasicAnimation::make("strokeEnd");
    // With no toValue the run ends at the layer's own strokeEnd of 1, so a quarter of the second
    // gives 0.25.
    stroke->fromValue = 0.0;
    stroke->setDuration(1);
    stroke->setTimingFunction(TimingFunction::named(TimingFunction::Name::Linear));
    double t0 = Clock::mediaTime();
    shape->addAnimation(stroke, "draw");
    EXPECT_NEAR(std::get<double>(*shape->presentationValueAt("strokeEnd", t0 + 0.25)), 0.25, 1e-9);

    // Discrete frames, as an image view cycles its pictures: each holds for a third of the cycle.
    auto frames = KeyframeAnimation::make("contentsScale");
    frames->values = {1.0, 2.0, 3.0};
    frames->discrete = true;
    frames->setDuration(0.3);
    frames->setRepeatCount(std::numeric_limits<double>::infinity());
    view->layer()->addAnimation(frames, "frames");
    EXPECT_EQ(std::get<double>(*view->layer()->presentationValueAt("contentsScale", t0 + 0.05)), 1.0);
    EXPECT_EQ(std::get<double>(*view->layer()->presentationValueAt("contentsScale", t0 + 0.15)), 2.0);
    EXPECT_EQ(std::get<double>(*view->layer()->presentationValueAt("contentsScale", t0 + 0.25)), 3.0);
    // 30.45 s is 101.5 cycles of 0.3 s. The half cycle left over is 0.15 s, in the middle third,
    // so the second value shows. The samples avoid the borders between frames, where rounding
    // could pick either side.
    EXPECT_EQ(std::get<double>(*view->layer()->presentationValueAt("contentsScale", t0 + 30.45)), 2.0);
    env.advance(1);
    EXPECT_EQ(view->layer()->runningAnimationCount(), 1u) << "an endless cycle never ends";
    view->layer()->removeAnimationForKey("frames");
    // The stroke on the shape layer ended during the one-second advance and the endless cycle was
    // just removed, so no layer has anything left to run.
    EXPECT_EQ(Layer::runningAnimationsEverywhere(), 0u);
}

}  // namespace
}  // namespace platform::ui
