/*
 * Keeps what concrete recognisers share: actions, failure requirements, locations and timers. A
 * subclass calls setState from its touch callbacks, which only stores a request in requested_;
 * state_ is not changed here, so a subclass must look at requestedState() as well to know whether
 * it has already asked. Timers report through GestureEngine, so a request made when one fires is
 * resolved like one made in a frame. startTimer and sendActions use shared_from_this, so the
 * object must be owned by a shared_ptr.
 */
#include "platform/ui/gestures/GestureRecognizer.h"

#include <algorithm>
#include <cstdio>

#include "platform/core/Clock.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Timer.h"
#include "platform/ui/View.h"
#include "platform/ui/gestures/GestureArena.h"
#include "platform/ui/gestures/GestureEngine.h"

namespace platform::ui {

const char* toString(GestureRecognizerState state) {
    switch (state) {
        case GestureRecognizerState::Possible: return "possible";
        case GestureRecognizerState::Began: return "began";
        case GestureRecognizerState::Changed: return "changed";
        case GestureRecognizerState::Ended: return "ended";
        case GestureRecognizerState::Cancelled: return "cancelled";
        case GestureRecognizerState::Failed: return "failed";
    }
    return "?";
}

GestureRecognizer::GestureRecognizer(const GestureSettings& settings) : settings_(settings) {
    GestureArena::install();
}

GestureRecognizer::~GestureRecognizer() {
    for (auto& [tag, timer] : timers_) timer->invalidate();
}

void GestureRecognizer::setEnabled(bool on) {
    if (enabled_ == on) return;
    enabled_ = on;
    // enabled_ is already false here, so targets told of the cancellation see a disabled
    // recogniser.
    if (!on && participation_ != 0) GestureEngine::shared()->withdraw(*this);
}

// ------------------------------------------------------------------------------------ actions

void GestureRecognizer::addTarget(const std::shared_ptr<Object>& target, Action action) {
    if (!action) return;
    // The raw pointer is only an identity for removeTarget and is never dereferenced. A null
    // target is stored with hasTarget set, so its action never runs.
    actions_.push_back({true, target.get(), target, std::move(action)});
}

void GestureRecognizer::addAction(Action action) {
    if (action) actions_.push_back({false, nullptr, {}, std::move(action)});
}

void GestureRecognizer::removeTarget(const Object* target) {
    std::erase_if(actions_, [&](const Entry& e) { return !target || e.targetIdentity == target; });
}

void GestureRecognizer::sendActions() {
    auto keep = shared_from_this();
    // Works on a copy: an action removed during the pass still runs in it, and one added waits for
    // the next state change.
    auto actions = actions_;  // an action may add or remove actions
    for (auto& e : actions) {
        auto target = e.target.lock();  // keeps the target alive while its action runs
        if (e.hasTarget && !target) continue;
        e.action(*this);
    }
}

// ------------------------------------------------------------------------------------ requirements

void GestureRecognizer::requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other) {
    // Only a direct wait on itself is refused here; longer cycles are left to the arena.
    if (!other || other.get() == this) return;
    for (auto& w : requires_)
        if (w.lock() == other) return;
    requires_.push_back(other);
}

std::vector<std::shared_ptr<GestureRecognizer>> GestureRecognizer::requiredToFail() const {
    std::vector<std::shared_ptr<GestureRecognizer>> out;
    for (auto& w : requires_)
        if (auto r = w.lock()) out.push_back(r);
    return out;
}

// ------------------------------------------------------------------------------------ where

Point GestureRecognizer::centroid(const TouchSet& touches) {
    // Avoids dividing by a zero count. For touches at (0,0) and (10,20) the result is (5,10).
    if (touches.empty()) return {};
    Point sum;
    for (auto& t : touches) sum.x += t->locationInWindow().x, sum.y += t->locationInWindow().y;
    return {sum.x / static_cast<double>(touches.size()), sum.y / static_cast<double>(touches.size())};
}

Point GestureRecognizer::locationInView(const std::shared_ptr<View>& view) const {
    // location_ is kept in window coordinates, so a null view needs no conversion.
    return view ? view->convertPointFrom(location_, nullptr) : location_;
}

Point GestureRecognizer::locationOfTouch(size_t index, const std::shared_ptr<View>& view) const {
    if (index >= liveTouches_.size()) return {};
    return liveTouches_[index]->locationInView(view);
}

std::string GestureRecognizer::description() const {
    std::string text = "<" + className();
    auto v = view();
    if (v && !v->accessibilityIdentifier().empty()) text += " on " + v->accessibilityIdentifier();
    else if (v) text += " on " + v->className();
    text += std::string(" ") + toString(state_) + ">";
    return text;
}

// ------------------------------------------------------------------------------------ state and timers

void GestureRecognizer::setState(State state) { requested_ = state; }

void GestureRecognizer::startTimer(double dueTime, int tag) {
    // Keeps at most one timer per tag.
    cancelTimer(tag);
    // The timer is stored in timers_, so a strong capture would form a cycle and keep the
    // recogniser alive.
    std::weak_ptr<GestureRecognizer> weak = std::static_pointer_cast<GestureRecognizer>(shared_from_this());
    // Measured from now so that a due time equal to the clock's reading plus a duration lands on it
    // exactly; a due time already past fires at the next turn of the run loop.
    auto timer = Timer::create(std::max(0.0, dueTime - Clock::uptime()), false, [weak, tag](Timer&) {
        if (auto self = weak.lock()) GestureEngine::shared()->timerFired(*self, tag);
    });
    timers_.emplace_back(tag, timer);
    RunLoop::main()->addTimer(timer, RunLoop::kCommonModes);
}

void GestureRecognizer::cancelTimer(int tag) {
    std::erase_if(timers_, [&](auto& entry) {
        if (entry.first != tag) return false;
        // The run loop was handed this timer too, so it is invalidated and not merely dropped from
        // the list.
        entry.second->invalidate();
        return true;
    });
}

void GestureRecognizer::cancelAllTimers() {
    // The list is moved out first, so timers_ is already empty while invalidate runs.
    auto timers = std::move(timers_);
    timers_.clear();
    for (auto& [tag, timer] : timers) timer->invalidate();
}

}  // namespace platform::ui
