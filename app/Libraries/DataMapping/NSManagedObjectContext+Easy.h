// Context shortcuts by class: an entity is named exactly like the class of its objects. Classes
// are those of the property registry; a managed-object class is one under "NSManagedObject".
// All run on the caller's thread (the caller runs them on the context's queue where the context
// requires it), except objectsWithObjectIDs, which moves onto the context's queue itself.
// Log lines go to the system log.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/objectgraph/ManagedObjectContext.h"
#include "platform/objectgraph/PropertyRegistry.h"

namespace quendle {

using ManagedObjectContextRef = std::shared_ptr<platform::ManagedObjectContext>;
using PredicateRef = std::shared_ptr<const platform::Predicate>;
using SortDescriptors = std::optional<std::vector<platform::SortDescriptor>>;

// Absent for an absent or empty list; otherwise the context's object for each identifier that is
// not the null marker, in order (computed synchronously on the context's queue).
std::optional<std::vector<platform::ManagedObjectRef>> objectsWithObjectIDs(
    const ManagedObjectContextRef& context, const std::optional<platform::Value::Array>& objectIDs);

// Absent for an absent or non-managed class, or when the fetch raises ("%@"); an empty array and
// "Entity %@ does not exist." for a class without an entity; an empty array and
// "Unresolved error %@, %@" when the store fails. Elements are object references (objects or
// identifiers by the result type).
std::optional<platform::Value::Array> executeFetchForManagedObjectClass(
    const ManagedObjectContextRef& context, const platform::Class* cls, const PredicateRef& predicate,
    const SortDescriptors& sortDescriptors, platform::FetchRequestResultType resultType);
std::optional<platform::Value::Array> executeFetchManagedObjectForManagedObjectClass(
    const ManagedObjectContextRef& context, const platform::Class* cls,
    const PredicateRef& predicate = nullptr, const SortDescriptors& sortDescriptors = std::nullopt);
std::optional<platform::Value::Array> executeFetchManagedObjectForManagedObjectClass(
    const ManagedObjectContextRef& context, const platform::Class* cls,
    const SortDescriptors& sortDescriptors);
std::optional<platform::Value::Array> executeFetchManagedObjectIDsForManagedObjectClass(
    const ManagedObjectContextRef& context, const platform::Class* cls,
    const PredicateRef& predicate = nullptr, const SortDescriptors& sortDescriptors = std::nullopt);
std::optional<platform::Value::Array> executeFetchManagedObjectIDsForManagedObjectClass(
    const ManagedObjectContextRef& context, const platform::Class* cls,
    const SortDescriptors& sortDescriptors);

// A new object of the class's entity, or nullptr (absent or non-managed class; a raise is logged).
platform::ManagedObjectRef insertNewObjectForEntityForManagedObjectClass(
    const ManagedObjectContextRef& context, const platform::Class* cls);

void deleteObjectsForEntityForManagedObjectClass(const ManagedObjectContextRef& context,
                                                 const platform::Class* cls,
                                                 const PredicateRef& predicate = nullptr,
                                                 bool saveImmediately = false);
void deleteObjectsForEntityForManagedObjectClass(const ManagedObjectContextRef& context,
                                                 const platform::Class* cls, bool saveImmediately);
// Deletes every object of every entity of the model, in the model's order. Never saves.
void deleteObjectsForAllEntitiesForManagedObjectModel(
    const ManagedObjectContextRef& context, const std::shared_ptr<platform::ManagedObjectModel>& model,
    bool saveImmediately = false);

// True without touching the store when nothing changed; otherwise the save's success
// ("Unresolved error %@, %@" on failure).
bool save(const ManagedObjectContextRef& context);

// Whether the class is a managed-object class of the registry.
bool isManagedObjectClass(const platform::Class* cls);

}  // namespace quendle
