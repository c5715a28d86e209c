/*
 * Turns raw touches into control events and calls the actions registered for them. A touch that
 * starts on an enabled control becomes its one tracked touch; moves, end and cancel are matched
 * against that identifier, update the highlight, run the tracking hooks and then go through
 * sendActionsForControlEvents. Registrations live in one list of action, event mask and optional
 * weakly held target, which dispatch copies before calling out. Enabled, highlighted and selected
 * are separate flags that state() combines on demand.
 */
#include "platform/ui/Control.h"

namespace platform::ui {

// Names a single event; a mask that matches no case, such as several events combined, gives
// "events".
const char* toString(ControlEvents e) {
    switch (e) {
        case ControlEvents::TouchDown: return "touchDown";
        case ControlEvents::TouchDownRepeat: return "touchDownRepeat";
        case ControlEvents::TouchDragInside: return "touchDragInside";
        case ControlEvents::TouchDragOutside: return "touchDragOutside";
        case ControlEvents::TouchDragEnter: return "touchDragEnter";
        case ControlEvents::TouchDragExit: return "touchDragExit";
        case ControlEvents::TouchUpInside: return "touchUpInside";
        case ControlEvents::TouchUpOutside: return "touchUpOutside";
        case ControlEvents::TouchCancel: return "touchCancel";
        case ControlEvents::ValueChanged: return "valueChanged";
        case ControlEvents::PrimaryActionTriggered: return "primaryActionTriggered";
        case ControlEvents::EditingDidBegin: return "editingDidBegin";
        case ControlEvents::EditingChanged: return "editingChanged";
        case ControlEvents::EditingDidEnd: return "editingDidEnd";
        case ControlEvents::EditingDidEndOnExit: return "editingDidEndOnExit";
        default: return "events";
    }
}

std::shared_ptr<Control> Control::make(const Rect& frame) { return create<Control>(frame); }

void Control::setEnabled(bool on) {
    enabled_ = on;
    // Enabling again does not bring the highlight back; the selected flag is left alone either
    // way.
    if (!on) highlighted_ = false;
}
void Control::setHighlighted(bool on) { highlighted_ = on; }
void Control::setSelected(bool on) { selected_ = on; }

ControlState Control::state() const {
    ControlState s = ControlState::Normal;
    if (highlighted_) s = s | ControlState::Highlighted;
    if (!enabled_) s = s | ControlState::Disabled;
    if (selected_) s = s | ControlState::Selected;
    return s;
}

void Control::addTarget(const std::shared_ptr<Object>& target, Action action, ControlEvents events) {
    if (!action) return;
    // The flag records that a target was given, so dispatch can tell an entry whose target has
    // died (skipped) from one that never had a target (called). The control does not keep the
    // target alive.
    actions_.push_back({target != nullptr, target.get(), target, std::move(action), events});
}

void Control::addAction(Action action, ControlEvents events) {
    if (action) actions_.push_back({false, nullptr, {}, std::move(action), events});
}

// A null `target` matches every entry, and is the only way to reach entries added without a
// target. Only the given events are cleared: an entry for TouchDown and TouchUpInside, stripped of
// TouchDown, stays for TouchUpInside.
void Control::removeTarget(const Object* target, ControlEvents events) {
    for (auto it = actions_.begin(); it != actions_.end();) {
        if (target && it->targetIdentity != target) {
            ++it;
            continue;
        }
        it->events = it->events & ~events;
        it = any(it->events) ? it + 1 : actions_.erase(it);
    }
}

ControlEvents Control::allControlEvents() const {
    ControlEvents all = ControlEvents::None;
    for (auto& a : actions_) all = all | a.events;
    return all;
}

// Sends one event at a time, lowest bit first, until the shift pushes the bit out and leaves zero.
// An action registered for two of the sent events is therefore called twice. Enabled is checked
// once, so an action that disables the control does not stop the rest of this send.
void Control::sendActionsForControlEvents(ControlEvents events, const Event* event) {
    if (!enabled_) return;
    auto self = std::static_pointer_cast<Control>(shared_from_this());  // an action may drop the control
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        auto e = static_cast<ControlEvents>(bit);
        if (!any(events & e)) continue;
        // Copied anew for each bit: an action removed during one event still runs for that event,
        // but not for the next one in the same send.
        auto snapshot = actions_;  // actions may add or remove actions
        for (auto& a : snapshot) {
            if (!any(a.events & e)) continue;
            if (a.hasTarget) {
                auto target = a.target.lock();
                if (!target) continue;
                a.action(*this, event);
            } else {
                a.action(*this, event);
            }
        }
    }
}

bool Control::pointInsideForTracking(Point p) const {
    // A negative inset grows the rectangle: bounds 100 wide from 0 accept x from -70 to 170.
    Rect b = bounds().insetBy(-kControlTrackingSlop, -kControlTrackingSlop);
    // Closed on every edge: exactly 70 points beyond the edge still counts as inside.
    return p.x >= b.minX() && p.x <= b.maxX() && p.y >= b.minY() && p.y <= b.maxY();
}

std::shared_ptr<View> Control::hitTest(Point p, const Event* event) {
    // Returning null here also keeps touches from the control's subviews.
    if (!enabled_) return nullptr;
    return View::hitTest(p, event);
}

void Control::touchesBegan(const TouchSet& touches, const Event& event) {
    // -1 means no tracked touch; further fingers are ignored until the current one ends or is
    // cancelled.
    if (!enabled_ || trackedTouch_ >= 0 || touches.empty()) return;
    const Touch& t = *touches.front();
    trackedTouch_ = t.identifier();
    touchInside_ = true;
    setHighlighted(true);
    tracking_ = beginTracking(t, &event);
    ControlEvents e = ControlEvents::TouchDown;
    // A second tap sends both TouchDown and TouchDownRepeat.
    if (t.tapCount() > 1) e = e | ControlEvents::TouchDownRepeat;
    sendActionsForControlEvents(e, &event);
}

void Control::touchesMoved(const TouchSet& touches, const Event& event) {
    for (auto& t : touches) {
        if (t->identifier() != trackedTouch_) continue;
        bool inside = pointInsideForTracking(t->locationInView(std::static_pointer_cast<View>(shared_from_this())));
        bool was = touchInside_;
        touchInside_ = inside;
        setHighlighted(inside);
        // Once the hook returns false it is not asked again for this touch, but drag events and
        // the highlight carry on.
        if (tracking_) tracking_ = continueTracking(*t, &event);
        // With the finger 60, 80, 90, then 50 points beyond the edge, the events are DragInside,
        // DragExit, DragOutside, DragEnter.
        ControlEvents e = inside ? (was ? ControlEvents::TouchDragInside : ControlEvents::TouchDragEnter)
                                 : (was ? ControlEvents::TouchDragExit : ControlEvents::TouchDragOutside);
        sendActionsForControlEvents(e, &event);
    }
}

void Control::touchesEnded(const TouchSet& touches, const Event& event) {
    for (auto& t : touches) {
        if (t->identifier() != trackedTouch_) continue;
        bool inside = pointInsideForTracking(t->locationInView(std::static_pointer_cast<View>(shared_from_this())));
        // Tracking state is cleared before the hook and the actions run, so they see a control
        // free for a new touch; touchInside_ keeps the final position until they are done.
        trackedTouch_ = -1;
        touchInside_ = inside;
        setHighlighted(false);
        bool wasTracking = tracking_;
        tracking_ = false;
        if (wasTracking) endTracking(t.get(), &event);
        sendActionsForControlEvents(inside ? ControlEvents::TouchUpInside : ControlEvents::TouchUpOutside, &event);
        touchInside_ = false;
    }
}

// Position plays no part here: a cancelled touch sends neither TouchUpInside nor TouchUpOutside.
void Control::touchesCancelled(const TouchSet& touches, const Event& event) {
    for (auto& t : touches) {
        if (t->identifier() != trackedTouch_) continue;
        trackedTouch_ = -1;
        setHighlighted(false);
        bool wasTracking = tracking_;
        tracking_ = false;
        touchInside_ = false;
        if (wasTracking) cancelTracking(&event);
        sendActionsForControlEvents(ControlEvents::TouchCancel, &event);
    }
}

std::vector<std::string> Control::dumpAttributes() const {
    auto out = View::dumpAttributes();
    if (!enabled_) out.push_back("disabled");
    if (highlighted_) out.push_back("highlighted");
    if (selected_) out.push_back("selected");
    return out;
}

}  // namespace platform::ui
