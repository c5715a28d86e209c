// VelocityTracker: velocity of a moving point from time-stamped samples.
//
// The estimate fits a quadratic by least squares to each coordinate over the usable samples and
// answers its slope at the newest sample. Usable are the newest sample and those before it that lie
// within the velocity window of it, walking back until a gap longer than the pause (see
// GestureSettings). The estimate is zero when fewer than the minimum number of samples are usable,
// when the end time lies more than the pause after the newest sample (the finger rested), or when
// the time stamps do not spread (equal stamps never divide by zero); it is clamped to the limit.
#pragma once

#include <deque>

#include "platform/ui/Types.h"
#include "platform/ui/gestures/GestureSettings.h"

namespace platform::ui {

class VelocityTracker {
public:
    explicit VelocityTracker(const GestureSettings& settings = GestureSettings::standard(),
                             double limit = -1)
        : settings_(settings), limit_(limit < 0 ? settings.maximumVelocity : limit) {}

    void addSample(double time, Point position);
    void clear() { samples_.clear(); }
    size_t sampleCount() const { return samples_.size(); }
    // Velocity at `endTime` (the time of the latest frame of the gesture; <= newest sample time means
    // "now is the newest sample").
    Point velocity(double endTime) const;

private:
    struct Sample {
        double time;
        Point position;
    };
    GestureSettings settings_;
    double limit_;
    std::deque<Sample> samples_;
};

// The slope at t = 0 of the least-squares quadratic (or line, when the quadratic is degenerate)
// through (times[i], values[i]); 0 when the times do not spread. Exposed for tests.
double leastSquaresSlope(const double* times, const double* values, size_t count);

}  // namespace platform::ui
