/*
 * Turns the movement of the fingers' centroid into a translation and a velocity, both kept in
 * window coordinates until an accessor converts them. The translation is the centroid minus
 * origin_ plus offset_, where offset_ carries what was gathered before the finger set last
 * changed. When a finger arrives or lifts, offset_ must be updated before origin_, or the
 * translation would jump. Began and moved frames feed tracker_ with translations, so a change of
 * fingers does not look like speed.
 */
#include "platform/ui/gestures/PanGestureRecognizer.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/View.h"

namespace platform::ui {

// Converts both ends and subtracts, so the view's position cancels out. For an unscaled view at
// (100,50), the vector (10,0) gives (-90,-50) minus (-100,-50), again (10,0).
Point convertVectorFromWindow(Point v, const std::shared_ptr<View>& view) {
    if (!view) return v;
    Point a = view->convertPointFrom({0, 0}, nullptr);
    Point b = view->convertPointFrom(v, nullptr);
    return {b.x - a.x, b.y - a.y};
}

Point convertVectorToWindow(Point v, const std::shared_ptr<View>& view) {
    if (!view) return v;
    Point a = view->convertPointTo({0, 0}, nullptr);
    Point b = view->convertPointTo(v, nullptr);
    return {b.x - a.x, b.y - a.y};
}

std::shared_ptr<PanGestureRecognizer> PanGestureRecognizer::make(const GestureSettings& settings) {
    return std::make_shared<PanGestureRecognizer>(settings);
}

TouchSet PanGestureRecognizer::fingers() const {
    TouchSet out;
    for (auto& t : touches())
        if (std::find(ignored_.begin(), ignored_.end(), t.get()) == ignored_.end()) out.push_back(t);
    return out;
}

Point PanGestureRecognizer::rawTranslation() const {
    Point c = centroid(fingers());
    // With origin_ (100,100), offset_ (5,0) and the centroid at (112,100), the translation is
    // (17,0).
    return {c.x - origin_.x + offset_.x, c.y - origin_.y + offset_.y};
}

void PanGestureRecognizer::rebase(const TouchSet& set) {
    // Keeps the translation where it is while the finger set changes under it.
    Point c = centroid(set);
    origin_ = c;
}

void PanGestureRecognizer::touchesBegan(const TouchSet& began, const Event& event) {
    bool active = state() == State::Began || state() == State::Changed;
    TouchSet before;
    for (auto& t : fingers())
        if (std::find(began.begin(), began.end(), t) == began.end()) before.push_back(t);
    // Measured without the new fingers. A finger that went from x 100 to 120 gives offset 20; if a
    // second lands at 220, rebase sets the origin to 170 and the translation is still 20.
    if (!before.empty()) offset_ = {centroid(before).x - origin_.x + offset_.x, centroid(before).y - origin_.y + offset_.y};
    // Extra fingers do not fail a running pan; each one ignored lowers the count that fingers()
    // returns for the next check.
    for (auto& t : began)
        if (active && static_cast<int>(fingers().size()) > maxTouches_) ignored_.push_back(t.get());
    if (!active && static_cast<int>(fingers().size()) > maxTouches_) {
        setState(State::Failed);
        return;
    }
    rebase(fingers());
    tracker_.addSample(event.timestamp(), rawTranslation());
}

void PanGestureRecognizer::touchesMoved(const TouchSet&, const Event& event) {
    Point tr = rawTranslation();
    tracker_.addSample(event.timestamp(), tr);
    if (state() == State::Possible) {
        if (requestedState() || static_cast<int>(fingers().size()) < minTouches_) return;
        // The start distance is not subtracted, so the first translation the targets read includes
        // it.
        if (std::hypot(tr.x, tr.y) >= settings().panStartDistance) setState(State::Began);
    } else if (state() == State::Began || state() == State::Changed) {
        setState(State::Changed);
    }
}

void PanGestureRecognizer::touchesEnded(const TouchSet& ended, const Event&) {
    TouchSet remaining;
    for (auto& t : fingers())
        if (std::find(ended.begin(), ended.end(), t) == ended.end()) remaining.push_back(t);
    for (auto& t : ended) std::erase(ignored_, t.get());
    // A pan still waiting for its requested Began counts as active, so a lift ends it instead of
    // failing it.
    bool active = state() == State::Began || state() == State::Changed || requestedState() == State::Began;
    if (static_cast<int>(remaining.size()) < minTouches_) {
        // The translation stays as it was at the lift for the targets to read.
        offset_ = rawTranslation();
        // With no finger left the centroid is zero, so rawTranslation then returns offset_ alone.
        origin_ = {};
        if (active) setState(State::Ended);
        else if (state() == State::Possible) setState(State::Failed);
        return;
    }
    // Fewer fingers, same translation.
    Point tr = rawTranslation();
    offset_ = tr;
    // Set last, because rawTranslation above still needs the old origin.
    origin_ = centroid(remaining);
}

void PanGestureRecognizer::touchesCancelled(const TouchSet&, const Event&) {
    setState(state() == State::Possible && requestedState() != State::Began ? State::Failed : State::Cancelled);
}

void PanGestureRecognizer::reset() {
    // These are raw pointers, so a stale one could match a later touch at the same address.
    ignored_.clear();
    origin_ = offset_ = {};
    tracker_.clear();
}

Point PanGestureRecognizer::translationInView(const std::shared_ptr<View>& view) const {
    return convertVectorFromWindow(rawTranslation(), view);
}

void PanGestureRecognizer::setTranslation(Point translation, const std::shared_ptr<View>& view) {
    Point want = convertVectorToWindow(translation, view);
    Point now = rawTranslation();
    // Only offset_ shifts, so fingers carry on from the new value: at (30,0), setting zero adds
    // -30 to offset_.x.
    offset_.x += want.x - now.x;
    offset_.y += want.y - now.y;
    // The velocity samples carry the old scale of the translation; the shift does not change speed.
    tracker_.clear();
}

Point PanGestureRecognizer::velocityInView(const std::shared_ptr<View>& view) const {
    return convertVectorFromWindow(tracker_.velocity(lastEventTime()), view);
}

}  // namespace platform::ui
