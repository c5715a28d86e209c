// ChildSwap: the hand-over between two child controllers that a container shows one at a time in an
// area of its view, with a cross-fade and the appearance calls the platform would make.
//
//     swapChildViewController(*parent, old, next, area, kChildCrossFadeDuration, done);
//
// In order: `from` (when given) is told it will move to no parent; `to` is added as a child of
// `parent` (told it will move to it); its view is put into `parent`'s view over `area`, taking the
// area's frame (converted into the parent's view) and following its size, at alpha 0. Then a
// cross-fade of `duration` seconds on the clock takes `from`'s view to alpha 0 and `to`'s to 1; when
// it ends, `from`'s view leaves its superview, `from` is removed from `parent` (told it moved to no
// parent), `to` is told it moved to `parent`, and `completion` runs (on the main queue).
//
// Appearance: while `parent` is on screen (appearing or appeared) `to` hears will-appear at the
// start and did-appear at the end, `from` will-disappear and did-disappear likewise; off screen
// neither hears anything (the parent passes its own calls on to its children later).
//
// A `duration` of 0 or less makes the whole swap one step: everything above, the completion
// included, happens before the call returns, and the old view's alpha is left as it was.
//
// `area` null: the parent's view. `from` null or the same as `to`: only the arrival happens. A
// `from` that is not a child of `parent` is faded out and its view removed, but not detached.
// Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/controllers/ViewController.h"

namespace platform::ui {

inline constexpr double kChildCrossFadeDuration = 0.25;

void swapChildViewController(ViewController& parent, const std::shared_ptr<ViewController>& from,
                             const std::shared_ptr<ViewController>& to, const std::shared_ptr<View>& area,
                             double duration = kChildCrossFadeDuration, std::function<void()> completion = nullptr);

}  // namespace platform::ui
