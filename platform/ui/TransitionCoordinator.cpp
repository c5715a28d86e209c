/*
 * Runs the blocks registered around one transition: alongside blocks inside its animation, then
 * completions, then the caller's last callback. Blocks wait in two lists until run() drains the
 * first and finish() the second; started_ and completed_ flip once and decide where a late block
 * goes. The queued closures hold the coordinator alive.
 */
#include "platform/ui/TransitionCoordinator.h"

#include "platform/runtime/DispatchQueue.h"
#include "platform/ui/View.h"

namespace platform::ui {

std::shared_ptr<TransitionCoordinator> TransitionCoordinator::make(double duration, bool animated) {
    return std::shared_ptr<TransitionCoordinator>(new TransitionCoordinator(animated ? duration : 0, animated));
}

bool TransitionCoordinator::animateAlongsideTransition(Block animation, Block completion) {
    if (completed_) {
        // Over already: nothing to run alongside; the completion still runs, queued.
        if (completion) {
            auto self = std::static_pointer_cast<TransitionCoordinator>(shared_from_this());
            DispatchQueue::main()->async([self, completion] { completion(*self); });
        }
        return false;
    }
    if (animation) {
        if (started_) View::animate(duration_, [&] { animation(*this); });
        else alongside_.push_back(std::move(animation));
    }
    if (completion) completions_.push_back(std::move(completion));
    return true;
}

void TransitionCoordinator::run(const std::function<void()>& changes, std::function<void()> afterCompletions) {
    if (started_) return;
    started_ = true;
    after_ = std::move(afterCompletions);
    auto self = std::static_pointer_cast<TransitionCoordinator>(shared_from_this());
    // Captures by reference, so it has to run before run() returns. With started_ already true, a
    // block registered from inside it animates directly and never joins alongside_.
    auto body = [&] {
        if (changes) changes();
        for (auto& a : std::exchange(alongside_, {})) a(*this);
    };
    if (animated_ && duration_ > 0) {
        View::animate(duration_, 0, AnimationOptions::None, body, [self](bool) { self->finish(); });
    } else {
        View::performWithoutAnimation(body);
        DispatchQueue::main()->async([self] { self->finish(); });
    }
}

void TransitionCoordinator::finish() {
    if (completed_) return;
    // Set before the callbacks, so a completion added by one of them goes to the main queue.
    completed_ = true;
    for (auto& c : std::exchange(completions_, {})) c(*this);
    if (auto after = std::exchange(after_, nullptr)) after();
}

}  // namespace platform::ui
