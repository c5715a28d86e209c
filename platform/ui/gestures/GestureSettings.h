// GestureSettings: every threshold the recognisers use, in one value passed to each recogniser.
//
// Distances are in points (window coordinates), times in seconds, velocities in points per second.
// A comparison named "at most" includes the bound: a tap whose finger moved exactly
// `tapAllowableMovement` is still a tap; one point more fails it. The values below are the
// toolkit's own choices where the platform leaves them open (the pan's start distance, the pinch's
// start span change, the swipe's distance, duration and deviation); they are what the
// application is built and tested against.
#pragma once

namespace platform::ui {

struct GestureSettings {
    // ---- taps
    // A finger that moves more than this from where it came down is no longer tapping.
    double tapAllowableMovement = 10.0;
    // Longest time from one tap's lift to the next tap's touch-down for them to count together; a
    // recogniser still waiting for further taps fails when it runs out.
    double multiTapInterval = 0.35;
    // Furthest a further tap may come down from the first tap of the series.
    double multiTapMaximumDistance = 45.0;

    // ---- long press (the platform's defaults; each recogniser may change its own)
    double longPressMinimumDuration = 0.5;
    double longPressAllowableMovement = 10.0;

    // ---- pan
    // The centroid of the fingers must move at least this far from touch-down before a pan begins.
    double panStartDistance = 10.0;

    // ---- pinch
    // The span (mean distance of the fingers from their centroid) must change by at least this
    // much from its starting value before a pinch begins.
    double pinchStartSpanChange = 8.0;

    // ---- swipe
    // Distance along the swipe's axis, reached within the duration, with the sideways movement at
    // most `swipeMaximumDeviation` times the distance along the axis.
    double swipeMinimumDistance = 50.0;
    double swipeMaximumDuration = 0.5;
    double swipeMaximumDeviation = 0.5;

    // ---- velocity estimation
    // Samples older than `velocityWindow` before the newest are not used; a gap of more than
    // `velocityPause` between samples (or between the newest sample and the end of the gesture)
    // cuts the history there, so a finger that rests before lifting has no velocity. Fewer than
    // `velocityMinimumSamples` usable samples give zero. Results are clamped to +-maximumVelocity
    // (points per second) for positions and +-maximumScaleVelocity (scale per second) for pinches.
    double velocityWindow = 0.100;
    double velocityPause = 0.040;
    int velocityMinimumSamples = 3;
    double maximumVelocity = 8000.0;
    double maximumScaleVelocity = 50.0;

    // The settings every recogniser gets unless it is given others.
    static const GestureSettings& standard();
    // Replaces the standard settings (tests; the application may tune them at launch).
    static void setStandard(const GestureSettings& settings);
};

}  // namespace platform::ui
