// TapGestureRecognizer: one or more taps of one or more fingers (discrete).
//
// A tap: the required number of fingers come down (no more), none moves further than the settings'
// `tapAllowableMovement` from where it came down, and all lift. Further taps of a multi-tap gesture
// must come down within `multiTapInterval` of the previous lift and within
// `multiTapMaximumDistance` of the first tap; the recogniser fails when the interval runs out
// (a timer from the lift's time stamp). It recognises when the last required tap lifts; its
// location is the centroid of the fingers at that lift.
//
// A recogniser of one tap of one finger leaves a control's own taps to the control: it fails when
// the finger is on an enabled control below its view.
#pragma once

#include "platform/ui/gestures/GestureRecognizer.h"

namespace platform::ui {

class TapGestureRecognizer : public GestureRecognizer {
public:
    static std::shared_ptr<TapGestureRecognizer> make(const GestureSettings& settings = GestureSettings::standard());

    int numberOfTapsRequired() const { return tapsRequired_; }
    void setNumberOfTapsRequired(int n) { tapsRequired_ = n < 1 ? 1 : n; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int n) { touchesRequired_ = n < 1 ? 1 : n; }

    bool isContinuous() const override { return false; }
    std::string className() const override { return "TapGestureRecognizer"; }

    explicit TapGestureRecognizer(const GestureSettings& settings) : GestureRecognizer(settings) {}

protected:
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;
    void reset() override;
    bool isAwaitingFurtherTouches() const override { return tapsDone_ > 0 && tapsDone_ < tapsRequired_; }
    bool yieldsToControls() const override { return tapsRequired_ == 1 && touchesRequired_ == 1; }
    void timerFired(int tag) override;

private:
    struct Start {
        const Touch* touch;
        Point point;
    };
    void fail();
    int tapsRequired_ = 1;
    int touchesRequired_ = 1;
    int tapsDone_ = 0;
    int fingersThisTap_ = 0;  // fingers that came down during the current tap
    std::vector<Start> starts_;
    Point firstTapPoint_;
};

}  // namespace platform::ui
