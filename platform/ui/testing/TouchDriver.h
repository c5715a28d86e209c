// TouchDriver: the simulated finger for tests, multi-finger touches on the virtual clock.
//
// Each call delivers frames through the application's hit test (screen coordinates, like a real
// touch screen) at exact times on the virtual clock, moving the clock to each frame's time first;
// frame times are computed from the start of a gesture, never summed, so nothing drifts.
// Everything it delivers is recorded as a TouchScript (platform/ui/gestures/TouchScript.h) that
// `play` replays at the same offsets. It also keeps a trace of every recogniser's state changes with
// their times, which it prints when the test has failed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/ui/Touch.h"
#include "platform/ui/gestures/GestureRecognizer.h"
#include "platform/ui/gestures/TouchScript.h"

namespace platform::ui::testing {

using ui::FingerStep;
using ui::TouchFrame;
using ui::TouchScript;

class TouchDriver {
public:
    // `sampleRate`: frames per second of the moving gestures (a phone's touch screen: 120).
    explicit TouchDriver(platform::testing::TestEnvironment& env, double sampleRate = 120);
    ~TouchDriver();
    TouchDriver(const TouchDriver&) = delete;
    TouchDriver& operator=(const TouchDriver&) = delete;

    double frameInterval() const { return 1.0 / rate_; }

    // ---------------------------------------------------------------- single frames, now
    void press(int64_t finger, Point screenPoint);
    void move(int64_t finger, Point screenPoint);
    void release(int64_t finger);
    void cancel(int64_t finger);
    // Several fingers changing in one frame.
    void frame(const std::vector<FingerStep>& steps);
    // Lets time pass with the fingers resting (no frames: a still finger sends none).
    void hold(double seconds);
    // Moves the clock to an absolute up-time (no earlier than now).
    void advanceTo(double uptime);
    bool isDown(int64_t finger) const { return touches_.count(finger) != 0; }

    // ---------------------------------------------------------------- gestures (start now)
    // Down, one frame, up.
    void tap(Point p, int64_t finger = 1);
    // Down, `seconds` of rest, up.
    void longPress(Point p, double seconds, int64_t finger = 1);
    // Down at path[0], then moves at the sample rate along the path at even speed (by length) so
    // the last point is reached `seconds` after touch-down; up one frame later unless `lift` is off.
    void drag(const std::vector<Point>& path, double seconds, bool lift = true, int64_t finger = 1);
    // A straight stroke of `offset` at a constant `speed` (points per second): the velocity a
    // recogniser measures at the lift, one frame after the last move.
    void fling(Point from, Point offset, double speed, int64_t finger = 1);
    // Fingers 1 and 2 on either side of `center` along `angle` (radians), their distance going from
    // `fromDistance` to `toDistance` evenly in `seconds`; both down in one frame, both up one frame
    // after the last move unless `lift` is off.
    void pinch(Point center, double fromDistance, double toDistance, double seconds, double angle = 0,
               bool lift = true);
    // A quick straight stroke (a fling over `offset` in `seconds`).
    void swipe(Point from, Point offset, double seconds = 0.15, int64_t finger = 1);

    // ---------------------------------------------------------------- recording and replay
    // Everything delivered since the driver was made (or since clearRecording), times from then.
    const TouchScript& recording() const { return recording_; }
    void clearRecording();
    // Plays `script` from now: each frame at now + its time.
    void play(const TouchScript& script);

    // ---------------------------------------------------------------- trace
    struct Verdict {
        double time;  // seconds since the driver was made
        std::string recognizer;
        GestureRecognizerState from, to;
        Point location;  // in the window
    };
    const std::vector<Verdict>& verdicts() const { return verdicts_; }
    std::string trace() const;

private:
    void deliver(const std::vector<FingerStep>& steps);
    void playFrames(const std::vector<TouchFrame>& frames, double start);

    platform::testing::TestEnvironment& env_;
    double rate_;
    double origin_;
    std::map<int64_t, TouchPtr> touches_;
    TouchScript recording_;
    double recordingOrigin_;
    std::vector<Verdict> verdicts_;
    GestureRecognizer::StateObserver previousObserver_;
};

}  // namespace platform::ui::testing
