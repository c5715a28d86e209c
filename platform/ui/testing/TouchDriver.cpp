/*
 * Turns finger steps into touch events on the virtual clock and sends them to the application.
 * Single-frame calls go straight to deliver; gestures first build a list of frames with offsets
 * from their start, and playFrames moves the clock to each offset before delivering it. touches_
 * links the frames: a finger enters it at Began, is looked up by later steps and leaves after the
 * event that ends it. deliver also appends to recording_, while an observer on gesture recognisers
 * fills verdicts_, which the destructor prints if the test has failed.
 */
#include "platform/ui/testing/TouchDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/core/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui::testing {

// ------------------------------------------------------------------------------------ the driver

TouchDriver::TouchDriver(platform::testing::TestEnvironment& env, double sampleRate)
    : env_(env), rate_(sampleRate > 0 ? sampleRate : 120), origin_(Clock::uptime()), recordingOrigin_(origin_) {
    // Installing an observer hands back the one that was set, which is kept and called after each
    // verdict is stored, so both see the change. The lambda captures this, so it must not outlive
    // the driver. Drivers whose lives overlap have to be destroyed in reverse order of
    // construction for the chain to be restored.
    previousObserver_ = GestureRecognizer::setStateObserver(
        [this](const GestureRecognizer& r, GestureRecognizerState from, GestureRecognizerState to) {
            std::string name = r.className();
            if (auto v = r.view()) name += " on " + (v->accessibilityIdentifier().empty() ? v->className()
                                                                                        : v->accessibilityIdentifier());
            verdicts_.push_back({Clock::uptime() - origin_, name, from, to, r.locationInView(nullptr)});
            if (previousObserver_) previousObserver_(r, from, to);
        });
}

TouchDriver::~TouchDriver() {
    GestureRecognizer::setStateObserver(std::move(previousObserver_));
    if (::testing::Test::HasFailure() && !verdicts_.empty())
        std::fprintf(stderr, "recogniser verdicts (seconds since the driver was made):\n%s", trace().c_str());
}

std::string TouchDriver::trace() const {
    std::string out;
    char buf[64];
    for (auto& v : verdicts_) {
        // buf only ever holds the numbers. The recogniser name is appended to the string directly,
        // so a long accessibility identifier is not cut at 64 characters.
        std::snprintf(buf, sizeof buf, "  %+.6f ", v.time);
        out += buf + v.recognizer + " " + toString(v.from) + " -> " + toString(v.to);
        std::snprintf(buf, sizeof buf, " at (%g, %g)\n", v.location.x, v.location.y);
        out += buf;
    }
    return out;
}

void TouchDriver::advanceTo(double uptime) {
    double now = Clock::uptime();
    // A time that has already passed leaves the clock alone, so a late frame is delivered at the
    // present time instead of turning the clock back.
    if (uptime > now) env_.advance(uptime - now);
}

void TouchDriver::hold(double seconds) { advanceTo(Clock::uptime() + std::max(0.0, seconds)); }

void TouchDriver::deliver(const std::vector<FingerStep>& steps) {
    auto app = Application::shared();
    double now = Clock::uptime();
    std::vector<TouchPtr> changed;
    for (auto& s : steps) {
        if (s.phase == TouchPhase::Began) {
            if (touches_.count(s.finger)) {
                ADD_FAILURE() << "finger " << s.finger << " is already down";
                continue;
            }
            // Layout runs before the hit test, so a view moved or added since the last frame is
            // hit where it now stands.
            app->layoutWindows();
            std::shared_ptr<Window> window;
            app->hitTest(s.point, nullptr, &window);
            // A point that hits no window still needs a target, so the touch goes to the last
            // window in the list. With no windows, the touch keeps screen coordinates.
            if (!window && !app->windows().empty()) window = app->windows().back();
            Point inWindow = window ? window->fromSuperview(s.point) : s.point;
            auto t = Touch::make(s.finger, inWindow, now, window);
            touches_[s.finger] = t;
            changed.push_back(t);
            continue;
        }
        auto it = touches_.find(s.finger);
        if (it == touches_.end()) {
            ADD_FAILURE() << "finger " << s.finger << " is not down";
            continue;
        }
        auto t = it->second;
        // Only a move changes the location. A lift or cancel keeps the last place, whatever point
        // the step carries, which is why release and cancel can pass an empty one.
        if (s.phase == TouchPhase::Moved) {
            auto w = t->window();
            t->moveTo(w ? w->fromSuperview(s.point) : s.point);
        }
        t->setPhase(s.phase);
        changed.push_back(t);
    }
    TouchSet all;
    for (auto& [id, t] : touches_) {
        // The event carries every finger that is down, not just the changed ones, so the others
        // are marked stationary. Otherwise a finger that moved in the previous frame would still
        // report Moved.
        if (std::find(changed.begin(), changed.end(), t) == changed.end()) t->setPhase(TouchPhase::Stationary);
        t->setTimestamp(now);
        all.push_back(t);
    }
    // Record with the points where each finger is.
    // Offsets in whole nanoseconds, the virtual clock's own grain, so a replay records the same.
    TouchFrame frame{std::round((now - recordingOrigin_) * 1e9) / 1e9, {}};
    // This must run before the erase below, or lifting fingers would be missing from the
    // recording. The point is read back from the touch and converted to the screen, so a release
    // is recorded at the finger's real last position.
    for (auto& s : steps) {
        auto it = touches_.find(s.finger);
        if (it == touches_.end()) continue;
        FingerStep r = s;
        auto w = it->second->window();
        r.point = w ? w->toSuperview(it->second->locationInWindow()) : it->second->locationInWindow();
        frame.steps.push_back(r);
    }
    if (!frame.steps.empty()) recording_.frames.push_back(frame);
    auto event = Event::make(now, all);
    app->sendEvent(*event);
    for (auto& s : steps)
        if (s.phase == TouchPhase::Ended || s.phase == TouchPhase::Cancelled) touches_.erase(s.finger);
    env_.runPending();
}

void TouchDriver::frame(const std::vector<FingerStep>& steps) { deliver(steps); }
void TouchDriver::press(int64_t finger, Point p) { deliver({{finger, TouchPhase::Began, p}}); }
void TouchDriver::move(int64_t finger, Point p) { deliver({{finger, TouchPhase::Moved, p}}); }
void TouchDriver::release(int64_t finger) { deliver({{finger, TouchPhase::Ended, {}}}); }
void TouchDriver::cancel(int64_t finger) { deliver({{finger, TouchPhase::Cancelled, {}}}); }

void TouchDriver::clearRecording() {
    recording_.frames.clear();
    // Only the recording starts again from zero. Verdict times still count from origin_.
    recordingOrigin_ = Clock::uptime();
}

void TouchDriver::playFrames(const std::vector<TouchFrame>& frames, double start) {
    for (auto& f : frames) {
        advanceTo(start + f.time);
        deliver(f.steps);
    }
}

void TouchDriver::play(const TouchScript& script) { playFrames(script.frames, Clock::uptime()); }

void TouchDriver::tap(Point p, int64_t finger) {
    double start = Clock::uptime();
    playFrames({{0, {{finger, TouchPhase::Began, p}}}, {frameInterval(), {{finger, TouchPhase::Ended, p}}}}, start);
}

void TouchDriver::longPress(Point p, double seconds, int64_t finger) {
    double start = Clock::uptime();
    playFrames({{0, {{finger, TouchPhase::Began, p}}}, {seconds, {{finger, TouchPhase::Ended, p}}}}, start);
}

namespace {
// The point at fraction `f` of the path's length.
Point along(const std::vector<Point>& path, double f) {
    double total = 0;
    for (size_t i = 1; i < path.size(); ++i) total += std::hypot(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y);
    if (path.size() < 2 || total <= 0) return path.empty() ? Point{} : path.back();
    double want = std::clamp(f, 0.0, 1.0) * total;
    for (size_t i = 1; i < path.size(); ++i) {
        double seg = std::hypot(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y);
        // Walks the segments, using up the wanted length. For (0,0), (30,0), (30,40) and f = 0.5
        // the total is 70 and want is 35; the first segment takes 30, the second has u = 5/40,
        // giving (30,5). The seg > 0 test avoids dividing zero by zero on repeated points.
        if (want <= seg && seg > 0) {
            double u = want / seg;
            return {path[i - 1].x + (path[i].x - path[i - 1].x) * u, path[i - 1].y + (path[i].y - path[i - 1].y) * u};
        }
        want -= seg;
    }
    return path.back();
}

// Frame times 0, dt, 2 dt, ... up to and including `duration` (the last one may be closer).
std::vector<double> frameTimes(double duration, double dt) {
    std::vector<double> out;
    for (int64_t k = 1;; ++k) {
        double t = static_cast<double>(k) * dt;
        // The tolerance stops rounding from adding a frame just before the final one. For 0.02 s
        // at 120 frames per second the times are 0.00833, 0.01667 and 0.02.
        if (t >= duration - 1e-9) break;
        out.push_back(t);
    }
    out.push_back(std::max(0.0, duration));
    return out;
}
}  // namespace

void TouchDriver::drag(const std::vector<Point>& path, double seconds, bool lift, int64_t finger) {
    if (path.empty()) return;
    std::vector<TouchFrame> frames{{0, {{finger, TouchPhase::Began, path.front()}}}};
    for (double t : frameTimes(seconds, frameInterval()))
        frames.push_back({t, {{finger, TouchPhase::Moved, along(path, seconds > 0 ? t / seconds : 1)}}});
    // The lift comes one interval after the last move. Without it the finger stays in touches_,
    // and the caller must release it before pressing the same finger again.
    if (lift) frames.push_back({frames.back().time + frameInterval(), {{finger, TouchPhase::Ended, path.back()}}});
    playFrames(frames, Clock::uptime());
}

void TouchDriver::fling(Point from, Point offset, double speed, int64_t finger) {
    double length = std::hypot(offset.x, offset.y);
    double seconds = speed > 0 ? length / speed : 0;
    drag({from, {from.x + offset.x, from.y + offset.y}}, seconds, true, finger);
}

void TouchDriver::swipe(Point from, Point offset, double seconds, int64_t finger) {
    drag({from, {from.x + offset.x, from.y + offset.y}}, seconds, true, finger);
}

void TouchDriver::pinch(Point center, double fromDistance, double toDistance, double seconds, double angle,
                        bool lift) {
    // Halved because each finger sits half the distance from the center. With center (100,100),
    // distance 80 and angle 0 the fingers are at (60,100) and (140,100).
    double cx = std::cos(angle) / 2, cy = std::sin(angle) / 2;
    auto fingers = [&](double d, TouchPhase phase) {
        return std::vector<FingerStep>{{1, phase, {center.x - cx * d, center.y - cy * d}},
                                       {2, phase, {center.x + cx * d, center.y + cy * d}}};
    };
    std::vector<TouchFrame> frames{{0, fingers(fromDistance, TouchPhase::Began)}};
    for (double t : frameTimes(seconds, frameInterval())) {
        double f = seconds > 0 ? t / seconds : 1;
        frames.push_back({t, fingers(fromDistance + (toDistance - fromDistance) * f, TouchPhase::Moved)});
    }
    if (lift) frames.push_back({frames.back().time + frameInterval(), fingers(toDistance, TouchPhase::Ended)});
    playFrames(frames, Clock::uptime());
}

}  // namespace platform::ui::testing
