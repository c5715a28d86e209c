/*
 * Turns property changes made inside a block into layer animations. Each entry point pushes a
 * context on a shared stack, runs the block inline and pops it; in between, animateChange reads
 * the top context to decide whether and how a change animates. Animations started under one
 * context share a counted group, and the last one to stop fires the completion. Calls nest, so the
 * innermost context wins, and an inner block's animations count towards its own group, not the
 * outer one.
 */
#include "platform/ui/ViewAnimation.h"

#include <limits>
#include <memory>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/ui/View.h"

namespace platform::ui {

namespace {

// The completion of one animate call: runs once every animation it started has stopped.
struct AnimationGroup {
    size_t pending = 0;
    bool finished = true;
    bool closed = false;  // the block has returned: no more animations join
    AnimationCompletion completion;

    static void stopped(const std::shared_ptr<AnimationGroup>& g, bool finished) {
        g->finished = g->finished && finished;
        // A count of zero is not enough while the block still runs: changing one key twice can
        // stop the first animation early, and more may join.
        if (--g->pending == 0 && g->closed) fire(g);
    }
    static void fire(const std::shared_ptr<AnimationGroup>& g) {
        // Emptying the slot before the call means a second fire finds nothing to run.
        if (auto c = std::exchange(g->completion, nullptr)) c(g->finished);
    }
};

struct AnimationContext {
    bool enabled = true;
    double duration = 0, delay = 0;
    AnimationOptions options = AnimationOptions::None;
    bool spring = false;
    double dampingRatio = 1, velocity = 0;
    std::shared_ptr<AnimationGroup> group;
};

std::vector<AnimationContext>& contextStack() {
    static std::vector<AnimationContext> stack;  // main thread only
    return stack;
}

TimingFunction curveOf(AnimationOptions options) {
    // The curve is a two-bit number in bits 16 and 17, not separate flags: CurveEaseOut is 2 <<
    // 16, so the shift gives 2.
    auto curve = static_cast<unsigned>(options) & (3u << 16);
    switch (curve >> 16) {
        case 1: return TimingFunction::named(TimingFunction::Name::EaseIn);
        case 2: return TimingFunction::named(TimingFunction::Name::EaseOut);
        case 3: return TimingFunction::named(TimingFunction::Name::Linear);
        default: return TimingFunction::named(TimingFunction::Name::EaseInEaseOut);
    }
}

void runAnimations(AnimationContext context, const AnimationBlock& animations, AnimationCompletion completion) {
    auto group = std::make_shared<AnimationGroup>();
    group->completion = std::move(completion);
    context.group = group;
    contextStack().push_back(context);
    if (animations) animations();
    contextStack().pop_back();
    group->closed = true;
    // From here the last animation to stop fires the completion.
    if (group->pending > 0) return;
    // Nothing animates: the completion still never runs inside the call that asked for it.
    if (!group->completion) return;
    auto fire = [group] { AnimationGroup::fire(group); };
    // The delay is kept only for a zero duration: duration 0 with delay 2 waits 2, while duration
    // 0.3 with no changed value is queued at once.
    if (context.duration <= 0 && context.delay > 0) DispatchQueue::main()->after(context.delay, fire);
    else DispatchQueue::main()->async(fire);
}

}  // namespace

void View::animate(double duration, double delay, AnimationOptions options, const AnimationBlock& animations,
                   AnimationCompletion completion) {
    AnimationContext c;
    c.duration = duration;
    c.delay = delay;
    c.options = options;
    runAnimations(c, animations, std::move(completion));
}

void View::animate(double duration, const AnimationBlock& animations, AnimationCompletion completion) {
    animate(duration, 0, AnimationOptions::None, animations, std::move(completion));
}

void View::animateWithSpring(double duration, double delay, double dampingRatio, double velocity,
                             AnimationOptions options, const AnimationBlock& animations,
                             AnimationCompletion completion) {
    AnimationContext c;
    c.duration = duration;
    c.delay = delay;
    c.options = options;
    c.spring = true;
    c.dampingRatio = dampingRatio;
    c.velocity = velocity;
    runAnimations(c, animations, std::move(completion));
}

void View::performWithoutAnimation(const AnimationBlock& actions) {
    AnimationContext c;
    // This context has no group, so animateChange must return on a disabled context before it
    // reaches the count.
    c.enabled = false;
    contextStack().push_back(c);
    if (actions) actions();
    contextStack().pop_back();
}

bool View::areAnimationsEnabledHere() {
    auto& stack = contextStack();
    return !stack.empty() && stack.back().enabled;
}

void View::animateChange(const std::string& key, const AnimatableValue& from, const AnimatableValue& to) {
    auto& stack = contextStack();
    if (stack.empty()) return;
    // This reference points into the vector, so nothing below may push a context while it is in
    // use.
    const AnimationContext& c = stack.back();
    // Compares the values passed in, not what is on screen, so an unchanged value starts nothing
    // even with BeginFromCurrentState.
    if (!c.enabled || c.duration <= 0 || from == to) return;
    std::shared_ptr<BasicAnimation> animation;
    if (c.spring) {
        auto spring = SpringAnimation::make(key);
        spring->configure(c.duration, c.dampingRatio, c.velocity);
        animation = spring;
    } else {
        animation = BasicAnimation::make(key);
        animation->setDuration(c.duration);
        animation->setTimingFunction(curveOf(c.options));
    }
    AnimatableValue start = from;
    if (any(c.options & AnimationOptions::BeginFromCurrentState)) {
        // What is on screen now, before this change replaces the running animation.
        if (layer()->animationForKey(key))
            if (auto shown = layer()->presentationValue(key)) start = *shown;
    }
    animation->fromValue = start;
    animation->toValue = to;
    if (c.delay > 0) {
        animation->setBeginTime(layer()->localTime() + c.delay);
        // Shows the start value during the delay; the model already holds the new one.
        animation->setFillMode(FillMode::Backwards);
    }
    if (any(c.options & AnimationOptions::Repeat)) animation->setRepeatCount(std::numeric_limits<double>::infinity());
    animation->setAutoreverses(any(c.options & AnimationOptions::Autoreverse));
    animation->setBlocksUserInteraction(!any(c.options & AnimationOptions::AllowUserInteraction));
    auto group = c.group;
    // Counted before the layer gets the animation, so a stop reported during the add cannot
    // unbalance the group.
    ++group->pending;
    animation->didStop = [group](bool finished) { AnimationGroup::stopped(group, finished); };
    layer()->addAnimation(animation, key);
}

}  // namespace platform::ui
