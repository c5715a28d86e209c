// View animations: the block form that animates every animatable property a block changes.
//
//     View::animate(0.3, 0, AnimationOptions::CurveEaseOut, [&] { v->setAlpha(0); },
//                   [&](bool finished) { ... });
//
// Rules:
//   - model values are set at once (the block runs inline); for each animatable property whose value
//     changed, a layer animation under the property's key runs from the old value (or from the
//     value on screen with BeginFromCurrentState) to the new one, after `delay`, for `duration`;
//   - presentation values (View::presentationFrame / presentationAlpha) follow the curve on the
//     media clock: linear, ease in, ease out, ease in-out, or a damped spring;
//   - the completion runs once, on the main queue, when every animation of the block has ended:
//     after delay + duration on the clock. It is never called inside `animate`: with nothing to
//     animate (duration 0 or no change) it is queued on the main queue at once, finished = true;
//   - finished rule: `finished` is false when any animation of the block was removed or replaced by
//     another animation of the same key before its end; true otherwise;
//   - while the animations run, the views take no touches unless AllowUserInteraction is given.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/Types.h"

namespace platform::ui {

enum class AnimationOptions : unsigned {
    None = 0,
    LayoutSubviews = 1 << 0,
    AllowUserInteraction = 1 << 1,
    BeginFromCurrentState = 1 << 2,
    Repeat = 1 << 3,
    Autoreverse = 1 << 4,
    OverrideInheritedDuration = 1 << 5,
    OverrideInheritedCurve = 1 << 6,
    AllowAnimatedContent = 1 << 7,
    ShowHideTransitionViews = 1 << 8,
    CurveEaseInOut = 0 << 16,
    CurveEaseIn = 1 << 16,
    CurveEaseOut = 2 << 16,
    CurveLinear = 3 << 16,
};
QUENDLE_UI_FLAGS(AnimationOptions)

// The curve value of an animation option set, and the keyboard's own curve (7), as numbers.
enum class AnimationCurve : int { EaseInOut = 0, EaseIn = 1, EaseOut = 2, Linear = 3, Keyboard = 7 };

using AnimationBlock = std::function<void()>;
using AnimationCompletion = std::function<void(bool finished)>;

}  // namespace platform::ui
