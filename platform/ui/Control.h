// Control: the base of buttons, switches, sliders and fields: target/action, states and touch
// tracking.
//
// Tracking a touch: touchDown on began (touchDownRepeat too for a second tap), then while the
// finger moves touchDragInside/Outside, with touchDragEnter/Exit when it crosses the border; at the
// end touchUpInside or touchUpOutside; touchCancel when the system cancels. "Inside" is the bounds
// grown by 70 points on every side (the tracking slop): a finger lifted 70 points beyond the edge
// still counts as inside, 71 points beyond is outside. The control is highlighted while the finger
// is inside. A disabled control takes no touches (hit testing passes over it to the views beneath)
// and sends nothing, also through `sendActionsForControlEvents`.
//
// Targets are held weakly: an action whose target is gone is skipped. Actions without a target
// (added with addAction) are held as given.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

enum class ControlEvents : uint32_t {
    None = 0,
    TouchDown = 1 << 0,
    TouchDownRepeat = 1 << 1,
    TouchDragInside = 1 << 2,
    TouchDragOutside = 1 << 3,
    TouchDragEnter = 1 << 4,
    TouchDragExit = 1 << 5,
    TouchUpInside = 1 << 6,
    TouchUpOutside = 1 << 7,
    TouchCancel = 1 << 8,
    ValueChanged = 1 << 12,
    PrimaryActionTriggered = 1 << 13,
    EditingDidBegin = 1 << 16,
    EditingChanged = 1 << 17,
    EditingDidEnd = 1 << 18,
    EditingDidEndOnExit = 1 << 19,
    AllTouchEvents = 0x00000FFF,
    AllEditingEvents = 0x000F0000,
    AllEvents = 0xFFFFFFFF,
};
QUENDLE_UI_FLAGS(ControlEvents)

enum class ControlState : uint32_t {
    Normal = 0,
    Highlighted = 1 << 0,
    Disabled = 1 << 1,
    Selected = 1 << 2,
    Focused = 1 << 3,
};
QUENDLE_UI_FLAGS(ControlState)

const char* toString(ControlEvents singleEvent);

// The tracking slop around a control's bounds.
inline constexpr double kControlTrackingSlop = 70.0;

class Control : public View {
public:
    using Action = std::function<void(Control& sender, const Event* event)>;

    static std::shared_ptr<Control> make(const Rect& frame = {});

    // ---------------------------------------------------------------- state
    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool on);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool on);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool on);
    ControlState state() const;
    bool isTracking() const { return tracking_; }
    bool isTouchInside() const { return touchInside_; }

    // ---------------------------------------------------------------- target/action
    // `target` is held weakly; the action runs only while it lives.
    void addTarget(const std::shared_ptr<Object>& target, Action action, ControlEvents events);
    // Member-function form: calls (target->*method)(sender).
    template <class T>
    void addTarget(const std::shared_ptr<T>& target, void (T::*method)(Control& sender), ControlEvents events) {
        std::weak_ptr<T> weak = target;
        addTarget(std::static_pointer_cast<Object>(target),
                  [weak, method](Control& sender, const Event*) {
                      if (auto t = weak.lock()) ((*t).*method)(sender);
                  },
                  events);
    }
    // An action without a target (kept until removed).
    void addAction(Action action, ControlEvents events);
    // Removes the actions of `target` (null: every action) for `events`.
    void removeTarget(const Object* target, ControlEvents events);
    ControlEvents allControlEvents() const;
    size_t actionCount() const { return actions_.size(); }

    // Sends the actions of every event in `events` (nothing when disabled).
    void sendActionsForControlEvents(ControlEvents events, const Event* event = nullptr);

    // ---------------------------------------------------------------- tracking
    virtual bool beginTracking(const Touch& /*touch*/, const Event* /*event*/) { return true; }
    virtual bool continueTracking(const Touch& /*touch*/, const Event* /*event*/) { return true; }
    virtual void endTracking(const Touch* /*touch*/, const Event* /*event*/) {}
    virtual void cancelTracking(const Event* /*event*/) {}
    // Whether a point (in the control) counts as inside for tracking: bounds grown by the slop.
    bool pointInsideForTracking(Point p) const;

    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;

    std::shared_ptr<View> hitTest(Point p, const Event* event) override;
    std::vector<std::string> dumpAttributes() const override;

    explicit Control(const Rect& frame = {}) : View(frame) {}  // use make() / create()

private:
    struct Entry {
        bool hasTarget = false;
        const Object* targetIdentity = nullptr;
        std::weak_ptr<Object> target;
        Action action;
        ControlEvents events;
    };
    std::vector<Entry> actions_;
    bool enabled_ = true;
    bool highlighted_ = false;
    bool selected_ = false;
    bool tracking_ = false;
    bool touchInside_ = false;
    int64_t trackedTouch_ = -1;
};

}  // namespace platform::ui
