/*
 * Reads, checks and writes touch scripts as text, and plays touches on the virtual clock. parse
 * turns lines into frames, merging neighbouring lines of equal time, and toText writes frames back
 * as lines; validate applies the matching rules to frames built in code. The driver takes such
 * frames, or builds them for its gestures, and passes them through playFrames to deliver, which
 * updates touches_, records the frame and sends the event. Gesture recogniser changes caused on
 * the way are collected in verdicts_ for the trace.
 */
#include "platform/ui/testing/TouchScript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

#include "platform/core/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui::testing {

// ------------------------------------------------------------------------------------ script text

namespace {

// Gives the action words that parse reads, plus "rest", which parse does not accept: a resting
// finger is not a change, and validate rejects it too.
const char* phaseWord(TouchPhase p) {
    switch (p) {
        case TouchPhase::Began: return "down";
        case TouchPhase::Moved: return "move";
        case TouchPhase::Ended: return "up";
        case TouchPhase::Cancelled: return "cancel";
        case TouchPhase::Stationary: return "rest";
    }
    return "?";
}

// The returned views point into the caller's text, so they are valid only as long as that text is.
// Runs of blanks and tabs count as one separator, and no empty word is ever returned, which lets
// parse look at the first character of a word without a check.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

bool number(std::string_view w, double* out) {
    const char* end = w.data() + w.size();
    auto [p, ec] = std::from_chars(w.data(), end, *out);
    // The whole word must be used up, so "1.5x" fails. from_chars also reads "inf" and "nan",
    // which the isfinite test turns away.
    return ec == std::errc() && p == end && std::isfinite(*out);
}

bool integer(std::string_view w, int64_t* out) {
    const char* end = w.data() + w.size();
    auto [p, ec] = std::from_chars(w.data(), end, *out);
    // The end check rejects "1.0" as a finger number, because reading stops at the dot.
    return ec == std::errc() && p == end;
}

std::string shortest(double v) {
    char buf[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same double, so
    // times and points survive a trip through toText and parse unchanged.
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, p) : std::string("0");
}

}  // namespace

// Plays the script on paper: down holds the fingers that would be touching after each step. The
// first broken rule is returned as a message and an empty string means valid. Frames are counted
// from 1, so pressing finger 1 in two successive frames gives "frame 2: finger 1 is already down".
// Fingers still down at the end are accepted.
std::string TouchScript::validate() const {
    std::set<int64_t> down;
    double last = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        std::string where = "frame " + std::to_string(i + 1) + ": ";
        if (!std::isfinite(f.time) || f.time < 0 || f.time > kMaxTime) return where + "time out of range";
        // Equal times pass, so two frames may share a moment.
        if (f.time < last) return where + "time goes back";
        last = f.time;
        std::set<int64_t> seen;
        for (auto& s : f.steps) {
            if (s.finger < 0 || s.finger > kMaxFinger) return where + "finger number out of range";
            // A touch has one phase per event, so a finger may change only once in a frame; down
            // and up need separate frames.
            if (!seen.insert(s.finger).second) return where + "finger " + std::to_string(s.finger) + " changes twice";
            if (!std::isfinite(s.point.x) || !std::isfinite(s.point.y) || std::fabs(s.point.x) > kMaxCoordinate ||
                std::fabs(s.point.y) > kMaxCoordinate)
                return where + "point out of range";
            bool isDown = down.count(s.finger) != 0;
            switch (s.phase) {
                case TouchPhase::Began:
                    if (isDown) return where + "finger " + std::to_string(s.finger) + " is already down";
                    // Steps count in their order, so a finger lifted earlier in the same frame
                    // already makes room for a new one.
                    if (down.size() >= static_cast<size_t>(kMaxFingersDown)) return where + "too many fingers down";
                    down.insert(s.finger);
                    break;
                case TouchPhase::Moved:
                case TouchPhase::Ended:
                case TouchPhase::Cancelled:
                    if (!isDown) return where + "finger " + std::to_string(s.finger) + " is not down";
                    if (s.phase != TouchPhase::Moved) down.erase(s.finger);
                    break;
                case TouchPhase::Stationary: return where + "a resting finger is not a change";
            }
        }
    }
    return {};
}

// Reads one step per line and checks it against the steps before it, stopping at the first error.
// A failure returns nullopt and drops the frames read so far; error may be null. Blank lines and
// lines whose first word starts with # are skipped but still counted, so the reported number
// matches the text.
std::optional<TouchScript> TouchScript::parse(std::string_view text, std::string* error) {
    auto fail = [&](size_t line, const std::string& why) -> std::optional<TouchScript> {
        if (error) *error = "line " + std::to_string(line) + ": " + why;
        return std::nullopt;
    };
    TouchScript script;
    std::set<int64_t> down;
    size_t lineNo = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        ++lineNo;
        // Text with Windows line ends splits at the newline and leaves a carriage return, which
        // would otherwise stick to the last word and make its number fail.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxLineLength) return fail(lineNo, "line too long");
        auto w = words(line);
        if (w.empty() || w[0][0] == '#') continue;
        if (w.size() < 3) return fail(lineNo, "expected: <time> down|move|up|cancel <finger> [<x> <y>]");
        double time;
        if (!number(w[0], &time) || time < 0 || time > kMaxTime) return fail(lineNo, "bad time");
        if (!script.frames.empty() && time < script.frames.back().time) return fail(lineNo, "time goes back");
        FingerStep step;
        if (w[1] == "down") step.phase = TouchPhase::Began;
        else if (w[1] == "move") step.phase = TouchPhase::Moved;
        else if (w[1] == "up") step.phase = TouchPhase::Ended;
        else if (w[1] == "cancel") step.phase = TouchPhase::Cancelled;
        else return fail(lineNo, "unknown action");
        if (!integer(w[2], &step.finger) || step.finger < 0 || step.finger > kMaxFinger)
            return fail(lineNo, "bad finger number");
        // Down and move need a position. Up and cancel may leave it out, but one coordinate alone
        // is refused: "0.5 up 1 10" has four words and fails.
        bool needsPoint = step.phase == TouchPhase::Began || step.phase == TouchPhase::Moved;
        if (w.size() == 5) {
            if (!number(w[3], &step.point.x) || !number(w[4], &step.point.y) ||
                std::fabs(step.point.x) > kMaxCoordinate || std::fabs(step.point.y) > kMaxCoordinate)
                return fail(lineNo, "bad point");
        } else if (w.size() != 3 || needsPoint) {
            return fail(lineNo, needsPoint ? "expected a point" : "expected a point or nothing");
        }
        // Lines of the same time join the open frame. "0 down 1 10 20", "0 down 2 30 20" and "0.5
        // up 1" give two frames, the first with two steps. Exact comparison is enough, since equal
        // text reads as equal doubles, and times cannot go back.
        if (script.frames.empty() || script.frames.back().time != time) script.frames.push_back({time, {}});
        auto& frame = script.frames.back();
        for (auto& s : frame.steps)
            if (s.finger == step.finger) return fail(lineNo, "finger " + std::to_string(step.finger) + " changes twice");
        bool isDown = down.count(step.finger) != 0;
        if (step.phase == TouchPhase::Began) {
            if (isDown) return fail(lineNo, "finger " + std::to_string(step.finger) + " is already down");
            if (down.size() >= static_cast<size_t>(kMaxFingersDown)) return fail(lineNo, "too many fingers down");
            down.insert(step.finger);
        } else {
            if (!isDown) return fail(lineNo, "finger " + std::to_string(step.finger) + " is not down");
            if (step.phase != TouchPhase::Moved) down.erase(step.finger);
        }
        frame.steps.push_back(step);
    }
    return script;
}

// Writes one line per step and repeats the frame's time on each, which is how parse knows to group
// them again. Neighbouring frames with equal times therefore come back as one frame.
std::string TouchScript::toText() const {
    std::string out;
    for (auto& f : frames)
        for (auto& s : f.steps) {
            out += shortest(f.time) + " " + phaseWord(s.phase) + " " + std::to_string(s.finger) + " " +
                   shortest(s.point.x) + " " + shortest(s.point.y) + "\n";
        }
    return out;
}

// ------------------------------------------------------------------------------------ the driver

TouchDriver::TouchDriver(platform::testing::TestEnvironment& env, double sampleRate)
    : env_(env), rate_(sampleRate > 0 ? sampleRate : 120), origin_(Clock::uptime()), recordingOrigin_(origin_) {
    // The callback stores the verdict before passing the change on to the observer that was set
    // earlier. A view's accessibility identifier is preferred to its class name, since it tells
    // apart views of the same class.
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
    // Putting the earlier observer back ends the calls into this object, which the lambda reaches
    // through this.
    GestureRecognizer::setStateObserver(std::move(previousObserver_));
    if (::testing::Test::HasFailure() && !verdicts_.empty())
        std::fprintf(stderr, "recogniser verdicts (seconds since the driver was made):\n%s", trace().c_str());
}

std::string TouchDriver::trace() const {
    std::string out;
    char buf[64];
    for (auto& v : verdicts_) {
        std::snprintf(buf, sizeof buf, "  %+.6f ", v.time);
        out += buf + v.recognizer + " " + toString(v.from) + " -> " + toString(v.to);
        std::snprintf(buf, sizeof buf, " at (%g, %g)\n", v.location.x, v.location.y);
        out += buf;
    }
    return out;
}

void TouchDriver::advanceTo(double uptime) {
    double now = Clock::uptime();
    if (uptime > now) env_.advance(uptime - now);
}

// A negative duration counts as zero.
void TouchDriver::hold(double seconds) { advanceTo(Clock::uptime() + std::max(0.0, seconds)); }

// Applies the steps to touches_, then builds one event from all the fingers that are down. now is
// read once, so the touches, the event and the recorded frame agree on the time. A step for a
// finger that is not down fails the test and is skipped, while the remaining steps still go out.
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
            app->layoutWindows();
            std::shared_ptr<Window> window;
            app->hitTest(s.point, nullptr, &window);
            if (!window && !app->windows().empty()) window = app->windows().back();
            Point inWindow = window ? window->fromSuperview(s.point) : s.point;
            // The touch keeps the window found here. Later moves are converted through that same
            // window, even when the finger has left it.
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
        if (s.phase == TouchPhase::Moved) {
            auto w = t->window();
            t->moveTo(w ? w->fromSuperview(s.point) : s.point);
        }
        t->setPhase(s.phase);
        changed.push_back(t);
    }
    TouchSet all;
    for (auto& [id, t] : touches_) {
        if (std::find(changed.begin(), changed.end(), t) == changed.end()) t->setPhase(TouchPhase::Stationary);
        t->setTimestamp(now);
        all.push_back(t);
    }
    // Record with the points where each finger is.
    // Offsets in whole nanoseconds, the virtual clock's own grain, so a replay records the same.
    TouchFrame frame{std::round((now - recordingOrigin_) * 1e9) / 1e9, {}};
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
    // Ended and cancelled fingers are removed only after sendEvent, because the event has to
    // include them in their final phase. From then on the finger number can be pressed again.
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
    recordingOrigin_ = Clock::uptime();
}

void TouchDriver::playFrames(const std::vector<TouchFrame>& frames, double start) {
    for (auto& f : frames) {
        // The target is the start plus the offset rather than the previous frame plus a step, so
        // rounding does not build up over a long script.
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
    // A single point, or a path whose points coincide, has no length to divide, so its last point
    // serves for every fraction.
    if (path.size() < 2 || total <= 0) return path.empty() ? Point{} : path.back();
    double want = std::clamp(f, 0.0, 1.0) * total;
    for (size_t i = 1; i < path.size(); ++i) {
        double seg = std::hypot(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y);
        if (want <= seg && seg > 0) {
            double u = want / seg;
            return {path[i - 1].x + (path[i].x - path[i - 1].x) * u, path[i - 1].y + (path[i].y - path[i - 1].y) * u};
        }
        want -= seg;
    }
    // Reached when rounding leaves a tiny remainder of want after the last segment.
    return path.back();
}

// Frame times 0, dt, 2 dt, ... up to and including `duration` (the last one may be closer).
std::vector<double> frameTimes(double duration, double dt) {
    std::vector<double> out;
    // Counting starts at 1 because the callers put the touch-down at time 0 themselves. Each time
    // is k times dt, not a running sum. dt must be above zero for the loop to end, which the
    // constructor helps ensure by replacing a sample rate of zero or less with 120.
    for (int64_t k = 1;; ++k) {
        double t = static_cast<double>(k) * dt;
        if (t >= duration - 1e-9) break;
        out.push_back(t);
    }
    out.push_back(std::max(0.0, duration));
    return out;
}
}  // namespace

// Builds the complete list before the clock moves. For 0.1 s at 120 frames per second that is the
// down, 12 moves with the last at 0.1 s, and the up at about 0.1083 s. With zero seconds there is
// a single move, straight to the end of the path at the time of the down. An empty path does
// nothing.
void TouchDriver::drag(const std::vector<Point>& path, double seconds, bool lift, int64_t finger) {
    if (path.empty()) return;
    std::vector<TouchFrame> frames{{0, {{finger, TouchPhase::Began, path.front()}}}};
    for (double t : frameTimes(seconds, frameInterval()))
        frames.push_back({t, {{finger, TouchPhase::Moved, along(path, seconds > 0 ? t / seconds : 1)}}});
    if (lift) frames.push_back({frames.back().time + frameInterval(), {{finger, TouchPhase::Ended, path.back()}}});
    playFrames(frames, Clock::uptime());
}

void TouchDriver::fling(Point from, Point offset, double speed, int64_t finger) {
    double length = std::hypot(offset.x, offset.y);
    // An offset of (300,400) has length 500, so a speed of 1000 takes 0.5 s. A speed of zero or
    // less makes the stroke one jump.
    double seconds = speed > 0 ? length / speed : 0;
    drag({from, {from.x + offset.x, from.y + offset.y}}, seconds, true, finger);
}

void TouchDriver::swipe(Point from, Point offset, double seconds, int64_t finger) {
    drag({from, {from.x + offset.x, from.y + offset.y}}, seconds, true, finger);
}

// Uses finger numbers 1 and 2, so neither may be down beforehand. Going from 100 to 200 in 0.1 s,
// the distance at 0.05 s is 150.
void TouchDriver::pinch(Point center, double fromDistance, double toDistance, double seconds, double angle,
                        bool lift) {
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
    // Both fingers lift in one event, so no frame shows just one of them down.
    if (lift) frames.push_back({frames.back().time + frameInterval(), fingers(toDistance, TouchPhase::Ended)});
    playFrames(frames, Clock::uptime());
}

}  // namespace platform::ui::testing
