// PinchGestureRecognizer: two or more fingers moving apart or together (continuous).
//
// The span is the mean distance of the fingers from their centroid (the focal point). The scale is
// the span over the span when the fingers came down; when a finger comes or goes the reference is
// re-based so the scale carries on from where it was. A zero span (fingers on one point) never
// divides: the scale stays until the fingers part, then counts from there. It begins once at
// least two fingers are down and the span has changed by `pinchStartSpanChange` or more; it ends
// when fewer than two fingers remain. Velocity: scale per second, by least squares over the recent
// samples, zero once the fingers rest.
#pragma once

#include "platform/ui/gestures/GestureRecognizer.h"
#include "platform/ui/gestures/VelocityTracker.h"

namespace platform::ui {

class PinchGestureRecognizer : public GestureRecognizer {
public:
    static std::shared_ptr<PinchGestureRecognizer> make(
        const GestureSettings& settings = GestureSettings::standard());

    double scale() const { return scale_; }
    // Re-bases the scale (as the platform's "reset scale to 1" between changes).
    void setScale(double scale);
    double velocity() const;

    bool isContinuous() const override { return true; }
    std::string className() const override { return "PinchGestureRecognizer"; }

    explicit PinchGestureRecognizer(const GestureSettings& settings)
        : GestureRecognizer(settings), tracker_(settings, settings.maximumScaleVelocity) {}

protected:
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;
    void reset() override;

private:
    static double span(const TouchSet& touches);
    void rebase(const TouchSet& fingers);
    void update(const TouchSet& fingers, double time);

    double scale_ = 1.0;
    double baseScale_ = 1.0;   // scale when the reference span was taken
    double baseSpan_ = 0;      // reference span (0: not taken yet)
    double firstSpan_ = 0;     // span when two fingers first came down, for the start threshold
    double travelled_ = 0;     // span change counted towards the start threshold
    VelocityTracker tracker_;
};

}  // namespace platform::ui
