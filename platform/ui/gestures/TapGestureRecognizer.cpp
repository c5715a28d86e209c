/*
 * Counts taps from touch-down to the lift of the last finger. The state of one tap (starts_ and
 * fingersThisTap_) is cleared when it completes, while tapsDone_ and firstTapPoint_ carry over to
 * the next. Between taps a timer runs: the next touch-down cancels it, or its firing fails the
 * gesture.
 */
#include "platform/ui/gestures/TapGestureRecognizer.h"

#include <cmath>

namespace platform::ui {

namespace {
constexpr int kNextTapTimer = 1;

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
}  // namespace

std::shared_ptr<TapGestureRecognizer> TapGestureRecognizer::make(const GestureSettings& settings) {
    return std::make_shared<TapGestureRecognizer>(settings);
}

void TapGestureRecognizer::fail() {
    cancelTimer(kNextTapTimer);
    setState(State::Failed);
}

void TapGestureRecognizer::touchesBegan(const TouchSet& began, const Event&) {
    if (requestedState()) return;
    cancelTimer(kNextTapTimer);
    for (auto& t : began) {
        Point p = t->locationInWindow();
        // The first finger of the first tap sets the reference; each finger of a later tap is
        // measured against it.
        if (tapsDone_ == 0 && fingersThisTap_ == 0 && starts_.empty()) firstTapPoint_ = p;
        else if (tapsDone_ > 0 && distance(p, firstTapPoint_) > settings().multiTapMaximumDistance) return fail();
        starts_.push_back({t.get(), p});
        ++fingersThisTap_;
    }
    // fingersThisTap_ also counts fingers already lifted: with two required, lifting one and
    // putting it down again makes 3 and fails.
    if (fingersThisTap_ > touchesRequired_ || static_cast<int>(touches().size()) > touchesRequired_) fail();
}

void TapGestureRecognizer::touchesMoved(const TouchSet& moved, const Event&) {
    for (auto& t : moved)
        for (auto& s : starts_)
            if (s.touch == t.get() && distance(t->locationInWindow(), s.point) > settings().tapAllowableMovement)
                return fail();
}

void TapGestureRecognizer::touchesEnded(const TouchSet& ended, const Event&) {
    if (requestedState()) return;
    // touches() still holds the ended ones during this call.
    if (touches().size() > ended.size()) return;  // other fingers of this tap are still down
    // Too few fingers can be judged only at the last lift, since more could have come down until
    // then.
    if (fingersThisTap_ != touchesRequired_) return fail();
    setLocation(centroid(touches()));
    ++tapsDone_;
    fingersThisTap_ = 0;
    starts_.clear();
    if (tapsDone_ >= tapsRequired_) {
        setState(kGestureRecognized);
        return;
    }
    startTimer(ended.front()->timestamp() + settings().multiTapInterval, kNextTapTimer);
}

void TapGestureRecognizer::touchesCancelled(const TouchSet&, const Event&) { fail(); }

void TapGestureRecognizer::timerFired(int tag) {
    if (tag == kNextTapTimer && state() == State::Possible) setState(State::Failed);
}

// firstTapPoint_ needs no clearing: with these three empty, the next touch-down overwrites it.
void TapGestureRecognizer::reset() {
    tapsDone_ = 0;
    fingersThisTap_ = 0;
    starts_.clear();
}

}  // namespace platform::ui
