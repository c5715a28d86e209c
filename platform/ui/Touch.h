// Touch and Event: one finger on the screen and the frame of touches the window delivers at once.
//
// A touch keeps its identity from began to ended/cancelled. Its view is chosen by hit testing when
// it begins and stays fixed for its whole life, even when the finger leaves the view. Locations are
// kept in window coordinates; `locationInView` converts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/Object.h"
#include "platform/ui/Types.h"

namespace platform::ui {

enum class TouchPhase { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Cancelled = 4 };

const char* toString(TouchPhase phase);

class Touch : public Object {
public:
    static std::shared_ptr<Touch> make(int64_t identifier, Point locationInWindow, double timestamp,
                                       std::shared_ptr<Window> window);

    int64_t identifier() const { return identifier_; }
    TouchPhase phase() const { return phase_; }
    double timestamp() const { return timestamp_; }
    int tapCount() const { return tapCount_; }
    std::shared_ptr<View> view() const { return view_.lock(); }
    std::shared_ptr<Window> window() const { return window_.lock(); }

    // Location in the window, and converted to `view` (null: window coordinates).
    Point locationInWindow() const { return location_; }
    Point previousLocationInWindow() const { return previous_; }
    Point locationInView(const std::shared_ptr<View>& view) const;
    Point previousLocationInView(const std::shared_ptr<View>& view) const;

    // Set by whoever produces touches (the scripted user) and by the window at delivery.
    void setPhase(TouchPhase phase) { phase_ = phase; }
    void setTimestamp(double t) { timestamp_ = t; }
    void setTapCount(int n) { tapCount_ = n; }
    void setView(const std::shared_ptr<View>& view) { view_ = view; }
    void setWindow(const std::shared_ptr<Window>& window) { window_ = window; }
    // Moves the finger: the old location becomes the previous one.
    void moveTo(Point locationInWindow);

    std::string description() const override;

private:
    int64_t identifier_ = 0;
    TouchPhase phase_ = TouchPhase::Began;
    double timestamp_ = 0;
    int tapCount_ = 1;
    Point location_, previous_;
    std::weak_ptr<View> view_;
    std::weak_ptr<Window> window_;
};

using TouchPtr = std::shared_ptr<Touch>;
using TouchSet = std::vector<TouchPtr>;

enum class EventType { Touches = 0, Motion = 1, RemoteControl = 2 };

// One frame of touches: every touch currently on the screen, each with its phase for this frame.
class Event : public Object {
public:
    static std::shared_ptr<Event> make(double timestamp, TouchSet touches);

    EventType type() const { return EventType::Touches; }
    double timestamp() const { return timestamp_; }
    const TouchSet& allTouches() const { return touches_; }
    // The touches whose view is `view` / whose window is `window`.
    TouchSet touchesForView(const View* view) const;
    TouchSet touchesForWindow(const Window* window) const;

private:
    double timestamp_ = 0;
    TouchSet touches_;
};

}  // namespace platform::ui
