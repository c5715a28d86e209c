// TransitionCoordinator: what a size transition (rotation) or a controller transition hands to the
// controllers involved, so they can animate alongside it and learn when it ends.
//
// Alongside blocks run inside the transition's animation (one View::animate of the transition's
// duration); completion blocks run once the transition ends, in the order added, on the main
// queue. A block added after the end runs at once (queued), as the platform runs completions when
// no transition takes place.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/core/Object.h"
#include "platform/ui/Types.h"

namespace platform::ui {

class TransitionCoordinator : public Object {
public:
    using Block = std::function<void(TransitionCoordinator& context)>;

    static std::shared_ptr<TransitionCoordinator> make(double duration, bool animated);

    double transitionDuration() const { return duration_; }
    bool isAnimated() const { return animated_; }
    bool isCancelled() const { return cancelled_; }
    bool isCompleted() const { return completed_; }
    // Registers blocks; returns true (the platform answers whether they will run alongside).
    bool animateAlongsideTransition(Block animation, Block completion);
    void notifyWhenInteractionChanges(Block) {}

    // Driven by whoever runs the transition: `run` starts the animation with `changes` and the
    // alongside blocks; the completions follow after the duration (at once when not animated).
    void run(const std::function<void()>& changes, std::function<void()> afterCompletions = nullptr);
    void cancel() { cancelled_ = true; }

private:
    TransitionCoordinator(double duration, bool animated) : duration_(duration), animated_(animated) {}
    void finish();
    double duration_;
    bool animated_;
    bool cancelled_ = false;
    bool started_ = false;
    bool completed_ = false;
    std::vector<Block> alongside_;
    std::vector<Block> completions_;
    std::function<void()> after_;
};

}  // namespace platform::ui
