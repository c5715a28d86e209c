/*
 * Builds touch and event records and answers queries about them. A Touch keeps its current and
 * previous points in window coordinates and converts them to a view's only when asked. An Event
 * keeps its touches in the order given and filters them afresh for each query.
 */
#include "platform/ui/Touch.h"

#include <cstdio>

#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui {

const char* toString(TouchPhase phase) {
    switch (phase) {
        case TouchPhase::Began: return "began";
        case TouchPhase::Moved: return "moved";
        case TouchPhase::Stationary: return "stationary";
        case TouchPhase::Ended: return "ended";
        case TouchPhase::Cancelled: return "cancelled";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "?";
}

// Both points start equal, so the movement reads as zero until the first moveTo.
std::shared_ptr<Touch> Touch::make(int64_t identifier, Point locationInWindow, double timestamp,
                                   std::shared_ptr<Window> window) {
    auto t = std::make_shared<Touch>();
    t->identifier_ = identifier;
    t->location_ = t->previous_ = locationInWindow;
    t->timestamp_ = timestamp;
    t->window_ = window;
    return t;
}

// The old point must be saved before it is overwritten. From (10, 10), moveTo (14, 10) leaves a
// step of 4; repeating the same point makes the step 0.
void Touch::moveTo(Point p) {
    previous_ = location_;
    location_ = p;
}

Point Touch::locationInView(const std::shared_ptr<View>& view) const {
    return view ? view->convertPointFrom(location_, nullptr) : location_;
}

Point Touch::previousLocationInView(const std::shared_ptr<View>& view) const {
    return view ? view->convertPointFrom(previous_, nullptr) : previous_;
}

std::string Touch::description() const {
    char buf[160];
    std::snprintf(buf, sizeof buf, "<Touch %lld %s at (%g, %g) t=%g taps=%d>", static_cast<long long>(identifier_),
                  toString(phase_), location_.x, location_.y, timestamp_, tapCount_);
    return buf;
}

std::shared_ptr<Event> Event::make(double timestamp, TouchSet touches) {
    auto e = std::make_shared<Event>();
    e->timestamp_ = timestamp;
    e->touches_ = std::move(touches);
    return e;
}

// Matches by identity, so a null view selects the touches that have no view.
TouchSet Event::touchesForView(const View* view) const {
    TouchSet out;
    for (auto& t : touches_)
        if (t->view().get() == view) out.push_back(t);
    return out;
}

TouchSet Event::touchesForWindow(const Window* window) const {
    TouchSet out;
    for (auto& t : touches_)
        if (t->window().get() == window) out.push_back(t);
    return out;
}

}  // namespace platform::ui
