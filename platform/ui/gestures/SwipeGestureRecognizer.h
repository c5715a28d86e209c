// SwipeGestureRecognizer: a quick straight stroke in one of the allowed directions (discrete).
//
// The required number of fingers (no more) come down; the stroke is the movement of their centroid.
// It recognises as soon as the stroke has gone `swipeMinimumDistance` along one axis, in an allowed
// direction, within `swipeMaximumDuration` of touch-down, with the sideways movement at most
// `swipeMaximumDeviation` times the distance along the axis. It fails when the time runs out, the
// stroke reaches the distance in a direction not allowed or too far sideways, or the fingers lift
// first. Its location is where the stroke started.
#pragma once

#include "platform/ui/gestures/GestureRecognizer.h"

namespace platform::ui {

enum class SwipeDirection : unsigned { Right = 1, Left = 2, Up = 4, Down = 8 };
QUENDLE_UI_FLAGS(SwipeDirection)

class SwipeGestureRecognizer : public GestureRecognizer {
public:
    static std::shared_ptr<SwipeGestureRecognizer> make(
        const GestureSettings& settings = GestureSettings::standard());

    SwipeDirection direction() const { return direction_; }
    void setDirection(SwipeDirection d) { direction_ = d; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int n) { touchesRequired_ = n < 1 ? 1 : n; }

    bool isContinuous() const override { return false; }
    std::string className() const override { return "SwipeGestureRecognizer"; }

    explicit SwipeGestureRecognizer(const GestureSettings& settings) : GestureRecognizer(settings) {}

protected:
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;
    void reset() override { startTime_ = -1; }

private:
    SwipeDirection direction_ = SwipeDirection::Right;
    int touchesRequired_ = 1;
    double startTime_ = -1;
    Point start_;
};

}  // namespace platform::ui
