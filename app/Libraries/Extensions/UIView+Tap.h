// UIView(Easy), tap recognisers: a single-tap recogniser on a view with a stored handler, or with a
// target and action. Each returns the recogniser it added to the view. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/ui/View.h"
#include "platform/ui/gestures/TapGestureRecognizer.h"

namespace quendle {

// The handler a view keeps for its handler-form tap recognisers (attached to the view under this
// name; setting it tells the view's observers of that key before and after).
using TapGestureHandler = std::function<void(platform::ui::GestureRecognizer& recognizer)>;
inline constexpr const char* kTapGestureHandlerKey = "tapGestureHandler";

void setTapGestureHandler(platform::ui::View& view, TapGestureHandler handler);
std::optional<TapGestureHandler> tapGestureHandler(const platform::ui::View& view);

// Stores `handler` as the view's handler (replacing any earlier one), then adds a single-tap
// recogniser whose action is the view's own tapGestureAction and whose delegate is `delegate`. The
// view's user-interaction flag is left as it is: a view that ignores touches gets no taps. Every
// handler-form recogniser of a view calls the handler stored last.
std::shared_ptr<platform::ui::TapGestureRecognizer> addTapGestureRecognizerWithHandler(
    platform::ui::View& view, TapGestureHandler handler,
    const std::shared_ptr<platform::ui::GestureRecognizerDelegate>& delegate = nullptr);

// Calls the view's stored handler with the recogniser, when one is stored.
void tapGestureAction(platform::ui::View& view, platform::ui::GestureRecognizer& recognizer);

// Turns the view's user interaction on, then adds a recogniser of `numberOfTapsRequired` taps with
// the target (held weakly) and action, and the delegate.
using TapAction = std::function<void(platform::ui::GestureRecognizer& recognizer)>;
std::shared_ptr<platform::ui::TapGestureRecognizer> addTapGestureRecognizerWithTarget(
    platform::ui::View& view, const std::shared_ptr<platform::Object>& target, TapAction action,
    int numberOfTapsRequired = 1, const std::shared_ptr<platform::ui::GestureRecognizerDelegate>& delegate = nullptr);

// Member-function form: (target->*method)(recognizer).
template <class T>
std::shared_ptr<platform::ui::TapGestureRecognizer> addTapGestureRecognizerWithTarget(
    platform::ui::View& view, const std::shared_ptr<T>& target, void (T::*method)(platform::ui::GestureRecognizer&),
    int numberOfTapsRequired = 1, const std::shared_ptr<platform::ui::GestureRecognizerDelegate>& delegate = nullptr) {
    std::weak_ptr<T> weak = target;
    return addTapGestureRecognizerWithTarget(
        view, std::static_pointer_cast<platform::Object>(target),
        [weak, method](platform::ui::GestureRecognizer& r) {
            if (auto t = weak.lock()) ((*t).*method)(r);
        },
        numberOfTapsRequired, delegate);
}

}  // namespace quendle
