// Keyboard: the on-screen keyboard that comes up for a text-taking first responder.
//
// When a responder with `textInput()` becomes first responder, the keyboard (216 points tall, at
// the bottom of the screen, full width) is shown: "UIKeyboardWillShowNotification" at once, then
// "UIKeyboardDidShowNotification" after the animation (0.25 s on the clock). Moving focus to
// another text responder posts will-show (and did-show) again, with both frames on screen. When
// the first responder resigns and no text responder follows, will-hide/did-hide are posted.
//
// User info: begin and end frames (screen coordinates, as rect dictionaries: see rectValue), the
// duration 0.25 and the curve 7.
#pragma once

#include <memory>

#include "platform/core/Value.h"
#include "platform/ui/Types.h"

namespace platform::ui {

inline constexpr const char* kKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* kKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* kKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
inline constexpr const char* kKeyboardFrameBeginUserInfoKey = "UIKeyboardFrameBeginUserInfoKey";
inline constexpr const char* kKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
inline constexpr const char* kKeyboardAnimationDurationUserInfoKey = "UIKeyboardAnimationDurationUserInfoKey";
inline constexpr const char* kKeyboardAnimationCurveUserInfoKey = "UIKeyboardAnimationCurveUserInfoKey";

inline constexpr double kKeyboardHeight = 216;
inline constexpr double kKeyboardAnimationDuration = 0.25;
inline constexpr int kKeyboardAnimationCurve = 7;

// A rectangle as a loosely typed value ({"X", "Y", "Width", "Height"}) and back.
Value rectValue(const Rect& r);
Rect rectFromValue(const Value& v);

class Keyboard {
public:
    static bool isVisible();
    // The keyboard's frame on the screen now (zero when hidden).
    static Rect frame();
    // Called by the responder machinery when a window's first responder changes.
    static void firstResponderChanged(Responder* previous, Responder* current);
    static void reset();
};

}  // namespace platform::ui
