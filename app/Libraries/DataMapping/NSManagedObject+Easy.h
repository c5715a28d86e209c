// Managed-object class shortcuts (classes of the property registry; entity named like the class).
#pragma once

#include <memory>

#include "platform/objectgraph/ManagedObjectContext.h"
#include "platform/objectgraph/PropertyRegistry.h"

namespace quendle {

// A new object of the class's entity in the model of the shared store's main context, inserted
// into no context; nullptr before the store is set up or when the model has no such entity.
platform::ManagedObjectRef managedObjectWithoutManagedObjectContext(const platform::Class* cls);

// Writes "Found %lu items of %@ in total:" and one "%lu:\t%@" line per object to the system log.
void logAllInManagedObjectContext(const platform::Class* cls,
                                  const std::shared_ptr<platform::ManagedObjectContext>& context,
                                  const std::shared_ptr<const platform::Predicate>& predicate);
// These two have no effect.
void logAllInManagedObjectContext(const platform::Class* cls,
                                  const std::shared_ptr<platform::ManagedObjectContext>& context);
void logAll(const platform::ManagedObjectRef& object);

}  // namespace quendle
