/*
 * Performs the swap in two halves: the calls due before the fade, and a `finish` closure holding
 * those due after it. Without a duration `finish` is called directly, otherwise View::animate
 * receives it, so both routes end with the same steps.
 */
#include "platform/ui/controllers/ChildSwap.h"

#include "platform/ui/ViewAnimation.h"

namespace platform::ui {

void swapChildViewController(ViewController& parent, const std::shared_ptr<ViewController>& from,
                             const std::shared_ptr<ViewController>& to, const std::shared_ptr<View>& area,
                             double duration, std::function<void()> completion) {
    if (!to) return;
    auto host = parent.view();
    // Captured by `finish` so that the parent outlives the fade; it has to be owned by a
    // shared_ptr already.
    auto self = std::static_pointer_cast<ViewController>(parent.shared_from_this());
    // Read once, so that each begin call gets its matching end call even if the parent's state
    // changes during the fade.
    const auto state = parent.appearanceState();
    const bool onScreen = state == AppearanceState::Appearing || state == AppearanceState::Appeared;
    auto old = from == to ? nullptr : from;
    bool detachOld = false;
    if (old) {
        detachOld = old->parentViewController() == self;
        if (detachOld) old->willMoveToParentViewController(nullptr);
        if (onScreen) old->beginAppearanceTransition(false, duration > 0);
    }
    parent.addChildViewController(to);
    auto view = to->view();
    const auto target = area ? area : host;
    // An untransformed area placed directly in the host at (0, 50), sized 320 by 400, gives the
    // frame (0, 50, 320, 400).
    view->setFrame(target == host ? host->bounds() : target->convertRectTo(target->bounds(), host));
    view->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    view->setAlpha(0);
    if (onScreen) to->beginAppearanceTransition(true, duration > 0);
    host->addSubview(view);
    // Asking isViewLoaded() first avoids loading a view merely to remove it.
    auto oldView = old && old->isViewLoaded() ? old->view() : nullptr;
    auto finish = [self, old, to, oldView, onScreen, detachOld, completion = std::move(completion)](bool) {
        if (oldView) oldView->removeFromSuperview();
        if (old) {
            if (onScreen) old->endAppearanceTransition();
            if (detachOld) old->removeFromParentViewController();
        }
        if (onScreen) to->endAppearanceTransition();
        to->didMoveToParentViewController(self);
        if (completion) completion();
    };
    if (duration <= 0) {
        view->setAlpha(1);
        finish(true);
        return;
    }
    View::animate(
        duration,
        [oldView, view] {
            if (oldView) oldView->setAlpha(0);
            view->setAlpha(1);
        },
        std::move(finish));
}

}  // namespace platform::ui
