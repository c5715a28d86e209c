/*
 * Wraps two controller calls so that a null controller gives false or nullptr.
 */
#include "app/Libraries/DataMapping/NSFetchedResultsController+Easy.h"

namespace quendle {

bool performFetch(const std::shared_ptr<platform::FetchedResultsController>& controller) {
    return controller && controller->performFetch(nullptr);
}

platform::ManagedObjectRef objectAtTheIndexPath(
    const std::shared_ptr<platform::FetchedResultsController>& controller,
    const platform::IndexPath& indexPath) {
    // Only ObjectGraphException is turned into nullptr; other exceptions reach the caller.
    try {
        return controller ? controller->objectAtIndexPath(indexPath) : nullptr;
    } catch (const platform::ObjectGraphException&) {
        return nullptr;
    }
}

}  // namespace quendle
