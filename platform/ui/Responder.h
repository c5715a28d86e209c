// Responder: an object in the chain that touches and editing actions travel along.
//
// The chain: a view's next responder is the controller that owns it (when one is set, see
// `setOwningResponder`), else its superview; a window's is the application. Touch methods that a
// class does not handle pass the touches on to the next responder, as the platform does.
//
// First responder: at most one per window. `becomeFirstResponder` asks the current one to resign
// first (it may refuse); a responder that can take text (`textInput()` not null) brings up the
// keyboard when it becomes first responder (see Keyboard.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/core/Object.h"
#include "platform/ui/Touch.h"
#include "platform/ui/Types.h"

namespace platform::ui {

// What a text-taking responder offers the keyboard and the scripted user. The text controls
// implement it; the toolkit core only routes keystrokes to it.
class TextInput {
public:
    virtual ~TextInput() = default;
    // Typed text, as the keyboard sends it ("\n" for the return key).
    virtual void insertText(std::string_view text) = 0;
    // The delete key: removes the character (whole grapheme) before the caret.
    virtual void deleteBackward() = 0;
    virtual bool hasText() const = 0;
    // Secure entry: the text is shown as bullets and never logged.
    virtual bool isSecureTextEntry() const { return false; }
};

class Responder : public Object {
public:
    ~Responder() override;

    virtual std::shared_ptr<Responder> nextResponder() const { return nullptr; }

    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool canResignFirstResponder() const { return true; }
    // Makes this the first responder of its window. False when it cannot become one, is in no
    // window, or the current first responder refuses to resign.
    virtual bool becomeFirstResponder();
    // Gives up first-responder status. False when refused (canResignFirstResponder).
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;

    // Touches not handled here go to the next responder.
    virtual void touchesBegan(const TouchSet& touches, const Event& event);
    virtual void touchesMoved(const TouchSet& touches, const Event& event);
    virtual void touchesEnded(const TouchSet& touches, const Event& event);
    virtual void touchesCancelled(const TouchSet& touches, const Event& event);

    // Not null for responders that take text (fields and text views).
    virtual TextInput* textInput() { return nullptr; }

    // Edit actions (the edit menu and the scripted user's paste). Default: pass up the chain;
    // returns whether some responder handled it.
    virtual bool paste();
    virtual bool copy();
    virtual bool cut();
    virtual bool selectAll();

    // The window whose first-responder slot this responder would occupy (views: their window).
    virtual std::shared_ptr<Window> responderWindow() const { return nullptr; }
};

}  // namespace platform::ui
