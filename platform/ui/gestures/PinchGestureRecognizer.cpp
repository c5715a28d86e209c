/*
 * Turns the spread of the fingers into a running scale and drives the recogniser's state from it.
 * Touch-down and lift re-base the reference, while a move recomputes the scale and then tests the
 * start threshold, so update() has to run before the state checks that read travelled_. The scale
 * goes to the tracker as the x of a point, which is where velocity() reads it back.
 */
#include "platform/ui/gestures/PinchGestureRecognizer.h"

#include <algorithm>
#include <cmath>

namespace platform::ui {

std::shared_ptr<PinchGestureRecognizer> PinchGestureRecognizer::make(const GestureSettings& settings) {
    return std::make_shared<PinchGestureRecognizer>(settings);
}

// Fingers at x 150 and 250 on one row have their centroid at 200, so the span is 50, half the gap
// between them.
double PinchGestureRecognizer::span(const TouchSet& touches) {
    if (touches.size() < 2) return 0;
    Point c = centroid(touches);
    double sum = 0;
    for (auto& t : touches) sum += std::hypot(t->locationInWindow().x - c.x, t->locationInWindow().y - c.y);
    return sum / static_cast<double>(touches.size());
}

void PinchGestureRecognizer::rebase(const TouchSet& fingers) {
    baseScale_ = scale_;
    baseSpan_ = fingers.size() >= 2 ? span(fingers) : 0;
}

void PinchGestureRecognizer::update(const TouchSet& fingers, double time) {
    if (fingers.size() < 2) return;
    double s = span(fingers);
    if (!(baseSpan_ > 0)) {
        // Fingers on one point give no reference: take the first span that has one.
        baseSpan_ = s;
        baseScale_ = scale_;
    } else {
        // Measured from the reference, not from the previous move, so rounding does not pile up: a
        // span going from 50 to 25 with baseScale_ 1 gives 0.5.
        scale_ = baseScale_ * (s / baseSpan_);
    }
    tracker_.addSample(time, {scale_, 0});
    // Net change, not path length: spreading and closing back to the first span gives 0.
    travelled_ = std::fabs(s - firstSpan_);
}

void PinchGestureRecognizer::touchesBegan(const TouchSet&, const Event& event) {
    const TouchSet& fingers = touches();
    rebase(fingers);
    if (fingers.size() >= 2 && firstSpan_ == 0) firstSpan_ = baseSpan_;
    if (fingers.size() >= 2) tracker_.addSample(event.timestamp(), {scale_, 0});
}

void PinchGestureRecognizer::touchesMoved(const TouchSet&, const Event& event) {
    update(touches(), event.timestamp());
    if (touches().size() < 2) return;
    if (state() == State::Possible) {
        if (!requestedState() && travelled_ >= settings().pinchStartSpanChange) setState(State::Began);
    } else if (state() == State::Began || state() == State::Changed) {
        setState(State::Changed);
    }
}

void PinchGestureRecognizer::touchesEnded(const TouchSet& ended, const Event&) {
    TouchSet remaining;
    for (auto& t : touches())
        if (std::find(ended.begin(), ended.end(), t) == ended.end()) remaining.push_back(t);
    // A requested Began counts as active, because state() can still read Possible then.
    bool active = state() == State::Began || state() == State::Changed || requestedState() == State::Began;
    if (remaining.size() < 2) {
        if (active) setState(State::Ended);
        else if (remaining.empty() && state() == State::Possible) setState(State::Failed);
    }
    rebase(remaining);
}

void PinchGestureRecognizer::touchesCancelled(const TouchSet&, const Event&) {
    setState(state() == State::Possible && requestedState() != State::Began ? State::Failed : State::Cancelled);
}

void PinchGestureRecognizer::reset() {
    scale_ = baseScale_ = 1.0;
    baseSpan_ = firstSpan_ = travelled_ = 0;
    tracker_.clear();
}

void PinchGestureRecognizer::setScale(double scale) {
    scale_ = scale;
    baseScale_ = scale;
    baseSpan_ = span(touches());
    // Keeps the jump in scale out of the velocity.
    tracker_.clear();
}

double PinchGestureRecognizer::velocity() const { return tracker_.velocity(lastEventTime()).x; }

}  // namespace platform::ui
