/*
 * Moves first-responder status between the responders of a window and passes unhandled touches and
 * edit actions along the chain. The status lives only in the window's firstResponder_ slot, so
 * isFirstResponder compares against that slot instead of a flag here. In a handover,
 * becomeFirstResponder has the old holder empty the slot, fills it, and tells Keyboard once; the
 * transferring flag silences the report that the resign would make.
 */
#include "platform/ui/Responder.h"

#include "platform/ui/Keyboard.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {
// True while focus moves from one responder straight to another: the old one's resign must not
// bring the keyboard down in between.
bool transferring = false;
}  // namespace

Responder::~Responder() = default;

bool Responder::isFirstResponder() const {
    auto w = responderWindow();
    return w && w->firstResponder().get() == this;
}

bool Responder::becomeFirstResponder() {
    if (!canBecomeFirstResponder()) return false;
    auto w = responderWindow();
    if (!w) return false;
    auto current = w->firstResponder();
    if (current.get() == this) return true;
    // shared_from_this() throws std::bad_weak_ptr unless a shared_ptr already owns this responder,
    // so a constructor can't call this.
    auto self = std::static_pointer_cast<Responder>(shared_from_this());
    if (current) {
        if (!current->canResignFirstResponder()) return false;
        transferring = true;
        bool resigned = current->resignFirstResponder();
        transferring = false;
        if (!resigned) return false;
    }
    w->firstResponder_ = self;
    Keyboard::firstResponderChanged(current.get(), this);
    return true;
}

bool Responder::resignFirstResponder() {
    if (!canResignFirstResponder()) return false;
    auto w = responderWindow();
    // Not holding the slot counts as success: another responder's status stays as it is and the
    // keyboard hears nothing.
    if (!w || w->firstResponder().get() != this) return true;
    w->firstResponder_.reset();
    if (!transferring) Keyboard::firstResponderChanged(this, nullptr);
    return true;
}

void Responder::touchesBegan(const TouchSet& touches, const Event& event) {
    if (auto n = nextResponder()) n->touchesBegan(touches, event);
}
void Responder::touchesMoved(const TouchSet& touches, const Event& event) {
    if (auto n = nextResponder()) n->touchesMoved(touches, event);
}
void Responder::touchesEnded(const TouchSet& touches, const Event& event) {
    if (auto n = nextResponder()) n->touchesEnded(touches, event);
}
void Responder::touchesCancelled(const TouchSet& touches, const Event& event) {
    if (auto n = nextResponder()) n->touchesCancelled(touches, event);
}

// Each call climbs one responder; where the chain ends, the null next responder turns the answer
// into false.
bool Responder::paste() {
    auto n = nextResponder();
    return n && n->paste();
}
bool Responder::copy() {
    auto n = nextResponder();
    return n && n->copy();
}
bool Responder::cut() {
    auto n = nextResponder();
    return n && n->cut();
}
bool Responder::selectAll() {
    auto n = nextResponder();
    return n && n->selectAll();
}

}  // namespace platform::ui
