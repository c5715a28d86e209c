// LongPressGestureRecognizer: fingers held still for a time (continuous).
//
// The required number of fingers must be down (no more) for `minimumPressDuration`, counted from
// the time stamp of the touch that completed the count, each staying within `allowableMovement` of
// where it came down (a finger that moves further fails the gesture; exactly the allowance does not).
// It then begins, changes whenever a finger moves, and ends when a finger lifts (cancelled when the
// system cancels a touch). Defaults come from the settings (the platform's long-press values).
#pragma once

#include "platform/ui/gestures/GestureRecognizer.h"

namespace platform::ui {

class LongPressGestureRecognizer : public GestureRecognizer {
public:
    static std::shared_ptr<LongPressGestureRecognizer> make(
        const GestureSettings& settings = GestureSettings::standard());

    double minimumPressDuration() const { return duration_; }
    void setMinimumPressDuration(double seconds) { duration_ = seconds < 0 ? 0 : seconds; }
    double allowableMovement() const { return movement_; }
    void setAllowableMovement(double points) { movement_ = points < 0 ? 0 : points; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int n) { touchesRequired_ = n < 1 ? 1 : n; }

    bool isContinuous() const override { return true; }
    std::string className() const override { return "LongPressGestureRecognizer"; }

    explicit LongPressGestureRecognizer(const GestureSettings& settings);

protected:
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;
    void reset() override { starts_.clear(); }
    void timerFired(int tag) override;

private:
    struct Start {
        const Touch* touch;
        Point point;
    };
    double duration_;
    double movement_;
    int touchesRequired_ = 1;
    std::vector<Start> starts_;
};

}  // namespace platform::ui
