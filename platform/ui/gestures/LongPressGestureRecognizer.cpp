/*
 * Recognises a press from a timer rather than from a touch. touchesBegan arms the timer when the
 * finger count is complete; too much movement, an extra finger or a lift cancels it, and
 * timerFired asks for Began. After that, movement asks for Changed and a lift for Ended.
 */
#include "platform/ui/gestures/LongPressGestureRecognizer.h"

#include <cmath>

namespace platform::ui {

namespace {
constexpr int kPressTimer = 1;
}

std::shared_ptr<LongPressGestureRecognizer> LongPressGestureRecognizer::make(const GestureSettings& settings) {
    return std::make_shared<LongPressGestureRecognizer>(settings);
}

LongPressGestureRecognizer::LongPressGestureRecognizer(const GestureSettings& settings)
    : GestureRecognizer(settings),
      duration_(settings.longPressMinimumDuration),
      movement_(settings.longPressAllowableMovement) {}

void LongPressGestureRecognizer::touchesBegan(const TouchSet& began, const Event&) {
    // Recorded before the early return, so fingers that land after the press began have a start
    // too.
    for (auto& t : began) starts_.push_back({t.get(), t->locationInWindow()});
    if (state() != State::Possible || requestedState()) return;
    int down = static_cast<int>(touches().size());
    if (down > touchesRequired_) {
        cancelTimer(kPressTimer);
        setState(State::Failed);
    } else if (down == touchesRequired_) {
        // Due from the touch's own stamp, not from now: a touch stamped 12.0 with a duration of
        // 0.5 is due at 12.5 even if its frame came late.
        startTimer(began.back()->timestamp() + duration_, kPressTimer);
    }
}

void LongPressGestureRecognizer::touchesMoved(const TouchSet& moved, const Event&) {
    if (state() == State::Possible) {
        // Once Began has been asked for, movement no longer fails the press while it waits.
        if (requestedState()) return;
        // With an allowance of 10, a finger moved by (6,8) is exactly 10 away and stays; (6,9) is
        // about 10.8 and fails.
        for (auto& t : moved)
            for (auto& s : starts_)
                if (s.touch == t.get() && std::hypot(t->locationInWindow().x - s.point.x,
                                                     t->locationInWindow().y - s.point.y) > movement_) {
                    cancelTimer(kPressTimer);
                    setState(State::Failed);
                    return;
                }
    } else if (state() == State::Began || state() == State::Changed) {
        setState(State::Changed);
    }
}

void LongPressGestureRecognizer::touchesEnded(const TouchSet&, const Event&) {
    cancelTimer(kPressTimer);
    if (state() == State::Possible) {
        // A press already due but still waiting for another recogniser's failure ends at once when
        // it is let go.
        setState(requestedState() == State::Began ? State::Ended : State::Failed);
    } else {
        setState(State::Ended);
    }
}

void LongPressGestureRecognizer::touchesCancelled(const TouchSet&, const Event&) {
    cancelTimer(kPressTimer);
    setState(state() == State::Possible ? State::Failed : State::Cancelled);
}

void LongPressGestureRecognizer::timerFired(int tag) {
    if (tag == kPressTimer && state() == State::Possible && static_cast<int>(touches().size()) == touchesRequired_)
        setState(State::Began);
}

}  // namespace platform::ui
