/*
 * Looks up the navigation controller when performed; a missing source or destination also makes
 * the segue do nothing.
 */
#include "app/AppDelegate/PushNoAnimationSegue.h"

#include "platform/ui/controllers/NavigationController.h"

namespace quendle {

void PushNoAnimationSegue::perform() {
    auto source = sourceViewController();
    auto nav = source ? source->navigationController() : nullptr;
    if (nav && destinationViewController()) nav->pushViewController(destinationViewController(), false);
}

}  // namespace quendle
