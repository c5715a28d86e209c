/*
 * Decides a swipe from the displacement of the finger centroid. Touch-down sets the anchor point
 * and time, moves are compared against them until one makes the recogniser succeed or fail, and a
 * lift before that fails it.
 */
#include "platform/ui/gestures/SwipeGestureRecognizer.h"

#include <cmath>

namespace platform::ui {

std::shared_ptr<SwipeGestureRecognizer> SwipeGestureRecognizer::make(const GestureSettings& settings) {
    return std::make_shared<SwipeGestureRecognizer>(settings);
}

void SwipeGestureRecognizer::touchesBegan(const TouchSet& began, const Event&) {
    if (static_cast<int>(touches().size()) > touchesRequired_) return setState(State::Failed);
    // The stroke is timed and measured from the moment the last required finger is down.
    start_ = centroid(touches());
    startTime_ = began.back()->timestamp();
    setLocation(start_);
}

void SwipeGestureRecognizer::touchesMoved(const TouchSet& moved, const Event&) {
    if (requestedState() || static_cast<int>(touches().size()) < touchesRequired_) return;
    // Tested before the distance, so a move that arrives too late fails even if it completes the
    // stroke.
    if (moved.back()->timestamp() - startTime_ > settings().swipeMaximumDuration) return setState(State::Failed);
    Point c = centroid(touches());
    double dx = c.x - start_.x, dy = c.y - start_.y;
    // The larger axis wins and a tie counts as horizontal. For dx 60 and dy -20, along is 60,
    // across is 20 and the direction is Right.
    bool horizontal = std::fabs(dx) >= std::fabs(dy);
    double along = horizontal ? std::fabs(dx) : std::fabs(dy);
    double across = horizontal ? std::fabs(dy) : std::fabs(dx);
    if (along < settings().swipeMinimumDistance) return;
    SwipeDirection d = horizontal ? (dx > 0 ? SwipeDirection::Right : SwipeDirection::Left)
                                  : (dy > 0 ? SwipeDirection::Down : SwipeDirection::Up);
    if (!any(direction_ & d) || across > settings().swipeMaximumDeviation * along) return setState(State::Failed);
    setLocation(start_);
    setState(kGestureRecognized);
}

void SwipeGestureRecognizer::touchesEnded(const TouchSet&, const Event&) {
    // A lift after recognition was requested must not overturn it.
    if (!requestedState()) setState(State::Failed);
}

void SwipeGestureRecognizer::touchesCancelled(const TouchSet&, const Event&) { setState(State::Failed); }

}  // namespace platform::ui
