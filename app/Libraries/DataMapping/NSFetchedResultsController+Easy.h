// Fetched-results controller shortcuts.
#pragma once

#include <memory>

#include "platform/objectgraph/FetchedResultsController.h"

namespace quendle {

// Runs the fetch, discarding the error; whether it succeeded.
bool performFetch(const std::shared_ptr<platform::FetchedResultsController>& controller);
// The object at the index path; nullptr (nothing logged) outside the sections or rows.
platform::ManagedObjectRef objectAtTheIndexPath(
    const std::shared_ptr<platform::FetchedResultsController>& controller,
    const platform::IndexPath& indexPath);

}  // namespace quendle
