// Watching through a fetch request: the request carries its watcher and two handlers as attached
// values ("wather", "updatingHandler", "deletingHandler"; each setter tells the request's
// observers of that key before and after).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/Libraries/DataMapping/NSFetchRequestWatcher.h"
#include "platform/objectgraph/ManagedObjectContext.h"

namespace quendle {

using FetchRequestRef = std::shared_ptr<platform::FetchRequest>;
using FetchRequestHandler = std::function<void(const FetchRequestRef& request)>;

std::shared_ptr<NSFetchRequestWatcher> wather(const FetchRequestRef& request);
void setWather(const FetchRequestRef& request, std::shared_ptr<NSFetchRequestWatcher> watcher);
FetchRequestHandler updatingHandler(const FetchRequestRef& request);
void setUpdatingHandler(const FetchRequestRef& request, FetchRequestHandler handler);
FetchRequestHandler deletingHandler(const FetchRequestRef& request);
void setDeletingHandler(const FetchRequestRef& request, FetchRequestHandler handler);

// Replaces the handler, then adds the objects to the watched set.
void addUpdatingWatcherForManagedObjects(const FetchRequestRef& request,
                                         const std::vector<platform::ManagedObjectRef>& objects,
                                         FetchRequestHandler handler);
void addDeletingWatcherForManagedObjects(const FetchRequestRef& request,
                                         const std::vector<platform::ManagedObjectRef>& objects,
                                         FetchRequestHandler handler);
// Makes sure the request has its watcher (made on the main thread), then adds the objects. Off the
// main thread both steps run on the main queue after the call returns.
void addObjectsToWatch(const FetchRequestRef& request,
                       const std::vector<platform::ManagedObjectRef>& objects);

}  // namespace quendle
