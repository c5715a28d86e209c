/*
 * Creates managed objects outside any context, finding the entity by class name in the shared
 * store's model, and prints the result of a fetch to the log.
 */
#include "app/Libraries/DataMapping/NSManagedObject+Easy.h"

#include "app/Libraries/DataMapping/CoreDataStore.h"
#include "app/Libraries/DataMapping/NSManagedObjectContext+Easy.h"
#include "platform/console/Console.h"

namespace quendle {

platform::ManagedObjectRef managedObjectWithoutManagedObjectContext(const platform::Class* cls) {
    auto context = CoreDataStore::Shared::mainQueueContext();
    auto coordinator = context ? context->persistentStoreCoordinator() : nullptr;
    // A null class, a missing context and a missing coordinator all end here, before the model is
    // read.
    if (!cls || !coordinator) return nullptr;
    const platform::EntityDescription* entity = coordinator->managedObjectModel()->entityNamed(cls->name());
    if (!entity) return nullptr;
    return std::make_shared<platform::ManagedObject>(entity, nullptr, false);
}

void logAllInManagedObjectContext(const platform::Class* cls,
                                  const std::shared_ptr<platform::ManagedObjectContext>& context,
                                  const std::shared_ptr<const platform::Predicate>& predicate) {
    auto objects = executeFetchManagedObjectForManagedObjectClass(context, cls, predicate);
    // The fetch gives no value for a null context, a class that is not a managed-object class or a
    // caught exception; each is logged as 0 items.
    size_t count = objects ? objects->size() : 0;
    platform::Console::logFormat("Found %lu items of %@ in total:", static_cast<unsigned long>(count),
                                 cls ? cls->name() : std::string());
    for (size_t i = 0; i < count; ++i)
        platform::Console::logFormat("%lu:\t%@", static_cast<unsigned long>(i), (*objects)[i]);
}

void logAllInManagedObjectContext(const platform::Class*,
                                  const std::shared_ptr<platform::ManagedObjectContext>&) {}

void logAll(const platform::ManagedObjectRef&) {}

}  // namespace quendle
