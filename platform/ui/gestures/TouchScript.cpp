/*
 * Converts touch scripts between text and frames and checks their rules. parse() checks each
 * change as it reads the lines, validate() does the same for frames that are already built, and
 * toText() writes lines in the form parse() reads. Both checkers replay the changes in order
 * against a set of the fingers currently down, so an error names the first change that does not
 * fit.
 */
#include "platform/ui/gestures/TouchScript.h"

#include <charconv>
#include <cmath>
#include <set>

namespace platform::ui {

// ------------------------------------------------------------------------------------ script text

namespace {

// parse() accepts the first four words but not "rest", and validate() refuses a resting finger.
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

// The words are views into the line, so they are good only as long as its text is. Runs of blanks
// yield no empty words, which lets parse() look at w[0][0] once it knows there is a word.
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

// The whole word must be used up, so "1.5x" is refused. from_chars also reads "inf" and "nan",
// which the isfinite test turns away.
bool number(std::string_view w, double* out) {
    const char* end = w.data() + w.size();
    auto [p, ec] = std::from_chars(w.data(), end, *out);
    return ec == std::errc() && p == end && std::isfinite(*out);
}

// "1.0" is refused because reading stops at the dot, and a value too large for 64 bits comes back
// as an error code.
bool integer(std::string_view w, int64_t* out) {
    const char* end = w.data() + w.size();
    auto [p, ec] = std::from_chars(w.data(), end, *out);
    return ec == std::errc() && p == end;
}

// Without a precision, to_chars writes the fewest digits that read back as the same double, so
// times and coordinates survive the trip through text.
std::string shortest(double v) {
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, p) : std::string("0");
}

}  // namespace

std::string TouchScript::validate() const {
    std::set<int64_t> down;
    double last = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        std::string where = "frame " + std::to_string(i + 1) + ": ";
        if (!std::isfinite(f.time) || f.time < 0 || f.time > kMaxTime) return where + "time out of range";
        if (f.time < last) return where + "time goes back";
        last = f.time;
        std::set<int64_t> seen;
        // Order within a frame matters: with ten fingers down, a lift followed by a new touch-down
        // passes, while the reverse is too many.
        for (auto& s : f.steps) {
            if (s.finger < 0 || s.finger > kMaxFinger) return where + "finger number out of range";
            if (!seen.insert(s.finger).second) return where + "finger " + std::to_string(s.finger) + " changes twice";
            if (!std::isfinite(s.point.x) || !std::isfinite(s.point.y) || std::fabs(s.point.x) > kMaxCoordinate ||
                std::fabs(s.point.y) > kMaxCoordinate)
                return where + "point out of range";
            bool isDown = down.count(s.finger) != 0;
            switch (s.phase) {
                case TouchPhase::Began:
                    if (isDown) return where + "finger " + std::to_string(s.finger) + " is already down";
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
    // Fingers may still be down after the last frame.
    return {};
}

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
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Comes before the split, so an overlong comment line is refused too.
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
        bool needsPoint = step.phase == TouchPhase::Began || step.phase == TouchPhase::Moved;
        // Five words give a point for any action, three are enough for up and cancel, and four are
        // refused.
        if (w.size() == 5) {
            if (!number(w[3], &step.point.x) || !number(w[4], &step.point.y) ||
                std::fabs(step.point.x) > kMaxCoordinate || std::fabs(step.point.y) > kMaxCoordinate)
                return fail(lineNo, "bad point");
        } else if (w.size() != 3 || needsPoint) {
            return fail(lineNo, needsPoint ? "expected a point" : "expected a point or nothing");
        }
        // Comparing doubles for equality works here: an earlier time was refused above, and 0.1
        // and 0.100 parse to the same value.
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
    // A text with no changes, such as an empty one, gives a script without frames, not an error.
    return script;
}

std::string TouchScript::toText() const {
    std::string out;
    for (auto& f : frames)
        for (auto& s : f.steps) {
            // Coordinates are written for up and cancel too. The steps of one frame repeat the
            // same time, which makes parse() gather them into one frame again.
            out += shortest(f.time) + " " + phaseWord(s.phase) + " " + std::to_string(s.finger) + " " +
                   shortest(s.point.x) + " " + shortest(s.point.y) + "\n";
        }
    return out;
}

}  // namespace platform::ui
