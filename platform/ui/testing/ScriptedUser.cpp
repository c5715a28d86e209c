/*
 * Plays a user's touches, typing and application switches against the shared Application, moving
 * the test environment's clock as it goes. A touch lives in touches_ from touchDown until touchUp
 * or touchCancel, and each change goes through deliver, which sends one event with all the touches
 * then down. tap resolves a Finder, checks by hit test that the finger would reach the view, and
 * leaves the rest to tapAt. step moves time frame by frame, and flush settles pending work and
 * layout. The lastTap fields carry one lift over to the next touchDown to count repeated taps.
 */
#include "platform/ui/testing/ScriptedUser.h"

#include <algorithm>
#include <cmath>

#include "platform/core/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TransitionCoordinator.h"
#include "platform/ui/Window.h"

namespace platform::ui::testing {

namespace {
// Two taps closer than this in time and distance make a double tap.
constexpr double kMultiTapInterval = 0.35;
constexpr double kMultiTapDistance = 45;
}  // namespace

// Pending work may change the layout, and layout may queue more work, hence a run on either side
// of it.
void ScriptedUser::flush() {
    env_.runPending();
    Application::shared()->layoutWindows();
    env_.runPending();
}

void ScriptedUser::step(double seconds) {
    // Frame by frame towards an absolute target, so that rounding of each frame never drifts.
    // The clock counts whole nanoseconds: a remainder below one cannot be advanced, so it ends the
    // walk (and so does a step that made no progress) instead of looping for ever.
    double target = Clock::uptime() + std::max(0.0, seconds);
    for (double now = Clock::uptime(); now < target - 1e-9;) {
        // The last advance is cut to the remainder, so the walk does not overshoot the target by
        // part of a frame.
        env_.advance(std::min(kFrame, target - now));
        flush();
        double after = Clock::uptime();
        if (after <= now) break;
        now = after;
    }
    // With zero or negative seconds the loop does not run, so pending work is settled here
    // instead.
    if (seconds <= 0) flush();
}

// The centre of the full bounds, whether or not it shows; Finder::visibleCenter allows for
// clipping.
Point ScriptedUser::screenCenter(const View& view) {
    Rect b = view.bounds();
    Point p = view.convertPointTo(b.center(), nullptr);
    if (auto w = view.window()) p = w->toSuperview(p);
    return p;
}

void ScriptedUser::deliver(const std::shared_ptr<Touch>& changed) {
    double now = Clock::uptime();
    TouchSet all;
    for (auto& [id, t] : touches_) {
        // Only the changed touch keeps the phase its caller set. The others are resent as
        // Stationary, so an earlier Began or Moved is not reported twice.
        if (t != changed) {
            t->setPhase(TouchPhase::Stationary);
        }
        t->setTimestamp(now);
        all.push_back(t);
    }
    if (changed && std::find(all.begin(), all.end(), changed) == all.end()) all.push_back(changed);
    auto event = Event::make(now, all);
    Application::shared()->sendEvent(*event);
}

bool ScriptedUser::touchDown(int64_t id, Point screenPoint) {
    // An id that is still down is refused before any state changes; it must be lifted or cancelled
    // first.
    if (touches_.count(id)) return false;
    Application::shared()->layoutWindows();
    std::shared_ptr<Window> window;
    auto app = Application::shared();
    app->hitTest(screenPoint, nullptr, &window);
    if (!window) {
        // Nothing takes the touch: it still lands on the front-most window, which hit-tests to none.
        auto list = app->windows();
        if (!list.empty()) window = list.back();
    }
    // Scripts speak in screen points, while a touch holds its place in its window's coordinates.
    Point inWindow = window ? window->fromSuperview(screenPoint) : screenPoint;
    auto touch = Touch::make(id, inWindow, Clock::uptime(), window);
    double now = Clock::uptime();
    // Time runs from the previous lift to this touch. After a lift at 10.0 s, a touch at 10.3 s
    // and 30 points away gets count 2, or 3 if the last count was 2; one at 10.4 s starts again at
    // 1. A negative lastTapTime_ rules out a repeat.
    bool repeat = lastTapTime_ >= 0 && now - lastTapTime_ <= kMultiTapInterval &&
                  std::hypot(screenPoint.x - lastTapPoint_.x, screenPoint.y - lastTapPoint_.y) <= kMultiTapDistance;
    touch->setTapCount(repeat ? lastTapCount_ + 1 : 1);
    touch->setPhase(TouchPhase::Began);
    // Stored before delivery, because deliver builds the event from touches_.
    touches_[id] = touch;
    deliver(touch);
    return true;
}

bool ScriptedUser::touchMove(int64_t id, Point screenPoint) {
    auto it = touches_.find(id);
    if (it == touches_.end()) return false;
    auto t = it->second;
    // The window chosen at touchDown stays the touch's window, even when the finger moves beyond
    // it.
    auto w = t->window();
    t->moveTo(w ? w->fromSuperview(screenPoint) : screenPoint);
    t->setPhase(TouchPhase::Moved);
    deliver(t);
    return true;
}

bool ScriptedUser::touchUp(int64_t id) {
    auto it = touches_.find(id);
    if (it == touches_.end()) return false;
    auto t = it->second;
    t->setPhase(TouchPhase::Ended);
    // Delivered while still in touches_, so the event carries the Ended touch with a fresh
    // timestamp; erasing it afterwards keeps it out of later events.
    deliver(t);
    touches_.erase(id);
    auto w = t->window();
    // Kept in screen points, as touchDown compares it with a screen point and the next touch may
    // land in another window.
    lastTapPoint_ = w ? w->toSuperview(t->locationInWindow()) : t->locationInWindow();
    lastTapTime_ = Clock::uptime();
    lastTapCount_ = t->tapCount();
    return true;
}

// Leaves the lastTap fields alone, so a cancelled touch does not count towards a double tap.
bool ScriptedUser::touchCancel(int64_t id) {
    auto it = touches_.find(id);
    if (it == touches_.end()) return false;
    auto t = it->second;
    t->setPhase(TouchPhase::Cancelled);
    deliver(t);
    touches_.erase(id);
    return true;
}

void ScriptedUser::play(const std::vector<TouchStep>& script) {
    double start = Clock::uptime();
    for (const auto& s : script) {
        // Times count from the start of the script, not from the step before: steps at 0, 0.1 and
        // 0.3 wait 0.1 and then 0.2. A step already due runs at once, and steps run in list order
        // without sorting.
        double due = start + s.time;
        double now = Clock::uptime();
        if (due > now) step(due - now);
        switch (s.phase) {
            case TouchPhase::Began: touchDown(s.id, s.point); break;
            case TouchPhase::Moved: touchMove(s.id, s.point); break;
            case TouchPhase::Stationary: break;
            case TouchPhase::Ended: touchUp(s.id); break;
            case TouchPhase::Cancelled: touchCancel(s.id); break;
        }
    }
    flush();
}

::testing::AssertionResult ScriptedUser::tap(const Finder& finder) {
    // Settles layout first, so the finder and the hit test see current frames.
    flush();
    std::string error;
    auto target = finder.one(&error);
    if (!target) return ::testing::AssertionFailure() << "tap: " << error;
    Point p = Finder::visibleCenter(*target);
    auto hit = Application::shared()->hitTest(p, nullptr);
    // A hit on a descendant, such as a label inside a button, counts as reaching the target. Any
    // other view there would take the touch, so the tap fails with its description and no touch is
    // sent.
    if (hit != target && !(hit && hit->isDescendantOfView(target.get()))) {
        auto failure = ::testing::AssertionFailure() << "tap on " << describe(*target) << " would hit "
                                                     << (hit ? describe(*hit) : std::string("nothing"));
        if (auto moving = Finder::heldBackBy(*target)) failure << " (still sliding in: " << describe(*moving) << " moves)";
        return failure;
    }
    tapAt(p);
    return ::testing::AssertionSuccess();
}

void ScriptedUser::tapAt(Point p) {
    // Takes the lowest id not in use, so a tap can be made while other fingers are held: with 1
    // and 2 down it uses 3.
    int64_t id = 1;
    while (touches_.count(id)) ++id;
    touchDown(id, p);
    // Lets a frame pass between down and up, so work due in between runs before the lift.
    step(kFrame);
    touchUp(id);
    step(kFrame);
}

std::shared_ptr<Responder> ScriptedUser::textResponder(std::string* error) const {
    auto key = Application::shared()->keyWindow();
    auto fr = key ? key->firstResponder() : nullptr;
    // An alert's text field edits in the alert's own window, which is never made key.
    const auto windows = Application::shared()->windows();
    // Runs only when the key window has no first responder, from the front-most window (the last
    // in the list) backwards, and stops at the first one found.
    for (auto w = windows.rbegin(); !fr && w != windows.rend(); ++w) fr = (*w)->firstResponder();
    if (!fr || !fr->textInput()) {
        *error = fr ? "the first responder takes no text" : "no first responder in any window";
        return nullptr;
    }
    return fr;
}

::testing::AssertionResult ScriptedUser::type(const std::string& text) {
    std::string error;
    auto fr = textResponder(&error);
    if (!fr) return ::testing::AssertionFailure() << "type: " << error;
    // The whole text goes in as one insertion, not one call per character.
    fr->textInput()->insertText(text);
    flush();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ScriptedUser::deleteBackward(int times) {
    std::string error;
    auto fr = textResponder(&error);
    if (!fr) return ::testing::AssertionFailure() << "delete: " << error;
    // The responder is looked up once for all the deletions, and pending work is settled only
    // after the last.
    for (int i = 0; i < times; ++i) fr->textInput()->deleteBackward();
    flush();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ScriptedUser::pressReturn() { return type("\n"); }

::testing::AssertionResult ScriptedUser::paste() {
    std::string error;
    auto fr = textResponder(&error);
    if (!fr) return ::testing::AssertionFailure() << "paste: " << error;
    // Goes through the responder's own paste, not insertText, and a refusal becomes a test
    // failure.
    if (!fr->paste()) return ::testing::AssertionFailure() << "paste: nothing took the paste";
    flush();
    return ::testing::AssertionSuccess();
}

void ScriptedUser::sendToBackground() {
    Application::shared()->enterBackground();
    flush();
}

void ScriptedUser::bringToForeground() {
    Application::shared()->enterForeground();
    flush();
}

bool ScriptedUser::openURL(const std::string& url, const std::string& sourceApplication) {
    bool handled = Application::shared()->handleOpenURL(url, sourceApplication);
    flush();
    return handled;
}

void ScriptedUser::rotate(int64_t deviceOrientation) {
    // The flush after the sensor change lets the application react before its transition
    // coordinator is looked up. Without a coordinator, or with a completed one, there is nothing
    // to wait for; otherwise one extra frame carries the clock past the transition's end.
    DeviceOrientationSensor::setOrientation(deviceOrientation);
    flush();
    if (auto c = Application::shared()->lastTransitionCoordinator())
        if (!c->isCompleted()) step(c->transitionDuration() + kFrame);
}

}  // namespace platform::ui::testing
