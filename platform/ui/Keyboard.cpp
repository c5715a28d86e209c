/*
 * Keeps track of whether the on-screen keyboard is up and tells observers when that changes. A
 * change of first responder sets the shared state, posts the will- notification straight away and
 * leaves the did- notification to a delayed main-queue block. A generation number ties that block
 * to its change, so a newer change or a reset silences it. The state has no lock, so calls belong
 * on the main thread.
 */
#include "platform/ui/Keyboard.h"

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Screen.h"

namespace platform::ui {

Value rectValue(const Rect& r) {
    return Value::Dictionary{{"X", r.origin.x}, {"Y", r.origin.y}, {"Width", r.size.width}, {"Height", r.size.height}};
}

Rect rectFromValue(const Value& v) {
    // A field that does not read as a number becomes 0, so a partial dictionary still gives a
    // rectangle.
    auto num = [&](const char* key) { return v[key].asDouble().value_or(0.0); };
    return {num("X"), num("Y"), num("Width"), num("Height")};
}

namespace {
struct State {
    bool visible = false;
    uint64_t generation = 0;
};
State& state() {
    static State s;  // main thread only
    return s;
}

Rect shownFrame() {
    Rect s = Screen::mainScreen()->bounds();
    // On a screen 568 points high the keyboard's top is at 568 - 216 = 352; the hidden frame
    // starts at 568, just below the edge.
    return {0, s.size.height - kKeyboardHeight, s.size.width, kKeyboardHeight};
}
Rect hiddenFrame() {
    Rect s = Screen::mainScreen()->bounds();
    return {0, s.size.height, s.size.width, kKeyboardHeight};
}

void post(const char* willName, const char* didName, const Rect& begin, const Rect& end) {
    Value::Dictionary info{{kKeyboardFrameBeginUserInfoKey, rectValue(begin)},
                           {kKeyboardFrameEndUserInfoKey, rectValue(end)},
                           {kKeyboardAnimationDurationUserInfoKey, kKeyboardAnimationDuration},
                           {kKeyboardAnimationCurveUserInfoKey, kKeyboardAnimationCurve}};
    // Counted up before the will- notification goes out, so a change made from within that post
    // gets a higher number. Example: showing takes 1 and hiding 0.1 s later takes 2; the did-show
    // block then finds 1 against 2 and posts nothing.
    uint64_t generation = ++state().generation;
    NotificationCenter::defaultCenter().post(willName, nullptr, info);
    // The did- notification follows when the keyboard's animation is over, unless another change
    // came first.
    DispatchQueue::main()->after(kKeyboardAnimationDuration, [generation, didName, info] {
        if (state().generation == generation) NotificationCenter::defaultCenter().post(didName, nullptr, info);
    });
}
}  // namespace

bool Keyboard::isVisible() { return state().visible; }

Rect Keyboard::frame() { return state().visible ? shownFrame() : Rect::zero(); }

void Keyboard::firstResponderChanged(Responder* previous, Responder* current) {
    (void)previous;
    State& s = state();
    if (current && current->textInput()) {
        // Read before `visible` is set, because the begin frame depends on where the keyboard was.
        Rect begin = s.visible ? shownFrame() : hiddenFrame();
        s.visible = true;
        post(kKeyboardWillShowNotification, kKeyboardDidShowNotification, begin, shownFrame());
    } else if (s.visible) {
        s.visible = false;
        post(kKeyboardWillHideNotification, kKeyboardDidHideNotification, shownFrame(), hiddenFrame());
    }
}

void Keyboard::reset() {
    state().visible = false;
    // Drops a did- notification still waiting; the reset itself posts nothing.
    ++state().generation;
}

}  // namespace platform::ui
